#include "scan/scan.h"

#include <cstring>

#include "registry/layout.h"

DWORD WaitRemaining = 0;

namespace {

const DWORD kSlice = 1000;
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

// Sweeps the Run key run_root\run_path with the list HKEY_USERS\list_path.
// Both keys must open; the Run key is created when missing. False when the
// sweep was interrupted.
bool SweepPair(ScanKeys& keys, HKEY run_root, const char* run_path, const char* list_path,
               const char* label, ScanInterrupted interrupted) {
  if (!keys.run.OpenKey(run_root, run_path, OPEN_CREATE)) return true;
  bool completed = true;
  if (keys.blocklist.OpenKey(HKEY_USERS, list_path, OPEN_READONLY)) {
    completed = SweepRunKey(keys.blocklist.Key(), keys.run, label, interrupted);
    keys.blocklist.CloseKey();
  }
  keys.run.CloseKey();
  return completed;
}

bool SweepUser(ScanKeys& keys, const char* hive, ScanInterrupted interrupted) {
  // Path buffers of 520 characters hold any hive name of 260.
  const UserPaths paths(hive);
  if (!keys.settings.OpenKey(HKEY_USERS, paths.settings, OPEN_READONLY)) return true;
  bool completed = true;
  if (IsLocalAdministrator(hive)) {
    completed = SweepPair(keys, HKEY_LOCAL_MACHINE, kRunPath, paths.machine_list,
                          kMachineRunLabel, interrupted);
  }
  if (completed) {
    completed = SweepPair(keys, HKEY_USERS, paths.run, paths.user_list, paths.label, interrupted);
  }
  keys.settings.CloseKey();
  return completed;
}

// False when interrupted.
bool Scan(ScanInterrupted interrupted) {
  ScanKeys keys;
  if (!keys.settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_READONLY)) {
    WaitRemaining = kDefaultInterval;
    return true;
  }
  // A negative setting wraps to a long wait, as an unsigned count.
  WaitRemaining = static_cast<DWORD>(keys.settings.ReadIntegerA(kIntervalValue, kDefaultInterval));
  keys.settings.CloseKey();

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
    if (!SweepUser(keys, hive, interrupted)) return false;
  }
  return true;
}

}  // namespace

void ScanStep(ScanInterrupted interrupted) {
  if (WaitRemaining >= kSlice) {
    Sleep(kSlice);
    WaitRemaining -= kSlice;
  } else {
    Sleep(WaitRemaining);
    WaitRemaining = 0;
  }
  if (WaitRemaining != 0) return;
  if (!Scan(interrupted)) WaitRemaining = 0;
}
