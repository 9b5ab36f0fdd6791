// Host stand-in for the slice of the Win32 API that gatewicksrv calls.
//
// Only the host (Linux) build sees this folder; the Windows builds use the
// real <windows.h>. Everything here is written from what our code needs, with
// Win32's widths kept on a 64-bit host (DWORD and LONG are 32 bits, handles
// are pointers). What the stand-in leaves out:
//   - time: it passes only in waits and sleeps (winhost.h); one registry
//     view, as on 32-bit Windows (KEY_WOW64_* bits are accepted and ignored);
//     events are the only waitable handles;
//   - security descriptors, volatile keys, symbolic links, key classes,
//     RegDeleteKeyA and the performance roots; access checks are only the
//     ones a test asks for (winhost.h), a key's rules against the user a
//     thread acts as, plus handles refusing what they were not opened for;
//   - Unicode as Windows has it: wchar_t is 32 bits here, so wide text is one
//     32-bit unit per character and wide registry data of the string types
//     is stored in those units. Value names and string data are kept wide;
//     the A calls convert through a made-up double-byte ANSI code page with
//     code page 932's lead bytes (codepage.cc), not code page 932's table,
//     and without best fit. Key names are kept as their ANSI bytes (the W
//     key calls convert them). Names compare ignoring ASCII letter case only;
//   - files: share modes (CreateFileW never refuses for sharing; _fsopen
//     honours only the exclusive mode, share.h), attributes and overlapped
//     I/O; MoveFileEx is a rename, DeleteFileW an unlink, and paths are
//     UTF-8 on the host; a test can make opens and writes of a path fail
//     (winhost.h). A file's security is its descriptor's text, kept per
//     path, and decides one thing: whether a caller who is no administrator
//     (winhost.h) may open it beyond its attributes. Byte-range locks are
//     whole-file: a lock makes other handles' writes fail;
//   - code pages: 932 (and CP_ACP, by default) is a made-up table (below),
//     1252 is Latin-1, 65001 is UTF-8 and refuses the best-fit flag and the
//     used-default check as Windows does; GetACP says which one CP_ACP is
//     (winhost.h sets it);
//   - SIDs are their text form behind PSID, security descriptors theirs
//     behind PSECURITY_DESCRIPTOR; LocalFree frees only what
//     ConvertStringSidToSidA and ConvertStringSecurityDescriptorToSecurityDescriptorW
//     returned; tokens are only those of the sessions
//     a test declares (wtsapi32.h), with their user and groups;
//   - windows: MessageBoxA records its arguments and returns IDOK at once;
//   - the environment: a table of the stand-in's own, not the host's, and
//     letter case is ASCII's only (CharUpperBuffW, CompareStringOrdinal).
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int BOOL;
typedef unsigned int UINT;
typedef uintptr_t ULONG_PTR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void* PVOID;
typedef void* HLOCAL;
typedef wchar_t* LPWSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t WCHAR;
typedef void* PSID;
typedef void* PSECURITY_DESCRIPTOR;
typedef DWORD SECURITY_INFORMATION;
typedef void* HANDLE;
typedef DWORD REGSAM;
typedef unsigned long ULONG;
typedef ULONG* PULONG;
typedef LONG LSTATUS;

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
struct HWND__;
typedef HWND__* HWND;
struct HINSTANCE__;
typedef HINSTANCE__* HMODULE;
struct SC_HANDLE__;
typedef SC_HANDLE__* SC_HANDLE;
struct SERVICE_STATUS_HANDLE__;
typedef SERVICE_STATUS_HANDLE__* SERVICE_STATUS_HANDLE;

#define WINAPI
#define TRUE 1
#define FALSE 0

