// Start-up entry enforcement: the blocklist sweep and its deletion log.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "registry/rega.h"

// Asked before each list entry of a sweep. True ends the scan there: the
// entry in progress has been finished and logged, and the rest waits for the
// next scan, which starts over (deleting is idempotent, so nothing is lost).
typedef bool (*ScanInterrupted)();

// Deletes from the open Run key every value whose name and command line match
// an entry of the blocklist key (registry/layout.h), and logs every attempt.
// `blocklist` needs read access; both keys stay the caller's. False when
// `interrupted` ended the sweep before the end of the list. Adds the
// attempts the registry refused to `*refused` when given.
bool SweepRunKey(HKEY blocklist, REGA& run, const char* label,
                 ScanInterrupted interrupted = nullptr, unsigned* refused = nullptr);

// How many entries SweepRunKey would try to delete in the Run key now. Reads
// only; `run` may be read-only.
unsigned ListedEntriesPresent(HKEY blocklist, REGA& run);

// Status words of a log line.
extern const char kStatusDeleted[];
extern const char kStatusDeleteFailed[];

// "gatewick.log" in the directory of `module_path`. False when the result
// would not fit `capacity` (520 in the service) or the path is empty.
bool BuildLogPath(const char* module_path, char* out, size_t capacity);

// One log line, CR LF included: "yyyy/mm/dd hh:mm:ss name(label) - status",
// month, day and hour padded with blanks. Control bytes of the name and the
// label are written as \xNN so that one attempt is always one line.
std::string FormatLogLine(const SYSTEMTIME& time, const char* name, const char* label,
                          const char* status);

// Appends one line to the log beside the executable. The file is opened for
// this line only and shared with nobody; when it cannot be opened the line is
// lost and nothing is reported.
void AppendDeletionLog(const char* name, const char* label, bool deleted);

// --- the scan cycle ---------------------------------------------------------

// Milliseconds still to wait before the next scan. Only the service's worker
// thread touches it; the service sets it to 0 at start so the first scan
// follows at once.
extern DWORD WaitRemaining;

// One full scan now: reads the interval into WaitRemaining (10000 ms when the
// service account's settings key is missing, and then nothing is swept),
// then sweeps the lists of every loaded user hive. False when `interrupted`
// ended it early; the caller then scans again as soon as it may. Counts the
// deletions the registry refused into `*refused` when given.
bool Scan(ScanInterrupted interrupted = nullptr, unsigned* refused = nullptr);

// How many deletions a scan now would attempt. Reads only: creates no key,
// deletes and logs nothing, leaves WaitRemaining alone.
unsigned ScanWorkPresent();

// Watches the keys whose change should start a scan at once: the
// machine-wide Run key in each view, the service account's settings key, the
// machine policy (with its lists) and HKEY_USERS itself (a hive loaded or
// unloaded). It holds no key inside a
// user's hive, so that Windows can unload a hive at logoff. A watch that
// cannot be set up (its key missing, an error) is tried again at each Arm.
class ChangeWatches {
 public:
  ChangeWatches();
  ~ChangeWatches();
  ChangeWatches(const ChangeWatches&) = delete;
  ChangeWatches& operator=(const ChangeWatches&) = delete;

  // Sets up every watch that is not waiting for a change already.
  void Arm();
  // Starts every watch afresh, forgetting what fired until now.
  void Rearm();
  // The events of the armed watches (manual reset), for a wait; how many.
  DWORD Events(HANDLE* events, DWORD capacity) const;
  // True when a watched key changed since the last call; the watches that
  // fired are disarmed and their events reset.
  bool TakeChanges();

  static const DWORD kMost = 8;

 private:
  struct Watch {
    HKEY root;
    const char* path;  // null: the root itself
    REGSAM view;
    DWORD filter;
    bool subtree;
    HKEY key;
    HANDLE event;
    bool armed;
  };
  bool ArmOne(Watch& watch);

  std::vector<Watch> watches_;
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
  // service paused) is not.
  void Step(ScanInterrupted interrupted);

 private:
  DWORD Due() const;
  void WaitForDue(DWORD due);

  HANDLE control_;
  ChangeWatches watches_;
  bool change_pending_ = false;
  bool scanned_ = false;
  DWORD last_scan_start_ = 0;
};

// True when the user `sid` (text form) belongs to the local Administrators
// group, directly or through other groups. False when that cannot be told.
// Only such users' machine-wide lists are enforced: the service runs as the
// local system account and must not delete for a user what the user could
// not delete himself.
bool IsLocalAdministrator(const char* sid);
