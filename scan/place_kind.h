// A kind of place: how the places of one kind (the values of a registry
// key, the files of a Startup folder) are found, read, acted on, put back
// and watched. Each row of the places table (registry/layout.h) names its
// kind; the scan, the look after it, what appears, the verdicts and the
// companion go through this interface only, and never ask which kind a
// place is. A new kind is one unit that implements it, its row and its
// tests. Names and command lines match by one rule for every kind
// (registry/layout.h, scan/list_entries.h, scan/list_rules.h): a kind's
// Sweep asks, for each list, ListEntries (made with options.variables)
// Names() of each entry a list names by name, and a ScopePatterns read
// through the same ListInForce Naming() of each entry of its places; it
// records each attempt with the DecidingRule that decided it and says the
// refused patterns once (SayPatternsRefused).
//
// Every call is for one scope: machine-wide, or one user's own places.
// What a scope acts as is decided here once (ScopeActing): the service
// itself, or, for a kind that acts with its owner's rights, that user's
// logon token, never the service's rights.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "registry/layout.h"
#include "registry/values.h"
#include "scan/actions.h"
#include "scan/sweep.h"
#include "scan/user_rights.h"

struct ListInForce;

// One scope of places.
struct PlaceScope {
  // The user whose own places they are (his SID, his hive below
  // HKEY_USERS); empty: the machine-wide places (unless `current_user`).
  std::string hive;
  // The companion's own places, below HKEY_CURRENT_USER, its user `hive`
  // (empty when his SID cannot be told).
  bool current_user = false;

  bool MachineWide() const { return hive.empty() && !current_user; }
};

// What a scope's places of one kind are acted in as: the service itself
// (no token), or its owner's logon token. `possible` false: the kind acts
// with the owner's rights and no token of his can be had (he is not logged
// on): nothing of his may be done there.
struct ScopeActing {
  HANDLE token = nullptr;  // stays the UserRights' own
  bool possible = true;
  // When not possible, why: ERROR_NO_TOKEN (he is not logged on), or
  // ERROR_PRIVILEGE_NOT_HELD (the caller, not the local system account,
  // may not have his token) (UserRights::ActingToken).
  DWORD error = ERROR_SUCCESS;
};

// A change watch: its event is signalled at a change once armed.
class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;
  // Sets it up to wait for the next change, anew (once) where what it
  // watched went away under it; false when it cannot be now.
  virtual bool Arm() = 0;
  virtual HANDLE Event() const = 0;
  // After it fired, before it is armed again.
  virtual void Fired() = 0;
};

// The places of one kind in a scope, each opened once for a scan: every
// list of the scope is swept through them, then what appeared there is
// looked at through the same handles, with the same rights.
class ScannedPlaces {
 public:
  virtual ~ScannedPlaces() = default;
  // Sweeps `lists` (the scope's, in order) through these places. False
  // when `options.interrupted` ended it; the options' requester, account
  // and owners are each list's own.
  virtual bool Sweep(const std::vector<const ListInForce*>& lists, UserRights* rights,
                     const SweepOptions& options) = 0;
  // What appeared there since the last scan (scan/appearances.h), told
  // against what the scope's lists name.
  virtual void Observe(const ListedNames& named, const char* account) = 0;
};

// One entry of a place as the verdicts judge it: its name, type and data
// as the lists compare them, and why the kind's sweep would keep it
// whatever names it (a file of a folder that is a link, too large to keep,
// out of the rights acted with), as the sweep itself judges it: kNone
// when it would act on it.
struct LookedEntry {
  RegistryValue value;
  Action stays = Action::kNone;
  // Shown after the place's label, for the companion only (a task's
  // triggers' kinds: "logon, boot"); empty: nothing.
  std::string detail;
};
// One place read for the verdicts, with the rights the service acts with
// there.
class LookedPlace {
 public:
  virtual ~LookedPlace() = default;
  std::string label;                 // the log's label
  std::string unread;                // what is said when it could not be read whole; empty: read
  std::vector<LookedEntry> entries;  // bounded by the kind
  // Where Task Manager turns this place's entries off (rules/task_manager_switch.h).
  SwitchList switch_list = SwitchList::kNone;
  // Whether the user `sid`'s own list reaches it (scan/user_rights.h).
  virtual UserRight OwnersRight(UserRights* rights, const std::string& sid) = 0;
};

