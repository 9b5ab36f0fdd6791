// The current user's two lists as the companion reads and changes them: in
// HKEY_CURRENT_USER, with the layout and matching rule the service enforces
// (registry/layout.h). Names and data go through the registry's Unicode
// calls, so that what is copied, shown and restored is exactly what the
// registry holds, in every alphabet.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

enum class ListKind { kMachine, kUser };

// The list's word in listings and CSV: "machine" or "user".
const char* ListWord(ListKind kind);

// How a listed entry stands against the Run key now (for the machine list,
// either view): the service will delete it; it would, but will not (see
// `ListedEntry::reason`); an entry of that name holds another command line
// (kept); or there is no such entry.
enum class EntryState { kPresent, kInactive, kDiffers, kAbsent };
const char* StateWord(EntryState state);  // "present", "inactive", "differs", "absent"

// Who runs the companion, and what the service enforces for him.
struct Enforcement {
  bool settings = true;       // the service's settings key exists: users' lists are swept
  bool administrator = true;  // the user's machine list is enforced
  std::string user_sid;       // his SID, text form; empty when unknown
  unsigned places = 1;        // the places the lists cover (registry/layout.h)
  bool audit = false;         // audit mode: the service deletes nothing
};

struct ListedEntry {
  ListKind list;
  std::wstring name;
  std::wstring command;  // the data up to its first NUL, as the service compares it
  EntryState state;
  const char* reason;    // why an inactive entry is kept; empty otherwise
  // Each covered place that holds an entry of that name, with its own state
  // there: "run: differs; runonce (32-bit): present". Empty when none does.
  std::string places;
};

// Both lists, machine first, each in the registry's order.
std::vector<ListedEntry> ReadLists(const Enforcement& enforcement);

// How listings are written: in the ANSI code page, every character it
// cannot hold exactly written as the log writes it (\uXXXX), or in UTF-8,
// exactly.
enum class TextForm { kAnsi, kUtf8 };
std::string InTextForm(const std::wstring& text, TextForm form);

// RFC 4180: a header line, then one record a row, CR LF line ends, fields
// quoted where they hold a comma, a quote, a CR or an LF.
std::string ListsAsCsv(const std::vector<ListedEntry>& entries, TextForm form);
// Aligned columns, one row an entry, CR LF line ends: control characters
// are written as \xNN, as in the log.
std::string ListsAsTable(const std::vector<ListedEntry>& entries, TextForm form);

// What a change came to, or why none was made.
enum class ListChange {
  kAdded,          // block: newly listed
  kAlreadyListed,  // block: listed already with the same name, type and data
  kReplaced,       // block: listed with other data (or another letter case), now replaced
  kRemoved,        // unblock
  kRestored,       // restore: back in the Run key, out of the list
  kAlreadyInRun,   // restore: the Run key holds exactly the listed entry; out of the list
  kRunHoldsOther,  // restore: an entry of that name holds other data; nothing changed
  kStillListed,    // restore: the service would delete it again; nothing changed
  kNotInRun,       // block: no such Run entry to copy
  kViewsDiffer,    // block: the two views hold different command lines
  kNotListed,      // unblock, restore: no such list entry
  kRunDenied,      // restore: the Run key cannot be written
  kLost,           // restore: the Run write failed and the list took the entry back no more
  kNoCommandLine,  // block: the Run entry holds no command line the service would take
  kDenied,         // the list or the settings key cannot be written
  kFailed,         // anything else
};

struct ChangeResult {
  ChangeResult(ListChange change = ListChange::kFailed) : change(change) {}

  ListChange change;
  bool settings_created = false;  // block made the settings key: lists now enforced
  std::wstring name;              // the entry's name as stored, when known
  std::wstring standing;          // kRunHoldsOther: the command line that stands there
  std::string listed_by;          // kStillListed: who lists it still ("policy" or a SID)
  bool empty_command = false;     // block: an empty command line, as it stands in the Run key
  DWORD lost_type = REG_NONE;     // kLost: the entry's type and exact bytes
  std::string lost_bytes;
};

// Copies the Run entry `name` (matched as the registry matches names) as it
// stands: its name, type and bytes; found in any of `places` of the list's
// scope (refused, as for two views, when two hold different command lines).
ChangeResult BlockFromRun(ListKind list, const std::wstring& name, unsigned places = 1);
// Records `command` (REG_SZ) for `name`.
ChangeResult BlockCommand(ListKind list, const std::wstring& name, const std::wstring& command);
// Removes the list entry; the Run key is not touched.
ChangeResult Unblock(ListKind list, const std::wstring& name);
// Writes the list entry back to the Run key (the machine list: the process's
// own view) exactly as listed, and removes it from the list. Refused, with
// nothing changed, when the Run key (either view) holds an entry of that
// name with other data, or when the machine policy or another user's list
// would have the service delete it again; an entry already standing there
// exactly only leaves the list. The list entry goes before the Run entry is
// written (the service reacts to the Run key at once), and comes back when
// the write fails; if it cannot come back either, the result says so
// (kLost) with the entry's exact data. Both keys are checked for writing
// first: a refusal changes and creates nothing.
// `place`: where it goes back (a row of kStartPlaces; the Run key unless
// told).
ChangeResult Restore(ListKind list, const std::wstring& name, const Enforcement& enforcement,
                     size_t place = 0);

// Every entry in every covered place the current user can read (machine-wide
// in each view, and his own), with what names it and what the service will
// do with it.
struct PlacedEntry {
  std::string place;      // the log's label of the place ("HKEY_LOCAL_MACHINE - runonce")
  std::wstring name;
  std::wstring command;   // as the service compares it
  std::string listed_by;  // "machine", "user", "policy", joined with "+"; empty: none
  std::string action;     // "delete", "audit", "kept: differs", "kept: not an administrator",
                          // "kept: service settings key missing", "none"
};
std::vector<PlacedEntry> ReadEntries(const Enforcement& enforcement);
// Whether any of them will be deleted (or would be, in audit mode: no).
bool AnyToDelete(const std::vector<PlacedEntry>& entries);
// The same conventions as the lists': CSV with the header
// place,name,command,listed_by,action, or aligned columns.
std::string EntriesAsCsv(const std::vector<PlacedEntry>& entries, TextForm form);
std::string EntriesAsTable(const std::vector<PlacedEntry>& entries, TextForm form);
