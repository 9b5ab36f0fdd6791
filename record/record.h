// The record of what the service did: every deletion attempt as a line of
// gatewick.log and as an event, within limits that no user can push past,
// so that one user's entries can never push everybody else's record out of
// the log or the event log.
//
// - Each deletion is one line. A refused deletion that keeps failing for the
//   same entry (Run key and name) is recorded when it starts failing, then
//   at most once an hour, its line saying how many attempts were left out
//   ("削除失敗 (N 回省略)").
// - In audit mode a deletion the service would attempt is recorded once per
//   entry and appearance ("監査", event 1500), counted as a deletion.
// - Events: at most one per entry, kind and window (the interval in force);
//   the next one counts the attempts left out (1101, 1201). The kinds
//   (deletion, refusal, audit, appearance) have windows of their own, so a
//   deletion that follows an audit or an appearance is told too.
// - An entry is one entry whatever the letter case of the lists that name
//   it: two lists naming it in a scan where it stays make one attempt.
// - Per account (the user whose hive holds the Run key, for his own list
//   there: what a standard user can bring about, in his own hive) and hour,
//   at most the allowances' bytes of lines and of events of each kind. The machine-wide
//   Run key and the lists that reach it are administrators' and the
//   policy's, and so is the policy's list in a user's hive: every attempt
//   of theirs is recorded, whatever the user spent. Past them, nothing more
//   of that account is recorded until its hour ends; then one line
//   ("ACCOUNT - 記録省略 (N 回)") and one event (1400) say how many were
//   left out, and a new hour begins. A service that stops says it at once.
// - What is remembered per entry is bounded by the lists in force: an entry
//   that a completed scan did not attempt, and that has had no event for a
//   whole window, is forgotten, with any count of attempts left out of its
//   events (its log lines have them).
//
// Only the service's worker thread records.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

// Bytes of log lines and of events (as the Application log stores them,
// record/events.h) one account may cost per hour, of each kind: counted in
// bytes, since a line or an event can be a few dozen bytes or 48 KiB. With
// both kinds, a user costs at most 864 KiB of log and 672 KiB of events a
// day, however many users do so at once.
struct Allowance {
  size_t line_bytes;
  size_t event_bytes;
};
// Deletions that succeed, audits and appearances: a program that writes its
// entry back in a loop at the default interval (360 lines of some 80 bytes
// an hour) has every line; its events are summarized past the allowance.
inline constexpr Allowance kDeletedAllowance = {32 * 1024, 24 * 1024};
// Refused deletions, which a user can bring about at will on his own Run
// key; each entry's are already once an hour.
inline constexpr Allowance kRefusedAllowance = {4 * 1024, 4 * 1024};
inline constexpr DWORD kRecordHour = 60 * 60 * 1000;

// The list entry or pattern that decided an attempt (scan/list_rules.h):
// as written, and expanded for the place.
struct DecidingRule {
  std::wstring name;      // the entry's or the pattern's name
  std::wstring written;   // its command line as written
  std::wstring expanded;  // its expansion for the place; empty when it has none or is the same
  bool pattern = false;
};

// One deletion attempt. `requester`: the SID of the user whose list it is,
// or null for the machine policy. `account`: the user whose hive holds the
// Run key, whose allowances it counts against; null for the machine-wide
// Run key.
struct Attempt {
  // Counted: a name that holds U+0000 is carried whole.
  std::wstring_view name;
  const wchar_t* command;
  const char* label;
  const char* requester;
  const char* account;
  bool deleted;
  // Audit mode: it would have been deleted, and was not. Recorded once per
  // entry and appearance: again only after a completed scan did not find it.
  bool audited = false;
  // The list entry or pattern that decided it (scan/list_rules.h), named
  // in its event; null: none said.
  const DecidingRule* rule = nullptr;
  // What was done was turning it off where it stands, not deleting it (a
  // packaged app's startup task, a scheduled task): its line says "無効化".
  // Counted, limited and told as a deletion.
  bool turned_off = false;
};
void RecordAttempt(const Attempt& attempt);

