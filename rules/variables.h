// List entries written with variables: a command line of type
// REG_EXPAND_SZ holds %NAME% references, expanded for each place's owner
// before the exact comparison, and the reverse, a user's command line made
// general for every user (`gatewick block NAME ... /anyuser`).
//
// What a reference stands for comes from where Windows keeps it, never from
// the service's own environment (which is the local system account's):
//   everywhere, the machine's: %SystemRoot%, %windir% (the system's own
//     SystemRoot), %SystemDrive% (its drive), %ProgramFiles%,
//     %ProgramFiles(x86)%, %ProgramW6432%, %CommonProgramFiles%,
//     %CommonProgramFiles(x86)% (the machine's CurrentVersion, read in the
//     64-bit view, so that the 32-bit product does not get
//     "Program Files (x86)" for %ProgramFiles%), %ProgramData%, %PUBLIC%
//     (the profile list). Only administrators and the system write these.
//   in a user's places, his own too: %USERPROFILE% (the profile list's
//     ProfileImagePath for his SID, which the system writes), %APPDATA% and
//     %LOCALAPPDATA% (his hive's Explorer\User Shell Folders, expanded with
//     his USERPROFILE, else Shell Folders), %USERNAME%, %HOMEDRIVE%,
//     %HOMEPATH% (his hive's Volatile Environment, there while he is logged
//     on). He can write all but the first: he may redirect his own folders,
//     and that is his right for his own places only. The expansion is per
//     place's owner, so what he writes there only ever changes what matches
//     in his own places, where he can delete any value himself; a value he
//     writes is taken as text, never expanded again, and one holding `*` or
//     `?` expands no pattern (it would widen a pattern in his places).
//
// A reference is `%`, a name of 1 to 64 characters from A-Z, a-z, 0-9, `_`,
// `(` and `)`, and `%`. A reference to a variable of the lists above (letter
// case aside) is replaced by its value. A per-user variable in a machine-wide
// place, a variable not in the lists, a variable with no value for the place
// (no profile, not logged on) or an expansion longer than kLongestExpansion
// make the entry match nothing there: it is never expanded to nothing. A
// `%` that begins no reference (`50%`, `%%`, an unterminated `%`, `% x%`)
// stays as it is; the next `%` may begin one (`%%APPDATA%` is `%` and the
// folder).
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class Variable : unsigned {
  kUserProfile,
  kAppData,
  kLocalAppData,
  kUserName,
  kHomeDrive,
  kHomePath,
  kSystemRoot,
  kWindir,
  kSystemDrive,
  kProgramFiles,
  kProgramFilesX86,
  kProgramW6432,
  kCommonProgramFiles,
  kCommonProgramFilesX86,
  kProgramData,
  kPublic,
};
inline constexpr size_t kVariableCount = 16;

struct KnownVariable {
  const wchar_t* name;  // as written in a reference
  bool per_user;
};
// By Variable.
extern const KnownVariable kKnownVariables[kVariableCount];

// The longest text an expansion gives (a command line's most, as
// CreateProcess takes it); past it, no match.
inline constexpr size_t kLongestExpansion = 32767;

// A call that failed while the variables were read: its name, what it was
// reading and its error. A key or value that is missing is no failure (the
// variable has no value).
struct ReadProblem {
  std::string call;
  std::string what;
  LSTATUS error;
};

// The variables of one place's scope: the machine's, or a user's (the
// machine's and his own). Read once per scope per scan (ReadMachineVariables,
// ReadUserVariables), then used for every entry.
class PlaceVariables {
 public:
  // A machine-wide scope with no values.
  PlaceVariables() = default;
  // A user's scope with the machine's values and none of his own yet.
  static PlaceVariables ForUser(const PlaceVariables& machine);

  bool UserScope() const { return user_; }
  // An empty value is no value.
  void Set(Variable variable, std::wstring value);
  // Its value, or null when it has none here.
  const std::wstring* Value(Variable variable) const;
  const std::vector<ReadProblem>& Problems() const { return problems_; }
  void AddProblem(ReadProblem problem) { problems_.push_back(std::move(problem)); }

