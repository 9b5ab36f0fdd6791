// The service control manager of the stand-in: an in-memory service
// database and a dispatcher that runs one service in-process.
//
// Left out: service states kept by the manager (only the reports are
// recorded), start and stop requests, dependencies, and more than one
// service per process. The dispatcher returns when the service's main
// function returns, where Windows waits for a stopped report.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>
#include <thread>

#include "winhost.h"
#include "winhost_internal.h"

namespace {

// The rights are fixed when the handle is made, and ServiceOf checks them at each use. The service
// is named by its database key, not by a pointer, so each call looks the record up afresh.
struct Handle {
  bool is_manager;
  std::string service;  // for service handles
  DWORD access;         // what the caller asked for, and so holds
};

// One mutex guards all of this. `changed` serves several events (a control queued, a control
// handled, the service returned, the dispatcher finished), so it is signalled with notify_all and
// each wait tests its own condition.
struct Services {
  std::mutex mutex;
  std::condition_variable changed;
  // The key comes from Upper; the record itself keeps the name as the caller spelled it.
  std::map<std::string, winhost::ServiceRecord> database;  // by upper-case name
  std::map<SC_HANDLE, Handle> handles;
  // Starts above zero so that no handle equals null, the failure result. ResetServices does not
  // rewind it, so a handle from before a reset never matches a later one.
  uintptr_t next_handle = 0x2000;
  bool administrator = true;

