// gatewick.log: its lines, and the one log file the service appends them
// to (record/log_file.h holds it).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// Status words of a log line: an attempt that deleted, one that was refused,
// one that audit mode did not make,
// an account's attempts left out by its allowance (record/record.h), lines
// the log could not take.
extern const char kStatusDeleted[];
extern const char kStatusDeleteFailed[];
extern const char kStatusLeftOut[];
extern const char kStatusAudited[];  // audit mode: it would have been deleted
extern const char kStatusTurnedOff[];  // an entry turned off where it stands (a packaged app's startup task, a scheduled task)
extern const char kStatusQuarantineDropped[];  // a moved file the quarantine let go
extern const char kStatusPatternRefused[];  // a pattern never applied (scan/list_rules.h)
extern const char kStatusLinesLost[];
extern const char kStatusRenewed[];  // the held log was renamed or deleted: this one is new
extern const char kStatusPlaceUnreadable[];  // a place not looked in: its listed entries held back

// The log's lines, code page 932 bytes with CR LF (record/log_text.h says how
// names are written), after the time stamp "yyyy/mm/dd hh:mm:ss " (month,
// day and hour padded with blanks):
//   an attempt:   "NAME(LABEL) - STATUS", and for a refusal recorded after
//                 others that were not, " (N 回省略)";
//   left out:     "ACCOUNT - 記録省略 (N 回)";
//   lines lost:   "gatewick.log - 書込失敗 (N 行)";
//   a new log:    "gatewick.log - 再作成", the first line of a log started
//                 because the one held was renamed or deleted;
//                 "gatewick.log - 再作成 (ロックされたログ: NAME)", because a
//                 lock kept every line out of it, and it was moved aside to
//                 NAME (record/log_file.h).
//   a place not looked in: "LABEL - 参照不可 (N 件)", N the listed entries of
//                 one list it holds back.
std::string FormatLogLine(const SYSTEMTIME& time, std::wstring_view name, const char* label,
                          const char* status, unsigned long left_out = 0);
std::string FormatLeftOutLine(const SYSTEMTIME& time, const char* account, unsigned long left_out);
std::string FormatLinesLostLine(const SYSTEMTIME& time, unsigned long lost);
std::string FormatRenewedLine(const SYSTEMTIME& time);
std::string FormatRenewedAfterLockLine(const SYSTEMTIME& time, const std::wstring& locked_log);
std::string FormatPlaceUnreadableLine(const SYSTEMTIME& time, const char* label, unsigned long held_back);

// Text in the ANSI code page as messages show it: every character the code
// page cannot hold exactly as \uXXXX (\UXXXXXXXX beyond U+FFFF) and, with
// `controls`, every control character as \xNN.
std::string AnsiEscaped(const std::wstring& text, bool controls);

// Appends one line to the log beside the executable (record/log_file.h), held
// open from OpenDeletionLog (or the first line) until CloseDeletionLog. A line that cannot be
// written is lost: the first lost line is reported as an event, and the next
// line written follows one that says how many were lost. A count of lost
// lines that no line could follow before the stop is kept in the service's
// settings (kLostLinesValue) and said at the next start. A line that a lock
// keeps out of the log goes to a new log instead, as after a rename: its
// first line and an event (1403) say so, and where the locked log went.
void AppendLogLine(const std::string& line);
void OpenDeletionLog();
void CloseDeletionLog();
