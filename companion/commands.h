// The companion's commands that talk to the service's side of the machine:
// its registration, log and settings. Each returns the exit code.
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
// (service/service.h, EnsureServiceRegistered).
int RegisterService();
// While an upgrade is under way: the product that replaces the installed
// one, recorded (kReplacingValue, registry/layout.h) or forgotten.
int BeginReplacing(const std::wstring& product);
int EndReplacing();

// Who runs the companion and what the service enforces for him now.
Enforcement CurrentEnforcement();

// Results go to standard output, failures to standard error; one line each,
// the CR LF added here. Lines are UTF-8 (the companion's sources are
// compiled so); a console shows them through the Unicode call, a file or a
// pipe gets the ANSI code page's bytes, \uXXXX where it cannot hold one.
void Say(const std::string& line);
// Text of the registry's or the system's (a name, a path) in a message:
// every character, a control character written \xNN so that one line stays
// one line.
std::string Shown(const std::wstring& text);
void Complain(const std::string& line);