  bool started_by_manager = false;
  // Zero means no forced error. It is looked at only when started_by_manager is true.
  DWORD forced_error = 0;
  bool fail_registration = false;
  // True from the moment the dispatcher accepts its table until the service thread has been
  // joined. Handler registration and SendControl both depend on it.
  bool dispatching = false;
  bool service_returned = false;
  LPHANDLER_FUNCTION handler = nullptr;
  std::deque<DWORD> controls;
  // Together with controls_handled this forms a ticket system. Controls are handled in the order
  // sent, so comparing a ticket with a plain count is enough to know whether that control is done.
  unsigned long controls_sent = 0;
  unsigned long controls_handled = 0;
  std::vector<SERVICE_STATUS> reports;
};

// Built on the first call and never destroyed, so a thread still running at process exit cannot
// meet a dead mutex.
Services& State() {
  static Services* services = new Services;
  return *services;
}

// Folds ASCII letters only, whatever the locale, so "Demo" and "DEMO" give the same key while
// other bytes pass unchanged. Null is read as empty text.
std::string Upper(const char* name) {
  std::string upper = name == nullptr ? "" : name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return upper;
}

// The caller must hold the mutex. The first handle is 0x2000, the next 0x2004.
SC_HANDLE NewHandle(Services& s, Handle handle) {
  SC_HANDLE result = reinterpret_cast<SC_HANDLE>(s.next_handle);
  s.next_handle += 4;
  s.handles[result] = std::move(handle);
  return result;
}

// True for a manager handle; otherwise sets ERROR_INVALID_HANDLE.
bool IsManager(Services& s, SC_HANDLE handle) {
  auto found = s.handles.find(handle);
  if (found != s.handles.end() && found->second.is_manager) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

// The service behind a service handle that holds `needed`; otherwise null,
// with ERROR_INVALID_HANDLE or ERROR_ACCESS_DENIED set.
winhost::ServiceRecord* ServiceOf(Services& s, SC_HANDLE handle, DWORD needed) {
  auto found = s.handles.find(handle);
  // An unknown handle, a manager handle and a key without a record all end up as database.end(),
  // so one test below covers the three.
  auto record = found == s.handles.end() || found->second.is_manager
                    ? s.database.end()
                    : s.database.find(found->second.service);
  if (record == s.database.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Every bit in `needed` must be held, not just one of them. A handle opened with only
  // SERVICE_QUERY_CONFIG therefore fails a check for SERVICE_CHANGE_CONFIG.
  if ((found->second.access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Map entries do not move when others are added, so the pointer holds until this record is
  // erased. Callers use it only while they hold the mutex.
  return &record->second;
}

// A service marked for deletion goes once its last handle is closed.
void RemoveIfUnreferenced(Services& s, const std::string& key) {
  // The caller must already have erased the handle being closed; otherwise the scan below would
  // find it and keep the record.
  auto record = s.database.find(key);
  if (record == s.database.end() || !record->second.marked_for_deletion) return;
  for (const auto& handle : s.handles) {
    if (!handle.second.is_manager && handle.second.service == key) return;
  }
  s.database.erase(record);
}

std::string Text(const char* text) { return text == nullptr ? "" : text; }

// ANSI text as the machine's code page (CP_ACP) reads it.
std::wstring InAnsiCodePage(const std::string& ansi) {
  // The first call has no output buffer and only returns the length. The size is passed
  // explicitly, so no terminator is counted or written; empty text gives length 0 and skips the
  // second call.
  const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), nullptr, 0);
  std::wstring wide(size_t(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), &wide[0], length);
  return wide;
}

}  // namespace

// The machine, database and access arguments are ignored. The handle is stored with no rights,
// which is enough because IsManager looks only at the kind of handle.
SC_HANDLE OpenSCManagerA(LPCSTR, LPCSTR, DWORD) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.administrator) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return NewHandle(s, Handle{true, "", 0});
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control,
                         LPCSTR binary_path, LPCSTR load_order_group, LPDWORD tag,
                         LPCSTR dependencies, LPCSTR account, LPCSTR password) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!IsManager(s, manager)) return nullptr;
  std::string key = Upper(name);
  auto existing = s.database.find(key);
  // A service marked for deletion still occupies its name until its last handle is closed, so
  // creating it again fails until then, with an error of its own.
  if (existing != s.database.end()) {
    SetLastError(existing->second.marked_for_deletion ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                       : ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  // The values are matched to the fields of ServiceRecord by position, so a change to the order of
  // fields there must be repeated here. Of the group, tag and dependencies, only whether they were
  // passed is kept.
  s.database[key] = winhost::ServiceRecord{
      Text(name), Text(display_name), "", Text(binary_path), Text(account), Text(password),
      access, service_type, start_type, error_control, load_order_group != nullptr,
      tag != nullptr, dependencies != nullptr, false, 0, {}, "", L"", 0, false};
  // The creator holds exactly the rights it asked for; a later ChangeServiceConfig2A on this
  // handle fails unless SERVICE_CHANGE_CONFIG was among them.
  return NewHandle(s, Handle{false, key, access});
}

BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD info_level, LPVOID info) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  winhost::ServiceRecord* record = ServiceOf(s, service, SERVICE_CHANGE_CONFIG);
  if (record == nullptr) return FALSE;
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  switch (info_level) {
    case SERVICE_CONFIG_DESCRIPTION:
      record->description = Text(static_cast<SERVICE_DESCRIPTIONA*>(info)->lpDescription);
      // Both forms are updated together so that narrow and wide readers see the same description.
      // ChangeServiceConfig2W does the same starting from the wide text.
      record->wide_description = InAnsiCodePage(record->description);
      return TRUE;
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
      const auto* actions = static_cast<SERVICE_FAILURE_ACTIONSA*>(info);
      // Copied because the array belongs to the caller. It must hold cActions entries; a null
      // array is fine only with a count of zero.
      std::vector<SC_ACTION> list(actions->lpsaActions, actions->lpsaActions + actions->cActions);
      for (const SC_ACTION& action : list) {
        // A restart action needs SERVICE_START on top of the right checked above. ServiceOf is
        // called here just for that check and its error code, before anything is stored, so a
        // refused call leaves the record as it was.
        if (action.Type == SC_ACTION_RESTART && ServiceOf(s, service, SERVICE_START) == nullptr) return FALSE;
      }
      record->reset_period = actions->dwResetPeriod;
      record->failure_actions = list;
      return TRUE;
    }
    case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO: {
      std::string names;
      // The input is a run of terminated names closed by an empty one. "A\0B\0\0" is walked as A,
      // then B, then stops at the final null, and is stored as "A|B". A null pointer gives an
      // empty list.
      for (const char* name = static_cast<SERVICE_REQUIRED_PRIVILEGES_INFOA*>(info)->pmszRequiredPrivileges;
           name != nullptr && *name != '\0'; name += std::strlen(name) + 1) {
        names += (names.empty() ? "" : "|") + std::string(name);
      }
      record->required_privileges = names;
      return TRUE;
    }
    default:
      SetLastError(ERROR_INVALID_LEVEL);
      return FALSE;
  }
}

