// The Windows event log: source "gatewicksrv" in the Application log, with
// the texts of resources/events.mc (compiled into the executable).
//
// Which attempts get an event, and how many, is the record's to decide
// (record/record.h); this only writes them. Names and command lines are shown
// in the texts escaped as record/log_text.h says (a long one shortened and
// marked), and kept exactly in the event's binary data: the name's UTF-16LE
// units, U+0000, the command line's units, U+0000. The data stops at
// kEventDataMost bytes: a command line cut there lacks its final U+0000.
//
// Reporting never fails: a source that cannot be opened, or an event that
// cannot be written, is passed over, and the deletion and its log line stand.
// Only the service's worker thread reports.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

struct DecidingRule;

// Bytes of binary data an event carries at most: with its texts it stays
// within the 64 KiB of one event.
inline constexpr size_t kEventDataMost = 48 * 1024;

// Opens the source; until then (and after CloseEventSource) nothing is
// reported.
void OpenEventSource();
void CloseEventSource();

void ReportServiceStarted();
void ReportServiceStopped();

// A deletion attempt: the value's name, its command line as it stood, the
// Run key's log label, who asked (a user's SID, or null for the machine
// policy), and how many attempts on the same entry had no event since its
// last one.
// `audited`: audit mode, it would have been deleted (1500). `turned_off`:
// what was done was turning it off where it stands (1102, 1103).
// `rule`: the list entry or pattern that decided it, shown as the last
// insertion string ("規則: ..."); null: none (and no such string).
void ReportAttempt(std::wstring_view name, const wchar_t* command, const char* label,
                   const char* requester, bool deleted, unsigned long left_out, bool audited = false,
                   bool turned_off = false, const DecidingRule* rule = nullptr);

// An entry that appeared or changed in a covered place, named by no list:
// its name, command line and place (1600).
void ReportAppearance(std::wstring_view name, const wchar_t* command, const char* label);

// What those events take of the Application log, in bytes: their strings
// and data as stored, and the record's own fields (kEventRecordBytes), so
// that what a user can cost is counted in bytes.
inline constexpr size_t kEventRecordBytes = 128;
size_t AttemptEventBytes(std::wstring_view name, const wchar_t* command, const char* label,
                         const char* requester, unsigned long left_out, const DecidingRule* rule = nullptr);
size_t AppearanceEventBytes(std::wstring_view name, const wchar_t* command, const char* label);

// A pattern never applied: its name, command line, list and why (1301).
void ReportPatternRefused(std::wstring_view name, const wchar_t* command, const char* list, const wchar_t* why);
size_t PatternRefusedEventBytes(std::wstring_view name, const wchar_t* command, const char* list, const wchar_t* why);

// A covered place holds more entries than the record of what appears keeps
// (`most`): those beyond are not reported (1601). Once per place.
void ReportPlaceTooLarge(const char* label, size_t most);
// A covered place cannot be read (`error`): what appears there is not
// reported until it can be (1602). How often, and against whose allowance,
// is the record's (RecordPlaceUnreadable, record/record.h).
void ReportPlaceUnreadable(const char* label, LSTATUS error);
size_t PlaceUnreadableEventBytes(const char* label, LSTATUS error);

// An account's hour ended with attempts left out of the log (`lines`) or out
// of the event log (`events`) by its allowance.
void ReportRecordLimited(const char* account, unsigned long lines, unsigned long events);

// The log could not be written (`error`): reported at its first lost line.
void ReportLogUnwritable(DWORD error);
// It can be written again, after `lost` lines.
void ReportLogWritable(unsigned long lost);
// A lock (`error`) kept lines out of the log: it was moved aside as
// `locked_log` (a name in its folder) and a new log begun (1403).
void ReportLogLockedRenewed(DWORD error, const std::wstring& locked_log);

// The service's settings key, `path` below HKEY_CURRENT_USER, could not be
// read (`error`, not its absence). Reported when it starts failing, not at
// every scan.
void ReportSettingsUnreadable(const char* path, LSTATUS error);
void ReportSettingsReadable();
