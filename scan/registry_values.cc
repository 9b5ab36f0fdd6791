#include "scan/registry_values.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "registry/owned_key.h"
#include "registry/rega.h"
#include "scan/appearances.h"
#include "rules/task_manager_switch.h"
#include "scan/list_rules.h"
#include "scan/lists_in_force.h"

KeyWatch::KeyWatch(HKEY root, const char* path, REGSAM view, DWORD filter, bool subtree)
    : root_(root), path_(path), view_(view), filter_(filter), subtree_(subtree),
      event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

bool KeyWatch::ArmOnce() {
  if (!event_) return false;
  if (path_ != nullptr && !key_) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root_, path_, 0, KEY_NOTIFY | view_, &opened) != ERROR_SUCCESS) return false;
    key_.Reset(opened);
  }
  return RegNotifyChangeKeyValue(Key(), subtree_ ? TRUE : FALSE, filter_, event_.Get(), TRUE) == ERROR_SUCCESS;
}

bool KeyWatch::Arm() {
  if (ArmOnce()) return true;
  if (path_ == nullptr || !key_) return false;
  // The key went (deleted, say) under our handle: open it anew once.
  key_.Reset();
  return ArmOnce();
}

void KeyWatch::Fired() { ResetEvent(event_.Get()); }

namespace {

// What a key says of itself before it is read.
struct KeyFigures {
  DWORD longest_name = 0;
  DWORD longest_data = 0;
  uint64_t last_write = 0;
};
bool ReadFigures(HKEY key, KeyFigures* figures) {
  FILETIME written = {};
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &figures->longest_name,
                       &figures->longest_data, nullptr, &written) != ERROR_SUCCESS) {
    return false;
  }
  figures->last_write = (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  return true;
}

// One value of a key as the look at what appears sees it: its data from
// the enumeration's buffers.
class AppearingValue : public AppearingEntry {
 public:
  const std::wstring& Name() const override { return name; }
  uint64_t Stamp() const override {
    Fnv fnv;
    fnv.Add(&type, sizeof type);
    fnv.Add(data, size);
    return fnv.Value();
  }
  bool Read(DWORD* type_out, const BYTE** data_out, DWORD* size_out, std::wstring* command) override {
    *type_out = type;
    *data_out = data;
    *size_out = size;
    *command = CommandLineText(data, size);
    return true;
  }

  std::wstring name;
  DWORD type = REG_NONE;
  const BYTE* data = nullptr;
  DWORD size = 0;
};

// A key of a scan, as the look at what appears reads it: its last write
// time is its stamp, so that a key not written since is not read again.
class AppearingKey : public AppearingPlace {
 public:
  AppearingKey(HKEY key, LSTATUS open_error) : key_(key), open_error_(open_error) {}

  DWORD OpenError() const override { return key_ != nullptr ? DWORD(ERROR_SUCCESS) : DWORD(open_error_); }
  bool PlaceStamp(uint64_t* stamp) override {
    if (!ReadFigures(key_, &figures_)) return false;
    *stamp = figures_.last_write;
    return true;
  }
  // Each value into buffers sized once from the key's figures. False when
  // the reading ended early: a value that grew past them, or any other
  // failure.
  bool Enumerate(const std::function<bool(AppearingEntry&)>& visit) override {
    std::unique_ptr<wchar_t[]> name(new (std::nothrow) wchar_t[figures_.longest_name + 1]);
    std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[figures_.longest_data + 1]);
    if (!name || !data) return false;
    AppearingValue value;
    for (DWORD index = 0;; ++index) {
      DWORD name_size = figures_.longest_name + 1, data_size = figures_.longest_data, type = REG_NONE;
      const LSTATUS status =
          RegEnumValueW(key_, index, name.get(), &name_size, nullptr, &type, data.get(), &data_size);
      if (status == ERROR_NO_MORE_ITEMS) return true;
      if (status != ERROR_SUCCESS) return false;
      value.name.assign(name.get(), name_size);
      value.type = type;
      value.data = data.get();
      value.size = data_size;
      if (!visit(value)) return true;
    }
  }
  bool StillStamped(uint64_t before) override {
    KeyFigures after;
    return ReadFigures(key_, &after) && after.last_write == before;
  }
  ActingAs* Acting() override { return nullptr; }

 private:
  HKEY key_;
  LSTATUS open_error_;
  KeyFigures figures_;
};

