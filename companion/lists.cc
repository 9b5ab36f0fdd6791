#include "companion/lists.h"

#include <iterator>
#include <utility>

#include "folders/quarantine.h"
#include "record/log_file.h"
#include "registry/layout.h"
#include "registry/rega.h"
#include "registry/values.h"
#include "scan/scan.h"
#include "scan/startup_sweep.h"
#include "scan/user_rights.h"
#include "scan/verdicts.h"

namespace {

std::string ListPath(ListKind list) {
  return std::string(kSettingsPath) + "\\" + (list == ListKind::kMachine ? kMachineList : kUserList);
}

// The keys a list is enforced against: each covered place, machine-wide in
// each view (the process's own first), or the user's own.
std::vector<PlaceKey> RunKeysOf(ListKind list, unsigned places) {
  if (list == ListKind::kUser) return UserPlaceKeys(places, HKEY_CURRENT_USER, nullptr, "HKEY_CURRENT_USER");
  return MachinePlaceKeys(places);
}

// A place's name in a listing: its label without the scope ("runonce (32-bit)").
std::string PlaceWord(const PlaceKey& key) {
  const size_t scope = key.label.find(" - ");
  return scope == std::string::npos ? key.label : key.label.substr(scope + 3);
}

// The entry `name` in each of the list's keys that holds one, and where;
// for the user's own list, with whether it reaches that place: only where
// he may delete values himself (scan/user_rights.h), as the service goes.
struct Standing {
  RegistryValue value;
  std::string place;
  UserRight right{true, true, ERROR_SUCCESS};
};
std::vector<Standing> StandingIn(ListKind list, const std::wstring& name, unsigned places,
                                 const std::string& user_sid = "") {
  std::vector<Standing> standing;
  UserRights rights;
  for (const PlaceKey& key : RunKeysOf(list, places)) {
    REGA run;
    if (!run.OpenKey(key.root, key.path.c_str(), OPEN_READONLY | key.view_mode)) continue;
    Standing entry{FindValue(run.Key(), name), PlaceWord(key)};
    if (entry.value.found && list == ListKind::kUser && !user_sid.empty()) {
      entry.right = rights.MayDeleteValues(user_sid, run.Key());
    }
    run.CloseKey();
    if (entry.value.found) standing.push_back(std::move(entry));
  }
  // A file of the scope's Startup folder, read with the rights the service
  // acts with there.
  const std::string hive = list == ListKind::kMachine ? std::string() : user_sid;
  if ((places & kStartupPlace) != 0 && (list == ListKind::kMachine || !hive.empty())) {
    StartupEntry file;
    if (ReadStartupEntry(hive, &rights, name, &file) && !file.command.empty()) {
      standing.push_back({CommandValue(file.name, file.command), "startup"});
    }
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

// How the listed entry stands in the covered places: present in any that
// holds its command line and that the list reaches, else inactive (with
// `*reason`) where it does not reach, else differs in any that holds its
// name. `where` gets each place that holds the name, with its own state.
EntryState StateOf(ListKind list, const RegistryValue& listed, const Enforcement& enforcement, std::string* where,
                   const char** reason) {
  EntryState state = EntryState::kAbsent;
  for (const Standing& entry : StandingIn(list, listed.name, enforcement.places, enforcement.user_sid)) {
    const bool present = listed.Deletes(entry.value);
    const char* unreached = Unreached(entry.right);
    if (!where->empty()) *where += "; ";
    *where += entry.place + ": " + (present ? "present" : "differs");
    if (present && *unreached != '\0') *where += std::string(", kept: ") + unreached;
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
  REGA settings;
  if (!settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_READONLY)) {
    if (!settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_CREATE)) {
      result.change = ListChange::kDenied;
      return result;
    }
    result.settings_created = true;
  }
  settings.CloseKey();
  REGA key;
  if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_CREATE)) {
    result.change = ListChange::kDenied;
    return result;
  }
  const RegistryValue existing = FindValue(key.Key(), value.name);
  if (existing.found && existing.name == value.name && existing.SameData(value)) {
    result.change = ListChange::kAlreadyListed;
  } else {
    // Another letter case is another name as stored: the old one goes, so
    // that the list holds the name exactly as given.
    LSTATUS status = ERROR_SUCCESS;
    if (existing.found && existing.name != value.name) {
      status = RegDeleteValueW(key.Key(), existing.name.c_str());
    }
    if (status == ERROR_SUCCESS) status = WriteValue(key.Key(), value);
    result.change = status != ERROR_SUCCESS ? WriteFailure(status)
                    : existing.found        ? ListChange::kReplaced
                                            : ListChange::kAdded;
  }
  key.CloseKey();
  return result;
}