// Predefined roots, sign-extended as on 64-bit Windows.
#define WINHOST_ROOT(n) ((HKEY)(ULONG_PTR)(intptr_t)(LONG)(n))
#define HKEY_CLASSES_ROOT WINHOST_ROOT(0x80000000)
#define HKEY_CURRENT_USER WINHOST_ROOT(0x80000001)
#define HKEY_LOCAL_MACHINE WINHOST_ROOT(0x80000002)
#define HKEY_USERS WINHOST_ROOT(0x80000003)
#define HKEY_PERFORMANCE_DATA WINHOST_ROOT(0x80000004)
#define HKEY_CURRENT_CONFIG WINHOST_ROOT(0x80000005)
#define HKEY_DYN_DATA WINHOST_ROOT(0x80000006)
#define HKEY_PERFORMANCE_TEXT WINHOST_ROOT(0x80000050)
#define HKEY_PERFORMANCE_NLSTEXT WINHOST_ROOT(0x80000060)

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_DATA 13L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_KEY_DELETED 1018L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_LEVEL 124L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_NOT_LOCKED 158L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#define ERROR_SERVICE_EXISTS 1073L
#define ERROR_NONE_MAPPED 1332L
#define ERROR_INVALID_SID 1337L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_DISK_FULL 112L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_NO_SUCH_USER 1317L
#define ERROR_NO_TOKEN 1008L
#define ERROR_NO_SUCH_LOGON_SESSION 1312L
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_UNSUPPORTED_TYPE 1630L

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define DACL_SECURITY_INFORMATION 0x00000004L
#define PROTECTED_DACL_SECURITY_INFORMATION 0x80000000L
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001
#define WRITE_OWNER 0x00080000L
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define REG_NOTIFY_CHANGE_NAME 0x1
#define REG_NOTIFY_CHANGE_LAST_SET 0x4
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
#define WAIT_FAILED 0xFFFFFFFF
#define KEY_READ 0x20019
#define KEY_ALL_ACCESS 0xF003F
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define TOKEN_DUPLICATE 0x0002
#define TOKEN_QUERY 0x0008
#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2
#define CP_ACP 0
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define CP_UTF8 65001
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define FILE_APPEND_DATA 0x0004
#define FILE_READ_ATTRIBUTES 0x0080
#define SYNCHRONIZE 0x00100000L
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define FILE_SHARE_DELETE 0x4
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_BEGIN 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_MULTI_SZ 7
#define REG_RESOURCE_LIST 8
#define REG_QWORD 11

#define MB_OK 0x00000000L
#define MB_ICONERROR 0x00000010L
#define MB_ICONWARNING 0x00000030L
#define MB_SERVICE_NOTIFICATION 0x00200000L
#define IDOK 1

#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_ERROR_NORMAL 0x00000001
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_ALL_ACCESS 0xF01FF
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_CONFIG_DESCRIPTION 1
#define SERVICE_CONFIG_FAILURE_ACTIONS 2
#define SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO 6
#define SERVICE_NO_CHANGE 0xffffffff
#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_START 0x0010
#define SERVICE_DISABLED 0x00000004
#define SERVICE_DEMAND_START 0x00000003
#define ERROR_SERVICE_DISABLED 1058L
#define SC_MANAGER_CONNECT 0x0001

#define SERVICE_STOPPED 1
#define SERVICE_START_PENDING 2
#define SERVICE_CONTINUE_PENDING 5
#define SERVICE_STOP_PENDING 3
#define SERVICE_PAUSE_PENDING 6
#define SERVICE_RUNNING 4
#define SERVICE_PAUSED 7
#define SERVICE_ACCEPT_STOP 0x1
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x2
#define SERVICE_CONTROL_STOP 1
#define SERVICE_CONTROL_PAUSE 2
#define SERVICE_CONTROL_CONTINUE 3
#define SERVICE_CONTROL_INTERROGATE 4