std::vector<PlaceKey> KeysOf(const PlaceScope& scope, unsigned places) {
  if (scope.current_user) return UserPlaceKeys(places, HKEY_CURRENT_USER, nullptr, "HKEY_CURRENT_USER");
  if (scope.hive.empty()) return MachinePlaceKeys(places);
  return UserPlaceKeys(places, HKEY_USERS, scope.hive.c_str(), scope.hive.c_str());
}

// A place's name in a listing: its label without the scope ("runonce (32-bit)").
std::string PlaceWord(const PlaceKey& key) {
  const size_t scope = key.label.find(" - ");
  return scope == std::string::npos ? key.label : key.label.substr(scope + 3);
}

// The keys of one scope, each opened once for a scan: every list of the
// scope is swept through these handles, and what appeared there is read
// through them. The scan's holders; closed when this ends.
class ScopeKeys : public ScannedPlaces {
 public:
  explicit ScopeKeys(std::vector<PlaceKey> keys) : keys_(std::move(keys)), places_(new Place[keys_.size()]) {}
  ~ScopeKeys() override {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (places_[i].holder.Key() != nullptr) places_[i].holder.CloseKey();
    }
  }
  ScopeKeys(const ScopeKeys&) = delete;
  ScopeKeys& operator=(const ScopeKeys&) = delete;

  // With the rights to read and delete values only (and, with `rules`, to
  // read the key's rules, by which a user's own list reaches it). A place
  // that exists but refuses them is opened to read values (a key that
  // denies anything else, its permissions say, is still read), or not at
  // all: its listed entries are refusals. `create_run`: the Run key in the
  // process's own view is created when missing.
  void OpenToSweep(bool create_run, bool rules) {
    const unsigned read_rules = rules ? unsigned(OPEN_RULES) : 0u;
    for (size_t i = 0; i < keys_.size(); ++i) {
      const PlaceKey& key = keys_[i];
      Place& place = places_[i];
      const unsigned create = create_run && key.own_view && key.place->made ? unsigned(OPEN_CREATE) : 0u;
      place.writable = place.holder.OpenKey(key.root, key.path.c_str(), key.view_mode | create | OPEN_VALUES | read_rules);
      place.error = place.holder.LastOpenError();
      if (place.writable || place.error == ERROR_FILE_NOT_FOUND) continue;
      // Without the rules, the values can still be read: the entries there
      // are refusals, the absent ones nothing.
      if (!place.holder.OpenKey(key.root, key.path.c_str(), key.view_mode | OPEN_QUERY | read_rules) && rules) {
        place.holder.OpenKey(key.root, key.path.c_str(), key.view_mode | OPEN_QUERY);
      }
    }
  }
  // Read only; creates nothing.
  void OpenToLook() {
    for (size_t i = 0; i < keys_.size(); ++i) {
      places_[i].holder.OpenKey(keys_[i].root, keys_[i].path.c_str(), OPEN_READONLY | keys_[i].view_mode);
      places_[i].error = places_[i].holder.LastOpenError();
    }
  }

  bool Sweep(const std::vector<const ListInForce*>& lists, UserRights* rights, const SweepOptions& options) override {
    for (const ListInForce* list : lists) {
      if (!SweepList(*list, rights, options)) return false;
    }
    return true;
  }

  // The readable places, for a look.
  std::vector<SweptPlace> Readable() const {
    std::vector<SweptPlace> readable;
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (places_[i].holder.Key() != nullptr) readable.push_back({places_[i].holder.Key(), keys_[i].label.c_str(), false});
    }
    return readable;
  }
  // What appeared in each place since the last scan (scan/appearances.h).
  void Observe(const ListedNames& named, const char* account) override {
    for (size_t i = 0; i < keys_.size(); ++i) {
      const Place& place = places_[i];
      AppearingKey key(place.holder.Key(), place.error);
      ObservePlace(key, keys_[i].label, named, !place.owner.Denied(), account);
    }
  }

 private:
  // The places as `list` reaches them: each that exists. A user's own list
  // reaches none whose rules deny him deleting values himself, and deletes
  // in none where his rights cannot be told (scan/user_rights.h): its
  // entries there are refusals on record.
  std::vector<SweptPlace> ReachedBy(const ListInForce& list, UserRights* rights) {
    std::vector<SweptPlace> reached;
    for (size_t i = 0; i < keys_.size(); ++i) {
      Place& place = places_[i];
      const HKEY key = place.holder.Key();
      if (key == nullptr && place.error == ERROR_FILE_NOT_FOUND) continue;
      bool writable = place.writable;
      if (list.Owner() != nullptr && key != nullptr) {
        if (!place.owner_asked) place.owner = rights->MayDeleteValues(list.Owner(), key);
        place.owner_asked = true;
        if (place.owner.Denied()) continue;
        writable = writable && place.owner.may;
      }
      reached.push_back({key, keys_[i].label.c_str(), writable});
    }
    return reached;
  }

  // Sweeps `list` through the places it reaches; adds each entry it read
  // to `*options.named`. False when `interrupted` ended the scan.
  bool SweepList(const ListInForce& list, UserRights* rights, const SweepOptions& options) {
    REGA blocklist;
    const bool listed = blocklist.OpenKey(list.root, list.path.c_str(), list.mode);
    // Its patterns, read through the same list in force: they reach what
    // it reaches.
    ScopePatterns own_patterns;
    MatchBudget* budget = options.budgets != nullptr ? options.budgets->For(list) : nullptr;
    if (options.budgets == nullptr) {
      own_patterns.Read(list.root, list.path, list.mode, list.requester.empty(), options.variables);
    }
    ScopePatterns& patterns =
        options.budgets != nullptr ? *options.budgets->PatternsOf(list, options.variables) : own_patterns;
    // A list that is missing reaches nothing, and costs no access check.
    if (!listed && patterns.Empty() && patterns.Refused().empty()) return true;
    std::vector<SweptPlace> reached = ReachedBy(list, rights);
    SweepOptions own{options.interrupted, options.refused, list.Requester(), list.Account(),
                     options.audit, options.named, list.Owner() != nullptr};
    own.variables = options.variables;
    own.patterns = &patterns;
    // Another's list in a user's places (the policy's): his own variables
    // steer it only where his rules do not deny him deleting values; where
    // they do, only what the machine wrote of him (OnlyMachineWrittenSteer,
    // which the verdicts ask too).
    std::vector<SweptPlace> not_his;
    if (options.variables != nullptr) {
      std::vector<SweptPlace> his;
      for (const SweptPlace& place : reached) {
        const bool machine_only = place.key != nullptr && OnlyMachineWrittenSteer(list, [&] {
          return rights->MayDeleteValues(list.hive, place.key);
        });
        (machine_only ? not_his : his).push_back(place);
      }
      reached.swap(his);
    }
    bool go_on = reached.empty() || SweepPlaces(blocklist.Key(), reached.data(), reached.size(), own);
    if (go_on && !not_his.empty()) {
      ScopeVariablesOnce machine_written(MachineWrittenVariables(options.variables->Get()));
      ScopePatterns steered_by_the_machine;
      steered_by_the_machine.ChargeTo(budget);
      steered_by_the_machine.Read(list.root, list.path, list.mode, list.requester.empty(), &machine_written);
      if (options.budgets != nullptr) steered_by_the_machine.TakeTurns(options.budgets->Hive(), "machine-written");
      own.variables = &machine_written;
      own.patterns = &steered_by_the_machine;
      go_on = SweepPlaces(blocklist.Key(), not_his.data(), not_his.size(), own);
      SayPatternsRefused(ListKeyText(list) + kPatternsSuffix, steered_by_the_machine, list.Account());
    }
    if (listed) blocklist.CloseKey();
    SayPatternsRefused(ListKeyText(list) + kPatternsSuffix, patterns, list.Account());
    return go_on;
  }

  struct Place {
    REGA holder;
    LSTATUS error = ERROR_SUCCESS;  // of the first open
    bool writable = false;
    bool owner_asked = false;
    UserRight owner{true, true, ERROR_SUCCESS};  // whether the owner's own list reaches it
  };
  std::vector<PlaceKey> keys_;
  std::unique_ptr<Place[]> places_;
};

