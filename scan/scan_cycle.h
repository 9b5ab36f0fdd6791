// The wait between scans and the scans themselves, on the service's worker
// thread: the change watches that start a scan at once, the one-second
// floor between scans, and the service's start and stop of scanning.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "scan/place_kind.h"
#include "scan/sweep.h"

// The service's start and stop of scanning: the record opened and closed
// (record/record.h), and what the places held forgotten
// (scan/appearances.h), so that a new start reports afresh.
void OpenScanning();
void CloseScanning();

// Watches what should start a scan at once: the machine-wide places of
// each kind of place the lists cover (a kind's places all, when any of its
// rows is) (registry/layout.h), each where its kind
// watches it (scan/place_kind.h: the keys in each view, the common Startup
// folder, the task store), the service account's settings key, the machine
// policy (with its lists) and HKEY_USERS itself (a hive loaded or
// unloaded). A kind not covered is not watched: a change there starts no
// scan, and a folder watch held for nothing costs the system for every
// change below it. Until the first scan has told what is covered, every
// kind's places are watched. It holds nothing inside a user's hive, so that
// Windows can unload a hive at logoff. A watch that cannot be set up (its
// key missing, an error) is tried again at each Arm.
class ChangeWatches {
 public:
  ChangeWatches();
  ChangeWatches(const ChangeWatches&) = delete;
  ChangeWatches& operator=(const ChangeWatches&) = delete;

  // Watches the places of the kinds among `places` (registry/layout.h)
  // and no other, then arms them. True when it began watching a kind it did
  // not watch before: a change there since the scan that covered it is not
  // seen, so the caller looks once more.
  bool Cover(unsigned places);
  // Sets up every watch that is not waiting for a change already.
  void Arm();
  // The events of the armed watches (manual reset), for a wait; how many.
  DWORD Events(HANDLE* events, DWORD capacity) const;
  // True when a watched key changed since the last call; the watches that
  // fired are disarmed and their events reset. Without `run_keys` the
  // watches of the places are left as they are.
  bool TakeChanges(bool run_keys = true);
  // Forgets the changes of the places' watches (the scan's own deletions)
  // and sets them up again.
  void ForgetRunKeyChanges();

  // Three keys in two views, the common Startup folder, the task store,
  // the settings, the policy, HKEY_USERS.
  static const DWORD kMost = 16;

 private:
  struct Slot {
    std::unique_ptr<ChangeWatch> watch;
    const PlaceKind* kind;  // a kind's place (a scan's own deletions fire it); null for the others
    bool armed;
  };
  std::vector<Slot> watches_;
};

// The wait between scans and the scans themselves, on the service's worker
// thread.
class ScanCycle {
 public:
  // `control` is signalled (an auto-reset event) whenever the service's
  // state changes: the wait then ends at once.
  explicit ScanCycle(HANDLE control) : control_(control) {}

  // One step: scans when the wait has run out, or when a watched key changed
  // and a second has passed since the last scan began (however fast changes
  // come, one scan a second at most); otherwise waits until then, a change
  // or a control, in one wait whose limit is the time still due. The time
  // spent waiting here is taken off WaitRemaining: time between steps (the
  // service paused) is not. However short the interval, a scan waits at
  // least kLeastScanGap for the next.
  void Step(ScanInterrupted interrupted);

  // However fast the watched keys change (a program that writes its entry
  // back in a loop), and however short the interval, scans start at most
  // this often.
  static constexpr DWORD kLeastScanGap = 1000;

 private:
  DWORD Due() const;
  void WaitForDue(DWORD due);

  HANDLE control_;
  ChangeWatches watches_;
  bool change_pending_ = false;
  bool scanned_ = false;
  DWORD last_scan_start_ = 0;
};