// What the service goes by, as the companion read it.
IntervalInForce InForce(const Enforcement& enforcement) {
  IntervalInForce in_force;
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
  REGA key;
  if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_READONLY)) return RegistryValue();
  RegistryValue entry = FindValue(key.Key(), name);
  key.CloseKey();
  return entry;
}

// Takes the entry out of the list, or with `put_back` puts it back.
LSTATUS ChangeList(ListKind list, const RegistryValue& entry, bool put_back) {
  REGA key;
  if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), 0)) return key.LastOpenError();
  const LSTATUS status =
      put_back ? WriteValue(key.Key(), entry) : RegDeleteValueW(key.Key(), entry.name.c_str());
  key.CloseKey();
  return status;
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
    REGA key;
    if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_READONLY)) continue;
    for (const std::wstring& name : ValueNames(key.Key())) {
      const RegistryValue value = ReadValue(key.Key(), name);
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
    key.CloseKey();
  }
  return entries;
}

ChangeResult BlockFromRun(ListKind list, const std::wstring& name, unsigned places, const std::string& user_sid) {
  std::vector<RegistryValue> current;
  bool reaches = false;
  for (Standing& entry : StandingIn(list, name, places, user_sid)) {
    reaches = reaches || !entry.right.Denied();
    current.push_back(std::move(entry.value));
  }
  if (current.empty()) return {ListChange::kNotInRun};
  // Where his list would never reach, listing it would change nothing.
  if (!reaches) return {ListChange::kNotHisToChange};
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

// Puts the newest file of that name the quarantine keeps from the list's
// Startup folder back, and takes the entry out of the list.
ChangeResult RestoreFile(ListKind list, const RegistryValue& entry, const Enforcement& enforcement) {
  ChangeResult result{ListChange::kRestored};
  result.name = entry.name;
  result.to_folder = true;
  const std::string scope = list == ListKind::kMachine ? std::string() : enforcement.user_sid;
  const Quarantine quarantine(Quarantine::Beside(LogPathOfThisProgram()));
  std::vector<QuarantinedFile> items;
  DWORD error = ERROR_SUCCESS;
  if (!quarantine.Items(&items, &error)) return {error == ERROR_ACCESS_DENIED ? ListChange::kDenied : ListChange::kFailed};
  const QuarantinedFile* found = nullptr;
  for (const QuarantinedFile& item : items) {
    if (item.account == scope && item.label == StartupLabel(scope) && NamesMatchW(item.name.c_str(), entry.name.c_str())) {
      found = &item;
    }
  }
  if (found == nullptr) {
    result.change = ListChange::kNotInQuarantine;
    return result;
  }
  const RegistryValue kept = CommandValue(entry.name, found->command);
  result.listed_by = WhoDeletes(InForce(enforcement), scope, kStartupPlace, kept, enforcement.user_sid);
  if (!result.listed_by.empty()) {
    result.change = ListChange::kStillListed;
    return result;
  }
  // Out of the list first, as for a value: the service must not move it
  // again the moment it is back.
  if (LSTATUS status = ChangeList(list, entry, false)) {
    result.change = WriteFailure(status);
    return result;
  }
  if (quarantine.Restore(*found, &error)) return result;
  const bool put_back = ChangeList(list, entry, true) == ERROR_SUCCESS;
  if (!put_back) {
    result.change = ListChange::kLost;
    result.standing = entry.Text();
    result.lost_type = entry.type;
    result.lost_bytes = entry.bytes;
    return result;
  }
  result.change = error == ERROR_FILE_EXISTS ? ListChange::kRunHoldsOther : RunFailure(error);
  return result;
}

}  // namespace

