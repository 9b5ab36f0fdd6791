// Start-up entry enforcement: the blocklist sweep and its deletion log.
#pragma once

#include <windows.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry/layout.h"
#include "registry/rega.h"

// Asked before each list entry of a sweep. True ends the scan there: the
// entry in progress has been finished and logged, and the rest waits for the
// next scan, which starts over (deleting is idempotent, so nothing is lost).
typedef bool (*ScanInterrupted)();

// List entries that a sweep attempted or would attempt: the Run key's log
// label and the entry's name exactly as the list holds it.
typedef std::set<std::pair<std::string, std::wstring>> EntrySet;

// One place a list applies to, open for a sweep: with kRunKeyAccess
// (writable), for reading values only (each listed entry it holds is a
// refused deletion), or not at all (key null: every listed entry is
// refused). The key stays the caller's.
struct SweptPlace {
  HKEY key;
  const char* label;  // the log's label of the place
  bool writable;
};

// What the lists in force of one scope (machine-wide, or a user's own
// places) name, as the sweep read them: each name with its listed data, and
// whether the list is the owner's own (scan/user_rights.h says where it
// reaches), each entry that the sweep read. The look at what appeared goes
// by it, without reading the lists again. At most kMostListedBytes of names
// and data are kept: a list of thousands of long entries costs the service
// no more. What lies beyond silences no appearance.
struct ListedData {
  std::string data;
  bool owners;
};
class ListedNames {
 public:
  typedef std::multimap<std::wstring, ListedData, NamesLess> Map;
  static constexpr size_t kMostListedBytes = 4 * 1024 * 1024;

  // False, and nothing kept, once the entry would pass the bound.
  bool Add(std::wstring_view name, const BYTE* data, DWORD size, bool owners);
  const Map& Entries() const { return entries_; }

 private:
  Map entries_;
  size_t bytes_ = 0;
};

// How a sweep records: `interrupted` is asked before each list entry;
// refused deletions are added to `*refused` when given; each attempt is
// recorded (record/record.h) in the name of `requester`, the SID of the user
// whose list it is, or null for the machine policy, and, for places in a
// user's hive, against that user's (`account`) allowances. In audit mode
// (`audit`) nothing is deleted: each entry that would be is recorded as
// audited and added to `*refused`, as an entry that stays.
struct SweepOptions {
  ScanInterrupted interrupted = nullptr;
  EntrySet* refused = nullptr;
  const char* requester = nullptr;
  const char* account = nullptr;
  bool audit = false;
  // Each entry of the list, as read, is added here when given.
  ListedNames* named = nullptr;
  bool owners = false;  // the list is the place owner's own
};

// Deletes from every place each value whose name and command line match an
// entry of the blocklist key (registry/layout.h), logging every attempt.
// Each place is swept by the smaller side: the list's entries looked up in
// it, or its values looked up in the list. Names, data and deletions go through the
// registry's Unicode calls, so that no conversion can make two entries look
// alike. `blocklist` needs KEY_QUERY_VALUE. False when `interrupted` ended
// the sweep before the end of the list.
bool SweepPlaces(HKEY blocklist, const SweptPlace* places, size_t count, const SweepOptions& options);

// SweepPlaces on one writable Run key.
bool SweepRunKey(HKEY blocklist, REGA& run, const char* label,
                 ScanInterrupted interrupted = nullptr, EntrySet* refused = nullptr,
                 const char* requester = nullptr, const char* account = nullptr,
                 bool audit = false);

// Adds to `*present` the entries SweepPlaces would try to delete in the
// readable places now (a place with a null key is skipped). Reads only.
// False when `interrupted` ended it.
bool ListedEntriesPresent(HKEY blocklist, const SweptPlace* places, size_t count, EntrySet* present,
                          ScanInterrupted interrupted = nullptr);

// --- the scan cycle ---------------------------------------------------------

// The service's start and stop of scanning: the record opened and closed
// (record/record.h), and what the places held forgotten
// (scan/appearances.h), so that a new start reports afresh.
void OpenScanning();
void CloseScanning();

