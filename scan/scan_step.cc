#include "scan/scan.h"

#include <cstring>

#include "registry/layout.h"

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

// The keys of one user's hive, named once per scan.
struct UserPaths {
  char settings[kPathCapacity];
  char machine_list[kPathCapacity];
  char user_list[kPathCapacity];
  char run[kPathCapacity];
  char label[kPathCapacity];

  explicit UserPaths(const char* hive) {
    Join(settings, hive, kSettingsPath);
    Join(machine_list, settings, kMachineList);
    Join(user_list, settings, kUserList);
    Join(run, hive, kRunPath);
    lstrcpyA(label, hive);
    lstrcatA(label, kUserRunLabelSuffix);
  }

  static void Join(char* path, const char* parent, const char* child) {
    lstrcpyA(path, parent);
    lstrcatA(path, "\\");
    lstrcatA(path, child);
  }
};

// What one walk over the hives does: sweep (delete and log), or only look
// whether a sweep would find anything.
struct Pass {
  bool look_only;
  ScanInterrupted interrupted;
  bool found = false;  // look_only: a listed entry is present

  // The Run key's open mode: looking opens read-only and creates nothing.
  unsigned RunMode(unsigned sweep_mode) const {
    return look_only ? (OPEN_READONLY | (sweep_mode & (OPEN_VIEW_64 | OPEN_VIEW_32))) : sweep_mode;
  }
  // False when the walk should end here.
  bool Visit(HKEY blocklist, REGA& run, const char* label) {
    if (!look_only) return SweepRunKey(blocklist, run, label, interrupted);
    found = ListedEntryPresent(blocklist, run);
    return !found;
  }
};

// Sweeps the Run key run_root\run_path, opened with `run_mode`, with the list
// HKEY_USERS\list_path. Both keys must open. False when the walk should end.
bool SweepPair(ScanKeys& keys, Pass& pass, HKEY run_root, const char* run_path, unsigned run_mode,
               const char* list_path, const char* label) {
  if (!keys.run.OpenKey(run_root, run_path, pass.RunMode(run_mode))) return true;
  bool go_on = true;
  if (keys.blocklist.OpenKey(HKEY_USERS, list_path, OPEN_READONLY)) {
    go_on = pass.Visit(keys.blocklist.Key(), keys.run, label);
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

bool SweepUser(ScanKeys& keys, Pass& pass, const MachineViews& machine, const char* hive) {
  // Path buffers of 520 characters hold any hive name of 260.
  const UserPaths paths(hive);
  if (!keys.settings.OpenKey(HKEY_USERS, paths.settings, OPEN_READONLY)) return true;
  bool go_on = true;
  if (IsLocalAdministrator(hive)) {
    for (int i = 0; i < machine.count && go_on; ++i) {
      // Only the process's own view is created when missing.
      const MachineRunView& view = machine.view[i];
      go_on = SweepPair(keys, pass, HKEY_LOCAL_MACHINE, kRunPath,
                        view.own ? unsigned(OPEN_CREATE) : view.view_mode, paths.machine_list,
                        view.label);
    }
  }
  if (go_on) {
    go_on = SweepPair(keys, pass, HKEY_USERS, paths.run, OPEN_CREATE, paths.user_list, paths.label);
  }
  keys.settings.CloseKey();
  return go_on;
}

// Walks every loaded user hive; false when the pass ended it early.
bool WalkHives(ScanKeys& keys, Pass& pass) {
  const MachineViews machine;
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
    if (std::strncmp(hive, kUserHivePrefix, sizeof kUserHivePrefix - 1) != 0) continue;
    if (!SweepUser(keys, pass, machine, hive)) return false;
  }
  return true;
}

}  // namespace

bool Scan(ScanInterrupted interrupted) {
  ScanKeys keys;
  if (!keys.settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_READONLY)) {
    WaitRemaining = kDefaultInterval;
    return true;
  }
  // A negative setting wraps to a long wait, as an unsigned count.
  WaitRemaining = static_cast<DWORD>(keys.settings.ReadIntegerA(kIntervalValue, kDefaultInterval));
  keys.settings.CloseKey();
  Pass pass{false, interrupted};
  return WalkHives(keys, pass);
}

bool ScanFindsWork() {
  ScanKeys keys;
  if (!keys.settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_READONLY)) return false;
  keys.settings.CloseKey();
  Pass pass{true, nullptr};
  WalkHives(keys, pass);
  return pass.found;
}
