// One owner for every kind of handle the product opens: `Owned<Traits>`
// holds at most one value and closes it, once, when it is destroyed, reset
// or moved over. A traits type per kind of handle says what "none" is and
// how one is closed; the aliases at the end are the only ones the product
// uses. Owners move (a key can be returned, or kept in a vector) and never
// copy. The key holder REGA (registry/rega.h) keeps its own key, as it
// always has; every other handle lives in one of these.
//
// Closing never fails loudly: a handle that the system refuses to close is
// a fault in the program, not something a caller can mend, so the result
// is dropped here and nowhere else.
#pragma once

#include <windows.h>

#include <authz.h>
#include <bcrypt.h>
#include <lm.h>
#include <objbase.h>
#include <wtsapi32.h>

#include <utility>

template <typename Traits>
class Owned {
 public:
  typedef typename Traits::Type Type;

  Owned() : value_(Traits::None()) {}
  explicit Owned(Type value) : value_(value) {}
  ~Owned() { Close(); }
  Owned(Owned&& other) : value_(other.Detach()) {}
  Owned& operator=(Owned&& other) {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Type Get() const { return value_; }
  bool Valid() const { return Traits::Valid(value_); }
  explicit operator bool() const { return Valid(); }
  // Closes what is held, then holds `value`.
  void Reset(Type value = Traits::None()) {
    if (value == value_) return;
    Close();
    value_ = value;
  }
  // For a call that returns its handle through a pointer: what was held is
  // closed first.
  Type* Receive() {
    Reset();
    return &value_;
  }
  // Gives up the value without closing it; the caller owns it then.
  Type Detach() {
    const Type value = value_;
    value_ = Traits::None();
    return value;
  }

 private:
  void Close() {
    if (Traits::Valid(value_)) Traits::Close(value_);
    value_ = Traits::None();
  }

  Type value_;
};

// A kernel handle: events, tokens, threads, processes, files. Both null and
// INVALID_HANDLE_VALUE mean none, as the calls that open them differ.
struct KernelHandleTraits {
  typedef HANDLE Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
  static void Close(Type value) { CloseHandle(value); }
};
// A registry key; the predefined roots are never closed.
struct RegistryKeyTraits {
  typedef HKEY Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) {
    return value != nullptr && value != HKEY_LOCAL_MACHINE && value != HKEY_CURRENT_USER && value != HKEY_USERS &&
           value != HKEY_CLASSES_ROOT;
  }
  static void Close(Type value) { RegCloseKey(value); }
};
// The service control manager's handles, of the manager and of a service.
struct ServiceHandleTraits {
  typedef SC_HANDLE Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { CloseServiceHandle(value); }
};
// A folder's change notification (FindFirstChangeNotificationW).
struct ChangeNotificationTraits {
  typedef HANDLE Type;
  static Type None() { return INVALID_HANDLE_VALUE; }
  static bool Valid(Type value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
  static void Close(Type value) { FindCloseChangeNotification(value); }
};
// A search of a folder (FindFirstFileW).
struct FindHandleTraits {
  typedef HANDLE Type;
  static Type None() { return INVALID_HANDLE_VALUE; }
  static bool Valid(Type value) { return value != nullptr && value != INVALID_HANDLE_VALUE; }
  static void Close(Type value) { FindClose(value); }
};
// An event source of the event log.
struct EventSourceTraits {
  typedef HANDLE Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { DeregisterEventSource(value); }
};
// Memory the system allocated for the caller, by the call that frees it.
template <typename T>
struct LocalMemoryTraits {
  typedef T Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { LocalFree(reinterpret_cast<HLOCAL>(value)); }
};
template <typename T>
struct CoTaskMemoryTraits {
  typedef T Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { CoTaskMemFree(value); }
};
template <typename T>
struct NetBufferTraits {
  typedef T Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { NetApiBufferFree(value); }
};
template <typename T>
struct TerminalServicesMemoryTraits {
  typedef T Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { WTSFreeMemory(value); }
};
// Authz's client contexts and resource managers.
struct AuthzContextTraits {
  typedef AUTHZ_CLIENT_CONTEXT_HANDLE Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { AuthzFreeContext(value); }
};
struct AuthzManagerTraits {
  typedef AUTHZ_RESOURCE_MANAGER_HANDLE Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { AuthzFreeResourceManager(value); }
};
// bcrypt's algorithm providers and hash objects.
struct BcryptAlgorithmTraits {
  typedef BCRYPT_ALG_HANDLE Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { BCryptCloseAlgorithmProvider(value, 0); }
};
struct BcryptHashTraits {
  typedef BCRYPT_HASH_HANDLE Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { BCryptDestroyHash(value); }
};
// A COM interface pointer: one reference, given back once.
template <typename Interface>
struct ComTraits {
  typedef Interface* Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { value->Release(); }
};

typedef Owned<KernelHandleTraits> OwnedHandle;
typedef Owned<RegistryKeyTraits> OwnedKey;
typedef Owned<ServiceHandleTraits> OwnedService;
typedef Owned<ChangeNotificationTraits> OwnedChangeNotification;
typedef Owned<FindHandleTraits> OwnedFind;
typedef Owned<EventSourceTraits> OwnedEventSource;
template <typename T>
using OwnedLocal = Owned<LocalMemoryTraits<T>>;
template <typename T>
using OwnedCoTaskMemory = Owned<CoTaskMemoryTraits<T>>;
template <typename T>
using OwnedNetBuffer = Owned<NetBufferTraits<T>>;
template <typename T>
using OwnedTerminalServicesMemory = Owned<TerminalServicesMemoryTraits<T>>;
typedef Owned<AuthzContextTraits> OwnedAuthzContext;
typedef Owned<AuthzManagerTraits> OwnedAuthzManager;
typedef Owned<BcryptAlgorithmTraits> OwnedBcryptAlgorithm;
typedef Owned<BcryptHashTraits> OwnedBcryptHash;
template <typename Interface>
using OwnedCom = Owned<ComTraits<Interface>>;

// A SID the system allocated by AllocateAndInitializeSid, freed by FreeSid.
struct AllocatedSidTraits {
  typedef PSID Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { FreeSid(value); }
};
typedef Owned<AllocatedSidTraits> OwnedAllocatedSid;

#ifdef _WIN32
// The Task Scheduler's strings (tasks/task_scheduler.h), which the host
// build, having no Task Scheduler, does not see: a BSTR the COM calls
// allocated, freed by SysFreeString.
#include <oleauto.h>
struct BstrTraits {
  typedef BSTR Type;
  static Type None() { return nullptr; }
  static bool Valid(Type value) { return value != nullptr; }
  static void Close(Type value) { SysFreeString(value); }
};
typedef Owned<BstrTraits> OwnedBstr;
#endif
