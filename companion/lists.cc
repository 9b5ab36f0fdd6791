#include "companion/lists.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "base/owned.h"
#include "registry/layout.h"
#include "registry/owned_key.h"
#include "registry/values.h"
#include "scan/place_kind.h"
#include "scan/settings_in_force.h"
#include "scan/user_rights.h"
#include "rules/task_manager_switch.h"
#include "scan/list_rules.h"
#include "scan/verdicts.h"

namespace {

std::string ListPath(ListKind list) {
  return std::string(kSettingsPath) + "\\" + (list == ListKind::kMachine ? kMachineList : kUserList);
}

// The scope of places a list is enforced against: machine-wide, or the
// user's own (below HKEY_CURRENT_USER; his folder with his own rights).
PlaceScope ScopeOf(ListKind list, const std::string& user_sid) {
  return list == ListKind::kMachine ? PlaceScope{} : PlaceScope{user_sid, true};
}

// The entry `name` in each of the list's places that holds one, and where;
// for the user's own list, with whether it reaches that place: only where
// he may delete values himself (scan/user_rights.h), as the service goes.
typedef FoundEntry Standing;
std::vector<Standing> StandingIn(ListKind list, const std::wstring& name, unsigned places,
                                 const std::string& user_sid = "") {
  std::vector<Standing> standing;
  UserRights rights;
  const PlaceScope scope = ScopeOf(list, user_sid);
  const std::string owner = list == ListKind::kUser ? user_sid : std::string();
  for (const PlaceKind* kind : KindsOf(places)) {
    kind->Find(scope, RowsOf(*kind, places), ActingFor(*kind, scope, &rights), name, &rights, owner, &standing);
  }
  return standing;
}

std::vector<RegistryValue> RunValuesOf(ListKind list, const std::wstring& name, unsigned places = kDefaultPlaces) {
  std::vector<RegistryValue> values;
  for (Standing& entry : StandingIn(list, name, places)) values.push_back(std::move(entry.value));
  return values;
}

// Why the user's own list does not reach a place; empty when it does.
const char* Unreached(const UserRight& right) {
  return right.may ? "" : right.told ? "not the user's to change" : "the user's rights there cannot be told";
}

// Why the sweep keeps an entry, as its action's word says it, without "kept: ".
const char* KeptWhy(Action action) {
  const char* word = ActionWord(action);
  const char kKept[] = "kept: ";
  return std::strncmp(word, kKept, sizeof kKept - 1) == 0 ? word + sizeof kKept - 1 : word;
}

// How the listed entry stands in the covered places: present in any that
// holds its command line and that the list reaches, else inactive (with
// `*reason`) where it does not reach, else differs in any that holds its
// name. `where` gets each place that holds the name, with its own state.
EntryState StateOf(ListKind list, const RegistryValue& listed, const Enforcement& enforcement, std::string* where,
                   const char** reason) {
  EntryState state = EntryState::kAbsent;
  // By the service's rule: an entry written with variables expanded for
  // the list's places (scan/list_rules.h).
  ScopeVariablesOnce variables(list == ListKind::kUser ? enforcement.user_sid : std::string());
  for (const Standing& entry : StandingIn(list, listed.name, enforcement.places, enforcement.user_sid)) {
    const bool present = ListedValueNames(listed, &variables, entry.value);
    // The kind's sweep keeping it (too large, a link) is as good as his list not reaching it.
    const char* unreached = entry.stays != Action::kNone ? KeptWhy(entry.stays) : Unreached(entry.right);
    if (!where->empty()) *where += "; ";
    *where += entry.place + ": " + (present ? "present" : "differs");
    if (present && *unreached != '\0') *where += std::string(", kept: ") + unreached;
    // What Task Manager turned off there (the service deletes it all the same).
    const HKEY root = list == ListKind::kMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (ReadTaskManagerSwitch(root, nullptr, entry.switch_list, entry.value.name).off) *where += ", off in Task Manager";
    if (present && *unreached == '\0') {
      state = EntryState::kPresent;
    } else if (present && state != EntryState::kPresent) {
      state = EntryState::kInactive;
      *reason = unreached;
    } else if (state == EntryState::kAbsent) {
      state = EntryState::kDiffers;
    }
  }
  return state;
}

// Why the service keeps a present entry of this list; empty when it will
// delete it.
const char* InactiveReason(ListKind list, const Enforcement& enforcement) {
  if (!enforcement.settings) return "service settings key missing";
  if (list == ListKind::kMachine && !enforcement.administrator) return "not an administrator";
  if (enforcement.audit) return "audit mode";
  return "";
}

ListChange WriteFailure(LSTATUS status) {
  return status == ERROR_ACCESS_DENIED ? ListChange::kDenied : ListChange::kFailed;
}

ListChange RunFailure(LSTATUS status) {
  return status == ERROR_ACCESS_DENIED ? ListChange::kRunDenied : ListChange::kFailed;
}

ChangeResult Record(ListKind list, const RegistryValue& value) {
  ChangeResult result{ListChange::kAdded};
  result.name = value.name;
  OwnedKey settings;
  if (OpenOwnedKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_READONLY, &settings) != ERROR_SUCCESS) {
    if (OpenOwnedKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_CREATE, &settings) != ERROR_SUCCESS) {
      result.change = ListChange::kDenied;
      return result;
    }
    result.settings_created = true;
  }
  settings.Reset();
  OwnedKey key;
  if (OpenOwnedKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_CREATE, &key) != ERROR_SUCCESS) {
    result.change = ListChange::kDenied;
    return result;
  }
  const RegistryValue existing = FindValue(key.Get(), value.name);
  if (existing.found && existing.name == value.name && existing.SameData(value)) {
    result.change = ListChange::kAlreadyListed;
  } else {
    // Another letter case is another name as stored: the old one goes, so
    // that the list holds the name exactly as given.
    LSTATUS status = ERROR_SUCCESS;
    if (existing.found && existing.name != value.name) {
      status = RegDeleteValueW(key.Get(), existing.name.c_str());
    }
    if (status == ERROR_SUCCESS) status = WriteValue(key.Get(), value);
    result.change = status != ERROR_SUCCESS ? WriteFailure(status)
                    : existing.found        ? ListChange::kReplaced
                                            : ListChange::kAdded;
  }
  return result;
}

