// Start-up entry enforcement: the blocklist sweep and its deletion log.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "registry/rega.h"

// Deletes from the open Run key every value whose name (ignoring letter
// case, as the registry looks names up) and command line (exactly, up to the
// first NUL) equal an entry of the blocklist key, and logs every attempt.
// `blocklist` needs read access; both keys stay the caller's.
void SweepRunKey(HKEY blocklist, REGA& run, const char* label);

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
// settings (10000 ms when the service account's settings key is missing).
void ScanStep();

// True when the user `sid` (text form) belongs to the local Administrators
// group, directly or through other groups. False when that cannot be told.
// Only such users' machine-wide lists are enforced: the service runs as the
// local system account and must not delete for a user what the user could
// not delete himself.
bool IsLocalAdministrator(const char* sid);
