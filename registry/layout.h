// Where the settings and the lists live, the table of the places the lists
// cover (each row naming its kind of place, scan/place_kind.h), and the
// rule by which a list entry matches an entry of a place. Every program of
// the product takes them from here, so that what one records the other
// enforces.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "registry/rega.h"

// Below a user's hive (HKEY_USERS\<SID>) or the service account's
// HKEY_CURRENT_USER. Its existence marks a user whose lists are enforced.
inline constexpr char kSettingsPath[] = "Software\\Hollowfen\\Tvark7\\CurrentVersion";
// Subkeys of the settings key: entries of the machine-wide Run key to delete,
// and entries of the user's own Run key.
inline constexpr char kMachineList[] = "lrun";
inline constexpr char kUserList[] = "crun";
// Beside each list (in the settings and in the policy), its pattern list:
// "lrun_patterns", "crun_patterns" (scan/list_rules.h).
inline constexpr char kPatternsSuffix[] = "_patterns";
// In the service account's settings key: milliseconds between scans.
inline constexpr char kIntervalValue[] = "tvark7gatewick_interval";
inline constexpr DWORD kDefaultInterval = 10000;
// In the service account's settings key, while the service is stopped: the
// lines of gatewick.log lost before the stop and not yet said (REG_DWORD).
inline constexpr char kLostLinesValue[] = "tvark7gatewick_lost_lines";
// The longest interval, a day (as the administrative template allows): a
// longer one, INFINITE included, is taken as this.
inline constexpr DWORD kLongestInterval = 24 * 60 * 60 * 1000;

// Machine policy, written by Group Policy (or anything else an administrator
// uses) below HKEY_LOCAL_MACHINE, in the 64-bit view wherever there are two.
// Only administrators and the system can write there, so it is trusted; it
// is only ever read. Its lists (kMachineList and kUserList below it) apply to
// the machine-wide Run key and to every user's own, whoever has settings.
inline constexpr char kPolicyPath[] = "Software\\Policies\\Hollowfen\\Tvark7\\Gatewick";
// Where every program's machine policy lives: watched as a whole, so that the
// first policy ever written, which creates kPolicyPath, is seen at once.
inline constexpr char kPoliciesPath[] = "Software\\Policies";
// REG_DWORD milliseconds; when present it overrides the service's interval.
inline constexpr char kPolicyIntervalValue[] = "Interval";
// REGA open mode of the policy key and its lists: read only, 64-bit view.
inline constexpr unsigned kPolicyOpenMode = OPEN_READONLY | OPEN_VIEW_64;

// Below HKEY_LOCAL_MACHINE, and below each user's hive. Created as written
// ("run") when the service finds it missing.
inline constexpr char kRunPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\run";
// The rights the service asks for on a Run key, and no more: reading values,
// setting and deleting them (REGA's OPEN_VALUES). A user owns his own Run key
// and may deny the service any other right.
inline constexpr REGSAM kRunKeyAccess = KEY_QUERY_VALUE | KEY_SET_VALUE;
// Hives of ordinary users: local and domain accounts (S-1-5-21-...) and
// Microsoft Entra ID accounts (S-1-12-1-...). A user's classes hive
// ("<SID>_Classes") and system, service and default hives are never swept.
bool IsUserHive(const char* name);

// Below HKEY_LOCAL_MACHINE, in the process's own view (the package's
// components are of the programs' width): what the Windows Installer
// package recorded of itself. ProductCode and ProductVersion are written by
// the package; kReplacingValue, while an upgrade is under way, holds the
// product code of the version that replaces the installed one, so that the
// removal of the installed one (which Wine, unlike Windows, does not tell
// from an uninstall) leaves the service's registration alone.
inline constexpr char kPackagePath[] = "Software\\Hollowfen\\Gatewick\\Package";
inline constexpr char kReplacingValue[] = "Replacing";