// What the service goes by, as the companion read it.
SettingsInForce InForce(const Enforcement& enforcement) {
  SettingsInForce in_force;
  in_force.settings = enforcement.settings;
  in_force.policy = enforcement.policy;
  in_force.places = enforcement.places;
  in_force.audit = enforcement.audit;
  return in_force;
}

// The hive of the user's own places and lists. One whose SID cannot be told
// has no lists of his own under HKEY_USERS, but the policy's user list
// still reaches his places.
std::string OwnHive(const Enforcement& enforcement) {
  return enforcement.user_sid.empty() ? "HKEY_CURRENT_USER" : enforcement.user_sid;
}

// The list entry `name`, its name as stored.
RegistryValue FindListed(ListKind list, const std::wstring& name) {
  OwnedKey key;
  if (OpenOwnedKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_READONLY, &key) != ERROR_SUCCESS) {
    return RegistryValue();
  }
  return FindValue(key.Get(), name);
}

// Takes the entry out of the list, or with `put_back` puts it back.
LSTATUS ChangeList(ListKind list, const RegistryValue& entry, bool put_back) {
  OwnedKey key;
  if (const LSTATUS status = OpenOwnedKey(HKEY_CURRENT_USER, ListPath(list).c_str(), 0, &key)) return status;
  return put_back ? WriteValue(key.Get(), entry) : RegDeleteValueW(key.Get(), entry.name.c_str());
}

}  // namespace

const char* ListWord(ListKind kind) { return kind == ListKind::kMachine ? "machine" : "user"; }

const char* StateWord(EntryState state) {
  switch (state) {
    case EntryState::kPresent:
      return "present";
    case EntryState::kInactive:
      return "inactive";
    case EntryState::kDiffers:
      return "differs";
    default:
      return "absent";
  }
}

std::vector<ListedEntry> ReadLists(const Enforcement& enforcement) {
  std::vector<ListedEntry> entries;
  for (ListKind list : {ListKind::kMachine, ListKind::kUser}) {
    OwnedKey key;
    if (OpenOwnedKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_READONLY, &key) != ERROR_SUCCESS) continue;
    for (const std::wstring& name : ValueNames(key.Get())) {
      const RegistryValue value = ReadValue(key.Get(), name);
      std::string where;
      const char* unreached = "";
      EntryState state = StateOf(list, value, enforcement, &where, &unreached);
      const char* reason = InactiveReason(list, enforcement);
      if (state == EntryState::kPresent && *reason != '\0') {
        state = EntryState::kInactive;
      } else {
        reason = state == EntryState::kInactive ? unreached : "";
      }
      entries.push_back({list, name, value.Text(), state, reason, where});
    }
  }
  return entries;
}

ChangeResult BlockFromRun(ListKind list, const std::wstring& name, unsigned places, const std::string& user_sid) {
  std::vector<RegistryValue> current;
  bool reaches = false, acted = false;
  Action kept = Action::kNone;
  std::string last_place;
  for (Standing& entry : StandingIn(list, name, places, user_sid)) {
    reaches = reaches || !entry.right.Denied();
    acted = acted || entry.stays == Action::kNone;
    if (entry.stays != Action::kNone) kept = entry.stays;
    // One place naming the entry again is one entry of several command
    // lines (a scheduled task's Exec actions), matched when any of them
    // matches: its first stands for it.
    if (!current.empty() && entry.place == last_place) continue;
    last_place = entry.place;
    current.push_back(std::move(entry.value));
  }
  if (current.empty()) return {ListChange::kNotInRun};
  // Where his list would never reach, listing it would change nothing.
  if (!reaches) return {ListChange::kNotHisToChange};
  if (!acted) {
    ChangeResult result{ListChange::kKeptByService};
    result.kept = KeptWhy(kept);
    return result;
  }
  for (const RegistryValue& value : current) {
    if (!value.SameCommand(current.front())) return {ListChange::kViewsDiffer};
  }
  // An empty command line is listed only as it stands in the Run key, and
  // never from data the service would not take for one.
  const bool empty = current.front().Text().empty();
  if (empty && !current.front().IsCommandLine()) return {ListChange::kNoCommandLine};
  ChangeResult result = Record(list, current.front());
  result.empty_command = empty;
  return result;
}

