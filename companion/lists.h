// The current user's two lists as the companion reads and changes them: in
// HKEY_CURRENT_USER, with the layout and matching rule the service enforces
// (registry/layout.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

enum class ListKind { kMachine, kUser };

// The list's word in listings and CSV: "machine" or "user".
const char* ListWord(ListKind kind);

// How a listed entry stands against the Run key now (for the machine list,
// either view): the service will delete it, an entry of that name holds
// another command line (kept), or there is no such entry.
enum class EntryState { kPresent, kDiffers, kAbsent };
const char* StateWord(EntryState state);  // "present", "differs", "absent"

struct ListedEntry {
  ListKind list;
  std::string name;
  std::string command;  // the data up to its first NUL, as the service compares it
  EntryState state;
};

// Both lists, machine first, each in the registry's order.
std::vector<ListedEntry> ReadLists();

// RFC 4180: a header line, then one record a row, CR LF line ends, fields
// quoted where they hold a comma, a quote or a line break.
std::string ListsAsCsv(const std::vector<ListedEntry>& entries);
// Aligned columns for a console (code page 932 bytes are display columns).
std::string ListsAsTable(const std::vector<ListedEntry>& entries);

// What a change came to, or why none was made.
enum class ListChange {
  kAdded,          // block: newly listed
  kAlreadyListed,  // block: listed already with the same data
  kReplaced,       // block: listed with other data, now replaced
  kRemoved,        // unblock
  kRestored,       // restore: back in the Run key, out of the list
  kNotInRun,       // block: no such Run entry to copy
  kViewsDiffer,    // block: the two views hold different command lines
  kNotListed,      // unblock, restore: no such list entry
  kRunDenied,      // restore: the Run key cannot be written
  kDenied,         // the list or the settings key cannot be written
  kFailed,         // anything else
};

struct ChangeResult {
  ListChange change;
  bool settings_created = false;  // block made the settings key: lists now enforced
};

// Copies the Run entry `name` as it stands (bytes and type) into the list.
ChangeResult BlockFromRun(ListKind list, const char* name);
// Records `command` (REG_SZ) for `name`.
ChangeResult BlockCommand(ListKind list, const char* name, const char* command);
// Removes the list entry; the Run key is not touched.
ChangeResult Unblock(ListKind list, const char* name);
// Writes the list entry back to the Run key (the machine list: the process's
// own view) and removes it from the list. The Run key's write access is made
// sure of first, so a refusal leaves the list as it was.
ChangeResult Restore(ListKind list, const char* name);
