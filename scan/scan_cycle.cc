#include <algorithm>

#include "folders/startup_folder.h"
#include "registry/layout.h"
#include "record/record.h"
#include "scan/appearances.h"
#include "scan/scan.h"

namespace {

const DWORD kLeastScanGap = ScanCycle::kLeastScanGap;

// Whether every entry of `present` is in `refused`.
bool OnlyRefused(const EntrySet& present, const EntrySet& refused) {
  for (const auto& entry : present) {
    if (refused.count(entry) == 0) return false;
  }
  return true;
}

}  // namespace

ChangeWatches::ChangeWatches() {
  // Every machine-wide place, in each view (a shared one once), whether
  // covered or not: a change to one that is not costs one scan that finds
  // nothing.
  for (const PlaceKey& key : MachinePlaceKeys(kAllPlaces)) {
    watches_.push_back({true, false, HKEY_LOCAL_MACHINE, key.place->path, RegistryViewAccess(key.view_mode),
                        REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME, false, nullptr, nullptr,
                        false});
  }
  // The interval: a new one takes effect at once.
  watches_.push_back({false, false, HKEY_CURRENT_USER, kSettingsPath, 0, REG_NOTIFY_CHANGE_LAST_SET, false,
                      nullptr, nullptr, false});
  // A policy that Group Policy has just written, lists included.
  watches_.push_back({false, false, HKEY_LOCAL_MACHINE, kPoliciesPath, RegistryViewAccess(kPolicyOpenMode),
                      REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME, true, nullptr, nullptr,
                      false});
  // A hive loaded at logon: that user's lists apply at once. Only the names
  // under HKEY_USERS are watched, never a key inside a hive.
  watches_.push_back({false, false, HKEY_USERS, nullptr, 0, REG_NOTIFY_CHANGE_NAME, false, nullptr, nullptr,
                      false});
  for (Watch& watch : watches_) watch.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A file dropped into the common Startup folder, covered or not. Users'
  // folders are looked at at the interval, as their keys are.
  watches_.push_back({true, true, nullptr, nullptr, 0, 0, false, nullptr, nullptr, false});
}

ChangeWatches::~ChangeWatches() {
  for (Watch& watch : watches_) {
    if (watch.folder) {
      if (watch.event != nullptr) FindCloseChangeNotification(watch.event);
      continue;
    }
    if (watch.key != nullptr && watch.path != nullptr) RegCloseKey(watch.key);
    if (watch.event != nullptr) CloseHandle(watch.event);
  }
}