// The record's optional settings in one block, as Windows returns them: the
// structure first, its strings and actions after it.
BOOL QueryServiceConfig2A(SC_HANDLE service, DWORD info_level, LPBYTE buffer, DWORD size,
                          LPDWORD needed) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  winhost::ServiceRecord* record = ServiceOf(s, service, SERVICE_QUERY_CONFIG);
  if (record == nullptr) return FALSE;
  std::string block;
  switch (info_level) {
    case SERVICE_CONFIG_DESCRIPTION: {
      // Pointers stay null while the block is built, because the final address is the caller's
      // buffer. They are filled in after the copy.
      SERVICE_DESCRIPTIONA head = {nullptr};
      block.assign(reinterpret_cast<const char*>(&head), sizeof head);
      // The added null is part of the block's size: with 8-byte pointers, the description "abc"
      // needs 8 + 3 + 1 = 12 bytes.
      block += record->description + '\0';
      break;
    }
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
      // The reboot message and command are returned as null, since ChangeServiceConfig2A does not
      // store them.
      SERVICE_FAILURE_ACTIONSA head = {record->reset_period, nullptr, nullptr,
                                       DWORD(record->failure_actions.size()), nullptr};
      block.assign(reinterpret_cast<const char*>(&head), sizeof head);
      block.append(reinterpret_cast<const char*>(record->failure_actions.data()),
                   record->failure_actions.size() * sizeof(SC_ACTION));
      break;
    }
    case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO: {
      SERVICE_REQUIRED_PRIVILEGES_INFOA head = {nullptr};
      block.assign(reinterpret_cast<const char*>(&head), sizeof head);
      std::string names = record->required_privileges;
      // Undoes the joining done when the privileges were stored. "A|B" becomes A, null, B, and the
      // two nulls added below end the last name and then the list, 5 bytes in all.
      for (char& c : names) c = c == '|' ? '\0' : c;
      block += names + std::string(2, '\0');
      break;
    }
    default:
      SetLastError(ERROR_INVALID_LEVEL);
      return FALSE;
  }
  *needed = DWORD(block.size());
  // The size has been reported by this point, so a caller can ask with a null buffer, allocate and
  // call again.
  if (buffer == nullptr || size < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, block.data(), block.size());
  char* tail = reinterpret_cast<char*>(buffer);
  switch (info_level) {
    case SERVICE_CONFIG_DESCRIPTION:
      reinterpret_cast<SERVICE_DESCRIPTIONA*>(buffer)->lpDescription = tail + sizeof(SERVICE_DESCRIPTIONA);
      break;
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
      auto* head = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(buffer);
      // With no actions nothing follows the structure, so the pointer is null rather than aimed
      // past the end of the block.
      head->lpsaActions = head->cActions == 0 ? nullptr
                                              : reinterpret_cast<SC_ACTION*>(tail + sizeof *head);
      break;
    }
    // Only the privileges level can arrive here; unknown levels already returned from the first
    // switch.
    default:
      reinterpret_cast<SERVICE_REQUIRED_PRIVILEGES_INFOA*>(buffer)->pmszRequiredPrivileges =
          tail + sizeof(SERVICE_REQUIRED_PRIVILEGES_INFOA);
      break;
  }
  return TRUE;
}

