// Test controls of the host stand-in: deny registry access and watch what
// was opened, fix the clock and the module path, watch sleeps and message
// boxes, declare accounts and groups, and play the service control manager.
// Tests fill and read the registry itself through Win32 calls only.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace winhost {

// --- registry ---------------------------------------------------------------

// Empties the registry and invalidates every open handle, leaving the bare
// roots and the hives .DEFAULT and S-1-5-18 under HKEY_USERS.
// HKEY_CURRENT_USER is the hive S-1-5-18, as for a service that runs as the
// local system account.
void ResetRegistry();

enum Denial : unsigned {
  kDenyOpen = 1,         // every open or create of the key fails
  kDenyWriteOpen = 2,    // opens asking for more than KEY_READ fail
  kDenyValueDelete = 4,  // RegDeleteValueA and RegDeleteValueW fail
  kDenyValueSet = 8,     // RegSetValueExA and RegSetValueExW fail
};
// Makes the existing key root\path answer ERROR_ACCESS_DENIED as `denials`
// says; 0 lifts the denials. Returns false when the key does not exist.
bool DenyKeyAccess(HKEY root, const char* path, unsigned denials);
// Denies these rights on the existing key root\path, as a deny entry in its
// access rules would: an open or create that asks for any of them fails
// with ERROR_ACCESS_DENIED, whatever else it asks for; 0 lifts them.
bool DenyKeyRights(HKEY root, const char* path, REGSAM rights);
// Sets the existing key root\path's last write time as a caller holding
// KEY_SET_VALUE on it may on Windows (NtSetInformationKey,
// KeyWriteTimeInformation). False when the key does not exist.
bool SetKeyWriteTime(HKEY root, const char* path, const FILETIME& time);

// The rules of the existing key root\path as RegGetKeySecurity gives them,
// for access checks of other users (AccessCheck, AuthzAccessCheck), as
// security descriptor text ("D:(D;;KW;;;S-1-5-21-...)(A;;KA;;;WD)"). They
// do not change what the service's own calls may do (DenyKeyAccess and
// DenyKeyRights say that); while a thread acts as a user
// (ImpersonateLoggedOnUser), its opens of the key, and its creates of
// subkeys below it (KEY_CREATE_SUB_KEY), get only what the rules grant
// that user's token, as on Windows. False when the key does not exist.
bool SetKeyRules(HKEY root, const char* path, const std::string& rules);

// The paths of the handles (not predefined roots) open now, sorted.
std::vector<std::string> OpenHandlePaths();

// Every RegOpenKeyExA and RegCreateKeyExA since the last reset, with the
// path from the root's name ("HKEY_USERS\S-1-5-21-...\Software\...", in the
// letter case the caller wrote) and the access asked for.
struct KeyOpen {
  std::string path;
  REGSAM access;
  bool create;
};
std::vector<KeyOpen> KeyOpens();

// RegNotifyChangeKeyValue signals its event once, for a value set or deleted
// (REG_NOTIFY_CHANGE_LAST_SET) or a subkey created or deleted
// (REG_NOTIFY_CHANGE_NAME) in the key, or below it with watch_subtree, or
// when its handle is closed, or when the key (or one above it) is deleted;
// on a deleted key it fails with ERROR_KEY_DELETED.

// Runs on the deleting thread after each successful RegDeleteValueA, with
// the value's name: a test can act in the middle of a sweep.
void SetValueDeletedHook(std::function<void(const std::string&)> hook);
// Runs on the enumerating thread after each successful RegEnumValueW, with
// the handle and index read: a test can change a key while it is read.
void SetValueEnumeratedHook(std::function<void(HKEY, DWORD)> hook);
// A key's last write time (RegQueryInfoKeyW) is the stand-in's count of
// changes at its last one: it changes with every value set or deleted and
// every subkey made or deleted, and is never 0.

// --- kernel32 and user32 ----------------------------------------------------

// An empty path restores the real executable's path.
void SetModulePath(const std::string& path);
// The clock GetLocalTime reads; ResetClock goes back to the real local time.
void SetClock(const SYSTEMTIME& time);
void ResetClock();

// Every wait with a limit (WaitForSingleObject, WaitForMultipleObjects) is
// recorded with its limit, and the hook runs on the waiting thread before the
// wait looks at its handles: a test can send a service control or change a
// key there. A wait that finds nothing signalled runs out at once and moves
// the tick count on by its limit; INFINITE blocks until another thread
// signals. Sleep moves the tick count on and returns.
void SetWaitHook(std::function<void(DWORD limit)> hook);
std::vector<DWORD> Waits();
// Time passing outside a wait (a scan, say), seen by GetTickCount.
void AdvanceTicks(DWORD milliseconds);

struct MessageBoxCall {
  std::string text;
  std::string caption;
  UINT type;
};
std::vector<MessageBoxCall> MessageBoxes();
void ClearMessageBoxes();

