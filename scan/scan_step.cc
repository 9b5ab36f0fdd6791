#include "scan/scan.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "registry/layout.h"
#include "scan/appearances.h"
#include "record/events.h"
#include "scan/lists_in_force.h"
#include "scan/user_rights.h"
#include "record/record.h"

DWORD WaitRemaining = 0;

namespace {

// The places one list applies to, each opened for a sweep or a look, and
// closed when this ends.
class OpenedPlaces {
 public:
  explicit OpenedPlaces(std::vector<PlaceKey> keys)
      : keys_(std::move(keys)), holders_(new REGA[keys_.size()]) {}
  ~OpenedPlaces() {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (holders_[i].Key() != nullptr) holders_[i].CloseKey();
    }
  }
  OpenedPlaces(const OpenedPlaces&) = delete;
  OpenedPlaces& operator=(const OpenedPlaces&) = delete;

  // With the rights to read and delete values only. A place that exists but
  // refuses them is opened to read values (all a look needs: a key that
  // denies anything else, its permissions say, is still read), or not at
  // all: its listed entries are refusals. `create_run`: the Run key in the
  // process's own view is created when missing. With `owner` (a user's own
  // list), a place whose rules deny him deleting values himself is left
  // out, and its label added to `*unreached`: his list does not reach it;
  // one where his rights cannot be told (his identity, or the rules,
  // unreadable) deletes nothing: its listed entries are refusals, recorded
  // as the service's own would be.
  void OpenToSweep(bool create_run, const char* owner = nullptr, UserRights* rights = nullptr,
                   std::set<std::string>* unreached = nullptr) {
    const unsigned rules = owner != nullptr ? unsigned(OPEN_RULES) : 0u;
    for (size_t i = 0; i < keys_.size(); ++i) {
      const PlaceKey& key = keys_[i];
      REGA& holder = holders_[i];
      const unsigned create = create_run && key.own_view && key.place->made ? unsigned(OPEN_CREATE) : 0u;
      bool writable = holder.OpenKey(key.root, key.path.c_str(), key.view_mode | create | OPEN_VALUES | rules);
      if (!writable && holder.LastOpenError() == ERROR_FILE_NOT_FOUND) continue;
      // Without the rules, the values can still be read: the entries there
      // are refusals, the absent ones nothing.
      if (!writable && !holder.OpenKey(key.root, key.path.c_str(), key.view_mode | OPEN_QUERY | rules) && rules) {
        holder.OpenKey(key.root, key.path.c_str(), key.view_mode | OPEN_QUERY);
      }
      if (owner != nullptr && holder.Key() != nullptr) {
        const UserRight right = rights->MayDeleteValues(owner, holder.Key());
        if (right.Denied()) {
          if (unreached != nullptr) unreached->insert(key.label);
          continue;
        }
        writable = writable && right.may;
      }
      places_.push_back({holder.Key(), key.label.c_str(), writable});
    }
  }
  // Read only; creates nothing, and leaves out what cannot be read.
  void OpenToLook() {
    for (size_t i = 0; i < keys_.size(); ++i) {
      const PlaceKey& key = keys_[i];
      if (holders_[i].OpenKey(key.root, key.path.c_str(), OPEN_READONLY | key.view_mode)) {
        places_.push_back({holders_[i].Key(), key.label.c_str(), false});
      }
    }
  }
  const SweptPlace* Places() const { return places_.data(); }
  size_t Count() const { return places_.size(); }

 private:
  std::vector<PlaceKey> keys_;
  std::unique_ptr<REGA[]> holders_;
  std::vector<SweptPlace> places_;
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

// Hands the open list key to `use` when any of `places` opened and the list
// itself opens; true when there was nothing to do, else what `use` says.
template <typename Use>
bool WithList(const ListInForce& list, const OpenedPlaces& places, Use use) {
  if (places.Count() == 0) return true;
  REGA blocklist;
  if (!blocklist.OpenKey(list.root, list.path.c_str(), list.mode)) return true;
  const bool go_on = use(blocklist.Key());
  blocklist.CloseKey();
  return go_on;
}

// Sweeps every place of `list`'s scope in force with it: the list is read
// once, and each entry looked up in every place. False when `interrupted`
// ended the scan.
bool SweepList(const ListInForce& list, const ScanBasis& basis, ScanInterrupted interrupted,
               EntrySet* refused, UserRights* rights, std::set<std::string>* unreached) {
  OpenedPlaces places(list.Places(basis.places));
  places.OpenToSweep(list.creates_run, list.Owner(), rights, unreached);
  return WithList(list, places, [&](HKEY blocklist) {
    return SweepPlaces(blocklist, places.Places(), places.Count(),
                       {interrupted, refused, list.Requester(), list.Account(), basis.audit});
  });
}

// Adds to `*present` the entries of `list` that its places hold now.
bool LookAtList(const ListInForce& list, const ScanBasis& basis, ScanInterrupted interrupted,
                EntrySet* present) {
  OpenedPlaces places(list.Places(basis.places));
  places.OpenToLook();
  return WithList(list, places, [&](HKEY blocklist) {
    return ListedEntriesPresent(blocklist, places.Places(), places.Count(), present, interrupted);
  });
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
  // One answer per hive for the sweep and the look at what appeared.
  AdministratorAnswers answers;
  if (administrators == nullptr) administrators = &answers;
  const std::vector<ListInForce> lists = ListsInForce(basis.settings, basis.policy, administrators);
  BeginScanRecord();
  bool completed = true;
  UserRights rights;
  std::set<std::string> unreached;
  for (size_t i = 0; i < lists.size() && completed; ++i) {
    completed = SweepList(lists[i], basis, interrupted, refused, &rights, &unreached);
  }
  if (completed) ObservePlaces(basis.places, lists, unreached);
  EndScanRecord(completed);
  return completed;
}

bool WatchedWorkPresent(EntrySet* present, ScanInterrupted interrupted,
                        AdministratorAnswers* administrators) {
  ScanBasis basis;
  basis.Read(false);
  for (const ListInForce& list : ListsInForce(basis.settings, basis.policy, administrators)) {
    // Only the machine-wide places are watched.
    if (list.MachineWide() && !LookAtList(list, basis, interrupted, present)) return false;
  }
  return true;
}