BOOL ChangeServiceConfigA(SC_HANDLE service, DWORD service_type, DWORD start_type,
                          DWORD error_control, LPCSTR binary_path, LPCSTR, LPDWORD, LPCSTR,
                          LPCSTR account, LPCSTR password, LPCSTR display_name) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  winhost::ServiceRecord* record = ServiceOf(s, service, SERVICE_CHANGE_CONFIG);
  if (record == nullptr) return FALSE;
  // SERVICE_NO_CHANGE for a number and null for a text mean "keep the present value". An empty
  // string is not null and does replace the text. The group, tag and dependencies are ignored.
  if (service_type != SERVICE_NO_CHANGE) record->service_type = service_type;
  if (start_type != SERVICE_NO_CHANGE) record->start_type = start_type;
  if (error_control != SERVICE_NO_CHANGE) record->error_control = error_control;
  if (binary_path != nullptr) record->binary_path = binary_path;
  if (account != nullptr) record->account = account;
  if (password != nullptr) record->password = password;
  if (display_name != nullptr) record->display_name = display_name;
  return TRUE;
}

// The record and its strings in one block, as Windows returns them.
BOOL QueryServiceConfigA(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD size,
                         LPDWORD needed) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  winhost::ServiceRecord* record = ServiceOf(s, service, SERVICE_QUERY_CONFIG);
  if (record == nullptr) return FALSE;
  // An empty account is reported as LocalSystem, while the record itself stays empty.
  const std::string account = record->account.empty() ? "LocalSystem" : record->account;
  const std::string* texts[] = {&record->binary_path, &account, &record->display_name};
  // The 2 covers the terminators of the two empty strings placed last. With path "a.exe", no
  // account and display name "Demo", the total is the structure plus 2 + 6 + 12 + 5 = 25 bytes.
  DWORD total = sizeof(QUERY_SERVICE_CONFIGA) + 2;  // an empty group and dependency list
  for (const std::string* text : texts) total += DWORD(text->size() + 1);
  *needed = total;
  if (config == nullptr || size < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  char* at = reinterpret_cast<char*>(config + 1);
  // Copies a text with its terminator to the next free byte and returns where it went. It checks
  // no bounds: the strings placed below must be exactly those counted in `total`, so a new one has
  // to be added in both places.
  auto place = [&at](const std::string& text) {
    char* start = at;
    std::memcpy(at, text.c_str(), text.size() + 1);
    at += text.size() + 1;
    return start;
  };
  config->dwServiceType = record->service_type;
  config->dwStartType = record->start_type;
  config->dwErrorControl = record->error_control;
  config->lpBinaryPathName = place(record->binary_path);
  config->lpServiceStartName = place(account);
  config->lpDisplayName = place(record->display_name);
  config->lpLoadOrderGroup = place("");
  config->lpDependencies = place("");
  config->dwTagId = 0;
  return TRUE;
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!IsManager(s, manager)) return nullptr;
  std::string key = Upper(name);
  if (s.database.count(key) == 0) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  // A service marked for deletion can still be opened while another handle keeps it alive, and the
  // new handle then keeps it alive too.
  return NewHandle(s, Handle{false, key, access});
}

BOOL DeleteService(SC_HANDLE service) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  winhost::ServiceRecord* record = ServiceOf(s, service, DELETE);
  if (record == nullptr) return FALSE;
  if (record->marked_for_deletion) {
    SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
    return FALSE;
  }
  // Only the mark is set. The handle used for this call is itself still open, so the record can go
  // at the earliest when CloseServiceHandle closes it.
  record->marked_for_deletion = true;
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto found = s.handles.find(handle);
  if (found == s.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Copied first, because erasing the handle destroys the string it holds.
  std::string key = found->second.service;
  s.handles.erase(found);
  RemoveIfUnreferenced(s, key);
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR, LPHANDLER_FUNCTION handler) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Registration works only while the dispatcher runs, so in practice from the service's main
  // function or something it calls.
  if (s.fail_registration || !s.dispatching) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  s.handler = handler;
  // A fixed non-null value; SetServiceStatus tests it only for null.
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(uintptr_t(0x3000));
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (handle == nullptr || status == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Read field by field, as another thread may be writing the record: a
  // caller that changes it outside its own lock is caught mixing two states.
  SERVICE_STATUS copy;
  copy.dwServiceType = status->dwServiceType;
  copy.dwCurrentState = status->dwCurrentState;
  // Gives a thread that is changing the record a chance to run between the fields, which makes a
  // mixed report more likely to show up.
  std::this_thread::yield();
  copy.dwControlsAccepted = status->dwControlsAccepted;
  copy.dwWin32ExitCode = status->dwWin32ExitCode;
  copy.dwServiceSpecificExitCode = status->dwServiceSpecificExitCode;
  std::this_thread::yield();
  copy.dwCheckPoint = status->dwCheckPoint;
  copy.dwWaitHint = status->dwWaitHint;
  // Reports are kept in call order until ResetServices. They do not alter the record's `running`
  // flag, so QueryServiceStatus is not affected by them.
  s.reports.push_back(copy);
  return TRUE;
}

