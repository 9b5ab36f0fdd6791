#include "scan/scan_cycle.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "record/record.h"
#include "registry/layout.h"
#include "scan/appearances.h"
#include "scan/place_kind.h"
#include "scan/registry_values.h"
#include "scan/scan_step.h"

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
  // Until a scan has read what is covered.
  Cover(kAllPlaces);
  // The interval: a new one takes effect at once.
  watches_.push_back(
      {std::unique_ptr<ChangeWatch>(new KeyWatch(HKEY_CURRENT_USER, kSettingsPath, 0, REG_NOTIFY_CHANGE_LAST_SET, false)),
       nullptr, false});
  // A policy that Group Policy has just written, lists included.
  watches_.push_back({std::unique_ptr<ChangeWatch>(new KeyWatch(HKEY_LOCAL_MACHINE, kPoliciesPath,
                                                                RegistryViewAccess(kPolicyOpenMode),
                                                                REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME, true)),
                      nullptr, false});
  // A hive loaded at logon: that user's lists apply at once. Only the names
  // under HKEY_USERS are watched, never a key inside a hive.
  watches_.push_back(
      {std::unique_ptr<ChangeWatch>(new KeyWatch(HKEY_USERS, nullptr, 0, REG_NOTIFY_CHANGE_NAME, false)), nullptr, false});
}

bool ChangeWatches::Cover(unsigned places) {
  watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                [places](const Slot& slot) {
                                  return slot.kind != nullptr && RowsOf(*slot.kind, places) == 0;
                                }),
                 watches_.end());
  bool added = false;
  for (const PlaceKind* kind : KindsOf(places)) {
    const bool watched = std::any_of(watches_.begin(), watches_.end(),
                                     [kind](const Slot& slot) { return slot.kind == kind; });
    if (watched) continue;
    std::vector<std::unique_ptr<ChangeWatch>> made;
    kind->AddWatches(&made);
    for (std::unique_ptr<ChangeWatch>& watch : made) {
      watches_.push_back({std::move(watch), kind, false});
      added = true;
    }
  }
  Arm();
  return added;
}

void ChangeWatches::Arm() {
  for (Slot& slot : watches_) {
    if (!slot.armed) slot.armed = slot.watch->Arm();
  }
}

DWORD ChangeWatches::Events(HANDLE* events, DWORD capacity) const {
  DWORD count = 0;
  for (const Slot& slot : watches_) {
    if (slot.armed && count < capacity) events[count++] = slot.watch->Event();
  }
  return count;
}

void ChangeWatches::ForgetRunKeyChanges() {
  for (Slot& slot : watches_) {
    if (slot.kind == nullptr || !slot.armed || WaitForSingleObject(slot.watch->Event(), 0) != WAIT_OBJECT_0) continue;
    slot.watch->Fired();
    slot.armed = false;
  }
  Arm();
}

bool ChangeWatches::TakeChanges(bool run_keys) {
  bool changed = false;
  for (Slot& slot : watches_) {
    if (slot.kind != nullptr && !run_keys) continue;
    if (!slot.armed || WaitForSingleObject(slot.watch->Event(), 0) != WAIT_OBJECT_0) continue;
    slot.watch->Fired();
    slot.armed = false;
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
  unsigned covered = 0;
  const bool completed = Scan(interrupted, &refused, &administrators, &covered);
  WaitRemaining = std::max(WaitRemaining, kLeastScanGap);
  SetEventWindow(WaitRemaining);
  change_pending_ = watches_.TakeChanges(false);
  // A place the lists now cover: what changed in it after the scan swept
  // it and before its watch was set is seen by one more scan.
  change_pending_ = watches_.Cover(covered) || change_pending_;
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