enum SID_NAME_USE {
  SidTypeUser = 1,
  SidTypeGroup,
  SidTypeDomain,
  SidTypeAlias,
  SidTypeWellKnownGroup,
};
typedef SID_NAME_USE* PSID_NAME_USE;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
typedef SID_IDENTIFIER_AUTHORITY* PSID_IDENTIFIER_AUTHORITY;
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_BUILTIN_DOMAIN_RID 0x20
#define DOMAIN_ALIAS_RID_ADMINS 0x220

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
typedef SERVICE_STATUS* LPSERVICE_STATUS;

typedef void(WINAPI* LPSERVICE_MAIN_FUNCTIONA)(DWORD, LPSTR*);
typedef void(WINAPI* LPHANDLER_FUNCTION)(DWORD);

struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

struct SERVICE_DESCRIPTIONA {
  LPSTR lpDescription;
};
struct SERVICE_DESCRIPTIONW {
  LPWSTR lpDescription;
};

enum SC_ACTION_TYPE { SC_ACTION_NONE = 0, SC_ACTION_RESTART = 1, SC_ACTION_REBOOT = 2, SC_ACTION_RUN_COMMAND = 3 };
struct SC_ACTION {
  SC_ACTION_TYPE Type;
  DWORD Delay;
};
struct SERVICE_FAILURE_ACTIONSA {
  DWORD dwResetPeriod;
  LPSTR lpRebootMsg;
  LPSTR lpCommand;
  DWORD cActions;
  SC_ACTION* lpsaActions;
};
struct SERVICE_REQUIRED_PRIVILEGES_INFOA {
  LPSTR pmszRequiredPrivileges;
};
struct QUERY_SERVICE_CONFIGA {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPSTR lpBinaryPathName;
  LPSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPSTR lpDependencies;
  LPSTR lpServiceStartName;
  LPSTR lpDisplayName;
};

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};

// advapi32: registry
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access,
                      PHKEY result);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class,
                        DWORD options, REGSAM access, const void* security,
                        PHKEY result, LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type,
                         LPBYTE data, LPDWORD data_size);
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                       const BYTE* data, DWORD data_size);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key);
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR key_class, LPDWORD class_size,
                         LPDWORD reserved, LPDWORD sub_keys,
                         LPDWORD max_sub_key_len, LPDWORD max_class_len,
                         LPDWORD values, LPDWORD max_value_name_len,
                         LPDWORD max_value_len, LPDWORD security_size,
                         PFILETIME last_write);
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size,
                      LPDWORD reserved, LPSTR key_class, LPDWORD class_size,
                      PFILETIME last_write);
LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watch_subtree, DWORD filter, HANDLE event,
                                BOOL asynchronous);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size,
                      LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD data_size);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                         LPBYTE data, LPDWORD data_size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                       const BYTE* data, DWORD data_size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options,
                        REGSAM access, const void* security, PHKEY result, LPDWORD disposition);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                      LPWSTR key_class, LPDWORD class_size, PFILETIME last_write);
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
// The key's rules as winhost::SetKeyRules gave them; a key without any
// grants everyone every right.
LSTATUS RegGetKeySecurity(HKEY key, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor, LPDWORD size);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR key_class, LPDWORD class_size,
                         LPDWORD reserved, LPDWORD sub_keys,
                         LPDWORD max_sub_key_len, LPDWORD max_class_len,
                         LPDWORD values, LPDWORD max_value_name_len,
                         LPDWORD max_value_len, LPDWORD security_size,
                         PFILETIME last_write);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size,
                      LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD data_size);

// advapi32: service control manager
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR name,
                                                  LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);
SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display_name,
                         DWORD access, DWORD service_type, DWORD start_type,
                         DWORD error_control, LPCSTR binary_path,
                         LPCSTR load_order_group, LPDWORD tag,
                         LPCSTR dependencies, LPCSTR account, LPCSTR password);
BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD info_level, LPVOID info);
BOOL QueryServiceConfig2A(SC_HANDLE service, DWORD info_level, LPBYTE buffer, DWORD size,
                          LPDWORD needed);