// Blocks until the service's main function returns. That function gets a thread of its own, while
// control handlers run here on the calling thread.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  Services& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  DWORD error = 0;
  // The order decides which error wins: a process not started by the manager gets the connect
  // error even when another error is forced or the table is bad.
  if (!s.started_by_manager) error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  else if (s.forced_error != 0) error = s.forced_error;
  else if (s.dispatching) error = ERROR_SERVICE_ALREADY_RUNNING;
  else if (table == nullptr || table[0].lpServiceName == nullptr || table[0].lpServiceProc == nullptr)
    error = ERROR_INVALID_DATA;
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  s.dispatching = true;
  s.service_returned = false;
  LPSERVICE_MAIN_FUNCTIONA service_main = table[0].lpServiceProc;
  LPSTR name = table[0].lpServiceName;
  // The thread may start while the mutex is still held here. Its first service call then waits
  // until the loop below releases the mutex in wait().
  std::thread service([&s, service_main, name] {
    LPSTR argv[] = {name, nullptr};
    service_main(1, argv);
    std::lock_guard<std::mutex> done(s.mutex);
    s.service_returned = true;
    s.changed.notify_all();
  });
  for (;;) {
    s.changed.wait(lock, [&s] { return !s.controls.empty() || s.service_returned; });
    // Queued controls are served before the loop looks at service_returned, so a control accepted
    // just before the service returned is still handled and its sender released.
    if (!s.controls.empty()) {
      DWORD control = s.controls.front();
      s.controls.pop_front();
      LPHANDLER_FUNCTION handler = s.handler;
      // The handler must run without the lock: it commonly calls SetServiceStatus, which takes the
      // same non-recursive mutex and would deadlock.
      lock.unlock();
      // With no handler registered the control is dropped but still counted, so SendControl
      // returns true for it as well.
      if (handler != nullptr) handler(control);
      lock.lock();
      ++s.controls_handled;
      s.changed.notify_all();
      continue;
    }
    break;
  }
  // service_returned is already true, so SendControl accepts nothing new while the lock is
  // released for the join.
  lock.unlock();
  service.join();
  lock.lock();
  s.dispatching = false;
  s.handler = nullptr;
  s.controls.clear();
  // Wakes any sender still waiting, whose condition also ends once dispatching is false.
  s.changed.notify_all();
  return TRUE;
}

namespace winhost {

std::optional<ServiceRecord> FindService(const std::string& name) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto found = s.database.find(Upper(name.c_str()));
  if (found == s.database.end()) return std::nullopt;
  // Returns a copy, so the caller can read it without the lock and does not see later changes.
  // Services marked for deletion are found too.
  return found->second;
}

void StopService(const std::string& name) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto record = s.database.find(Upper(name.c_str()));
  // Clears the flag that StartServiceW sets and sends no control to a running dispatcher. An
  // unknown name is ignored.
  if (record != s.database.end()) record->second.running = false;
}

void SetAdministratorRights(bool granted) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Checked only by OpenSCManagerA, so handles that are already open go on working.
  s.administrator = granted;
}

