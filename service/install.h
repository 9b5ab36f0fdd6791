// Installing and removing the service: from its own command line
// (gatewicksrv install, uninstall) and for a package (gatewick register).
#pragma once

#include <string>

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
