// What the service will do now with the entries of the covered places, told
// from outside it (the companion's entries and restore) by the same lists in
// force, places and mode as its scan goes by (scan/lists_in_force.h).
#pragma once

#include <windows.h>

#include "record/record.h"

#include <string>
#include <vector>

#include "registry/values.h"
#include "scan/actions.h"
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
// lists of `except` aside, and by which rule: the same matching as the
// sweep's and the verdicts' (scan/list_rules.h: exact entries, entries
// written with variables, patterns, steered in that place as the sweep
// steers them). Nobody when the place is not covered, in audit mode, or when
// no list in force names it.
struct Redeletion {
  std::string who;    // "policy" or a SID; empty: nobody
  DecidingRule rule;  // the entry or pattern of his list that names it, as written
};
Redeletion WhoDeletes(const SettingsInForce& in_force, const std::string& hive, unsigned place_bit,
                      const RegistryValue& entry, const std::string& except);
