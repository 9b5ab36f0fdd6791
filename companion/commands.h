// The companion's commands that talk to the service's side of the machine:
// its registration, log and settings. Each returns the exit code.
#pragma once

#include <windows.h>

#include <string>

int ShowStatus();
int ShowLog(unsigned long lines);
int SetInterval(DWORD milliseconds);

// Results go to standard output, failures to standard error; one line each,
// the line break added here.
void Say(const std::string& line);
void Complain(const std::string& line);
