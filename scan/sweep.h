// The sweep of a list against the registry values of its places: each
// value whose name and command line match a list entry is deleted (or, in
// audit mode, recorded as it would be), every attempt recorded
// (record/record.h). The registry values' kind of place
// (scan/registry_values.h) sweeps through it; the sweep of a list against
// one Run key keeps its REGA holder.
#pragma once

#include <windows.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "registry/layout.h"
#include "registry/rega.h"

class ScopeVariablesOnce;
class ScopePatterns;
class ScopeBudgets;

// Asked before each list entry of a sweep. True ends the scan there: the
// entry in progress has been finished and logged, and the rest waits for the
// next scan, which starts over (deleting is idempotent, so nothing is lost).
typedef bool (*ScanInterrupted)();

// List entries that a sweep attempted or would attempt: the place's log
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
  // The scope's variables (scan/list_rules.h), for entries written with
  // them; null: none known.
  ScopeVariablesOnce* variables = nullptr;
  // The list's patterns for the scope, when it has any: every value of
  // each place that they name is swept as an entry of the list would be.
  ScopePatterns* patterns = nullptr;
  // The scope's match budgets (scan/list_rules.h), which every list's
  // patterns are charged to, whatever the kind; null: each list its own.
  ScopeBudgets* budgets = nullptr;
};

// Deletes from every place each value whose name and command line match an
// entry of the blocklist key (registry/layout.h), logging every attempt.
// Each place is swept by the smaller side: the list's entries looked up in
// it, or its values looked up in the list. Names, data and deletions go through the
// registry's Unicode calls, so that no conversion can make two entries look
// alike. `blocklist` needs KEY_QUERY_VALUE. False when `interrupted` ended
// the sweep before the end of the list.
bool SweepPlaces(HKEY blocklist, const SweptPlace* places, size_t count, const SweepOptions& options);

// Forgets every place's last pattern pass (SweepPlaces matches a place a
// pattern list named nothing in again only once its values or the list
// changed): at the service's start and stop.
void ForgetPatternPasses();

// SweepPlaces on one writable Run key.
bool SweepRunKey(HKEY blocklist, REGA& run, const char* label,
                 ScanInterrupted interrupted = nullptr, EntrySet* refused = nullptr,
                 const char* requester = nullptr, const char* account = nullptr,
                 bool audit = false);

// Adds to `*present` the entries SweepPlaces would try to delete in the
// readable places now (a place with a null key is skipped). Reads only.
// False when `interrupted` ended it.
bool ListedEntriesPresent(HKEY blocklist, const SweptPlace* places, size_t count, EntrySet* present,
                          ScanInterrupted interrupted = nullptr, ScopeVariablesOnce* variables = nullptr,
                          ScopePatterns* patterns = nullptr);