// One key read for the verdicts, kept open for the owner's rights.
class LookedKey : public LookedPlace {
 public:
  UserRight OwnersRight(UserRights* rights, const std::string& sid) override {
    return rights->MayDeleteValues(sid, key.Get());
  }
  OwnedKey key;
};

// A Run value written back as it was listed, in the process's own view:
// the key opened before anything changes, made only when the entry goes.
class ValuePutBack : public PutBack {
 public:
  ValuePutBack(HKEY root, const char* path, const RegistryValue& entry) : root_(root), path_(path), entry_(entry) {}

  LSTATUS Ready() override {
    const LSTATUS status = OpenOwnedKey(root_, path_, OPEN_VALUES, &run_);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
  }
  LSTATUS Put() override {
    if (!run_) {
      const LSTATUS status = OpenOwnedKey(root_, path_, OPEN_CREATE | OPEN_VALUES, &run_);
      if (status != ERROR_SUCCESS) return status;
    }
    return WriteValue(run_.Get(), entry_);
  }

 private:
  HKEY root_;
  const char* path_;
  RegistryValue entry_;
  OwnedKey run_;
};

class RegistryValuesKind : public PlaceKind {
 public:
  bool ActsWithOwnersRights() const override { return false; }

  std::unique_ptr<ScannedPlaces> OpenForScan(const PlaceScope& scope, unsigned places, const ScopeActing&,
                                             bool sweep, bool create, bool rules) const override {
    std::unique_ptr<ScopeKeys> keys(new ScopeKeys(KeysOf(scope, places)));
    if (sweep) {
      keys->OpenToSweep(create, rules);
    } else {
      keys->OpenToLook();
    }
    return keys;
  }

