#include "scan/scan.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "registry/layout.h"
#include "scan/appearances.h"
#include "record/events.h"
#include "scan/lists_in_force.h"
#include "scan/startup_sweep.h"
#include "scan/user_rights.h"
#include "record/record.h"

DWORD WaitRemaining = 0;

namespace {

// The covered places of one scope (machine-wide in each view, or a user's
// own), each opened once for a scan: every list of the scope is swept
// through these handles, and what appeared there is read through them.
// Closed when this ends.
class ScopePlaces {
 public:
  explicit ScopePlaces(std::vector<PlaceKey> keys) : keys_(std::move(keys)), places_(new Place[keys_.size()]) {}
  ~ScopePlaces() {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (places_[i].holder.Key() != nullptr) places_[i].holder.CloseKey();
    }
  }
  ScopePlaces(const ScopePlaces&) = delete;
  ScopePlaces& operator=(const ScopePlaces&) = delete;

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
  // The readable places, for a look.
  std::vector<SweptPlace> Readable() const {
    std::vector<SweptPlace> readable;
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (places_[i].holder.Key() != nullptr) readable.push_back({places_[i].holder.Key(), keys_[i].label.c_str(), false});
    }
    return readable;
  }
  // What appeared in each place since the last scan (scan/appearances.h).
  void Observe(const ListedNames& named, const char* account) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
      const Place& place = places_[i];
      ObservePlace(place.holder.Key(), place.error, keys_[i].label, named, !place.owner.Denied(), account);
    }
  }

 private:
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

// What a scan goes by: the service account's settings key and the machine
// policy, both read afresh at every scan.
struct ScanBasis {
  bool settings = false;  // the service account's settings key exists
  bool policy = false;    // the policy key exists
  unsigned places = kDefaultPlaces;  // the places the lists cover
  bool audit = false;

  // Reads both; WaitRemaining gets the interval in force when `interval`.
  void Read(bool interval) {
    const IntervalInForce in_force = ReadIntervalInForce(HKEY_CURRENT_USER, kSettingsPath);
    settings = in_force.settings;
    policy = in_force.policy;
    places = in_force.places;
    audit = in_force.audit;
    if (!interval) return;
    WaitRemaining = in_force.milliseconds;
    // Missing is a setting (nothing of the users' is swept); unreadable is not.
    if (in_force.settings_error == ERROR_SUCCESS || in_force.settings_error == ERROR_FILE_NOT_FOUND) {
      ReportSettingsReadable();
    } else {
      ReportSettingsUnreadable(kSettingsPath, in_force.settings_error);
    }
  }
};

// Sweeps `list` through the places of `places` it reaches; adds each entry
// it read to `*named`. False when `interrupted` ended the scan.
bool SweepList(const ListInForce& list, ScopePlaces* places, UserRights* rights, const ScanBasis& basis,
               ScanInterrupted interrupted, EntrySet* refused, ListedNames* named) {
  REGA blocklist;
  // A list that is missing reaches nothing, and costs no access check.
  if (!blocklist.OpenKey(list.root, list.path.c_str(), list.mode)) return true;
  const std::vector<SweptPlace> reached = places->ReachedBy(list, rights);
  const bool go_on =
      reached.empty() || SweepPlaces(blocklist.Key(), reached.data(), reached.size(),
                                     {interrupted, refused, list.Requester(), list.Account(), basis.audit, named,
                                      list.Owner() != nullptr});
  blocklist.CloseKey();
  return go_on;
}

// One scope (machine-wide when `hive` is empty, else that user's own
// places): every list in force for it swept, each place opened once, then
// what appeared there looked at through the same handles. `*named` gets
// what its lists name. False when `interrupted` ended the scan.
bool SweepScope(const std::string& hive, const std::vector<ListInForce>& lists, const ScanBasis& basis,
                ScanInterrupted interrupted, EntrySet* refused, UserRights* rights, ListedNames* named) {
  std::vector<const ListInForce*> scope;
  bool create_run = false, rules = false;
  for (const ListInForce& list : lists) {
    if (list.hive != hive) continue;
    scope.push_back(&list);
    create_run = create_run || list.creates_run;
    rules = rules || list.Owner() != nullptr;
  }
  ScopePlaces places(hive.empty() ? MachinePlaceKeys(basis.places)
                                  : UserPlaceKeys(basis.places, HKEY_USERS, hive.c_str(), hive.c_str()));
  if (scope.empty()) {
    places.OpenToLook();
  } else {
    places.OpenToSweep(create_run, rules);
  }
  for (const ListInForce* list : scope) {
    if (!SweepList(*list, &places, rights, basis, interrupted, refused, named)) return false;
  }
  if ((basis.places & kStartupPlace) != 0) {
    SweepOptions options;
    options.interrupted = interrupted;
    options.refused = refused;
    options.audit = basis.audit;
    options.named = named;
    if (!SweepStartupFolder(hive, scope, rights, options)) return false;
  }
  places.Observe(*named, hive.empty() ? nullptr : hive.c_str());
  return true;
}

}  // namespace

