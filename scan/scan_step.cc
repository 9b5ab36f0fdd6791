#include "scan/scan_step.h"

#include <memory>
#include <string>
#include <vector>

#include "record/events.h"
#include "record/record.h"
#include "registry/layout.h"
#include "scan/appearances.h"
#include "scan/lists_in_force.h"
#include "scan/list_rules.h"
#include "scan/place_kind.h"
#include "scan/settings_in_force.h"
#include "scan/user_rights.h"

DWORD WaitRemaining = 0;

namespace {

// What a scan goes by: the service account's settings key and the machine
// policy, both read afresh at every scan.
struct ScanBasis {
  bool settings = false;  // the service account's settings key exists
  bool policy = false;    // the policy key exists
  unsigned places = kDefaultPlaces;  // the places the lists cover
  bool audit = false;

  // Reads both; WaitRemaining gets the interval in force when `interval`.
  void Read(bool interval) {
    const SettingsInForce in_force = ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath);
    settings = in_force.settings;
    policy = in_force.policy;
    places = in_force.places;
    audit = in_force.audit;
    if (!interval) return;
    WaitRemaining = in_force.milliseconds;
    // Missing is a setting (nothing of the users' is swept); unreadable is not.
    if (in_force.settings_error == ERROR_SUCCESS || in_force.settings_error == ERROR_FILE_NOT_FOUND) {
      ReportSettingsReadable();
    } else {
      ReportSettingsUnreadable(kSettingsPath, in_force.settings_error);
    }
  }
};

// One scope (machine-wide when `hive` is empty, else that user's own
// places): every list in force for it swept through each kind's places,
// each opened once, then what appeared there looked at through the same
// handles. `*named` gets what its lists name. False when `interrupted`
// ended the scan.
bool SweepScope(const std::string& hive, const std::vector<ListInForce>& lists, const ScanBasis& basis,
                ScanInterrupted interrupted, EntrySet* refused, UserRights* rights, ListedNames* named) {
  std::vector<const ListInForce*> scope;
  bool create_run = false, rules = false;
  for (const ListInForce& list : lists) {
    if (list.hive != hive) continue;
    scope.push_back(&list);
    create_run = create_run || list.creates_run;
    // A user's places are opened to read their rules too: his own list
    // reaches only where he may delete values, and his own variables steer
    // another's list only where his rules do not deny him (scan/list_rules.h).
    rules = rules || !list.MachineWide();
  }
  const PlaceScope place_scope{hive};
  std::vector<std::unique_ptr<ScannedPlaces>> opened;
  for (const PlaceKind* kind : KindsOf(basis.places)) {
    opened.push_back(kind->OpenForScan(place_scope, RowsOf(*kind, basis.places), ActingFor(*kind, place_scope, rights),
                                       !scope.empty(), create_run, rules));
  }
  // Read once for the scope, for every kind and list, when an entry needs them.
  ScopeVariablesOnce variables(hive);
  // One budget for each owner of lists, and the policy's, for this scope only.
  ScopeBudgets budgets(hive);
  SweepOptions options;
  options.variables = &variables;
  options.budgets = &budgets;
  options.interrupted = interrupted;
  options.refused = refused;
  options.audit = basis.audit;
  options.named = named;
  for (const std::unique_ptr<ScannedPlaces>& places : opened) {
    if (!places->Sweep(scope, rights, options)) return false;
  }
  for (const std::unique_ptr<ScannedPlaces>& places : opened) places->Observe(*named, hive.empty() ? nullptr : hive.c_str());
  return true;
}

}  // namespace

bool Scan(ScanInterrupted interrupted, EntrySet* refused, AdministratorAnswers* administrators, unsigned* covered) {
  ScanBasis basis;
  basis.Read(true);
  if (covered != nullptr) *covered = basis.places;
  // One answer per hive for the sweep and the look that follows it.
  AdministratorAnswers answers;
  if (administrators == nullptr) administrators = &answers;
  const std::vector<std::string> hives = LoadedUserHives();
  const std::vector<ListInForce> lists = ListsInForce(basis.settings, basis.policy, administrators, nullptr, &hives);
  BeginScanRecord();
  BeginObserving();
  UserRights rights;
  bool completed = true;
  for (size_t i = 0; i <= hives.size() && completed; ++i) {
    ListedNames named;
    completed = SweepScope(i == 0 ? std::string() : hives[i - 1], lists, basis, interrupted, refused, &rights, &named);
  }
  EndObserving(completed);
  if (completed) {
    for (const PlaceKind* kind : KindsOf(kAllPlaces)) kind->KeepUsers(hives);
  }
  EndScanRecord(completed);
  return completed;
}

bool WatchedWorkPresent(EntrySet* present, ScanInterrupted interrupted, AdministratorAnswers* administrators) {
  ScanBasis basis;
  basis.Read(false);
  // Only the machine-wide places are watched.
  const std::vector<ListInForce> lists = ListsInForce(basis.settings, basis.policy, administrators);
  std::vector<const ListInForce*> machine_wide;
  for (const ListInForce& list : lists) {
    if (list.MachineWide()) machine_wide.push_back(&list);
  }
  for (const PlaceKind* kind : KindsOf(basis.places)) {
    if (!kind->WorkPresent(RowsOf(*kind, basis.places), machine_wide, present, interrupted)) return false;
  }
  return true;
}