bool ChangeWatches::ArmFolder(Watch& watch) {
  if (watch.event != nullptr) return FindNextChangeNotification(watch.event) != FALSE;
  DWORD error = ERROR_SUCCESS;
  const std::wstring path = StartupFolderPath(nullptr, &error);
  if (path.empty()) return false;
  const HANDLE notification = FindFirstChangeNotificationW(
      path.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (notification == INVALID_HANDLE_VALUE) return false;
  watch.event = notification;
  return true;
}

bool ChangeWatches::ArmOne(Watch& watch) {
  if (watch.folder) return ArmFolder(watch);
  if (watch.event == nullptr) return false;
  if (watch.key == nullptr) {
    if (watch.path == nullptr) {
      watch.key = watch.root;
    } else if (RegOpenKeyExA(watch.root, watch.path, 0, KEY_NOTIFY | watch.view, &watch.key) !=
               ERROR_SUCCESS) {
      watch.key = nullptr;
      return false;
    }
  }
  return RegNotifyChangeKeyValue(watch.key, watch.subtree ? TRUE : FALSE, watch.filter, watch.event,
                                 TRUE) == ERROR_SUCCESS;
}

void ChangeWatches::Arm() {
  for (Watch& watch : watches_) {
    if (watch.armed) continue;
    watch.armed = ArmOne(watch);
    if (watch.folder && !watch.armed && watch.event != nullptr) {
      // The folder went (deleted, say) under the notification: anew once.
      FindCloseChangeNotification(watch.event);
      watch.event = nullptr;
      watch.armed = ArmOne(watch);
    }
    if (watch.armed || watch.folder || watch.key == nullptr || watch.path == nullptr) continue;
    // The key went (deleted, say) under our handle: open it anew once.
    RegCloseKey(watch.key);
    watch.key = nullptr;
    watch.armed = ArmOne(watch);
  }
}

DWORD ChangeWatches::Events(HANDLE* events, DWORD capacity) const {
  DWORD count = 0;
  for (const Watch& watch : watches_) {
    if (watch.armed && count < capacity) events[count++] = watch.event;
  }
  return count;
}

void ChangeWatches::ForgetRunKeyChanges() {
  for (Watch& watch : watches_) {
    if (!watch.run_key || !watch.armed || WaitForSingleObject(watch.event, 0) != WAIT_OBJECT_0) {
      continue;
    }
    if (!watch.folder) ResetEvent(watch.event);
    watch.armed = false;
  }
  Arm();
}

bool ChangeWatches::TakeChanges(bool run_keys) {
  bool changed = false;
  for (Watch& watch : watches_) {
    if (watch.run_key && !run_keys) continue;
    if (!watch.armed || WaitForSingleObject(watch.event, 0) != WAIT_OBJECT_0) continue;
    if (!watch.folder) ResetEvent(watch.event);
    watch.armed = false;
    changed = true;
  }
  return changed;
}

void ScanCycle::Step(ScanInterrupted interrupted) {
  const DWORD due = Due();
  if (due != 0) {
    WaitForDue(due);
    return;
  }
  // Armed before the scan, so that a change made while it runs (a new
  // interval, a policy, a hive) is kept, not lost.
  watches_.Arm();
  last_scan_start_ = GetTickCount();
  scanned_ = true;
  AdministratorAnswers administrators;
  EntrySet refused;
  const bool completed = Scan(interrupted, &refused, &administrators);
  WaitRemaining = std::max(WaitRemaining, kLeastScanGap);
  SetEventWindow(WaitRemaining);
  change_pending_ = watches_.TakeChanges(false);
  if (!completed) {
    WaitRemaining = 0;
    return;
  }
  // The Run keys' watches fired on the scan's own deletions: they start
  // afresh, and an entry written back before they did (a program that
  // restores its entry at once) is found by looking once more. Entries whose
  // deletion was refused are still there, and wait for the interval: they
  // must not bring a scan, and a log line, every second.
  watches_.ForgetRunKeyChanges();
  EntrySet present;
  if (!WatchedWorkPresent(&present, interrupted, &administrators)) {
    change_pending_ = true;
    return;
  }
  change_pending_ = change_pending_ || !OnlyRefused(present, refused);
}

DWORD ScanCycle::Due() const {
  if (!change_pending_) return WaitRemaining;
  const DWORD since = GetTickCount() - last_scan_start_;
  const DWORD gap_left = (!scanned_ || since >= kLeastScanGap) ? 0 : kLeastScanGap - since;
  return std::min(WaitRemaining, gap_left);
}

void ScanCycle::WaitForDue(DWORD due) {
  HANDLE events[1 + ChangeWatches::kMost] = {control_};
  DWORD count = 1;
  // While a change waits for its scan, further changes add nothing.
  if (!change_pending_) count += watches_.Events(events + 1, ChangeWatches::kMost);
  const DWORD start = GetTickCount();
  const DWORD result = WaitForMultipleObjects(count, events, FALSE, due);
  if (result == WAIT_FAILED) {
    // Not to be expected with events of our own; never spin on it.
    Sleep(kLeastScanGap);
  }
  const DWORD waited = GetTickCount() - start;
  // The tick count is coarse: a wait that ran out of the whole remaining
  // time ends it, whatever the clock says.
  if (result == WAIT_TIMEOUT && due == WaitRemaining) {
    WaitRemaining = 0;
  } else {
    WaitRemaining -= std::min(waited, WaitRemaining);
  }
  if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
    change_pending_ = watches_.TakeChanges() || change_pending_;
  }
}

void OpenScanning() {
  ForgetPlaces();
  OpenRecord();
}

void CloseScanning() {
  CloseRecord();
  ForgetPlaces();
}