namespace {

// The places a REG_MULTI_SZ value of an open key sets: 0 when it is
// missing; the Run key alone when it names no known word (or is of another
// type): a value set wrong never widens what is swept.
unsigned PlacesIn(HKEY key, const char* value) {
  const std::wstring name(value, value + std::strlen(value));
  DWORD type = REG_NONE;
  DWORD size = 0;
  const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return 0;
  if (status != ERROR_SUCCESS || type != REG_MULTI_SZ || size == 0) return kDefaultPlaces;
  std::wstring words(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&words[0]), &size) !=
      ERROR_SUCCESS) {
    return kDefaultPlaces;
  }
  words.resize(size / sizeof(wchar_t));
  const unsigned named = PlacesNamed(words);
  return named != 0 ? named : kDefaultPlaces;
}

// The mode a value of an open key sets: 1 audit, 0 enforce, -1 none
// (missing). Anything but the string "enforce" (another word, another type:
// a REG_DWORD 1) deletes nothing.
int ModeIn(HKEY key, const char* value) {
  const std::wstring name(value, value + std::strlen(value));
  wchar_t word[64] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof word - sizeof(wchar_t);
  const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(word), &size);
  if (status == ERROR_FILE_NOT_FOUND) return -1;
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ;
  return status == ERROR_SUCCESS && text && NamesMatchW(word, L"enforce") ? 0 : 1;
}

// The intervals as set: the settings' value, overridden by the policy's.
IntervalInForce ReadSetIntervals(HKEY settings_root, const char* settings_path) {
  IntervalInForce in_force;
  REGA key;
  in_force.settings = key.OpenKey(settings_root, settings_path, OPEN_READONLY);
  in_force.settings_error = key.LastOpenError();
  if (in_force.settings) {
    if (const unsigned places = PlacesIn(key.Key(), kPlacesValue)) in_force.places = places;
    in_force.audit = ModeIn(key.Key(), kModeValue) == 1;
    // A REG_DWORD is unsigned; a negative number as text is no interval.
    in_force.milliseconds =
        static_cast<DWORD>(key.ReadIntegerA(kIntervalValue, static_cast<int32_t>(kDefaultInterval)));
    key.CloseKey();
  }
  in_force.policy = key.OpenKey(HKEY_LOCAL_MACHINE, kPolicyPath, kPolicyOpenMode);
  if (!in_force.policy) return in_force;
  if (const unsigned places = PlacesIn(key.Key(), kPolicyPlacesValue)) {
    in_force.places = places;
    in_force.places_from_policy = true;
  }
  const int mode = ModeIn(key.Key(), kPolicyModeValue);
  if (mode >= 0) {
    in_force.audit = mode == 1;
    in_force.mode_from_policy = true;
  }
  // A policy value that is no number leaves the settings' interval in force.
  const int32_t policy = key.ReadIntegerA(kPolicyIntervalValue, 0);
  if (policy == key.ReadIntegerA(kPolicyIntervalValue, -1)) {
    in_force.milliseconds = static_cast<DWORD>(policy);
    in_force.from_policy = true;
  }
  key.CloseKey();
  return in_force;
}

// However long an interval is set (or INFINITE), a day at the most: users'
// own Run keys are swept at least daily, and the events' window is never
// endless.
void TakeMaximum(IntervalInForce* in_force) {
  if (in_force->milliseconds <= kLongestInterval) return;
  in_force->milliseconds = kLongestInterval;
  in_force->over_maximum = true;
}

}  // namespace

IntervalInForce ReadIntervalInForce(HKEY settings_root, const char* settings_path) {
  IntervalInForce in_force = ReadSetIntervals(settings_root, settings_path);
  TakeMaximum(&in_force);
  return in_force;
}

bool Scan(ScanInterrupted interrupted, EntrySet* refused, AdministratorAnswers* administrators) {
  ScanBasis basis;
  basis.Read(true);
  // One answer per hive for the sweep and the look that follows it.
  AdministratorAnswers answers;
  if (administrators == nullptr) administrators = &answers;
  const std::vector<std::string> hives = LoadedUserHives();
  const std::vector<ListInForce> lists = ListsInForce(basis.settings, basis.policy, administrators, nullptr, &hives);
  BeginScanRecord();
  BeginObserving();
  UserRights rights;
  bool completed = true;
  for (size_t i = 0; i <= hives.size() && completed; ++i) {
    ListedNames named;
    completed = SweepScope(i == 0 ? std::string() : hives[i - 1], lists, basis, interrupted, refused, &rights, &named);
  }
  EndObserving(completed);
  EndScanRecord(completed);
  return completed;
}

bool WatchedWorkPresent(EntrySet* present, ScanInterrupted interrupted, AdministratorAnswers* administrators) {
  ScanBasis basis;
  basis.Read(false);
  // Only the machine-wide places are watched.
  ScopePlaces places(MachinePlaceKeys(basis.places));
  places.OpenToLook();
  const std::vector<SweptPlace> readable = places.Readable();
  const std::vector<ListInForce> lists = ListsInForce(basis.settings, basis.policy, administrators);
  if ((basis.places & kStartupPlace) != 0) {
    std::vector<const ListInForce*> machine_wide;
    for (const ListInForce& list : lists) {
      if (list.MachineWide()) machine_wide.push_back(&list);
    }
    StartupWorkPresent(machine_wide, present);
  }
  if (readable.empty()) return true;
  for (const ListInForce& list : lists) {
    if (!list.MachineWide()) continue;
    REGA blocklist;
    if (!blocklist.OpenKey(list.root, list.path.c_str(), list.mode)) continue;
    const bool completed = ListedEntriesPresent(blocklist.Key(), readable.data(), readable.size(), present, interrupted);
    blocklist.CloseKey();
    if (!completed) return false;
  }
  return true;
}
