#include "scan/verdicts.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "registry/owned_key.h"
#include "rules/task_manager_switch.h"
#include "scan/list_rules.h"
#include "scan/place_kind.h"
#include "scan/user_rights.h"

namespace {

// A list as read for the verdicts: what it holds, its word in listed_by,
// and, for a list of the viewer's that the service does not enforce, why.
struct ReadList {
  ListInForce list;
  std::string word;
  std::vector<RegistryValue> values;
  Action withheld = Action::kNone;
  int rank = 0;  // the viewer's own first, then the policy's, then others'
};

// The values of root\path; false when it exists but cannot be read.
bool ReadValues(HKEY root, const std::string& path, unsigned mode, std::vector<RegistryValue>* values) {
  OwnedKey key;
  const LSTATUS status = OpenOwnedKey(root, path.c_str(), mode, &key);
  if (status != ERROR_SUCCESS) return status == ERROR_FILE_NOT_FOUND;
  *values = AllValues(key.Get());
  return true;
}

// The word starts as the requester's SID with rank 2, which stands for other users' lists. An
// empty requester means policy, and is tested first so that a viewer with an empty SID cannot
// claim it.
ReadList Named(const ListInForce& list, const Viewer& viewer, Action withheld = Action::kNone) {
  ReadList read{list, list.requester, {}, withheld, 2};
  if (list.requester.empty()) {
    read.word = "policy";
    read.rank = 1;
  } else if (list.requester == viewer.sid) {
    read.word = list.MachineWide() ? "machine" : "user";
    read.rank = 0;
  }
  return read;
}

// The viewer's own lists that the service does not enforce, with why: the
// machine list of a user who is no administrator, or both when the
// service's settings key is missing.
void AddWithheld(const SettingsInForce& in_force, const Viewer& viewer, std::vector<ReadList>* lists) {
  if (!IsUserHive(viewer.sid.c_str())) return;
  const std::string settings = viewer.sid + "\\" + kSettingsPath + "\\";
  const ListInForce own[] = {
      {HKEY_USERS, settings + kMachineList, OPEN_READONLY, viewer.sid, "", false},
      {HKEY_USERS, settings + kUserList, OPEN_READONLY, viewer.sid, viewer.sid, false}};
  for (const ListInForce& list : own) {
    const bool enforced = std::any_of(lists->begin(), lists->end(),
                                      [&](const ReadList& read) { return read.list.path == list.path; });
    if (enforced) continue;
    lists->push_back(Named(list, viewer, in_force.settings ? Action::kNotAdministrator : Action::kNoSettings));
  }
}

std::vector<ReadList> ReadLists(const SettingsInForce& in_force, const Viewer& viewer,
                                AdministratorAnswers* administrators, std::vector<std::string>* unread) {
  std::vector<ReadList> lists;
  for (const ListInForce& list : ListsInForce(in_force.settings, in_force.policy, administrators, unread)) {
    lists.push_back(Named(list, viewer));
  }
  AddWithheld(in_force, viewer, &lists);
  for (ReadList& read : lists) {
    if (!ReadValues(read.list.root, read.list.path, read.list.mode, &read.values)) {
      unread->push_back(ListKeyText(read.list));
    }
  }
  std::stable_sort(lists.begin(), lists.end(), [](const ReadList& a, const ReadList& b) { return a.rank < b.rank; });
  return lists;
}

// An empty `hive` stands for the machine-wide scope. The two scopes do not mix: a machine-wide
// list does not judge a user's hive, and a user's list judges that one hive alone.
bool Reaches(const ReadList& read, const std::string& hive) {
  return hive.empty() ? read.list.MachineWide() : !read.list.MachineWide() && read.list.hive == hive;
}

// The hive owner's right to delete values in one place (scan/user_rights.h),
// asked once, only when a list needs it.
class OwnersReach {
 public:
  OwnersReach(UserRights* rights, const std::string& hive, LookedPlace* place)
      : rights_(rights), hive_(hive), place_(place) {}
  const UserRight& Right() {
    if (!asked_ && place_ != nullptr) right_ = place_->OwnersRight(rights_, hive_);
    asked_ = true;
    return right_;
  }
  // Why his own list does not delete there: none when it reaches it.
  Action Withheld() {
    const UserRight& right = Right();
    return right.may ? Action::kNone : right.told ? Action::kNotHisToChange : Action::kRightsUnknown;
  }

