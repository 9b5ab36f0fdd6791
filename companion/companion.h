// gatewick, the companion of the service: records, reviews and restores the
// current user's lists, and shows the service's log, status and interval.
#pragma once

#include <string>
#include <vector>

// The whole program: `args` are its arguments after the program's name, as
// Windows passed them (Unicode). Writes results to standard output and
// failures to standard error, in binary mode with CR LF line ends, and
// returns the exit code.
int CompanionMain(const std::vector<std::wstring>& args);

// Exit codes, as the usage text and docs/companion.md document them.
enum ExitCode {
  kExitDone = 0,
  kExitUsage = 1,
  kExitNotFound = 2,
  kExitDenied = 3,
  kExitFailed = 4,
  // gatewick entries: some entry will be deleted (for detection scripts).
  kExitWillDelete = 5,
  // gatewick entries: nothing found to delete, but a list or a place could
  // not be read, so the answer is incomplete.
  kExitIncomplete = 6,
};