// The code page CP_ACP stands for (GetACP): 932 after a reset; 1252 and
// 65001 (UTF-8) as on machines set to them.
void SetAnsiCodePage(UINT code_page);

// Makes the opens (as a sharing violation), the writes (as a full disk) or
// the renames (as a sharing violation) of the file at `path` (the host's
// path, UTF-8) fail; all false lifts it.
struct FileFailure {
  bool opens = false;
  bool writes = false;
  bool renames = false;
  // Writes put down half their bytes, then fail as a full disk does.
  bool short_writes = false;
};
void FailFile(const std::string& path, FileFailure failure);
// False: the calling process runs as a user who is no administrator, and is
// refused any open, beyond a file's attributes, of a file whose protected
// descriptor grants only the system and administrators.
void SetFileCallerAdministrator(bool administrator);
// The text of the descriptor a file (the host's path) was given, when
// created or since; empty when none.
std::string FileSecurity(const std::string& path);

// The Startup folders as SHGetKnownFolderPath gives them: the common one
// (`user_sid` empty) or a user's, for a token of his; an empty path forgets
// it.
void SetKnownFolder(const std::string& user_sid, const std::wstring& path);
// While a thread acts as `user_sid` (ImpersonateLoggedOnUser), nothing at or
// below the host path `path` may be changed: an open asking for more than
// reading, a new file or folder, a deletion, a rename or new attributes are
// refused with ERROR_ACCESS_DENIED, as a folder whose rules deny him writing
// refuses him. The local system account itself is never refused.
void DenyFolderTo(const std::string& user_sid, const std::string& path);
// Marks the file at the host path `path` in use as a running program's
// image, or no longer (false): while it is, its deletion (DeleteFileW, or a
// disposition set through any handle) is refused with ERROR_ACCESS_DENIED
// and an open to write its bytes with ERROR_SHARING_VIOLATION, as Windows
// refuses them while the image is mapped.
void SetFileInUse(const std::string& path, bool in_use);
// What GetDriveTypeW answers for the volume root `root` ("Z:\\", or "\\"
// for the host's own paths): a test makes a drive remote, removable or a
// CD-ROM, or the host's root remote. Undeclared: "\\" is DRIVE_FIXED, any
// other root DRIVE_NO_ROOT_DIR.
void SetDriveType(const std::wstring& root, UINT type);
// Makes each listing of the folder at the host path `path` through its
// handle (GetFileInformationByHandleEx) fail with `error`; ERROR_SUCCESS
// lets it be listed again.
void FailListing(const std::string& path, DWORD error);
// This process is a 32-bit one on 64-bit Windows (IsWow64Process says so)
// whose file system redirection sends the host folder `system32` and what
// lies below it to the same names below `syswow64`, on every thread that
// has not turned it off (Wow64DisableWow64FsRedirection), and names the
// real `system32` by its sibling "Sysnative" (the final path of what is
// opened so is `system32`'s). Every call that takes a path goes through it.
// Left out: the folders below System32 that Windows exempts (drivers\etc,
// spool, catroot, ...), the registry's redirection (IsWow64Process's answer
// also gives the registry code two views), and other processes' views.
// Empty `system32`: a 64-bit process again.
void DeclareWow64(const std::string& system32, const std::string& syswow64);
// The owner GetSecurityInfo gives for the file or folder at the host path
// `path` (undeclared: the local system account, S-1-5-18); empty: its
// owner cannot be read (ERROR_ACCESS_DENIED), as for a file whose rules
// deny the caller READ_CONTROL. Kept by path: a rename or deletion leaves
// it where it was, and a file a user creates is not made his.
void SetFileOwner(const std::string& path, const std::string& sid);
// The next Wow64DisableWow64FsRedirection fails with `error` (0: none).
void FailWow64Disable(DWORD error);
// Whether the calling thread's redirection is off now.
bool Wow64RedirectionOff();
// Runs at the start of each listing of a folder (by a search or through a
// handle), with the host path it names: a test can swap the folder between
// its open and its listing.
void SetListingHook(std::function<void(const std::string& path)> hook);
// Runs before each CreateFileW, with the host path it opens: a test can
// swap a folder between a look and an open.
void SetFileOpenHook(std::function<void(const std::string& path)> hook);

// --- event log --------------------------------------------------------------

// Every event ReportEventW wrote, with its source's name; RegisterEventSourceA
// hands out a handle for any source name.
struct ReportedEvent {
  std::string source;
  WORD type;
  DWORD id;
  std::vector<std::wstring> strings;
  std::string data;  // the binary data, as bytes
};
std::vector<ReportedEvent> ReportedEvents();
// True makes RegisterEventSourceA fail (`source_fails`) or ReportEventW fail.
void FailEventLog(bool source_fails, bool reports_fail);

// --- accounts ---------------------------------------------------------------

