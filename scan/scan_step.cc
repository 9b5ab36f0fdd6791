#include "scan/scan.h"

#include <cstring>

#include "registry/layout.h"
#include "scan/appearances.h"
#include "scan/events.h"
#include "scan/record.h"

DWORD WaitRemaining = 0;

namespace {

const size_t kPathCapacity = 520;
const DWORD kHiveNameCapacity = 260;

// The three holders of one scan, created and destroyed together.
struct ScanKeys {
  REGA settings;
  REGA run;
  REGA blocklist;
};

void Join(char* path, const char* parent, const char* child) {
  lstrcpyA(path, parent);
  lstrcatA(path, "\\");
  lstrcatA(path, child);
}

// The keys of one user's hive, named once per scan.
struct UserPaths {
  char settings[kPathCapacity];
  char machine_list[kPathCapacity];
  char user_list[kPathCapacity];

  explicit UserPaths(const char* hive) {
    Join(settings, hive, kSettingsPath);
    Join(machine_list, settings, kMachineList);
    Join(user_list, settings, kUserList);
  }
};

// What one walk over the hives does: sweep (delete and log), or only look
// which of the watched keys' entries a sweep would find.
struct Pass {
  bool look_only;
  bool audit;  // audit mode: nothing is deleted
  ScanInterrupted interrupted;
  EntrySet* entries;  // sweeping: refused deletions; looking: deletions a sweep would attempt
  AdministratorAnswers* administrators;

  // The Run key's open mode: sweeping asks for the rights to read and
  // delete values only; looking opens read-only and creates nothing.
  unsigned RunMode(unsigned sweep_mode) const {
    const unsigned view = sweep_mode & (OPEN_VIEW_64 | OPEN_VIEW_32);
    return look_only ? (OPEN_READONLY | view) : (sweep_mode | OPEN_VALUES);
  }
  // False when the walk should end here.
  bool Visit(HKEY blocklist, REGA& run, const char* label, const char* requester,
             const char* account) {
    if (look_only) return ListedEntriesPresent(blocklist, run, label, entries, interrupted);
    return SweepRunKey(blocklist, run, label, interrupted, entries, requester, account, audit);
  }
};

// A list key to sweep with: where it is, how it opens, whose it is (a
// user's SID, or null for the machine policy), and, for a Run key in a
// user's hive, that user: the record's allowances are his (scan/record.h).
struct ListKey {
  HKEY root;
  const char* path;
  unsigned mode;
  const char* requester;
  const char* account;
};

// A Run key that exists but refuses the sweep's rights: each listed entry
// present counts as a refused deletion (every listed entry, when the key
// cannot even be read), logged, and left for the interval.
bool RefuseAll(ScanKeys& keys, Pass& pass, HKEY run_root, const char* run_path, unsigned run_mode,
               const ListKey& list, const char* label) {
  if (!keys.blocklist.OpenKey(list.root, list.path, list.mode)) return true;
  // Reading values is all the look needs: a key that denies anything else
  // (its permissions, say) is still read.
  const unsigned read_mode = OPEN_QUERY | (run_mode & (OPEN_VIEW_64 | OPEN_VIEW_32));
  const bool readable = keys.run.OpenKey(run_root, run_path, read_mode);
  bool go_on = RefuseListedEntries(keys.blocklist.Key(), readable ? &keys.run : nullptr, label,
                                   pass.interrupted, pass.entries, list.requester, list.account,
                                   pass.audit);
  if (readable) keys.run.CloseKey();
  keys.blocklist.CloseKey();
  return go_on;
}

// Sweeps the Run key run_root\run_path, opened with `run_mode`, with the
// list. Both keys must open. False when the walk should end.
bool SweepPair(ScanKeys& keys, Pass& pass, HKEY run_root, const char* run_path, unsigned run_mode,
               const ListKey& list, const char* label) {
  if (!keys.run.OpenKey(run_root, run_path, pass.RunMode(run_mode))) {
    if (pass.look_only || keys.run.LastOpenError() == ERROR_FILE_NOT_FOUND) return true;
    return RefuseAll(keys, pass, run_root, run_path, run_mode, list, label);
  }
  bool go_on = true;
  if (keys.blocklist.OpenKey(list.root, list.path, list.mode)) {
    go_on = pass.Visit(keys.blocklist.Key(), keys.run, label, list.requester, list.account);
    keys.blocklist.CloseKey();
  }
  keys.run.CloseKey();
  return go_on;
}

// The machine-wide Run key in each view the system has.
struct MachineViews {
  MachineRunView view[2];
  int count;
  MachineViews() : count(MachineRunViews(view)) {}
};

// Sweeps every machine-wide place in force, in every view, with `list`;
// only the Run key, in the process's own view, is created when missing.
bool SweepMachine(ScanKeys& keys, Pass& pass, const MachineViews& machine, unsigned places,
                  const ListKey& list) {
  bool go_on = true;
  for (const StartPlace& place : kStartPlaces) {
    if ((places & place.bit) == 0) continue;
    for (int i = 0; i < machine.count && go_on; ++i) {
      const MachineRunView& view = machine.view[i];
      const unsigned mode = view.own ? (place.made ? unsigned(OPEN_CREATE) : 0u) : view.view_mode;
      go_on = SweepPair(keys, pass, HKEY_LOCAL_MACHINE, place.path, mode, list,
                        MachinePlaceLabel(place, view).c_str());
    }
  }
  return go_on;
}

// Sweeps every place in force in the user's own hive with `list`; `made`:
// whether his Run key is created when missing.
bool SweepUserPlaces(ScanKeys& keys, Pass& pass, unsigned places, const char* hive, bool made,
                     const ListKey& list) {
  bool go_on = true;
  for (const StartPlace& place : kStartPlaces) {
    if ((places & place.bit) == 0 || !go_on) continue;
    char path[kPathCapacity];
    Join(path, hive, place.path);
    go_on = SweepPair(keys, pass, HKEY_USERS, path, made && place.made ? unsigned(OPEN_CREATE) : 0u, list,
                      UserPlaceLabel(hive, place).c_str());
  }
  return go_on;
}

// What a scan goes by: the service account's settings key and the machine
// policy, both read afresh at every scan.
struct ScanBasis {
  bool settings = false;  // the service account's settings key exists
  bool policy = false;    // the policy key exists
  unsigned places = kDefaultPlaces;  // the places the lists cover
  bool audit = false;
  char policy_machine_list[kPathCapacity];
  char policy_user_list[kPathCapacity];

