// The companion's side of the rules (scan/list_rules.h): the current
// user's pattern lists, an entry made general for every user, and his lists
// printed as the `reg add` lines that put them into the machine policy.
// Everything is below HKEY_CURRENT_USER, beside his lists
// (companion/lists.h), and goes through the registry's Unicode calls.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "companion/lists.h"
#include "rules/pattern.h"
#include "rules/variables.h"

// What a pattern change came to: the list change, or why the pattern was
// refused (kAllWildcards, kTooLong, kTooMany; kValid when it was not).
struct PatternChange {
  ListChange change = ListChange::kFailed;
  PatternVerdict refused = PatternVerdict::kValid;
};
// Writes the pattern `name_pattern` = `command_pattern` into the list's
// pattern list (REG_EXPAND_SZ when the command pattern holds a reference,
// REG_SZ otherwise), refused as the service refuses it (ClassifyPattern
// with a user's limits): nothing is written then.
PatternChange BlockPattern(ListKind list, const std::wstring& name_pattern, const std::wstring& command_pattern);
// Removes it (its name as the registry matches names).
PatternChange UnblockPattern(ListKind list, const std::wstring& name_pattern);

// The list entry `name` (just copied from the Run key) rewritten as
// REG_EXPAND_SZ with the user `user_sid`'s profile folders replaced by
// their variables (GeneralForEveryUser); nothing changes unless kGeneral.
struct MadeGeneral {
  GeneralOutcome outcome = GeneralOutcome::kNoProfile;
  std::wstring written;  // with kGeneral: the entry as written now
  size_t replaced = 0;
  LSTATUS error = ERROR_SUCCESS;  // the write's, when it failed
};
MadeGeneral MakeListedGeneral(ListKind list, const std::wstring& name, const std::string& user_sid);

// One pattern of the current user's pattern lists, as `gatewick list`
// shows it: as written, as it expands for his places (the machine's for the
// machine list), whether the service refuses it, and what it names now.
struct ListedPattern {
  ListKind list;
  std::wstring name;
  std::wstring command;   // as written
  std::wstring expanded;  // empty: the same, or (with `unexpanded`) none here
  bool unexpanded = false;  // its variables do not expand here: it matches nothing
  PatternVerdict refused = PatternVerdict::kValid;
  std::vector<std::string> names;  // "PLACE: NAME" of each entry it decides now
};
std::vector<ListedPattern> ReadPatternLists(const Enforcement& enforcement, const PlacedEntries& placed);
// Them as lines (UTF-8, CR LF), after `gatewick list`'s table.
std::string PatternsAsLines(const std::vector<ListedPattern>& patterns);

// The current user's two lists and their pattern lists as the lines of a
// batch file (.cmd) of `reg add` commands that write them into the machine
// policy (HKLM\<policy>\lrun, crun, lrun_patterns, crun_patterns), types
// and data exactly; UTF-8, one line each with CR LF. Inside a batch file a
// `%` is written `%%`, and each argument is quoted as the C runtime reads
// it (a `"` as `\"`, backslashes before one doubled).
std::string ListsAsRegLines();
