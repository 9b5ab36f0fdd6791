// The registry key holder and the registry operations the service uses.
//
// A REGA holds at most one open key; a null handle means closed. Every
// operation reports failure by its result (false, -1, an empty copy or the
// caller's default) and never by an error code. Misuse -- opening an open
// holder, closing a closed one, reading or deleting through a closed one, or
// destroying an open one -- is corrected and announced in a warning box
// (caption "Registory Class", MB_OK | MB_ICONWARNING) that blocks the
// calling thread until dismissed.
//
// A holder belongs to the thread that created it and has no lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

// Open modes of REGA::OpenKey, combined as bits.
enum : unsigned {
  OPEN_CREATE = 1,    // create the key (with KEY_ALL_ACCESS) when it cannot be opened
  OPEN_READONLY = 2,  // open with KEY_READ instead of KEY_ALL_ACCESS
  // The registry view, where the system has two (64-bit Windows): the
  // 64-bit or the 32-bit one (Software\Wow6432Node), whatever the process's
  // own. Without either the process's own view; one system view ignores them.
  OPEN_VIEW_64 = 4,
  OPEN_VIEW_32 = 8,
  // Open (and create) with the rights to read, set and delete values only,
  // instead of KEY_ALL_ACCESS: a key whose owner denies any other right
  // still opens.
  OPEN_VALUES = 16,
  // Open with the right to read values only (KEY_QUERY_VALUE): for a look
  // at a key whose owner may deny anything else.
  OPEN_QUERY = 32,
  // With OPEN_VALUES or OPEN_QUERY: the right to read the key's rules
  // (READ_CONTROL) too, for an access check of another user.
  OPEN_RULES = 64,
};

// The KEY_WOW64_* access bits that the OPEN_VIEW_* bits of `mode` ask for.
REGSAM RegistryViewAccess(unsigned mode);
// The rights an open in `mode` asks for, and those a key created in it is
// given (full access unless only values were asked for, whatever
// OPEN_READONLY says): one rule for the key holder and for keys opened into
// an owner (registry/owned_key.h).
struct ModeAccess {
  REGSAM open;
  REGSAM create;
};
ModeAccess AccessForMode(unsigned mode);

// A caller-owned copy of a value's data: the bytes the read returned, then a
// NUL. `length` counts those bytes plus the NUL. Empty (false) when the read
// gave nothing.
struct RegText {
  std::unique_ptr<char[]> bytes;
  DWORD length = 0;

  explicit operator bool() const { return bytes != nullptr; }
  const char* c_str() const { return bytes.get(); }
};

class REGA {
 public:
  REGA() = default;
  // Closes a key still open, with a warning: holders are meant to be closed
  // by their owner.
  ~REGA();
  REGA(const REGA&) = delete;
  REGA& operator=(const REGA&) = delete;

  // Opens `path` below `root`. With a null root the path must name its root:
  // exactly a root's long or short name in any ASCII letter case (the holder
  // then holds that predefined handle, nothing is opened), or such a name in
  // its exact case followed by "\" and the subkey ("HKEY_USERS\S-1-5-18").
  // An open holder is closed first, with a warning. True when the holder is
  // open afterwards; after a failure it is closed.
  bool OpenKey(HKEY root, const char* path, unsigned mode);

  // Why the last OpenKey failed: the registry's answer (ERROR_ACCESS_DENIED,
  // ERROR_FILE_NOT_FOUND, ...), ERROR_INVALID_PARAMETER for a path no root
  // names; ERROR_SUCCESS after a successful one.
  LSTATUS LastOpenError() const { return open_error_; }

  // Closes the key. A closed holder warns and gives false. The holder is
  // closed afterwards even when the registry refused; the result says
  // whether it agreed.
  bool CloseKey();

  // The open handle, or null. Still owned by the holder.
  HKEY Key() const { return key_; }

  // Size in bytes of the named value's data (0 for empty data), or -1 when
  // it is missing or the holder is closed. The empty name is the default
  // value.
  int32_t ValueExistA(const char* name);

  // The named value as a signed 32-bit number: numeric text ("+", "-" or a
  // digit, then only digits; saturated to the 32-bit range) for the string
  // types, the first four bytes little-endian for REG_DWORD, REG_BINARY and
  // REG_QWORD, big-endian for REG_DWORD_BIG_ENDIAN. Anything else, a missing
  // value or a closed holder gives `default_value`.
  int32_t ReadIntegerA(const char* name, int32_t default_value);

  // A copy of the named value's data of any type, NUL-terminated. Nothing
  // when the value is missing, its data is empty, the read fails or the
  // holder is closed.
  RegText RegReadStringA(const char* name);

  // Deletes the named value; false when the registry refused or the holder
  // is closed.
  bool DeleteValue(const char* name);

 private:
  HKEY key_ = nullptr;
  LSTATUS open_error_ = ERROR_SUCCESS;
};