BOOL ChangeServiceConfigA(SC_HANDLE service, DWORD service_type, DWORD start_type,
                          DWORD error_control, LPCSTR binary_path, LPCSTR load_order_group,
                          LPDWORD tag, LPCSTR dependencies, LPCSTR account, LPCSTR password,
                          LPCSTR display_name);
BOOL QueryServiceConfigA(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD size,
                         LPDWORD needed);
// The W forms convert through the stand-in's ANSI code page to the A forms.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD access,
                         DWORD service_type, DWORD start_type, DWORD error_control,
                         LPCWSTR binary_path, LPCWSTR load_order_group, LPDWORD tag,
                         LPCWSTR dependencies, LPCWSTR account, LPCWSTR password);
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size,
                         LPDWORD needed);
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type,
                          DWORD error_control, LPCWSTR binary_path, LPCWSTR load_order_group,
                          LPDWORD tag, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password,
                          LPCWSTR display_name);
// SERVICE_CONFIG_DESCRIPTION only; the text is kept as given.
BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD info_level, LPVOID info);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);
BOOL DeleteService(SC_HANDLE service);
// A start is recorded and the service reported running at once; a disabled
// one refuses (ERROR_SERVICE_DISABLED), a running one too
// (ERROR_SERVICE_ALREADY_RUNNING). No process is started.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
BOOL CloseServiceHandle(SC_HANDLE handle);

// advapi32: accounts
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD a0,
                              DWORD a1, DWORD a2, DWORD a3, DWORD a4, DWORD a5, DWORD a6,
                              DWORD a7, PSID* sid);
PVOID FreeSid(PSID sid);

// advapi32: tokens (those WTSQueryUserToken hands out)
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};
enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups = 2, TokenLinkedToken = 19 };
// With UAC the other token of a split pair: a session whose groups are for
// deny only (winhost::Session) is the filtered half, and its linked token
// the elevated one, the same groups enabled; any other token has none
// (ERROR_NO_SUCH_LOGON_SESSION). The caller closes the handle it gets.
struct TOKEN_LINKED_TOKEN {
  HANDLE LinkedToken;
};
enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation
};
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK* PACCESS_MASK;
struct GENERIC_MAPPING {
  ACCESS_MASK GenericRead, GenericWrite, GenericExecute, GenericAll;
};
typedef GENERIC_MAPPING* PGENERIC_MAPPING;
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
struct PRIVILEGE_SET {
  DWORD PrivilegeCount, Control;
  LUID_AND_ATTRIBUTES Privilege[1];
};
typedef PRIVILEGE_SET* PPRIVILEGE_SET;
// The process's own token: its user is the local system account unless a
// test said otherwise (winhost::SetProcessUser).
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
BOOL DuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL level, HANDLE* copy);
#define TOKEN_IMPERSONATE 0x0004
struct SECURITY_ATTRIBUTES;
enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation };
BOOL DuplicateTokenEx(HANDLE token, DWORD access, SECURITY_ATTRIBUTES* attributes,
                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* copy);
// The calling thread acts as the token's user until RevertToSelf: the files
// a test denied that user (winhost.h) refuse it, and so does every file or
// folder whose protected rules grant only the system and administrators.
BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL RevertToSelf();
// The descriptor is a stand-in's: its rules as security descriptor text
// (winhost::SetKeyRules). Deny entries first win, as Windows orders them;
// a group for deny only matches deny entries only. Left out: the owner's
// implicit rights, inheritance, privileges, integrity labels, the SACL.
BOOL AccessCheck(PSECURITY_DESCRIPTOR descriptor, HANDLE token, DWORD desired, PGENERIC_MAPPING mapping,
                 PPRIVILEGE_SET privileges, LPDWORD privileges_size, LPDWORD granted, BOOL* status);
#define SE_GROUP_ENABLED 0x00000004L
#define SE_GROUP_USE_FOR_DENY_ONLY 0x00000010L
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID info, DWORD size,
                         LPDWORD needed);