 private:
  UserRights* rights_;
  const std::string& hive_;
  LookedPlace* place_;
  bool asked_ = false;
  UserRight right_;  // untold until asked; with no place, untold
};

// The variables of one scope and each list's patterns, read once for it at
// first need, as the sweep steers them: by all of the scope's variables,
// or, in a place where OnlyMachineWrittenSteer says so, by only what the
// machine wrote of its owner; charged to the budgets the sweep charges
// (ScopeBudgets: one for each user across his lists and kinds, the
// policy's for this scope), never one of their own. The sweep's turns are
// not taken: the verdicts judge from the start.
class ScopeRules {
 public:
  ScopeRules(const std::string& hive, std::vector<const ListInForce*> lists)
      : lists_(std::move(lists)), all_(hive), budgets_(hive) {
    for (Steering& steering : steerings_) {
      steering.patterns.resize(lists_.size());
      steering.read.resize(lists_.size(), false);
    }
  }

  struct Steered {
    ScopeVariablesOnce* variables;
    ScopePatterns* patterns;
  };
  // The rules of the list `index` in a place, `machine_only` as
  // OnlyMachineWrittenSteer answers there.
  Steered For(size_t index, bool machine_only) {
    Steering& steering = steerings_[machine_only ? 1 : 0];
    ScopeVariablesOnce* variables = &all_;
    if (machine_only) {
      if (!machine_written_) machine_written_.reset(new ScopeVariablesOnce(MachineWrittenVariables(all_.Get())));
      variables = machine_written_.get();
    }
    if (!steering.read[index]) {
      const ListInForce& list = *lists_[index];
      steering.patterns[index].ChargeTo(budgets_.For(list));
      steering.patterns[index].Read(list.root, list.path, list.mode, list.requester.empty(), variables);
      steering.read[index] = true;
    }
    return {variables, &steering.patterns[index]};
  }