int OpenServiceHandleCount() {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Counts manager and service handles alike.
  return static_cast<int>(s.handles.size());
}

void SetStartedByManager(bool started, DWORD forced_error) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.started_by_manager = started;
  s.forced_error = forced_error;
}

void FailHandlerRegistration(bool fail) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fail_registration = fail;
}

// Returns once the dispatcher has finished with the control. It must not be called from the
// control handler: that runs on the dispatcher's own thread, which would then wait for itself.
bool SendControl(DWORD control) {
  Services& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.dispatching || s.service_returned) return false;
  s.controls.push_back(control);
  unsigned long ticket = ++s.controls_sent;
  s.changed.notify_all();
  // With two controls pending the tickets are 1 and 2; when the first is handled the count becomes
  // 1, which releases only its sender. Watching `dispatching` keeps a sender from waiting forever
  // on a dispatcher that has ended, and the result is then false.
  s.changed.wait(lock, [&s, ticket] { return s.controls_handled >= ticket || !s.dispatching; });
  return s.controls_handled >= ticket;
}

std::vector<SERVICE_STATUS> StatusReports() {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.reports;
}

// Meant for use between dispatcher runs: dispatching, handler and service_returned are left alone,
// because the dispatcher sets and clears those itself.
void ResetServices() {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.database.clear();
  s.handles.clear();
  s.administrator = true;
  s.started_by_manager = false;
  s.forced_error = 0;
  s.fail_registration = false;
  s.reports.clear();
  s.controls.clear();
  // Both counters must go back together, or the next ticket would not match the number of controls
  // handled.
  s.controls_sent = s.controls_handled = 0;
}

}  // namespace winhost

namespace {

// Null stays null.
struct Narrow {
  explicit Narrow(LPCWSTR wide) : set(wide != nullptr), text(set ? winhost::WideToAnsi(wide) : "") {}
  // The pointer is good only as long as this object lives.
  LPCSTR Get() const { return set ? text.c_str() : nullptr; }
  // Declared before `text` because members are initialised in this order and the initialiser of
  // `text` reads it.
  bool set;
  std::string text;
};

}  // namespace

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control,
                         LPCWSTR binary_path, LPCWSTR load_order_group, LPDWORD tag,
                         LPCWSTR dependencies, LPCWSTR account, LPCWSTR password) {
  // The Narrow temporaries live until the end of this full expression, so their pointers hold for
  // the whole call. Taking a pointer into a variable first would leave it dangling.
  return CreateServiceA(manager, Narrow(name).Get(), Narrow(display_name).Get(), access, service_type,
                        start_type, error_control, Narrow(binary_path).Get(),
                        Narrow(load_order_group).Get(), tag, Narrow(dependencies).Get(),
                        Narrow(account).Get(), Narrow(password).Get());
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type,
                          DWORD error_control, LPCWSTR binary_path, LPCWSTR load_order_group,
                          LPDWORD tag, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password,
                          LPCWSTR display_name) {
  // Null must arrive as null, since ChangeServiceConfigA keeps the old value for null but would
  // overwrite it with an empty string.
  return ChangeServiceConfigA(service, service_type, start_type, error_control, Narrow(binary_path).Get(),
                              Narrow(load_order_group).Get(), tag, Narrow(dependencies).Get(),
                              Narrow(account).Get(), Narrow(password).Get(), Narrow(display_name).Get());
}

BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size, LPDWORD needed) {
  DWORD ansi_needed = 0;
  // This call is expected to fail and only fetches the size. If the size is still 0 afterwards,
  // the handle itself was refused, and the error set by ServiceOf stands.
  QueryServiceConfigA(service, nullptr, 0, &ansi_needed);
  if (ansi_needed == 0) return FALSE;
  std::vector<char> ansi(ansi_needed);
  auto* narrow = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(ansi.data());
  if (!QueryServiceConfigA(service, narrow, ansi_needed, &ansi_needed)) return FALSE;
  // This list and wide_fields below must keep the same order, since the index alone pairs each
  // text with its field.
  LPSTR QUERY_SERVICE_CONFIGA::*fields[] = {&QUERY_SERVICE_CONFIGA::lpBinaryPathName,
                                            &QUERY_SERVICE_CONFIGA::lpLoadOrderGroup,
                                            &QUERY_SERVICE_CONFIGA::lpDependencies,
                                            &QUERY_SERVICE_CONFIGA::lpServiceStartName,
                                            &QUERY_SERVICE_CONFIGA::lpDisplayName};
  std::wstring texts[5];
  size_t total = sizeof(QUERY_SERVICE_CONFIGW);
  for (int i = 0; i < 5; ++i) {
    texts[i] = narrow->*fields[i] != nullptr ? winhost::AnsiToWide(narrow->*fields[i]) : L"";
    // Counted in bytes, terminator included: "Demo" takes 5 * sizeof(wchar_t), so 10 bytes where
    // wchar_t has 2.
    total += (texts[i].size() + 1) * sizeof(wchar_t);
  }
  *needed = DWORD(total);
  if (config == nullptr || size < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  config->dwServiceType = narrow->dwServiceType;
  config->dwStartType = narrow->dwStartType;
  config->dwErrorControl = narrow->dwErrorControl;
  config->dwTagId = narrow->dwTagId;
  LPWSTR QUERY_SERVICE_CONFIGW::*wide_fields[] = {&QUERY_SERVICE_CONFIGW::lpBinaryPathName,
                                                  &QUERY_SERVICE_CONFIGW::lpLoadOrderGroup,
                                                  &QUERY_SERVICE_CONFIGW::lpDependencies,
                                                  &QUERY_SERVICE_CONFIGW::lpServiceStartName,
                                                  &QUERY_SERVICE_CONFIGW::lpDisplayName};
  wchar_t* tail = reinterpret_cast<wchar_t*>(config + 1);
  for (int i = 0; i < 5; ++i) {
    std::memcpy(tail, texts[i].c_str(), (texts[i].size() + 1) * sizeof(wchar_t));
    config->*wide_fields[i] = tail;
    // Advances in characters, not bytes, because `tail` is a wchar_t pointer.
    tail += texts[i].size() + 1;
  }
  return TRUE;
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD info_level, LPVOID info) {
  // Only the description can be set through the wide call. Other levels are refused before the
  // handle is even looked at.
  if (info_level != SERVICE_CONFIG_DESCRIPTION || info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const wchar_t* text = static_cast<SERVICE_DESCRIPTIONW*>(info)->lpDescription;
  const std::wstring wide = text != nullptr ? text : L"";
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  winhost::ServiceRecord* record = ServiceOf(s, service, SERVICE_CHANGE_CONFIG);
  if (record == nullptr) return FALSE;
  // The caller's wide text is stored as it came, not rebuilt from the narrow form derived from it
  // on the next line.
  record->wide_description = wide;
  record->description = winhost::WideToAnsi(wide.c_str());
  return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  winhost::ServiceRecord* record = ServiceOf(s, service, SERVICE_START);
  if (record == nullptr) return FALSE;
  if (record->start_type == SERVICE_DISABLED || record->running) {
    // Running is tested first, so a service that was disabled after it started reports
    // ERROR_SERVICE_ALREADY_RUNNING.
    SetLastError(record->running ? ERROR_SERVICE_ALREADY_RUNNING : ERROR_SERVICE_DISABLED);
    return FALSE;
  }
  // No process or thread is launched and the arguments are ignored; a start is just this count and
  // the flag.
  ++record->starts;
  record->running = true;
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  Services& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  winhost::ServiceRecord* record = ServiceOf(s, service, SERVICE_QUERY_STATUS);
  if (record == nullptr) return FALSE;
  *status = SERVICE_STATUS{};
  status->dwServiceType = record->service_type;
  // The state comes from the flag set by StartServiceW and cleared by StopService. The fields not
  // set here stay zero.
  status->dwCurrentState = record->running ? SERVICE_RUNNING : SERVICE_STOPPED;
  return TRUE;
}