BOOL EqualSid(PSID a, PSID b);
// The bytes of a SID: its text and NUL.
DWORD GetLengthSid(PSID sid);
BOOL LookupAccountSidW(LPCWSTR system, PSID sid, LPWSTR name, LPDWORD name_size,
                       LPWSTR domain, LPDWORD domain_size, PSID_NAME_USE use);

// kernel32
HANDLE CreateEventA(const void* attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                             DWORD milliseconds);
DWORD GetTickCount();
HANDLE GetCurrentProcess();
BOOL IsWow64Process(HANDLE process, BOOL* wow64);
// The calling thread's file system redirection (winhost.h, DeclareWow64):
// turned off and back as Windows does for a 32-bit process on 64-bit
// Windows; called in any other process, they fail with
// ERROR_INVALID_FUNCTION.
BOOL Wow64DisableWow64FsRedirection(PVOID* old_value);
BOOL Wow64RevertWow64FsRedirection(PVOID old_value);
HLOCAL LocalFree(HLOCAL memory);
LPWSTR lstrcpyW(LPWSTR to, LPCWSTR from);
LPWSTR lstrcatW(LPWSTR to, LPCWSTR from);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
void Sleep(DWORD milliseconds);
void GetLocalTime(LPSYSTEMTIME time);
DWORD GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size);
DWORD GetLastError();
void SetLastError(DWORD error);
LPSTR lstrcpyA(LPSTR to, LPCSTR from);
LPSTR lstrcatA(LPSTR to, LPCSTR from);
int lstrcmpiA(LPCSTR a, LPCSTR b);
BOOL IsDBCSLeadByte(BYTE byte);
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out,
                        int capacity);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR out,
                        int capacity, LPCSTR default_char, BOOL* used_default);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
UINT GetACP();
DWORD GetCurrentProcessId();
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);
typedef union {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  long long QuadPart;
} LARGE_INTEGER;
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
// A change notification on a folder: the stand-in cannot see the host's
// own file changes, so the handle is always signalled (every wait says a
// name may have changed, and the caller looks).
#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010
HANDLE FindFirstChangeNotificationW(LPCWSTR folder, BOOL subtree, DWORD filter);
BOOL FindNextChangeNotification(HANDLE notification);
BOOL FindCloseChangeNotification(HANDLE notification);
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE template_file);
BOOL WriteFile(HANDLE file, const void* data, DWORD size, LPDWORD written, void* overlapped);
BOOL ReadFile(HANDLE file, void* data, DWORD size, LPDWORD read, void* overlapped);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
// The volume and index are the host's device and inode; the rest is not
// filled.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
BOOL SetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high, OVERLAPPED* overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD low, DWORD high, OVERLAPPED* overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL DeleteFileW(LPCWSTR path);
// Files and folders of the Startup folders. The host's symbolic links stand
// for reparse points (one to a folder for a junction or a mount point), its
// hard links for Windows'. Left out: "." and ".." in a search, patterns
// other than "*" and "*.ext", short names; a file is deleted when its
// disposition is set, not at its last close; a creation time is the last
// write time until SetFileTime sets one.
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_WRITE_ATTRIBUTES 0x0100
#define CREATE_NEW 1
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_FAULT 29L
#define ERROR_FILE_EXISTS 80L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_CANT_RESOLVE_FILENAME 1921L
// A name refused before any file is opened, a path whose folder is a file
// (folders/rooted_file.h), a call the stand-in does not serve, and a
// quarantine record that disagrees with its data (folders/quarantine.h).
#define ERROR_INVALID_NAME 123L
#define ERROR_DIRECTORY 267L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_CORRUPT 1392L
// A kept task definition with no security to register it with
// (tasks/scheduled_tasks.h).
#define ERROR_INVALID_SECURITY_DESCR 1338L
#define FILE_NAME_NORMALIZED 0x0
// What a volume is, by its root ("C:\\", or "\\" for the host's own paths,
// which have no drive): a host root is fixed, a drive no test declared has
// no root (winhost::SetDriveType).
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6
UINT GetDriveTypeW(LPCWSTR root);
#define ERROR_NOT_SUPPORTED 50L
#define MAX_PATH 260
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  wchar_t cFileName[MAX_PATH];
  wchar_t cAlternateFileName[14];
};
enum FINDEX_INFO_LEVELS { FindExInfoStandard, FindExInfoBasic };
enum FINDEX_SEARCH_OPS { FindExSearchNameMatch };
HANDLE FindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS level, void* found, FINDEX_SEARCH_OPS search,
                        void* filter, DWORD flags);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found);
