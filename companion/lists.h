// The current user's two lists as the companion reads and changes them: in
// HKEY_CURRENT_USER, with the layout and matching rule the service enforces
// (registry/layout.h). Names and data go through the registry's Unicode
// calls, so that what is copied, shown and restored is exactly what the
// registry holds, in every alphabet.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "record/record.h"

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
  bool policy = true;         // the machine policy's key exists (its lists are read where they are)
  bool administrator = true;  // the user's machine list is enforced
  std::string user_sid;       // his SID, text form; empty when unknown
  unsigned places = 1;        // the places the lists cover (registry/layout.h)
  bool audit = false;         // audit mode: the service deletes nothing
  // The local system account (remediation tools run so): like an
  // administrator, it is shown every loaded user's places.
  bool system = false;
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

// (companion/listing.h writes them.)

// What a change came to, or why none was made.
enum class ListChange {
  kAdded,          // block: newly listed
  kAlreadyListed,  // block: listed already with the same name, type and data
  kReplaced,       // block: listed with other data (or another letter case), now replaced
  kRemoved,        // unblock
  kRestored,       // restore: back in the Run key, out of the list
  kAlreadyInRun,   // restore: the Run key holds exactly the listed entry; out of the list
  kRunHoldsOther,  // restore: an entry of that name holds other data; nothing changed
  kStillListed,    // restore: the service would delete it again where it goes; nothing changed
  kNotInRun,       // block: no such Run entry to copy
  kViewsDiffer,    // block: the two views hold different command lines
  kNotListed,      // unblock, restore: no such list entry
  kRunDenied,      // restore: the Run key cannot be written
  kLost,           // restore: the Run write failed and the list took the entry back no more
  kNoCommandLine,  // block: the Run entry holds no command line the service would take
  kNotHisToChange, // block /user: it stands only where the user may not delete values himself
  kKeptByService,  // block: it stands only as what the service's sweep keeps whatever names it (`kept`)
  kNotInQuarantine, // restore /place startup: the quarantine keeps no such file from that folder
  kDenied,         // the list or the settings key cannot be written
  kFailed,         // anything else
};

struct ChangeResult {
  ChangeResult(ListChange change = ListChange::kFailed) : change(change) {}

  ListChange change;
  bool settings_created = false;  // block made the settings key: lists now enforced
  std::wstring name;              // the entry's name as stored, when known
  bool to_folder = false;         // restore: of a file, to a Startup folder
  const char* restored = "";      // restore: what was done, as the place's row says it
  std::wstring standing;          // kRunHoldsOther: the command line that stands there
  std::string listed_by;          // kStillListed: who lists it still ("policy" or a SID)
  DecidingRule listed_rule;       // kStillListed: his entry or pattern that names it, as written
  bool empty_command = false;     // block: an empty command line, as it stands in the Run key
  DWORD lost_type = REG_NONE;     // kLost: the entry's type and exact bytes
  std::string lost_bytes;
  const char* kept = "";          // kKeptByService: why, as entries says it without "kept: "
};

// Copies the Run entry `name` (matched as the registry matches names) as it
// stands: its name, type and bytes; found in any of `places` of the list's
// scope (refused, as for two views, when two places hold different command
// lines; a scheduled task of several Exec actions is one place's entry, and
// its first action's command line is copied: the sweep matches the task
// when any of its actions' does).
// The user's own list (with his `user_sid`) is refused an entry that stands
// only in places whose rules deny him deleting values: the service would
// never delete it for him there (scan/user_rights.h). So is an entry the
// service's sweep would keep wherever it stands (a Startup folder's file
// too large to keep, say): listing it would change nothing.
ChangeResult BlockFromRun(ListKind list, const std::wstring& name, unsigned places = 1,
                          const std::string& user_sid = "");
// Records `command` (REG_SZ) for `name`.
ChangeResult BlockCommand(ListKind list, const std::wstring& name, const std::wstring& command);
// Removes the list entry; the Run key is not touched.
ChangeResult Unblock(ListKind list, const std::wstring& name);
// Writes the list entry back to the Run key (the machine list: the process's
// own view) exactly as listed, and removes it from the list. Refused, with
// nothing changed, when the Run key (either view) holds an entry of that
// name with other data, or when the service would delete it again at once
// where it goes (that place covered, enforce mode, a list in force other
// than this one naming it, by an exact entry, an entry written with
// variables or a pattern, as the sweep matches them: the machine policy's
// or another administrator's; WhoDeletes, scan/verdicts.h); an entry
// already standing there exactly only leaves the list. The list entry goes before the Run entry is written (the
// service reacts to the Run key at once), and comes back when the write
// fails; if it cannot come back either, the result says so (kLost) with the
// entry's exact data. A refusal changes and creates nothing: the Run key,
// when missing, is made only once the list entry has left the list.
// `place`: where it goes back (a row of kStartPlaces; the Run key unless
// told). The Startup folder's place puts back the newest file of that name
// the quarantine keeps from the list's folder (folders/quarantine.h),
// exactly, never over a file of that name (kRunHoldsOther), once the list
// entry is out of the list; the quarantine is the system's and
// administrators' only (a user's companion: kDenied).
ChangeResult Restore(ListKind list, const std::wstring& name, const Enforcement& enforcement,
                     size_t place = 0);

// Every entry in every covered place, with what names it and what the
// service will do with it, worked out as the service works it out
// (scan/verdicts.h): the machine-wide places in each view, and the user's
// own, or, for an administrator or the local system account, every loaded
// user's; labelled as the log labels them.
struct PlacedEntry {
  std::string place;      // the log's label of the place ("S-1-5-21-... - runonce")
  std::wstring name;
  std::wstring command;   // as the service compares it
  std::string listed_by;  // "machine", "user" (the caller's own lists), "policy", another user's SID;
                          // joined with "+"; empty: none
  std::string action;     // ActionWord (scan/verdicts.h): "delete", "audit", "kept: ...", "none"
  // The list entry or pattern that decides it (scan/list_rules.h); its
  // name empty when none names it.
  DecidingRule rule;
  bool off = false;  // turned off in Task Manager: shown "off in Task Manager"
};
struct PlacedEntries {
  std::vector<PlacedEntry> entries;
  // Lists and places that exist but could not be read: the answer is
  // incomplete.
  std::vector<std::string> unread;
  // Whether the service, enforcing, deletes any of them now (in audit mode:
  // none), as the verdicts answer it (Verdicts::AnyToDelete).
  bool any_to_delete = false;
};
PlacedEntries ReadEntries(const Enforcement& enforcement);