// The entry of one name in a place, for the companion.
struct FoundEntry {
  RegistryValue value;                          // its name as stored
  std::string place;                            // the label without its scope: "runonce (32-bit)"
  UserRight right{true, true, ERROR_SUCCESS};  // whether the owner's own list reaches it
  Action stays = Action::kNone;                 // as LookedEntry: why the sweep would keep it
  SwitchList switch_list = SwitchList::kNone;  // where Task Manager turns it off
};

// Putting one listed entry back where its kind took it from (the
// companion's restore). `found` says whether there is anything to put
// back; the companion takes the entry out of the list before Put, and back
// in when Put fails.
struct PutBackPlan {
  enum class Found {
    kKept,        // it may go back
    kNotKept,     // nothing kept to put back
    kUnreadable,  // what was kept cannot be read (`error`)
  };
  Found found = Found::kKept;
  DWORD error = ERROR_SUCCESS;
  RegistryValue back;        // the entry as it would stand again, for the lists in force
  bool to_folder = false;    // a file goes back to its folder
  // What stands of that name in the scope's covered places must be the
  // entry itself (a value written back beside another of that name would
  // make two).
  bool same_everywhere = false;
};
class PutBack {
 public:
  virtual ~PutBack() = default;
  PutBackPlan plan;
  // Before anything changes: whether the place takes it; an error changes
  // nothing and creates nothing.
  virtual LSTATUS Ready() = 0;
  // Puts it back; ERROR_FILE_EXISTS: one of that name stands there.
  virtual LSTATUS Put() = 0;
};

class PlaceKind {
 public:
  virtual ~PlaceKind() = default;

  // Whether a user's own places of this kind are acted in with his own
  // rights (his logon token) rather than as the service: the service's
  // rights then serve only its record and its quarantine.
  virtual bool ActsWithOwnersRights() const = 0;

  // The places of the kind among `places` (bits of the table) in `scope`,
  // opened once for a scan: to sweep (`sweep`: `create` makes what the
  // table says is made when missing; `rules`: opened to read their rules,
  // for the owner's own list) or only to look.
  virtual std::unique_ptr<ScannedPlaces> OpenForScan(const PlaceScope& scope, unsigned places,
                                                     const ScopeActing& acting, bool sweep, bool create,
                                                     bool rules) const = 0;

  // Adds to `*present` what the machine-wide `lists` would act on now in
  // the kind's watched machine-wide places among `places` (the look after
  // a scan). Reads only. False when `interrupted` ended it.
  virtual bool WorkPresent(unsigned places, const std::vector<const ListInForce*>& lists, EntrySet* present,
                           ScanInterrupted interrupted) const = 0;

  // Adds the watches of the kind's machine-wide places, of every row of
  // the kind, covered or not (none where it is not watched).
  virtual void AddWatches(std::vector<std::unique_ptr<ChangeWatch>>* watches) const = 0;

  // The places of the kind among `places` in `scope`, read for the
  // verdicts, in table order; those missing left out.
  virtual void Look(const PlaceScope& scope, unsigned places, const ScopeActing& acting,
                    std::vector<std::unique_ptr<LookedPlace>>* looked) const = 0;

  // The entry `name` (as the kind matches names) in each place of the kind
  // among `places` in `scope` that holds one; with `owner_sid`, whether
  // that user's own list reaches each.
  virtual void Find(const PlaceScope& scope, unsigned places, const ScopeActing& acting, const std::wstring& name,
                    UserRights* rights, const std::string& owner_sid, std::vector<FoundEntry>* found) const = 0;

  // How the list entry `entry` goes back to the place `row` of `scope`.
  virtual std::unique_ptr<PutBack> PrepareRestore(const StartPlace& row, const PlaceScope& scope,
                                                  const RegistryValue& entry) const = 0;

  // After a completed scan: what the kind remembers of users' places from
  // one scan to the next is forgotten for every user not in `hives`, the
  // users' hives the scan found loaded (one unloaded at logoff goes, as
  // scan/appearances.h forgets its places). Kept while the kind is not
  // covered: a setting flipped back finds it still good, and it is bounded
  // by the users logged on. A kind that remembers nothing leaves it.
  virtual void KeepUsers(const std::vector<std::string>& hives) const { (void)hives; }
};

// The kinds of the places among `places`, each once, in table order.
std::vector<const PlaceKind*> KindsOf(unsigned places);
// The bits of the rows among `places` whose kind is `kind`.
unsigned RowsOf(const PlaceKind& kind, unsigned places);
// What `kind`'s places in `scope` are acted in as, decided once for every
// kind: the service itself, except where the kind acts with the owner's
// rights in a user's scope (his logon token, as `rights` has it).
ScopeActing ActingFor(const PlaceKind& kind, const PlaceScope& scope, UserRights* rights);