 private:
  struct Steering {
    std::vector<ScopePatterns> patterns;  // by list
    std::vector<bool> read;
  };
  std::vector<const ListInForce*> lists_;
  ScopeVariablesOnce all_;
  std::unique_ptr<ScopeVariablesOnce> machine_written_;
  ScopeBudgets budgets_;
  Steering steerings_[2];  // by all the scope's variables; by what the machine wrote
};

// What one list says of `value` in a place, by the rules `steered`: whether
// it holds an entry of that name at all, and the rule that names `value`
// (its exact entry, else its first pattern that does).
struct ListSays {
  bool by_name = false;
  bool names = false;
  bool unjudged = false;  // its patterns' budget spent before they could say
  DecidingRule rule;
};
ListSays WhatListSays(const std::vector<RegistryValue>& values, const ScopeRules::Steered& steered,
                      const RegistryValue& value) {
  ListSays says;
  const auto listed = std::find_if(values.begin(), values.end(), [&](const RegistryValue& entry) {
    return NamesMatchW(entry.name.c_str(), value.name.c_str());
  });
  says.by_name = listed != values.end();
  if (says.by_name && ListedValueNames(*listed, steered.variables, value)) {
    says.names = true;
    says.rule = {listed->name, listed->Text(), std::wstring(), false};
    if (listed->type == REG_EXPAND_SZ) {
      const Expansion expansion = ExpandForScope(says.rule.written, steered.variables);
      if (expansion.Expanded() && expansion.text != says.rule.written) says.rule.expanded = expansion.text;
    }
    return says;
  }
  if (!value.IsCommandLine()) return says;
  if (const DecidingRule* pattern = steered.patterns->Naming(value.name, value.Text())) {
    says.names = true;
    says.rule = *pattern;
  } else if (!steered.patterns->Empty() && steered.patterns->Spent()) {
    says.unjudged = true;
  }
  return says;
}

std::vector<const ListInForce*> ListsOf(const std::vector<ReadList>& lists) {
  std::vector<const ListInForce*> of;
  for (const ReadList& read : lists) of.push_back(&read.list);
  return of;
}

EntryVerdict VerdictOf(const std::string& label, const std::string& hive, const RegistryValue& value,
                       const std::vector<ReadList>& lists, bool audit, OwnersReach* owner, ScopeRules* rules) {
  EntryVerdict verdict{label, value.name, value.Text(), "", Action::kNone};
  bool applies = false, differs = false, unjudged = false;
  Action withheld = Action::kNone;
  for (size_t i = 0; i < lists.size(); ++i) {
    const ReadList& read = lists[i];
    if (!Reaches(read, hive)) continue;
    const bool machine_only = OnlyMachineWrittenSteer(read.list, [&] { return owner->Right(); });
    const ListSays says = WhatListSays(read.values, rules->For(i, machine_only), value);
    if (says.names && verdict.rule.name.empty()) verdict.rule = says.rule;
    unjudged = unjudged || says.unjudged;
    if (!says.by_name && !says.names) continue;
    verdict.listed_by += (verdict.listed_by.empty() ? "" : "+") + read.word;
    const Action kept = read.withheld != Action::kNone ? read.withheld
                        : read.list.Owner() != nullptr ? owner->Withheld()
                                                        : Action::kNone;
    if (!says.names) {
      differs = true;
    } else if (kept == Action::kNone) {
      applies = true;
    } else {
      withheld = kept;
    }
  }
  verdict.action = applies                     ? (audit ? Action::kAudit : Action::kDelete)
                   : withheld != Action::kNone ? withheld
                   : unjudged                  ? Action::kNotJudged
                   : differs                   ? Action::kDiffers
                                               : Action::kNone;
  return verdict;
}

// The verdict on an entry that the kind's sweep keeps (`entry.stays`)
// whatever names it: the sweep's refusal wherever it would act on it, or
// where it judges it by its name alone (no command line to compare).
Action Kept(const EntryVerdict& verdict, const LookedEntry& entry) {
  if (entry.stays == Action::kNone || verdict.listed_by.empty()) return verdict.action;
  const bool acted = verdict.action == Action::kDelete || verdict.action == Action::kAudit;
  const bool by_name = verdict.command.empty() && verdict.action == Action::kDiffers;
  return acted || by_name ? entry.stays : verdict.action;
}

// Every place of a scope (machine-wide when `hive` is empty, else that
// user's own) among `places`, each entry judged as the service judges it.
void AddScope(const std::string& hive, unsigned places, const std::vector<ReadList>& lists, bool audit,
              UserRights* rights, Verdicts* verdicts) {
  const PlaceScope scope{hive};
  ScopeRules rules(hive, ListsOf(lists));
  for (const PlaceKind* kind : KindsOf(places)) {
    std::vector<std::unique_ptr<LookedPlace>> looked;
    kind->Look(scope, RowsOf(*kind, places), ActingFor(*kind, scope, rights), &looked);
    for (const std::unique_ptr<LookedPlace>& place : looked) {
      if (!place->unread.empty()) verdicts->unread.push_back(place->unread);
      OwnersReach owner(rights, hive, place.get());
      for (const LookedEntry& entry : place->entries) {
        EntryVerdict verdict = VerdictOf(place->label, hive, entry.value, lists, audit, &owner, &rules);
        verdict.off = ReadTaskManagerSwitch(hive.empty() ? HKEY_LOCAL_MACHINE : HKEY_USERS,
                                            hive.empty() ? nullptr : hive.c_str(), place->switch_list,
                                            entry.value.name)
                          .off;
        verdict.action = Kept(verdict, entry);
        if (!entry.detail.empty()) verdict.place += " (" + entry.detail + ")";
        verdicts->entries.push_back(std::move(verdict));
      }
    }
  }
}

}  // namespace

const char* ActionWord(Action action) {
  switch (action) {
    case Action::kDelete:
      return "delete";
    case Action::kAudit:
      return "audit";
    case Action::kDiffers:
      return "kept: differs";
    case Action::kNotAdministrator:
      return "kept: not an administrator";
    case Action::kNoSettings:
      return "kept: service settings key missing";
    case Action::kNotHisToChange:
      return "kept: not the user's to change";
    case Action::kRightsUnknown:
      return "kept: the user's rights there cannot be told";
    case Action::kNeverMoved:
      return "kept: a link, never moved";
    case Action::kNotReached:
      return "kept: the rights acted with do not reach it";
    case Action::kTooLarge:
      return "kept: too large to keep";
    case Action::kUnreadable:
      return "kept: cannot be read";
    case Action::kNameNotKept:
      return "kept: a name that could not be put back";
    case Action::kNotJudged:
      return "not judged: the patterns' budget is spent";
    default:
      return "none";
  }
}