  ScanBasis() {
    Join(policy_machine_list, kPolicyPath, kMachineList);
    Join(policy_user_list, kPolicyPath, kUserList);
  }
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

bool SweepUser(ScanKeys& keys, Pass& pass, const ScanBasis& basis, const MachineViews& machine,
               const char* hive) {
  // Path buffers of 520 characters hold any hive name of 260.
  const UserPaths paths(hive);
  bool go_on = true;
  // The user's own lists, when he has settings: the machine list only for
  // an administrator.
  if (basis.settings && keys.settings.OpenKey(HKEY_USERS, paths.settings, OPEN_READONLY)) {
    if (IsLocalAdministrator(hive, pass.administrators)) {
      go_on = SweepMachine(keys, pass, machine, basis.places,
                           {HKEY_USERS, paths.machine_list, OPEN_READONLY, hive, nullptr});
    }
    // A user's own places are not watched: looking covers only what is.
    if (go_on && !pass.look_only) {
      go_on = SweepUserPlaces(keys, pass, basis.places, hive, true,
                              {HKEY_USERS, paths.user_list, OPEN_READONLY, hive, hive});
    }
    keys.settings.CloseKey();
  }
  // The policy's user list, for every user; his Run key is not made for it.
  if (go_on && basis.policy && !pass.look_only) {
    go_on = SweepUserPlaces(keys, pass, basis.places, hive, false,
                            {HKEY_LOCAL_MACHINE, basis.policy_user_list, kPolicyOpenMode, nullptr, hive});
  }
  return go_on;
}

// Walks the policy's machine list and every loaded user hive; false when the
// pass ended it early.
bool Walk(ScanKeys& keys, Pass& pass, const ScanBasis& basis) {
  if (!basis.settings && !basis.policy) return true;
  const MachineViews machine;
  if (basis.policy &&
      !SweepMachine(keys, pass, machine, basis.places,
                    {HKEY_LOCAL_MACHINE, basis.policy_machine_list, kPolicyOpenMode, nullptr,
                     nullptr})) {
    return false;
  }
  DWORD hives = 0;
  if (RegQueryInfoKeyA(HKEY_USERS, nullptr, nullptr, nullptr, &hives, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    hives = 0;
  }
  for (DWORD index = 0; index < hives; ++index) {
    char hive[kHiveNameCapacity] = {};
    DWORD size = kHiveNameCapacity;
    FILETIME written;
    if (RegEnumKeyExA(HKEY_USERS, index, hive, &size, nullptr, nullptr, nullptr, &written) !=
        ERROR_SUCCESS) {
      continue;
    }
    if (!IsUserHive(hive)) continue;
    if (!SweepUser(keys, pass, basis, machine, hive)) return false;
  }
  return true;
}

}  // namespace

namespace {

// The places a REG_MULTI_SZ value of an open key names; 0 for none (a
// missing value, another type, no known word).
unsigned PlacesIn(HKEY key, const char* value) {
  const std::wstring name(value, value + std::strlen(value));
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_MULTI_SZ || size == 0) {
    return 0;
  }
  std::wstring words(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&words[0]), &size) !=
      ERROR_SUCCESS) {
    return 0;
  }
  words.resize(size / sizeof(wchar_t));
  return PlacesNamed(words);
}

// The mode a REG_SZ value of an open key sets: 1 audit, 0 enforce, -1 none
// (missing, or not a string).
int ModeIn(HKEY key, const char* value) {
  const std::wstring name(value, value + std::strlen(value));
  wchar_t word[64] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof word - sizeof(wchar_t);
  const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(word), &size);
  if (status == ERROR_FILE_NOT_FOUND) return -1;
  if (status == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) return -1;
  // Anything but "enforce" deletes nothing.
  return status == ERROR_SUCCESS && NamesMatchW(word, L"enforce") ? 0 : 1;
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
  ScanKeys keys;
  ScanBasis basis;
  basis.Read(true);
  Pass pass{false, basis.audit, interrupted, refused, administrators};
  // One answer per hive for the sweep and the look at what appeared.
  AdministratorAnswers answers;
  if (pass.administrators == nullptr) pass.administrators = &answers;
  BeginScanRecord();
  const bool completed = Walk(keys, pass, basis);
  if (completed) ObservePlaces(basis.places, basis.settings, basis.policy, pass.administrators);
  EndScanRecord(completed);
  return completed;
}

bool WatchedWorkPresent(EntrySet* present, ScanInterrupted interrupted,
                        AdministratorAnswers* administrators) {
  ScanKeys keys;
  ScanBasis basis;
  basis.Read(false);
  Pass pass{true, basis.audit, interrupted, present, administrators};
  return Walk(keys, pass, basis);
}