BOOL FindClose(HANDLE search);
// "\\?\" and the host's own path of the file (its symbolic links
// resolved, but for a link opened as itself).
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
enum FILE_INFO_BY_HANDLE_CLASS {
  FileBasicInfo = 0,
  FileDispositionInfo = 4,
  FileIdBothDirectoryInfo = 10,
  FileIdBothDirectoryRestartInfo = 11,
};
// A folder's entries read through its handle (opened with backup
// semantics), "." and ".." included, as many as fit each call; the restart
// class begins again from the first. ERROR_NO_MORE_FILES past the last. A
// test can make it fail (winhost::FailListing). Left out: short names.
struct FILE_ID_BOTH_DIR_INFO {
  DWORD NextEntryOffset;
  DWORD FileIndex;
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER EndOfFile;
  LARGE_INTEGER AllocationSize;
  DWORD FileAttributes;
  DWORD FileNameLength;  // in bytes
  DWORD EaSize;
  char ShortNameLength;
  wchar_t ShortName[12];
  LARGE_INTEGER FileId;
  wchar_t FileName[1];
};
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
struct FILE_BASIC_INFO {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  DWORD FileAttributes;
};
struct FILE_DISPOSITION_INFO {
  BYTE DeleteFile;
};
// FileDispositionInfo needs a handle opened with DELETE and a file that is
// not read-only; FileBasicInfo one with FILE_WRITE_ATTRIBUTES.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size);
BOOL SetFileTime(HANDLE file, const FILETIME* created, const FILETIME* accessed, const FILETIME* written);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
DWORD GetFileAttributesW(LPCWSTR path);
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFF
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* security);
BOOL RemoveDirectoryW(LPCWSTR path);
void GetSystemTimeAsFileTime(FILETIME* time);

// Status codes of COM and the shell (shlobj.h).
typedef LONG HRESULT;
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define SUCCEEDED(status) (((HRESULT)(status)) >= 0)
#define FAILED(status) (((HRESULT)(status)) < 0)
#define FACILITY_WIN32 7
#define HRESULT_FACILITY(status) ((((HRESULT)(status)) >> 16) & 0x1fff)
#define HRESULT_CODE(status) (((HRESULT)(status)) & 0xFFFF)
#define HRESULT_FROM_WIN32(error) \
  ((HRESULT)(error) <= 0 ? (HRESULT)(error) : (HRESULT)(((error) & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000))

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
int CompareStringOrdinal(LPCWSTR a, int a_length, LPCWSTR b, int b_length, BOOL ignore_case);
// Upper case as CompareStringOrdinal folds it here: ASCII letters only.
DWORD CharUpperBuffW(LPWSTR text, DWORD length);
// The process's environment, as the calls that read and change it see it:
// a table of the stand-in's own (names letter case aside), empty at the
// start, not the host's. ExpandEnvironmentStringsW replaces each %NAME% the
// table holds and leaves any other text as it is; it counts its result's
// terminator, as Windows does.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR value, DWORD size);
DWORD ExpandEnvironmentStringsW(LPCWSTR text, LPWSTR expanded, DWORD size);

// advapi32: event log
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
BOOL DeregisterEventSource(HANDLE source);
BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD id, PSID user, WORD count,
                  DWORD data_size, LPCWSTR* strings, LPVOID data);

// user32
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