// Audited entries do not count, so this is false for verdicts read in audit mode, however many
// entries match.
bool Verdicts::AnyToDelete() const {
  return std::any_of(entries.begin(), entries.end(),
                     [](const EntryVerdict& entry) { return entry.action == Action::kDelete; });
}

Verdicts ReadVerdicts(const SettingsInForce& in_force, const Viewer& viewer,
                      AdministratorAnswers* administrators) {
  AdministratorAnswers answers;
  if (administrators == nullptr) administrators = &answers;
  Verdicts verdicts;
  const std::vector<ReadList> lists = ReadLists(in_force, viewer, administrators, &verdicts.unread);
  UserRights rights;
  AddScope("", in_force.places, lists, in_force.audit, &rights, &verdicts);
  for (const std::string& hive : LoadedUserHives()) {
    if (!viewer.every_user && hive != viewer.sid) continue;
    AddScope(hive, in_force.places, lists, in_force.audit, &rights, &verdicts);
  }
  return verdicts;
}

namespace {

// The place of the bit `place_bit` in the scope `hive`, looked at for its
// owner's right there at first need: none known for a place that is not
// there yet, nor outside a user's hive.
class RestoredPlace {
 public:
  RestoredPlace(const std::string& hive, unsigned place_bit) : hive_(hive), place_bit_(place_bit) {}
  OwnersReach* Owner() {
    if (owner_) return owner_.get();
    const PlaceScope scope{hive_};
    for (const StartPlace& row : kStartPlaces) {
      if (row.bit != place_bit_ || !IsUserHive(hive_.c_str())) continue;
      row.kind().Look(scope, place_bit_, ActingFor(row.kind(), scope, &rights_), &looked_);
    }
    owner_.reset(new OwnersReach(&rights_, hive_, looked_.empty() ? nullptr : looked_.front().get()));
    return owner_.get();
  }

 private:
  const std::string& hive_;
  unsigned place_bit_;
  UserRights rights_;
  std::vector<std::unique_ptr<LookedPlace>> looked_;
  std::unique_ptr<OwnersReach> owner_;
};

}  // namespace

Redeletion WhoDeletes(const SettingsInForce& in_force, const std::string& hive, unsigned place_bit,
                      const RegistryValue& entry, const std::string& except) {
  if ((in_force.places & place_bit) == 0 || in_force.audit) return {};
  AdministratorAnswers answers;
  std::vector<ListInForce> lists;
  for (ListInForce& list : ListsInForceFor(hive, in_force.settings, in_force.policy, &answers)) {
    if (list.requester.empty() || list.requester != except) lists.push_back(std::move(list));
  }
  std::vector<const ListInForce*> pointers;
  for (const ListInForce& list : lists) pointers.push_back(&list);
  ScopeRules rules(hive, pointers);
  RestoredPlace place(hive, place_bit);
  for (size_t i = 0; i < lists.size(); ++i) {
    const ListInForce& list = lists[i];
    // An owner's own list deletes only where he may delete values himself.
    if (list.Owner() != nullptr && place.Owner()->Withheld() != Action::kNone) continue;
    std::vector<RegistryValue> values;
    OwnedKey key;
    if (OpenOwnedKey(list.root, list.path.c_str(), list.mode, &key) == ERROR_SUCCESS) {
      RegistryValue listed = FindValue(key.Get(), entry.name);  // its name as written
      if (listed.found) values.push_back(std::move(listed));
    }
    // A list that names nothing here needs no look at the place.
    if (values.empty() && rules.For(i, false).patterns->Empty()) continue;
    const bool machine_only = OnlyMachineWrittenSteer(list, [&] { return place.Owner()->Right(); });
    const ListSays says = WhatListSays(values, rules.For(i, machine_only), entry);
    if (says.names) return {list.requester.empty() ? "policy" : list.requester, says.rule};
  }
  return {};
}