// The account database behind ConvertStringSidToSidA, LookupAccountSidW and
// NetUserGetLocalGroups. After a reset it knows one account: the local
// Administrators group, S-1-5-32-544, BUILTIN\Administrators, an alias.
struct Account {
  std::string sid;
  std::wstring domain;
  std::wstring name;
  SID_NAME_USE use;
};
void DeclareAccount(const Account& account);
// Makes `member` (a user or a group, as "DOMAIN\name") a member of `group`.
// A user is in a local group (an alias) directly, or through groups that are
// members of it, at any depth.
void DeclareMembership(const std::wstring& group, const std::wstring& member);
// A logged-on session: WTSEnumerateSessionsW lists it, WTSQueryUserToken
// (to the local system account only, else ERROR_PRIVILEGE_NOT_HELD, as
// Windows refuses anyone without the privilege to act as part of the
// system) gives a token whose user is `user_sid` and whose groups are `group_sids`
// (with UAC, Administrators is there for deny only: `deny_only`).
struct Session {
  DWORD id;
  std::string user_sid;
  std::vector<std::string> group_sids;
  bool deny_only;
};
void DeclareSession(const Session& session);
// Closes every token of `user_sid` handed out so far, under its holder (as
// a handle closed in the middle of its use): ImpersonateLoggedOnUser with
// one then fails with ERROR_INVALID_HANDLE, as Windows fails it.
void CloseTokensOf(const std::string& user_sid);
// Makes RevertToSelf fail with ERROR_ACCESS_DENIED, the thread left acting
// as it did, or (false) no longer. Windows gives no way to bring that
// about: the stand-in shows what the callers do if it ever happens.
void FailRevertToSelf(bool fail);
// The user and groups of the process's own token (OpenProcessToken); the
// local system account, with Administrators, Everyone and Authenticated
// Users, until a test says otherwise.
void SetProcessUser(const std::string& user_sid, const std::vector<std::string>& group_sids);
// False makes the Authz calls fail with ERROR_CALL_NOT_IMPLEMENTED, as Wine's
// do. With them, AuthzInitializeContextFromSid knows a declared user with
// the SIDs of the declared groups that hold him at any depth, Everyone,
// Authenticated Users and Users; an undeclared SID fails with
// ERROR_NONE_MAPPED.
void SetAuthzAvailable(bool available);

// How many calls asked the account database (LookupAccountSidW,
// NetUserGetLocalGroups, NetLocalGroupGetMembers) since the last reset.
size_t AccountQueries();

// --- service control manager ------------------------------------------------

// Every service handle that OpenServiceA and CreateServiceA handed out holds
// the access asked for; DeleteService and ChangeServiceConfig2A refuse a
// handle without DELETE or SERVICE_CHANGE_CONFIG with ERROR_ACCESS_DENIED.
struct ServiceRecord {
  std::string name;
  std::string display_name;
  std::string description;
  std::string binary_path;
  std::string account;  // empty: the local system account
  std::string password;
  DWORD desired_access;
  DWORD service_type;
  DWORD start_type;
  DWORD error_control;
  bool has_load_order_group, has_tag, has_dependencies;
  bool marked_for_deletion;
  // ChangeServiceConfig2A's failure actions (restart actions need a handle
  // with SERVICE_START, as on Windows) and required privileges ('|' between
  // names).
  DWORD reset_period = 0;
  std::vector<SC_ACTION> failure_actions;
  std::string required_privileges;
  // The description as the manager holds it: given wide through
  // ChangeServiceConfig2W, or read in the ANSI code page in force (GetACP)
  // from ChangeServiceConfig2A's bytes, as Windows reads them.
  std::wstring wide_description;
  int starts = 0;  // StartServiceW calls that started it
  bool running = false;
};
std::optional<ServiceRecord> FindService(const std::string& name);
// The service stopped, as a stop control leaves a running one.
void StopService(const std::string& name);

// False makes OpenSCManagerA fail with ERROR_ACCESS_DENIED, as for a user
// without administrator rights.
void SetAdministratorRights(bool granted);
// Service control manager handles open now.
int OpenServiceHandleCount();

// Until this is called with true, StartServiceCtrlDispatcherA fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, as from a command prompt. Once
// "started by the manager" it runs the service's main function on a second
// thread and serves controls on the calling thread until that function
// returns. A non-zero `forced_error` makes it fail with that code instead.
void SetStartedByManager(bool started, DWORD forced_error = 0);
// Makes RegisterServiceCtrlHandlerA fail.
void FailHandlerRegistration(bool fail);
// Delivers a control to the registered handler on the dispatcher's thread
// and waits until the handler has returned. False when no dispatcher runs.
bool SendControl(DWORD control);
// Every record passed to SetServiceStatus, in order.
std::vector<SERVICE_STATUS> StatusReports();

// Puts everything above back as a new process would find it.
void ResetAll();

}  // namespace winhost