// The event source of the service in the Application log, and where sources
// are registered, below HKEY_LOCAL_MACHINE: its key there names the
// executable holding the texts (EventMessageFile) and the event types it
// writes (TypesSupported).
inline constexpr char kEventSource[] = "gatewicksrv";
inline constexpr char kEventSourcesPath[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// The kinds of place (scan/place_kind.h), each its own unit: the values of
// a registry key (scan/registry_values.h), the files of a Startup folder
// (folders/startup_files.h), a user's packaged apps' startup tasks
// (packaged/startup_tasks.h) and the scheduled tasks that start at a logon
// or at boot (tasks/scheduled_tasks.h).
class PlaceKind;
const PlaceKind& RegistryValues();
const PlaceKind& StartupFolderFiles();
const PlaceKind& PackagedStartupTasks();
const PlaceKind& ScheduledTaskEntries();

// The places programs start from that the lists can cover, machine-wide
// (below HKEY_LOCAL_MACHINE, in each registry view) and each user's own.
// One row a place, naming its kind: the sweep, the watches, the look after
// a scan, what appears, the verdicts and the companion all read this table,
// and go through the row's kind.
// Task Manager's and Settings' own switch for a place's entries, below
// ...\Explorer\StartupApproved (rules/task_manager_switch.h): Run (Run32
// for the 32-bit view's Run key of a system with two), StartupFolder, or
// none for a place they do not list.
enum class SwitchList { kNone, kRun, kRun32, kStartupFolder };

struct StartPlace {
  unsigned bit;        // in a set of places (Places)
  const char* word;    // in the places setting
  const char* path;    // the key below a hive or HKEY_LOCAL_MACHINE, for the registry values' kind
  const char* label;   // in the log, after "HKEY_LOCAL_MACHINE - " or "<SID> - "
  bool made;           // created when missing (the Run key, as ever)
  // One key in both registry views: 64-bit Windows shares ...\CurrentVersion\Policies
  // between them (Software\Wow6432Node holds a link to it), so it is one
  // place, swept and watched once, in the process's own view. Run and RunOnce
  // are redirected: each view holds its own.
  bool shared;
  const PlaceKind& (*kind)();
  SwitchList switch_list;  // where Task Manager turns its entries off
  // What the companion's restore says it did, after the entry's name.
  const char* restored;
};
inline constexpr StartPlace kStartPlaces[] = {
    {1, "run", kRunPath, "run", true, false, RegistryValues, SwitchList::kRun,
     "を Run キーに書き戻し、"},
    // Run once at the next logon: installers and adware come back by it.
    {2, "runonce", "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "runonce", false, false,
     RegistryValues, SwitchList::kNone, "を Run キーに書き戻し、"},
    // Run at every logon, and on no start-up page of Task Manager or Settings.
    {4, "policies", "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run",
     "policies run", false, true, RegistryValues, SwitchList::kNone, "を Run キーに書き戻し、"},
    // The Startup folders: the machine's common one, and each user's own
    // where his profile says it is. One place in both views; no key.
    {8, "startup", nullptr, "startup", false, true, StartupFolderFiles, SwitchList::kStartupFolder,
     "を隔離からスタートアップ フォルダーに戻し、"},
    // The startup tasks of the packaged apps installed for each user, the
    // third source Task Manager lists: his own only (a machine-wide scope
    // has none), turned off where they stand, never deleted. One place in
    // both views; no key. Task Manager keeps their switch in the task's own
    // state, which is what the kind sets.
    {16, "packaged", nullptr, "packaged", false, true, PackagedStartupTasks, SwitchList::kNone,
     "のタスクを無効化する前の状態に戻し、"},
    // The Task Scheduler's tasks started at a logon or at boot: the
    // machine's only, one place in both views; no key.
    {32, "tasks", nullptr, "tasks", false, true, ScheduledTaskEntries, SwitchList::kNone,
     "のタスクを有効に戻し、"},
};
// Every place of the table.
inline constexpr unsigned kAllPlaces = 1 | 2 | 4 | 8 | 16 | 32;
// The places covered when nothing says otherwise: the Run key alone.
inline constexpr unsigned kDefaultPlaces = 1;
// The places the lists cover: a REG_MULTI_SZ of the words above, in the
// service's settings key; the policy's, when present, wins.
inline constexpr char kPlacesValue[] = "tvark7gatewick_places";
inline constexpr char kPolicyPlacesValue[] = "Places";
// The set of places the words of a REG_MULTI_SZ name (letter case aside);
// 0 when it names none (then the default applies).
unsigned PlacesNamed(const std::wstring& multi_sz);

// Audit mode, for a trial before a policy is enforced: a REG_SZ "audit" or
// "enforce" in the service's settings key; the policy's, when present,
// wins. Missing: enforce. Any other word is taken as audit, which deletes
// nothing: a typo must not start deleting.
inline constexpr char kModeValue[] = "tvark7gatewick_mode";
inline constexpr char kPolicyModeValue[] = "Mode";

// The log label of the machine-wide Run key in the process's own view.
inline constexpr char kMachineRunLabel[] = "HKEY_LOCAL_MACHINE - run";

// One view of the machine-wide places. Where the system has two registry
// views (64-bit Windows), each holds a Run key of its own; a user's own
// places live in his hive, which both views share.
struct MachineRunView {
  unsigned view_mode;  // OPEN_VIEW_* bits for REGA::OpenKey; 0 is the process's own view
  const char* suffix;  // after any place's label: "", " (64-bit)" or " (32-bit)"
  bool own;            // the process's own view: its Run key is created when missing
};

// The process's own view first, then, where there are two, the other one,
// labelled with its width. Returns how many.
int MachineRunViews(MachineRunView views[2]);

// Log labels of a place: machine-wide in a view, or a user's own.
std::string MachinePlaceLabel(const StartPlace& place, const MachineRunView& view);
std::string UserPlaceLabel(const char* sid, const StartPlace& place);

// One key of a covered place, as the sweep, the watches, the look at what
// appeared and the companion all open it.
struct PlaceKey {
  const StartPlace* place;
  HKEY root;
  std::string path;      // below root
  unsigned view_mode;    // OPEN_VIEW_* bits; 0: the process's own view
  std::string label;     // the log's label
  bool own_view;         // in the process's own view, where a place that is `made` is created
};
// The machine-wide keys of the registry values' rows among `places`, in
// table order, each in every view
// (the process's own first), a shared one once.
std::vector<PlaceKey> MachinePlaceKeys(unsigned places);
// A user's own keys of the registry values' rows among `places`, in table order: below root\hive (below
// root itself when hive is null), labelled "<owner> - <label>".
std::vector<PlaceKey> UserPlaceKeys(unsigned places, HKEY root, const char* hive, const char* owner);

// Names match as the registry looks them up (letter case aside), so that is
// left to the registry. Command lines match exactly, on the registry's own
// Unicode data: each value's bytes up to its first NUL character (a WCHAR of
// zero) or its end, compared byte for byte; nothing is converted, so two
// command lines match only when their text is the same in every alphabet.
bool WideCommandLinesMatch(const BYTE* listed, DWORD listed_size, const BYTE* current,
                           DWORD current_size);
// Whether a Run value is taken for a command line at all: one of the string
// types (REG_SZ, REG_EXPAND_SZ) with data. Any other (a REG_DWORD 0, a
// REG_BINARY beginning 00 00, empty data) is never a command line, and so
// never deleted, whatever a list holds.
bool IsCommandLineValue(DWORD type, DWORD size);
// The command line of a value's data by the same rule, as text: the
// characters before its first NUL (a stray last byte is left out).
std::wstring CommandLineText(const BYTE* data, DWORD size);

// Names as the registry matches them, for a program that must find a name
// itself: letter case aside, by the system's own case mapping
// (CompareStringOrdinal), every other character exactly.
bool NamesMatchW(const wchar_t* a, const wchar_t* b);
// The order of names by the same rule, for a map of names: two names that
// match are one key.
struct NamesLess {
  bool operator()(std::wstring_view a, std::wstring_view b) const;
  typedef void is_transparent;
};