// A file the quarantine of the Startup folders (folders/quarantine.h) let
// go to make room: a line ("NAME(LABEL) - 隔離破棄"), no event, charged
// like a deletion's to `account` (the user whose folder it came from; null
// for the common folder).
void RecordQuarantineDropped(std::wstring_view name, const char* label, const char* account);

// A place that cannot be looked in (a user's Startup folder reached through
// a junction, say), for one list that names `held_back` entries there: one
// line ("LABEL - 参照不可 (N 件)") for the place instead of a refusal for each
// listed entry, when it starts, then at most once an hour while it lasts, as
// an entry's refusal is; its event is the look's (1602). Charged to
// `account`'s refusals (the user, for his own list); null (the policy's
// list, in a user's place too) is outside every allowance. `requester`
// tells the lists apart, as for an attempt.
void RecordPlaceHeldBack(const char* label, const char* requester, const char* account, unsigned long held_back);
// A pattern of the pattern list `list` (its key as a path) that is never
// applied (scan/list_rules.h), and `why`: a line "NAME(LIST) - パターン拒否"
// and an event (1301), once per list, pattern and reason while the service
// runs. `account`: the user whose own list it is; his refusals count
// against his allowance for refusals (past it, counted as left out like
// his other refusals, and not said again), and what is remembered of them
// is his own, at most kMostPatternRefusalsOfAccount (his oldest forgotten
// first), so that no user's rewritten lists can silence another's or the
// policy's. Null: the policy's or an administrator's list, outside every
// allowance; at most kMostPatternRefusals of them are said. `name` and
// `command` come cut to what is said (scan/list_rules.h RefusedPattern);
// what is remembered of each is at most kRefusalHeld code units of either,
// so that the memory is bounded in bytes, not only in count.
inline constexpr size_t kRefusalHeld = 1025;
inline constexpr size_t kMostPatternRefusals = 8192;
// Twice what one list can be refused for (its 256 patterns, the rest
// beyond the number, a spent budget, hits cut).
inline constexpr size_t kMostPatternRefusalsOfAccount = 520;
void RecordPatternRefused(std::wstring_view name, const wchar_t* command, const char* list, const wchar_t* why,
                          const char* account);

// An entry that appeared or changed in a covered place and that no list
// names (scan/appearances.h): an event (1600), no log line, within the same
// window and (for a user's own places, `account`) allowance as deletions.
// False when it was not reported now (within its window, or past the
// allowance): the caller offers it again at the next look.
bool RecordAppearance(std::wstring_view name, const wchar_t* command, const char* label,
                      const char* account);

// A covered place that cannot be read (`error`, scan/appearances.h): event
// 1602, at most once an hour per place (a user who flips his key or folder
// between readable and not gets no event every other scan), and for a
// user's own place (`account`; null for a machine-wide one) within his
// allowance for refusals, which it is: he denies the service his place.
// Past the allowance it is counted as an event left out (1400).
void RecordPlaceUnreadable(const char* label, LSTATUS error, const char* account);

// The window of the events' burst limit, in milliseconds.
void SetEventWindow(DWORD milliseconds);

// Around each scan: the start writes what accounts whose hour has ended left
// out; the end of a completed scan forgets the entries it did not attempt
// (above).
void BeginScanRecord();
void EndScanRecord(bool completed);

// How many entries the record remembers now (for tests and benchmarks).
size_t RememberedEntries();
// How many refused patterns it remembers as said, of `account`'s own
// lists (null: the policy's and administrators'), for tests.
size_t RememberedPatternRefusals(const char* account);
// The code units those hold, list paths, names, command lines and reasons
// together (for tests).
size_t RememberedPatternRefusalUnits(const char* account);

// The service's start and stop: open the event source and forget every
// count; at the stop, say what was left out, then let go of the log.
void OpenRecord();
void CloseRecord();
