// The service's registration beyond the service manager's own record, as
// install and every start make sure of it. Each step reports whether it
// took; callers pass over a failure (Wine keeps fewer settings than
// Windows), the service never stops for one.
#pragma once

#include <windows.h>

#include <string>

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

// The recovery settings and required privileges (service.h) on a handle
// with SERVICE_CHANGE_CONFIG and SERVICE_START; together, or each alone.
bool ApplyRecoveryAndPrivileges(SC_HANDLE service);
bool ApplyRecovery(SC_HANDLE service);
bool ApplyPrivileges(SC_HANDLE service);

// The event source kEventSource (registry/layout.h), with this executable
// as its message file; removed again (gone already is no failure).
bool RegisterEventSourceKey();
bool UnregisterEventSourceKey();