ChangeResult Restore(ListKind list, const std::wstring& name, const Enforcement& enforcement,
                     size_t place) {
  const StartPlace& target = kStartPlaces[place < std::size(kStartPlaces) ? place : 0];
  const RegistryValue entry = FindListed(list, name);
  if (!entry.found) return {ListChange::kNotListed};
  if (target.path == nullptr) return RestoreFile(list, entry, enforcement);
  ChangeResult result{ListChange::kRestored};
  result.name = entry.name;
  // What stands in the Run key (either view) is never overwritten.
  for (const RegistryValue& standing : RunValuesOf(list, entry.name, enforcement.places | target.bit)) {
    if (!standing.SameData(entry)) {
      result.change = ListChange::kRunHoldsOther;
      result.standing = standing.Text();
      return result;
    }
    result.change = ListChange::kAlreadyInRun;
  }
  if (result.change == ListChange::kAlreadyInRun) {
    const LSTATUS status = ChangeList(list, entry, false);
    if (status != ERROR_SUCCESS) result.change = WriteFailure(status);
    return result;
  }
  const std::string scope = list == ListKind::kMachine ? std::string() : OwnHive(enforcement);
  result.listed_by = WhoDeletes(InForce(enforcement), scope, target.bit, entry, enforcement.user_sid);
  if (!result.listed_by.empty()) {
    result.change = ListChange::kStillListed;
    return result;
  }
  // First make sure both keys take the change, without making either: a
  // refusal changes nothing, and creates nothing.
  REGA listed;
  if (!listed.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), 0)) {
    result.change = WriteFailure(listed.LastOpenError());
    return result;
  }
  listed.CloseKey();
  const HKEY root = list == ListKind::kMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  REGA run;
  if (!run.OpenKey(root, target.path, OPEN_VALUES) && run.LastOpenError() != ERROR_FILE_NOT_FOUND) {
    result.change = RunFailure(run.LastOpenError());
    return result;
  }
  // Out of the list before it is back in the Run key: the service, which
  // reacts to the Run key at once, must not find both.
  if (LSTATUS status = ChangeList(list, entry, false)) {
    result.change = WriteFailure(status);
    return result;
  }
  LSTATUS status = ERROR_SUCCESS;
  if (run.Key() == nullptr && !run.OpenKey(root, target.path, OPEN_CREATE | OPEN_VALUES)) {
    status = run.LastOpenError();
  } else {
    status = WriteValue(run.Key(), entry);
    run.CloseKey();
  }
  if (status != ERROR_SUCCESS) {
    // Put it back where it was: nothing is lost, or the user is told.
    const bool put_back = ChangeList(list, entry, true) == ERROR_SUCCESS;
    result.change = put_back ? RunFailure(status) : ListChange::kLost;
    if (!put_back) {
      result.standing = entry.Text();
      result.lost_type = entry.type;
      result.lost_bytes = entry.bytes;
    }
  }
  return result;
}

PlacedEntries ReadEntries(const Enforcement& enforcement) {
  const Viewer viewer{enforcement.user_sid, enforcement.system || enforcement.administrator};
  const Verdicts verdicts = ReadVerdicts(InForce(enforcement), viewer);
  PlacedEntries placed;
  for (const EntryVerdict& verdict : verdicts.entries) {
    placed.entries.push_back(
        {verdict.place, verdict.name, verdict.command, verdict.listed_by, ActionWord(verdict.action)});
  }
  placed.unread = verdicts.unread;
  return placed;
}

bool AnyToDelete(const std::vector<PlacedEntry>& entries) {
  for (const PlacedEntry& entry : entries) {
    if (entry.action == ActionWord(Action::kDelete)) return true;
  }
  return false;
}
