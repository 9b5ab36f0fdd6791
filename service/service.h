// The service shell: the process entry with installation and removal, and
// the service's life cycle.
#pragma once

#include <windows.h>

#include <string>

extern const char kServiceName[];  // "gatewicksrv"

// --- life cycle -------------------------------------------------------------

// The status reported to the service control manager. The control handler
// (dispatcher thread) writes its current state and the service loop reads it
// afresh on every pass; each access is one whole 32-bit load or store.
extern SERVICE_STATUS ServiceStatus;
extern SERVICE_STATUS_HANDLE StatusHandle;

// Registered in the service table. Reports running, then runs the scan cycle
// while running, waits for the next control while paused, and reports
// stopped and returns once a stop has been asked for.
void WINAPI ServiceMain(DWORD argc, LPSTR* argv);

// Stop, pause and continue switch the state and report it at once (a stop as
// pending, with a wait hint); any other control (interrogate) reports the
// record unchanged. The loop finishes a stop, and a sweep in progress yields
// to a stop or pause between two of its entries.
void WINAPI ServiceHandler(DWORD control);

// --- command line -----------------------------------------------------------

// "install" / "uninstall" (any letter case, further arguments ignored) talk to
// the service control manager; anything else hands the service table to the
// dispatcher. Returns the process exit code.
int GatewickMain(int argc, char* argv[]);

// 0 registered (service, event source, recovery settings); 1 manager not
// opened; 2 service not created.
int InstallService();
// For a package, which must keep what an administrator set across an
// upgrade or a repair: registers `image` as InstallService does when the
// service is not registered; otherwise keeps the registration as it stands
// (start type, display name, description, recovery, privileges, security),
// only pointing it at `image` and completing what it lacks of ours
// (configuration.h). Then starts it, unless it is disabled, and waits for it
// to run (30 s at most).
enum class Registration { kCreated, kKept, kNoManager, kNotCreated, kNotStarted };
Registration EnsureServiceRegistered(const std::wstring& image);

// 0 marked for deletion (and the event source unregistered); 1 manager not
// opened; 2 service not opened; 3 service not deleted.
int UninstallService();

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