  bool WorkPresent(unsigned places, const std::vector<const ListInForce*>& lists, EntrySet* present,
                   ScanInterrupted interrupted) const override {
    ScopeKeys keys(MachinePlaceKeys(places));
    keys.OpenToLook();
    const std::vector<SweptPlace> readable = keys.Readable();
    if (readable.empty()) return true;
    ScopeVariablesOnce variables{std::string()};
    for (const ListInForce* list : lists) {
      REGA blocklist;
      const bool listed = blocklist.OpenKey(list->root, list->path.c_str(), list->mode);
      ScopePatterns patterns;
      patterns.Read(list->root, list->path, list->mode, list->requester.empty(), &variables);
      if (!listed && patterns.Empty()) continue;
      const bool completed = ListedEntriesPresent(blocklist.Key(), readable.data(), readable.size(), present,
                                                  interrupted, &variables, &patterns);
      if (listed) blocklist.CloseKey();
      if (!completed) return false;
    }
    return true;
  }

  void AddWatches(std::vector<std::unique_ptr<ChangeWatch>>* watches) const override {
    // Every machine-wide key, in each view (a shared one once), whether
    // covered or not: a change to one that is not costs one scan that finds
    // nothing.
    for (const PlaceKey& key : MachinePlaceKeys(kAllPlaces)) {
      watches->emplace_back(new KeyWatch(HKEY_LOCAL_MACHINE, key.place->path, RegistryViewAccess(key.view_mode),
                                         REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME, false));
    }
  }

  void Look(const PlaceScope& scope, unsigned places, const ScopeActing&,
            std::vector<std::unique_ptr<LookedPlace>>* looked) const override {
    for (const PlaceKey& key : KeysOf(scope, places)) {
      std::unique_ptr<LookedKey> place(new LookedKey);
      place->label = key.label;
      place->switch_list = scope.MachineWide() ? MachineSwitchList(*key.place, key.view_mode) : UserSwitchList(*key.place);
      const LSTATUS status = OpenOwnedKey(key.root, key.path.c_str(), OPEN_READONLY | key.view_mode, &place->key);
      if (status == ERROR_FILE_NOT_FOUND) continue;
      if (status != ERROR_SUCCESS) {
        place->unread = key.label;
      } else {
        for (RegistryValue& value : AllValues(place->key.Get())) place->entries.push_back({std::move(value)});
      }
      looked->push_back(std::move(place));
    }
  }

  void Find(const PlaceScope& scope, unsigned places, const ScopeActing&, const std::wstring& name,
            UserRights* rights, const std::string& owner_sid, std::vector<FoundEntry>* found) const override {
    for (const PlaceKey& key : KeysOf(scope, places)) {
      OwnedKey run;
      if (OpenOwnedKey(key.root, key.path.c_str(), OPEN_READONLY | key.view_mode, &run) != ERROR_SUCCESS) continue;
      FoundEntry entry{FindValue(run.Get(), name), PlaceWord(key)};
      entry.switch_list = scope.MachineWide() ? MachineSwitchList(*key.place, key.view_mode) : UserSwitchList(*key.place);
      if (!entry.value.found) continue;
      if (!owner_sid.empty()) entry.right = rights->MayDeleteValues(owner_sid, run.Get());
      found->push_back(std::move(entry));
    }
  }

  std::unique_ptr<PutBack> PrepareRestore(const StartPlace& row, const PlaceScope& scope,
                                          const RegistryValue& entry) const override {
    std::unique_ptr<PutBack> put(
        new ValuePutBack(scope.MachineWide() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, row.path, entry));
    put->plan.back = entry;
    put->plan.same_everywhere = true;
    return put;
  }
};

}  // namespace

const PlaceKind& RegistryValues() {
  static const RegistryValuesKind kind;
  return kind;
}