// Milliseconds still to wait before the next scan. Only the service's worker
// thread touches it; the service sets it to 0 at start so the first scan
// follows at once.
extern DWORD WaitRemaining;

// Answers of the administrator check by hive, kept for one scan and the
// look that follows it, so that the account database is asked once per hive.
typedef std::map<std::string, bool> AdministratorAnswers;

// The places the lists cover: the policy's Places when it names any, else
// the settings', else the Run key alone. The interval a service whose
// settings key is settings_root\settings_path goes by: the machine policy's Interval when it is a number, else the
// settings' value (a number, or kDefaultInterval), at most kLongestInterval,
// before the scan cycle's one-second floor.
struct IntervalInForce {
  DWORD milliseconds = kDefaultInterval;
  bool settings = false;     // the settings key exists: users' lists are swept
  bool policy = false;       // the policy key exists
  bool from_policy = false;  // the policy's Interval is in force
  bool over_maximum = false; // it was set longer than kLongestInterval, which is in force
  unsigned places = kDefaultPlaces;  // the places the lists cover (registry/layout.h)
  bool places_from_policy = false;
  bool audit = false;                // audit mode: nothing is deleted
  bool mode_from_policy = false;
  LSTATUS settings_error = ERROR_SUCCESS;  // why the settings key did not open
};
IntervalInForce ReadIntervalInForce(HKEY settings_root, const char* settings_path);

// One full scan now: reads the interval into WaitRemaining (10000 ms when the
// service account's settings key is missing, and then nothing is swept),
// then sweeps the lists of every loaded user hive. False when `interrupted`
// ended it early; the caller then scans again as soon as it may. Adds the
// entries whose deletion was refused to `*refused` when given.
// Each covered place (machine-wide in each view, and each loaded user's own)
// is opened once: every list of its scope is swept against that handle, and
// what appeared there is looked at through it (scan/appearances.h).
bool Scan(ScanInterrupted interrupted = nullptr, EntrySet* refused = nullptr,
          AdministratorAnswers* administrators = nullptr);

// The deletions a scan now would attempt in the keys that ChangeWatches
// watches (every covered machine-wide place, in each view), added to
// `*present`: the machine-wide lists in force, read as the sweep reads them.
// Reads only: creates no key, deletes and logs nothing, leaves WaitRemaining
// alone. False when `interrupted` ended it.
bool WatchedWorkPresent(EntrySet* present, ScanInterrupted interrupted = nullptr,
                        AdministratorAnswers* administrators = nullptr);

// Watches the keys whose change should start a scan at once: every
// machine-wide place (registry/layout.h) in each view, the common Startup
// folder (a name or a file's contents changed in it), the service account's settings key, the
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
  // The events of the armed watches (manual reset), for a wait; how many.
  DWORD Events(HANDLE* events, DWORD capacity) const;
  // True when a watched key changed since the last call; the watches that
  // fired are disarmed and their events reset. Without `run_keys` the
  // watches of the Run keys are left as they are.
  bool TakeChanges(bool run_keys = true);
  // Forgets the changes of the Run keys' watches (the scan's own deletions)
  // and sets them up again.
  void ForgetRunKeyChanges();

  // Three places in two views, the common Startup folder, the settings,
  // the policy, HKEY_USERS.
  static const DWORD kMost = 16;

 private:
  struct Watch {
    bool run_key;  // a place of kStartPlaces: a scan's own deletions fire it
    bool folder;   // the common Startup folder: `event` is its change notification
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
  bool ArmFolder(Watch& watch);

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

// True when the user `sid` (text form) belongs to the local Administrators
// group, directly or through other groups. False when that cannot be told.
// Only such users' machine-wide lists are enforced: the service runs as the
// local system account and must not delete for a user what the user could
// not delete himself.
bool IsLocalAdministrator(const char* sid);

// IsLocalAdministrator, asked once per hive for as long as `answers` lives
// (every time when it is null).
bool IsLocalAdministrator(const char* sid, AdministratorAnswers* answers);
