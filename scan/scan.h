// Start-up entry enforcement: the blocklist sweep and its deletion log.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "registry/rega.h"

// Asked before each list entry of a sweep. True ends the scan there: the
// entry in progress has been finished and logged, and the rest waits for the
// next scan, which starts over (deleting is idempotent, so nothing is lost).
typedef bool (*ScanInterrupted)();

// Deletes from the open Run key every value whose name and command line match
// an entry of the blocklist key (registry/layout.h), and logs every attempt.
// `blocklist` needs read access; both keys stay the caller's. False when
// `interrupted` ended the sweep before the end of the list.
bool SweepRunKey(HKEY blocklist, REGA& run, const char* label,
                 ScanInterrupted interrupted = nullptr);

// Status words of a log line.
extern const char kStatusDeleted[];
extern const char kStatusDeleteFailed[];

// "gatewick.log" in the directory of `module_path`. False when the result
// would not fit `capacity` (520 in the service) or the path is empty.
bool BuildLogPath(const char* module_path, char* out, size_t capacity);

// One log line, CR LF included: "yyyy/mm/dd hh:mm:ss name(label) - status",
// month, day and hour padded with blanks. Control bytes of the name and the
// label are written as \xNN so that one attempt is always one line.
std::string FormatLogLine(const SYSTEMTIME& time, const char* name, const char* label,
                          const char* status);

// Appends one line to the log beside the executable. The file is opened for
// this line only and shared with nobody; when it cannot be opened the line is
// lost and nothing is reported.
void AppendDeletionLog(const char* name, const char* label, bool deleted);

// --- the scan cycle ---------------------------------------------------------

// Milliseconds still to wait before the next scan. Only the service's worker
// thread touches it; the service sets it to 0 at start so the first scan
// follows at once.
extern DWORD WaitRemaining;

// One step of the cycle: sleeps at most one second off the wait, and when it
// has run out scans every loaded user hive and sets the wait anew from the
// settings (10000 ms when the service account's settings key is missing). A
// scan that `interrupted` ends early leaves no wait: the next step scans again.
void ScanStep(ScanInterrupted interrupted = nullptr);

// True when the user `sid` (text form) belongs to the local Administrators
// group, directly or through other groups. False when that cannot be told.
// Only such users' machine-wide lists are enforced: the service runs as the
// local system account and must not delete for a user what the user could
// not delete himself.
bool IsLocalAdministrator(const char* sid);