ChangeResult BlockCommand(ListKind list, const std::wstring& name, const std::wstring& command) {
  return Record(list, CommandValue(name, command));
}

ChangeResult Unblock(ListKind list, const std::wstring& name) {
  const RegistryValue entry = FindListed(list, name);
  if (!entry.found) return {ListChange::kNotListed};
  const LSTATUS status = ChangeList(list, entry, false);
  ChangeResult result{status == ERROR_SUCCESS ? ListChange::kRemoved : WriteFailure(status)};
  result.name = entry.name;
  return result;
}

namespace {

// The entry taken out of the list, put back where it was when its place
// would not take it: nothing is lost, or the user is told.
void PutBackInList(ListKind list, const RegistryValue& entry, LSTATUS status, ChangeResult* result) {
  const bool put_back = ChangeList(list, entry, true) == ERROR_SUCCESS;
  if (!put_back) {
    result->change = ListChange::kLost;
    result->standing = entry.Text();
    result->lost_type = entry.type;
    result->lost_bytes = entry.bytes;
    return;
  }
  result->change = status == ERROR_FILE_EXISTS ? ListChange::kRunHoldsOther : RunFailure(status);
}

}  // namespace

ChangeResult Restore(ListKind list, const std::wstring& name, const Enforcement& enforcement,
                     size_t place) {
  const StartPlace& target = kStartPlaces[place < std::size(kStartPlaces) ? place : 0];
  const RegistryValue entry = FindListed(list, name);
  if (!entry.found) return {ListChange::kNotListed};
  const PlaceScope scope = ScopeOf(list, enforcement.user_sid);
  const std::unique_ptr<PutBack> put = target.kind().PrepareRestore(target, scope, entry);
  const PutBackPlan& plan = put->plan;
  if (plan.found == PutBackPlan::Found::kUnreadable) {
    return {plan.error == ERROR_ACCESS_DENIED ? ListChange::kDenied : ListChange::kFailed};
  }
  ChangeResult result{ListChange::kRestored};
  result.name = entry.name;
  result.to_folder = plan.to_folder;
  result.restored = target.restored;
  if (plan.found == PutBackPlan::Found::kNotKept) {
    result.change = ListChange::kNotInQuarantine;
    return result;
  }
  // What stands there (in the Run key, either view) is never overwritten.
  if (plan.same_everywhere) {
    for (const RegistryValue& standing : RunValuesOf(list, entry.name, enforcement.places | target.bit)) {
      if (!standing.SameData(entry)) {
        result.change = ListChange::kRunHoldsOther;
        result.standing = standing.Text();
        return result;
      }
      result.change = ListChange::kAlreadyInRun;
    }
  }
  if (result.change == ListChange::kAlreadyInRun) {
    const LSTATUS status = ChangeList(list, entry, false);
    if (status != ERROR_SUCCESS) result.change = WriteFailure(status);
    return result;
  }
  const std::string who = list == ListKind::kMachine ? std::string() : OwnHive(enforcement);
  const Redeletion again = WhoDeletes(InForce(enforcement), who, target.bit, plan.back, enforcement.user_sid);
  result.listed_by = again.who;
  result.listed_rule = again.rule;
  if (!result.listed_by.empty()) {
    result.change = ListChange::kStillListed;
    return result;
  }
  // First make sure both the list and the place take the change, without
  // making either: a refusal changes nothing, and creates nothing.
  {
    OwnedKey listed;
    if (const LSTATUS status = OpenOwnedKey(HKEY_CURRENT_USER, ListPath(list).c_str(), 0, &listed)) {
      result.change = WriteFailure(status);
      return result;
    }
  }
  if (const LSTATUS status = put->Ready()) {
    result.change = RunFailure(status);
    return result;
  }
  // Out of the list before it is back in its place: the service, which
  // reacts to the Run key and the common folder at once, must not find both.
  if (const LSTATUS status = ChangeList(list, entry, false)) {
    result.change = WriteFailure(status);
    return result;
  }
  if (const LSTATUS status = put->Put()) PutBackInList(list, entry, status, &result);
  return result;
}

PlacedEntries ReadEntries(const Enforcement& enforcement) {
  const Viewer viewer{enforcement.user_sid, enforcement.system || enforcement.administrator};
  const Verdicts verdicts = ReadVerdicts(InForce(enforcement), viewer);
  PlacedEntries placed;
  for (const EntryVerdict& verdict : verdicts.entries) {
    placed.entries.push_back(
        {verdict.place, verdict.name, verdict.command, verdict.listed_by, ActionWord(verdict.action), verdict.rule,
         verdict.off});
  }
  placed.unread = verdicts.unread;
  placed.any_to_delete = verdicts.AnyToDelete();
  return placed;
}
