// gatewick, the companion of the service: records, reviews and restores the
// current user's lists, and shows the service's log, status and interval.
#pragma once

// The whole program: parses the command line, writes results to standard
// output and failures to standard error, and returns the exit code.
int CompanionMain(int argc, char* argv[]);

// Exit codes, as the usage text and the README document them.
enum ExitCode {
  kExitDone = 0,
  kExitUsage = 1,
  kExitNotFound = 2,
  kExitDenied = 3,
  kExitFailed = 4,
};
