// The companion's commands that talk to the service's side of the machine:
// its registration, state, log and settings, and what the service enforces
// for the user who runs the companion. Each command returns the exit code
// (companion/companion.h).
#pragma once

#include <windows.h>

#include <string>

#include "companion/lists.h"

int ShowStatus();
// The last `lines` lines of the log, reaching back into the rotated one.
int ShowLog(unsigned long long lines);
int SetInterval(DWORD milliseconds);
// For the package: the service beside this program registered as
// "gatewicksrv install" registers it, or, when it is registered already,
// kept exactly as an administrator left it; then started unless disabled
// (service/install.h, EnsureServiceRegistered).
int RegisterService();
// While an upgrade is under way: the product that replaces the installed
// one, recorded (kReplacingValue, registry/layout.h) or forgotten.
int BeginReplacing(const std::wstring& product);
int EndReplacing();

// Who runs the companion and what the service enforces for him now.
Enforcement CurrentEnforcement();
