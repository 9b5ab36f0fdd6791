// The Windows event log: the service's record that nobody holding a file
// can block. Source "gatewicksrv" in the Application log, with the texts of
// resources/events.mc (compiled into the executable).
//
// One event per deletion attempt, and for the service's start and stop and
// a scan that could not read the service's settings. A program that writes
// its entry back in a loop brings at most one event per entry (Run key and
// name) per window, the interval in force; the next event of that entry
// says how many were left out. The text log keeps every line.
//
// Reporting never fails: a source that cannot be opened, or an event that
// cannot be written, is passed over, and the deletion and its log line stand.
// Only the service's worker thread reports.
#pragma once

#include <windows.h>

// Opens the source; until then (and after CloseEventSource) nothing is
// reported. Forgets what earlier windows left out.
void OpenEventSource();
void CloseEventSource();

// The window of the burst limit, in milliseconds.
void SetEventWindow(DWORD milliseconds);

void ReportServiceStarted();
void ReportServiceStopped();

// A deletion attempt: the value's name, its command line as it stood, the
// Run key's log label, and who asked: a user's SID, or null for the machine
// policy.
void ReportAttempt(const wchar_t* name, const wchar_t* command, const char* label,
                   const char* requester, bool deleted);

// The service's settings key, `path` below HKEY_CURRENT_USER, could not be
// read (`error`, not its absence). Reported when it starts failing, not at
// every scan.
void ReportSettingsUnreadable(const char* path, LSTATUS error);
void ReportSettingsReadable();
