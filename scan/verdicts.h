// What the service will do now with the entries of the covered places, told
// from outside it (the companion's entries and restore) by the same lists in
// force, places and mode as its scan goes by (scan/lists_in_force.h).
#pragma once

#include <windows.h>

#include "record/record.h"

#include <string>
#include <vector>

#include "registry/values.h"
#include "scan/lists_in_force.h"
#include "scan/administrators.h"
#include "scan/settings_in_force.h"

// Who asks, and so what he is shown: every loaded user's places (an
// administrator, the local system account) or his own, beside the
// machine-wide ones.
struct Viewer {
  std::string sid;  // text form; his own lists are named "machine" and "user"
  bool every_user = false;
};

enum class Action {
  kNone,              // no list names it
  kDelete,            // a list in force names it, command line and all
  kAudit,             // so, in audit mode: logged, not deleted
  kDiffers,           // named, with another command line: kept
  kNotAdministrator,  // only the viewer's machine list names it, and he is no administrator
  kNoSettings,        // only the viewer's lists name it, and the service's settings key is missing
  kNotHisToChange,    // only its owner's own list names it, and the place's rules deny him deleting values
  kRightsUnknown,     // so, and his rights there cannot be told: the service records a refusal
  kNeverMoved,        // a file of a Startup folder that is a link (folders/startup_folder.h): a refusal
};
// "none", "delete", "audit", "kept: differs", "kept: not an administrator",
// "kept: service settings key missing", "kept: not the user's to change",
// "kept: the user's rights there cannot be told", "kept: a link, never moved".
const char* ActionWord(Action action);

struct EntryVerdict {
  std::string place;      // the log's label of the place
  std::wstring name;      // as the place holds it
  std::wstring command;   // as the service compares it
  std::string listed_by;  // "machine", "user" (the viewer's), "policy", or another user's SID; "+" between
  Action action = Action::kNone;
  // The list entry or pattern that decides it (scan/list_rules.h): the
  // first that names it; empty when none does.
  DecidingRule rule;
  // Turned off in Task Manager (rules/task_manager_switch.h): it does not
  // start, yet a listed one is deleted all the same.
  bool off = false;
};

struct Verdicts {
  std::vector<EntryVerdict> entries;
  // Lists and places that exist but the viewer cannot read
  // ("HKEY_USERS\<SID>\...", a Startup folder's label with why): what they
  // hold is not in `entries`.
  std::vector<std::string> unread;

  bool Complete() const { return unread.empty(); }
  // Whether the service, enforcing, deletes any of them now.
  bool AnyToDelete() const;
};

// `in_force` as ReadSettingsInForce reads the service's own settings.
Verdicts ReadVerdicts(const SettingsInForce& in_force, const Viewer& viewer,
                      AdministratorAnswers* administrators = nullptr);

// Who would have the service delete `entry` at the place `place_bit` of a
// scope (machine-wide when `hive` is empty, else that user's own) now, the
// lists of `except` aside: "policy" or a SID; empty when nobody would (the
// place not covered, audit mode, no list in force naming it with its command
// line).
std::string WhoDeletes(const SettingsInForce& in_force, const std::string& hive, unsigned place_bit,
                       const RegistryValue& entry, const std::string& except);