 private:
  bool user_ = false;
  std::array<bool, kVariableCount> has_ = {};
  std::array<std::wstring, kVariableCount> values_;
  std::vector<ReadProblem> problems_;
};

enum class ExpansionOutcome {
  kExpanded,
  kUnknownVariable,            // a reference to a variable of no list
  kUserVariableInMachinePlace, // a per-user variable in a machine-wide place
  kVariableMissing,            // a known variable with no value here
  kWildcardInValue,            // for a pattern: a value holding `*` or `?`
  kTooLong,                    // longer than kLongestExpansion
};

struct Expansion {
  ExpansionOutcome outcome = ExpansionOutcome::kExpanded;
  std::wstring text;      // with kExpanded: the expanded text
  std::wstring variable;  // otherwise: the name that made it match nothing, as written
  bool Expanded() const { return outcome == ExpansionOutcome::kExpanded; }
};

// What the expanded text is for: a command line compared exactly, or a
// pattern (where a value must not bring in wildcards).
enum class ExpansionUse { kCommandLine, kPattern };

// `written` (a REG_EXPAND_SZ entry's text, up to its first NUL) expanded
// for a place: a pure function of the text and the scope's variables.
Expansion ExpandForPlace(std::wstring_view written, const PlaceVariables& variables,
                         ExpansionUse use = ExpansionUse::kCommandLine);

// Whether `text` holds a reference as ExpandForPlace reads them (known or
// not).
bool HoldsReference(std::wstring_view text);

// The rule for an entry written with variables against a Run value (both
// texts up to their first NUL): it matches when the Run value's data equals
// the entry as written, character for character, as every entry always
// has (a REG_EXPAND_SZ Run value holds its references unexpanded), or the
// entry expanded for the place. An entry that expands to nothing here
// matches only as written.
bool EntryWithVariablesMatches(const Expansion& expanded, std::wstring_view written, DWORD run_type,
                               std::wstring_view run_command);

// The machine's variables, read below `machine` (HKEY_LOCAL_MACHINE; a
// test gives a key that stands for it) in the 64-bit view. Read only.
PlaceVariables ReadMachineVariables(HKEY machine);
// The user `sid`'s variables: the machine's, his profile's path from the
// profile list below `machine`, and his own from his hive below `users`
// (HKEY_USERS, or a test's key that stands for it). Read only.
PlaceVariables ReadUserVariables(const PlaceVariables& machine_variables, HKEY machine, HKEY users,
                                 const char* sid);

// --- made general for every user ---------------------------------------------

enum class GeneralOutcome {
  kGeneral,            // `text` names the command line for every user
  kNoProfile,          // not a user's scope, or his profile's path is not known
  kReference,          // the line holds a `%NAME%` that REG_EXPAND_SZ would take as a reference: refused
  kFolderCase,         // a folder spelt in another letter case than his profile's: refused, as
                       // the entry's expansion would not be the line (command lines compare exactly)
  kNotReversible,      // its expansion for this user is not the line itself: refused
};
struct Generalization {
  GeneralOutcome outcome = GeneralOutcome::kGeneral;
  std::wstring text;     // with kGeneral: to be written as REG_EXPAND_SZ
  size_t replaced = 0;   // folders replaced by their variable
};

// The user's command line `command` with his profile folders replaced by
// their variables: wherever a path begins (at the start, after a quote, a
// space, a tab, `=`, `,` or `;`) with his %LOCALAPPDATA%, %APPDATA% or
// %USERPROFILE% (letter case aside, the longest that fits), ending at a
// path boundary (the end, `\`, `/`, a quote, a space, a tab, `,` or `;`:
// C:\Users\al is not a prefix of C:\Users\alice). A folder's value is used
// only when it is a full path (X:\... or \\...). A folder found in another letter case than his
// profile's is refused (kFolderCase): the entry would not name the line
// exactly. Safe form: a line that already holds a reference is
// refused (the REG_EXPAND_SZ entry would take it for a variable), and so is
// one whose expansion for this same user would not give the line back; a
// `%` that begins no reference stays as it is, which the expansion keeps.
Generalization GeneralForEveryUser(std::wstring_view command, const PlaceVariables& user);
