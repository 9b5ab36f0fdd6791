#include "scan/scan.h"

#include <cstring>

DWORD WaitRemaining = 0;

namespace {

const DWORD kDefaultInterval = 10000;
const DWORD kSlice = 1000;
const char kSettingsPath[] = "Software\\Hollowfen\\Tvark7\\CurrentVersion";
const char kIntervalValue[] = "tvark7gatewick_interval";
const char kRunPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\run";
const char kUserPrefix[] = "S-1-5-21-";
const size_t kPathCapacity = 520;
const DWORD kHiveNameCapacity = 260;

// The three holders of one scan, created and destroyed together.
struct ScanKeys {
  REGA settings;
  REGA run;
  REGA blocklist;
};

void HivePath(char* path, const char* hive, const char* subkey) {
  lstrcpyA(path, hive);
  lstrcatA(path, "\\");
  lstrcatA(path, subkey);
}

// Sweeps the Run key `run_root\run_path` with the list `hive\<settings>\list`.
// Both keys must open; the Run key is created when missing.
void SweepPair(ScanKeys& keys, HKEY run_root, const char* run_path, const char* hive,
               const char* list, const char* label) {
  if (!keys.run.OpenKey(run_root, run_path, OPEN_CREATE)) return;
  char list_path[kPathCapacity];
  HivePath(list_path, hive, kSettingsPath);
  lstrcatA(list_path, "\\");
  lstrcatA(list_path, list);
  if (keys.blocklist.OpenKey(HKEY_USERS, list_path, OPEN_READONLY)) {
    SweepRunKey(keys.blocklist.Key(), keys.run, label);
    keys.blocklist.CloseKey();
  }
  keys.run.CloseKey();
}

void SweepUser(ScanKeys& keys, const char* hive) {
  char path[kPathCapacity];
  HivePath(path, hive, kSettingsPath);
  if (!keys.settings.OpenKey(HKEY_USERS, path, OPEN_READONLY)) return;
  if (IsLocalAdministrator(hive)) {
    SweepPair(keys, HKEY_LOCAL_MACHINE, kRunPath, hive, "lrun", "HKEY_LOCAL_MACHINE - run");
  }
  char user_run[kPathCapacity];
  HivePath(user_run, hive, kRunPath);
  char label[kPathCapacity];
  lstrcpyA(label, hive);
  lstrcatA(label, " - run");
  SweepPair(keys, HKEY_USERS, user_run, hive, "crun", label);
  keys.settings.CloseKey();
}

void Scan() {
  ScanKeys keys;
  if (!keys.settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_READONLY)) {
    WaitRemaining = kDefaultInterval;
    return;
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
    // Ordinary users only: not the system, service or default hives.
    if (std::strncmp(hive, kUserPrefix, sizeof kUserPrefix - 1) != 0) continue;
    SweepUser(keys, hive);
  }
}

}  // namespace

void ScanStep() {
  if (WaitRemaining >= kSlice) {
    Sleep(kSlice);
    WaitRemaining -= kSlice;
  } else {
    Sleep(WaitRemaining);
    WaitRemaining = 0;
  }
  if (WaitRemaining != 0) return;
  Scan();
}
