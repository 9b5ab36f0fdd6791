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
