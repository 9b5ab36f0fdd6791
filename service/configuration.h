// The service's registration beyond the service manager's own record, as
// install and every start make sure of it. Each step reports whether it
// took; callers pass over a failure (Wine keeps fewer settings than
// Windows), the service never stops for one.
#pragma once

#include <windows.h>

#include <string>

// What every registration of the service should hold, however it was made
// (install, or a Windows Installer package): a quoted image path, its own
// display name and description, the recovery settings and the privileges it
// needs, and its event source.
// The service completes at each start what a registration lacks, and never
// reverts what it holds: an administrator's display name, description,
// recovery settings or privileges stay. Failures are passed over (Wine
// keeps some of these settings, Windows all).
void EnsureOwnConfiguration();

// Restart after a failure: after 5 s the first two times, then after 60 s;
// the count of failures starts over after a day without one.
extern const SC_ACTION kRecoveryActions[3];
extern const DWORD kRecoveryResetSeconds;
// The privileges the service needs, and no others: to pass through folders
// on its way to its log (SeChangeNotifyPrivilege), and to read a logged-on
// user's token, where Windows keeps his membership through Microsoft Entra
// ID groups and roles (SeTcbPrivilege, for WTSQueryUserToken). Everything
// else it does, the registry and its own log, its account's access rights
// allow.
extern const char kRequiredPrivileges[];  // a double-NUL-terminated list

// The service's own display name and description, in code page 932.
extern const char kDisplayName[];
extern const char kDescription[];

// The display name as wide text.
std::wstring DisplayNameW();

// The description, on a handle with SERVICE_CHANGE_CONFIG.
bool ApplyDescription(SC_HANDLE service);

// The registered image path made `image`, quoted (an unquoted path with
// blanks could be read as another program, "C:\Program.exe"), when it is
// not; the display name made ours when the bare service name stands there
// (what a package that cannot hold Japanese leaves); a name an
// administrator gave it stays. Paths go through the Unicode calls: in a
// folder the code page cannot hold, an ANSI path would name nothing.
void MendRegistration(SC_HANDLE service, const std::wstring& image);
// What a registration lacks of the settings a package cannot write
// (description, recovery, privileges): those it has, whether ours or an
// administrator's, are kept.
void CompleteRegistration(SC_HANDLE service);

// The recovery settings and required privileges (above) on a handle
// with SERVICE_CHANGE_CONFIG and SERVICE_START; together, or each alone.
bool ApplyRecoveryAndPrivileges(SC_HANDLE service);
bool ApplyRecovery(SC_HANDLE service);
bool ApplyPrivileges(SC_HANDLE service);

// The event source kEventSource (registry/layout.h), with this executable
// as its message file; removed again (gone already is no failure).
bool RegisterEventSourceKey();
bool UnregisterEventSourceKey();
