#include "packaged/startup_tasks.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "folders/quarantine.h"
#include "folders/rooted_file.h"
#include "packaged/packages.h"
#include "packaged/startup_state.h"
#include "record/log_file.h"
#include "record/record.h"
#include "registry/layout.h"
#include "registry/owned_key.h"
#include "registry/values.h"
#include "scan/appearances.h"
#include "scan/list_entries.h"
#include "scan/list_rules.h"
#include "scan/opened_lists.h"
#include "scan/lists_in_force.h"
#include "scan/logon_tokens.h"
#include "scan/place_kind.h"
#include "scan/user_rights.h"
#ifdef _WIN32
#include "packaged/app_manifest.h"
#endif

namespace {

// The most bytes a kept state takes in the quarantine ("value <type> <hex>").
constexpr size_t kLongestKeptText = 32 + 2 * kLongestKeptState;
// The most entries of a package's folder listed to find its manifest's stamp.
constexpr size_t kMostPackageFolderEntries = 4096;

#ifdef _WIN32
bool ParseWithXmlLite(const std::string& bytes, const std::wstring& family_name, const std::wstring& package_folder,
                      std::vector<PackagedStartupTask>* tasks, std::wstring* why) {
  const XmlResult result = ParseAppManifest(bytes, family_name, package_folder, tasks);
  if (!result.Read()) *why = result.Describe();
  return result.Read();
}
ManifestParser ProductParser() { return ParseWithXmlLite; }
#else
// The host stand-in has no XML reader: nothing is judged.
bool ParseNothing(const std::string&, const std::wstring&, const std::wstring&, std::vector<PackagedStartupTask>* tasks,
                  std::wstring* why) {
  tasks->clear();
  *why = L"no XML reader";
  return false;
}
ManifestParser ProductParser() { return ParseNothing; }
#endif

ManifestParser& Parser() {
  static ManifestParser parser = ProductParser();
  return parser;
}
PackageRootsSource& Roots() {
  static PackageRootsSource roots = PackageRoots;
  return roots;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c >= 0x20 && c < 0x7F ? char(c) : '?';
  return out;
}

// A manifest as last read, with the stamp of the file it was read from.
struct ReadManifest {
  uint64_t stamp = 0;
  bool read = false;
  std::wstring why;
  std::vector<PackagedStartupTask> tasks;
};
// By package root and folder.
typedef std::map<std::wstring, ReadManifest> UserManifests;
// What was read of one user's at his last reading: the manifests his
// records named, and the records themselves (packaged/packages.h:
// RecordsRead), each bounded by the records a user may have.
struct UserRemembered {
  UserManifests manifests;
  RecordsRead records;
};
// By user, while his hive is loaded (KeepUsers). Only the worker thread
// (or the companion's one) reads them.
std::map<std::string, UserRemembered>& Remembered() {
  static std::map<std::string, UserRemembered> remembered;
  return remembered;
}

// The most entries of a package root listed for its folders' stamps: a
// root holds a folder for each package installed for anybody.
constexpr size_t kMostRootEntries = 65536;

// The stamps of the package folders of a root, by name (letter case
// aside): each folder's write time as the root lists it, which changes when
// anything is added to it, taken from it or renamed in it. The system
// installs a package's change as a new folder, never by writing into one.
typedef std::map<std::wstring, uint64_t, NamesLess> FolderStamps;

// The stamps of `root`'s folders, in one listing; false when it cannot be
// listed whole.
bool FolderStampsOf(const FileRoot& root, FolderStamps* stamps) {
  const RootedResult listed = root.List(L"", kMostRootEntries, [&](const RootedEntry& entry) {
    if (!entry.folder || entry.reparse_point) return;
    Fnv fnv;
    fnv.Add(&entry.written, sizeof entry.written);
    (*stamps)[entry.name] = fnv.Value();
  });
  return listed.Read();
}

// The stamp of the manifest of `folder` below `root`, where its root could
// not be listed whole: its size and write time as the folder lists it.
bool ManifestStamp(const FileRoot& root, const std::wstring& folder, uint64_t* stamp) {
  bool found = false;
  const RootedResult listed = root.List(folder, kMostPackageFolderEntries, [&](const RootedEntry& entry) {
    if (found || entry.folder || entry.reparse_point || !NamesMatchW(entry.name.c_str(), kManifestName)) return;
    Fnv fnv;
    fnv.Add(&entry.size, sizeof entry.size);
    fnv.Add(&entry.written, sizeof entry.written);
    *stamp = fnv.Value();
    found = true;
  });
  return listed.Read() && found;
}

// A package root open for one read of a user's tasks, with its folders'
// stamps when it could be listed.
struct OpenRoot {
  FileRoot root;
  bool stamped = false;
  FolderStamps stamps;
};

// The tasks of the manifest of `folder` below `root`, read again only when
// its stamp changed. As the service.
const ReadManifest& ManifestOf(const OpenRoot& open, const std::wstring& folder, const std::wstring& family,
                               UserManifests* remembered, UserManifests* seen) {
  const FileRoot& root = open.root;
  const std::wstring key = root.Path() + L"|" + folder;
  uint64_t stamp = 0;
  bool stamped = false;
  if (open.stamped) {
    const auto known = open.stamps.find(folder);
    stamped = known != open.stamps.end();
    if (stamped) stamp = known->second;
  } else {
    stamped = ManifestStamp(root, folder, &stamp);
  }
  const auto known = remembered->find(key);
  if (stamped && known != remembered->end() && known->second.stamp == stamp) {
    return (*seen)[key] = std::move(known->second);
  }
  ReadManifest manifest;
  manifest.stamp = stamp;
  std::string bytes;
  const RootedResult file = root.ReadWhole(folder + L"\\" + kManifestName, kLongestManifest, &bytes);
  if (!file.Read()) {
    manifest.why = file.Describe();
  } else {
    manifest.read = Parser()(bytes, family, root.PathOf(folder), &manifest.tasks, &manifest.why);
    if (!manifest.read) manifest.tasks.clear();
  }
  // Without a stamp it is read again at the next scan.
  if (!stamped) {
    static ReadManifest unstamped;
    unstamped = std::move(manifest);
    return unstamped;
  }
  return (*seen)[key] = std::move(manifest);
}

// One startup task of the user's, as it stands.
struct UserTask {
  PackagedStartupTask task;
  std::wstring family;
  StartupTaskState state;
  StartupTaskOn on = StartupTaskOn::kUnknown;
  // Why the sweep keeps it whatever names it (WhyTaskKept), for the
  // verdicts' look and the companion's lookup.
  Action kept = Action::kNone;
  uint64_t Stamp() const {
    Fnv fnv;
    fnv.Add(task.command_line.data(), task.command_line.size() * sizeof(wchar_t));
    fnv.Add(&on, sizeof on);
    fnv.Add(&state.value, sizeof state.value);
    return fnv.Value();
  }
};

struct UserTasks {
  // False: his package records could not be listed (`why`), or a return to
  // his rights failed (`failure`, its error): nothing more of his is read.
  bool read = true;
  std::string why;
  DWORD failure = ERROR_SUCCESS;
  std::vector<std::string> unread;  // records and manifests that could not be judged
  // The families of his records that could not be read: what a list names
  // of them is held back (TasksScan::HoldBack), never taken as absent.
  std::vector<std::wstring> held_back;
  std::vector<UserTask> tasks;
};

// `user` after a failed return between his rights and the service's.
UserTasks& Failed(const ActingAs* acting, UserTasks* user) {
  user->read = false;
  user->failure = acting->Failure();
  user->why = "his rights could not be taken again: error " + std::to_string(user->failure);
  user->tasks.clear();
  return *user;
}

// The startup tasks of the user `sid`: his records and states read with
// the rights `acting` acts with (his own), the package roots and the
// manifests as the service.
UserTasks ReadUserTasks(const std::string& sid, ActingAs* acting) {
  UserTasks user;
  if (!acting->Acting()) {
    user.read = false;
    user.why = "his rights could not be taken";
    return user;
  }
  // The machine's package roots, as the service.
  std::vector<std::wstring> root_paths;
  {
    const AsItself itself(acting);
    root_paths = Roots()();
  }
  if (!acting->Acting()) return Failed(acting, &user);
  UserRemembered& known = Remembered()[sid];
  const UserPackageRecords records = UserPackages(sid, &known.records, root_paths);
  if (!records.read) {
    if (records.error != ERROR_FILE_NOT_FOUND) {
      user.read = false;
      user.why = std::string(records.call) + ": error " + std::to_string(records.error);
    }
    return user;
  }
  if (records.truncated) user.unread.push_back("more than " + std::to_string(kMostPackageRecords) + " package records");
  std::vector<std::unique_ptr<OpenRoot>> roots;
  UserManifests& remembered = known.manifests;
  UserManifests seen;
  {
    const AsItself itself(acting);
    for (const std::wstring& path : root_paths) {
      std::unique_ptr<OpenRoot> root(new OpenRoot);
      if (!root->root.Open(path).Read()) continue;
      root->stamped = FolderStampsOf(root->root, &root->stamps);
      roots.push_back(std::move(root));
    }
  }
  // Back with his rights, or nothing more of his is read.
  if (!acting->Acting()) return Failed(acting, &user);
  {
    // The manifests as the service, all at once.
    const AsItself itself(acting);
    for (const PackageRecord& record : records.packages) {
      if (record.Unread()) {
        user.unread.push_back(Narrow(record.full_name) + ": " + record.call + ": error " +
                              std::to_string(record.folder_error));
        user.held_back.push_back(record.family_name);
        continue;
      }
      if (record.folder_error != ERROR_SUCCESS || record.folder.empty()) continue;
      // A folder the record names anywhere but directly in a package root,
      // by its own package's name, is never read.
      for (const std::unique_ptr<OpenRoot>& root : roots) {
        std::wstring folder;
        if (!PackageFolderUnder(root->root.Path(), record.folder, record.full_name, &folder)) continue;
        const ReadManifest& manifest = ManifestOf(*root, folder, record.family_name, &remembered, &seen);
        if (!manifest.read) user.unread.push_back(Narrow(record.full_name) + ": " + Narrow(manifest.why));
        for (const PackagedStartupTask& task : manifest.tasks) {
          UserTask entry;
          entry.family = record.family_name;
          entry.task = task;
          user.tasks.push_back(std::move(entry));
        }
        break;
      }
    }
  }
  if (!acting->Acting()) return Failed(acting, &user);
  // The states with his rights, every time: a task's key is as cheap to
  // read as its last write time would be to look at.
  std::vector<TaskKeyName> names;
  names.reserve(user.tasks.size());
  for (const UserTask& entry : user.tasks) names.push_back({entry.family, entry.task.task_id});
  const std::vector<StartupTaskState> states = ReadTaskStates(sid, names);
  for (size_t i = 0; i < user.tasks.size(); ++i) {
    UserTask& entry = user.tasks[i];
    entry.state = states[i];
    entry.on = IsStartupTaskOn(entry.state, entry.task.enabled);
  }
  // What no record names any longer is forgotten.
  remembered = std::move(seen);
  return user;
}

// The row of the packaged tasks among `places`; null when none is covered.
const StartPlace* TasksRow(unsigned places);

std::string TasksLabel(const StartPlace& row, const std::string& sid) { return UserPlaceLabel(sid.c_str(), row); }

// Where a kept state is said to have been, for the quarantine's record.
std::wstring StateKeyText(const std::wstring& family) { return std::wstring(kStartupStatesPath) + L"\\" + family; }

// One list of the scope, open, with its entries.
typedef OpenedList OpenList;


struct TasksScope {
  std::string sid;
  std::string label;
  ActingAs* acting;
  const Quarantine* quarantine;
};

void AttemptedBy(std::wstring_view name, const std::wstring& command, const DecidingRule& rule,
                 const TasksScope& scope, const SweepOptions& options, bool done, bool audited = false) {
  // The record is the service's: a user may not open the log.
  const AsItself itself(scope.acting);
  // Still as the user: the scope's sweep stops (TasksScan::Sweep) and says so once.
  if (!itself.Itself()) return;
  Attempt attempt{name, command.c_str(), scope.label.c_str(), options.requester, options.account, done, audited,
                  &rule};
  attempt.turned_off = true;
  RecordAttempt(attempt);
  if (!done && options.refused != nullptr) options.refused->insert({scope.label, std::wstring(name)});
}


// Why the sweep keeps `task`, not off, whatever names it: kNone when it
// would turn it off. With his rights, as the state would be set. The
// verdicts and the companion's lookup go by this same judgement.
Action WhyTaskKept(const UserTask& task, const std::string& sid) {
  if (task.on == StartupTaskOn::kUnknown) return Action::kUnreadable;
  // A name the quarantine cannot keep an item of could never be put back.
  if (!Quarantine::TakesName(task.task.name)) return Action::kNameNotKept;
  const StartupStateChange may = MaySetState(sid, task.family, task.task.task_id);
  if (may.done) return Action::kNone;
  return may.error == ERROR_INVALID_NAME ? Action::kNameNotKept : Action::kNotReached;
}

// Turns `task` off with the user's rights and keeps what it was as the
// service; false when it stays on (what was written is put back when it
// cannot be kept).
bool TurnOffKept(UserTask* task, const TasksScope& scope) {
  // Only with his rights: after a failed return to them, nothing of his is written.
  if (!scope.acting->Acting()) return false;
  KeptStartupState kept;
  const StartupStateChange off = TurnOff(scope.sid, task->family, task->task.task_id, &kept);
  if (!off.done) return false;
  if (off.already) {
    task->on = StartupTaskOn::kOff;
    return true;
  }
  QuarantinedFile about;
  about.name = task->task.name;
  about.folder = StateKeyText(task->family);
  about.label = scope.label;
  about.account = scope.sid;
  about.command = task->task.command_line;
  DWORD error = ERROR_SUCCESS;
  std::vector<QuarantinedFile> dropped;
  bool kept_there = false;
  {
    const AsItself itself(scope.acting);
    // Still as the user (the return to the service's rights failed): the
    // quarantine is the service's, never written as him.
    if (itself.Itself()) {
      kept_there = scope.quarantine->KeepBytes(about, KeptStateText(kept), &dropped, &error);
      for (const QuarantinedFile& item : dropped) {
        RecordQuarantineDropped(item.name, item.label.c_str(), item.account.empty() ? nullptr : item.account.c_str());
      }
    }
  }
  // Off and kept: done, even where the return to his rights failed since
  // (nothing more of his is written: the sweep stops at the next task).
  if (kept_there) {
    task->on = StartupTaskOn::kOff;
    return true;
  }
  // What cannot be put back is not changed: undone with his rights, where
  // the thread has them (as after a failed return to the service's). As
  // the service, after a failed return to his, nothing of his is written,
  // and it stays off, unkept.
  if (scope.acting->AsUser()) PutBackState(scope.sid, task->family, task->task.task_id, kept);
  return false;
}

// A user's packaged tasks for one scan: swept with every list of his
// scope, then what turned on looked at with the same rights.
class TasksScan : public ScannedPlaces {
 public:
  TasksScan(const StartPlace* row, const PlaceScope& scope, const ScopeActing& acting)
      : row_(scope.MachineWide() || scope.hive.empty() ? nullptr : row), sid_(scope.hive), acting_(acting) {}

  bool Sweep(const std::vector<const ListInForce*>& lists, UserRights*, const SweepOptions& options) override {
    if (row_ == nullptr || !acting_.possible) return true;
    std::vector<OpenedList> open = OpenListsOfScope(lists, options.variables, options.budgets);
    if (open.empty()) return true;
    ActingAs acting(acting_.token);
    Read(&acting);
    const Quarantine quarantine(Quarantine::Beside(LogPathOfThisProgram()));
    const TasksScope scope{sid_, TasksLabel(*row_, sid_), &acting, &quarantine};
    // A failed return between his rights and the service's: nothing here
    // this scan, said once by the look that follows.
    if (tasks_.failure != ERROR_SUCCESS) {
      failure_ = tasks_.failure;
      return true;
    }
    // His records cannot be listed: every entry a list names is held back.
    if (!tasks_.read) return HoldBack(open, scope, options, [](std::wstring_view) { return true; });
    // Those of the records that cannot be read.
    const std::vector<std::wstring>& held = tasks_.held_back;
    if (!held.empty() && !HoldBack(open, scope, options, [&](std::wstring_view name) {
          const size_t bang = name.find(L'!');
          if (bang == std::wstring_view::npos) return false;
          const std::wstring family(name.substr(0, bang));
          for (const std::wstring& one : held) {
            if (NamesMatchW(family.c_str(), one.c_str())) return true;
          }
          return false;
        })) {
      return false;
    }
    for (UserTask& task : tasks_.tasks) {
      if (options.interrupted != nullptr && options.interrupted()) return false;
      // A failed return to or from his rights: nothing more here this scan,
      // said once by the look that follows.
      if (!acting.Acting()) {
        failure_ = acting.Failure();
        return true;
      }
      for (OpenList& list : open) {
        const SweepOptions own = OptionsForList(*list.list, options);
        const std::wstring& command = task.task.command_line;
        if (list.entries->Load(task.task.name)) {
          if (own.named != nullptr) list.entries->AddTo(own.named, own.owners);
          if (list.entries->Names(REG_SZ, command)) {
            SweepTask(&task, task.task.name, command, list.entries->Rule(), scope, own);
            continue;
          }
        }
        if (list.patterns->Empty()) continue;
        const DecidingRule* rule = list.patterns->Naming(task.task.name, command, scope.label);
        if (rule == nullptr) continue;
        if (own.named != nullptr) {
          own.named->Add(task.task.name, reinterpret_cast<const BYTE*>(command.c_str()),
                         DWORD((command.size() + 1) * sizeof(wchar_t)), own.owners);
        }
        SweepTask(&task, task.task.name, command, *rule, scope, own);
      }
    }
    const AsItself itself(&acting);
    for (const OpenList& list : open) SayPatternsRefused(ListKeyText(*list.list) + kPatternsSuffix, *list.patterns, list.list->Account());
    return true;
  }

  void Observe(const ListedNames& named, const char* account) override {
    if (row_ == nullptr || !acting_.possible) return;
    if (failure_ != ERROR_SUCCESS) {
      UserTasks none;
      AppearingTasks place(&none, nullptr, failure_);
      ObservePlace(place, TasksLabel(*row_, sid_), named, true, account);
      return;
    }
    ActingAs acting(acting_.token);
    Read(&acting);
    AppearingTasks place(&tasks_, &acting);
    // His own list reaches every task of his: they are acted on with his rights.
    ObservePlace(place, TasksLabel(*row_, sid_), named, true, account);
  }

 private:
  // The entries each list names that `held` takes (by name), where what
  // they name cannot be read: said once for the place, a line for each
  // list with how many it holds back, never a line for each (the policy's
  // lists name Run entries too). False when interrupted.
  bool HoldBack(std::vector<OpenList>& open, const TasksScope& scope, const SweepOptions& options,
                const std::function<bool(std::wstring_view)>& held) {
    for (OpenList& list : open) {
      const SweepOptions own = OptionsForList(*list.list, options);
      unsigned long held_back = 0;
      for (DWORD index = 0; list.entries->Read(index); ++index) {
        if (options.interrupted != nullptr && options.interrupted()) return false;
        if (!held(list.entries->NameView())) continue;
        if (own.named != nullptr) list.entries->AddTo(own.named, own.owners);
        ++held_back;
      }
      const AsItself itself(scope.acting);
      if (held_back != 0 && itself.Itself()) {
        RecordPlaceHeldBack(scope.label.c_str(), own.requester, own.account, held_back);
      }
    }
    return true;
  }

  // One listed task, on: turned off (or audited), or a refusal.
  void SweepTask(UserTask* task, const std::wstring& name, const std::wstring& command, const DecidingRule& rule,
                 const TasksScope& scope, const SweepOptions& options) {
    if (task->on == StartupTaskOn::kOff) return;
    // What it keeps whatever names it is a refusal, in audit mode too.
    if (WhyTaskKept(*task, scope.sid) != Action::kNone) {
      AttemptedBy(name, command, rule, scope, options, false);
      return;
    }
    if (options.audit) {
      AttemptedBy(name, command, rule, scope, options, false, true);
      return;
    }
    AttemptedBy(name, command, rule, scope, options, TurnOffKept(task, scope));
  }

  void Read(ActingAs* acting) {
    if (read_) return;
    tasks_ = ReadUserTasks(sid_, acting);
    read_ = true;
  }

  // A user's tasks that are on, as the look at what appears reads them.
  class AppearingTasks : public AppearingPlace {
   public:
    AppearingTasks(UserTasks* tasks, ActingAs* acting, DWORD failure = ERROR_SUCCESS)
        : tasks_(tasks), acting_(acting), failure_(failure) {}
    DWORD OpenError() const override {
      if (failure_ != ERROR_SUCCESS) return failure_;
      if (tasks_->failure != ERROR_SUCCESS) return tasks_->failure;
      return tasks_->read ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_ACCESS_DENIED);
    }
    bool PlaceStamp(uint64_t* stamp) override {
      *stamp = 0;
      return true;
    }
    bool Enumerate(const std::function<bool(AppearingEntry&)>& visit) override {
      for (const UserTask& task : tasks_->tasks) {
        if (task.on != StartupTaskOn::kOn) continue;
        Entry entry(task);
        if (!visit(entry)) break;
      }
      return true;
    }
    bool StillStamped(uint64_t) override { return true; }
    ActingAs* Acting() override { return acting_; }

   private:
    class Entry : public AppearingEntry {
     public:
      explicit Entry(const UserTask& task) : task_(task) {}
      const std::wstring& Name() const override { return task_.task.name; }
      uint64_t Stamp() const override { return task_.Stamp(); }
      bool Read(DWORD* type, const BYTE** data, DWORD* size, std::wstring* command) override {
        bytes_ = CommandValue(task_.task.name, task_.task.command_line).bytes;
        *type = REG_SZ;
        *data = reinterpret_cast<const BYTE*>(bytes_.data());
        *size = DWORD(bytes_.size());
        *command = task_.task.command_line;
        return true;
      }

     private:
      const UserTask& task_;
      std::string bytes_;
    };
    UserTasks* tasks_;
    ActingAs* acting_;
    DWORD failure_;
  };

  const StartPlace* row_;
  std::string sid_;
  ScopeActing acting_;
  bool read_ = false;
  DWORD failure_ = ERROR_SUCCESS;  // a failed return between his rights and the service's
  UserTasks tasks_;
};

// A user's tasks read for the verdicts: acted on with his own rights, so
// his own list reaches every one.
class LookedTasks : public LookedPlace {
 public:
  UserRight OwnersRight(UserRights*, const std::string&) override { return {true, true, ERROR_SUCCESS}; }
};

// What a task's state was, put back from the quarantine as it was kept.
class StatePutBack : public PutBack {
 public:
  LSTATUS Ready() override { return ERROR_SUCCESS; }
  LSTATUS Put() override {
    const StartupStateChange back = PutBackState(sid_, family_, task_id_, kept_);
    if (!back.done) return LSTATUS(back.error);
    // Back: what was kept is no longer needed.
    quarantine_.Drop(item_);
    return ERROR_SUCCESS;
  }

  Quarantine quarantine_{Quarantine::Beside(LogPathOfThisProgram())};
  QuarantinedFile item_;
  std::string sid_;
  std::wstring family_, task_id_;
  KeptStartupState kept_;
};

// The user's tasks in `scope`, read with the rights `scope_acting` gives;
// false, with `*why`, when they cannot be.
bool LookAtTasks(const PlaceScope& scope, const ScopeActing& scope_acting, UserTasks* tasks, std::string* why) {
  if (scope.hive.empty() || scope.MachineWide()) return true;
  if (!scope_acting.possible) {
    *why = "the user is not logged on: left alone";
    return false;
  }
  ActingAs acting(scope_acting.token);
  *tasks = ReadUserTasks(scope.hive, &acting);
  *why = tasks->why;
  if (!tasks->read) return false;
  if (!acting.Acting()) {
    *why = "his rights could not be taken again: error " + std::to_string(acting.Failure());
    return false;
  }
  // With his rights, as the sweep judges them.
  for (UserTask& task : tasks->tasks) {
    if (task.on != StartupTaskOn::kOff) task.kept = WhyTaskKept(task, scope.hive);
  }
  return true;
}

class PackagedStartupTasksKind : public PlaceKind {
 public:
  bool ActsWithOwnersRights() const override { return true; }

  std::unique_ptr<ScannedPlaces> OpenForScan(const PlaceScope& scope, unsigned places, const ScopeActing& acting,
                                             bool, bool, bool) const override {
    return std::unique_ptr<ScannedPlaces>(new TasksScan(TasksRow(places), scope, acting));
  }

  // No machine-wide place: a packaged task is a user's.
  bool WorkPresent(unsigned, const std::vector<const ListInForce*>&, EntrySet*, ScanInterrupted) const override {
    return true;
  }
  // Users' places are looked at at the interval.
  void AddWatches(std::vector<std::unique_ptr<ChangeWatch>>*) const override {}

  void Look(const PlaceScope& scope, unsigned places, const ScopeActing& acting,
            std::vector<std::unique_ptr<LookedPlace>>* looked) const override {
    const StartPlace* row = TasksRow(places);
    if (row == nullptr || scope.MachineWide() || scope.hive.empty()) return;
    std::unique_ptr<LookedTasks> place(new LookedTasks);
    place->label = TasksLabel(*row, scope.hive);
    UserTasks tasks;
    std::string why;
    if (!LookAtTasks(scope, acting, &tasks, &why)) {
      place->unread = place->label + " (" + why + ")";
    } else if (!tasks.unread.empty()) {
      // Said once, never guessed: what it holds beyond them is still judged.
      place->unread = place->label + " (not judged: " + tasks.unread.front() +
                      (tasks.unread.size() > 1 ? " and " + std::to_string(tasks.unread.size() - 1) + " more" : "") +
                      ")";
    }
    for (const UserTask& task : tasks.tasks) {
      if (task.on == StartupTaskOn::kOff) continue;
      // What the sweep refuses (a state it cannot judge or set, a name it
      // could not put back): a listed task in it is a refusal.
      place->entries.push_back({CommandValue(task.task.name, task.task.command_line), task.kept, std::string()});
    }
    looked->push_back(std::move(place));
  }

  void Find(const PlaceScope& scope, unsigned places, const ScopeActing& acting, const std::wstring& name,
            UserRights*, const std::string&, std::vector<FoundEntry>* found) const override {
    const StartPlace* row = TasksRow(places);
    if (row == nullptr) return;
    UserTasks tasks;
    std::string why;
    if (!LookAtTasks(scope, acting, &tasks, &why)) return;
    for (const UserTask& task : tasks.tasks) {
      if (task.on != StartupTaskOn::kOn || !NamesMatchW(task.task.name.c_str(), name.c_str())) continue;
      // Its state said beside its place: on, or on by policy.
      const bool by_policy = task.state.kind == StartupTaskState::kValue && task.state.value == kStartupTaskOnByPolicy;
      found->push_back({CommandValue(task.task.name, task.task.command_line),
                        std::string(row->label) + (by_policy ? " (on by policy)" : " (on)")});
      found->back().stays = task.kept;
    }
  }

  void KeepUsers(const std::vector<std::string>& hives) const override {
    std::map<std::string, UserRemembered>& remembered = Remembered();
    for (auto it = remembered.begin(); it != remembered.end();) {
      it = std::find(hives.begin(), hives.end(), it->first) == hives.end() ? remembered.erase(it) : std::next(it);
    }
  }

  // The newest state of that task the quarantine keeps for the scope's user.
  std::unique_ptr<PutBack> PrepareRestore(const StartPlace& row, const PlaceScope& scope,
                                          const RegistryValue& entry) const override {
    std::unique_ptr<StatePutBack> put(new StatePutBack);
    put->sid_ = scope.hive;
    if (scope.MachineWide() || scope.hive.empty()) {
      put->plan.found = PutBackPlan::Found::kNotKept;
      return put;
    }
    QuarantinedFile kept;
    const auto names = [&entry](const QuarantinedFile& item) {
      return NamesMatchW(item.name.c_str(), entry.name.c_str());
    };
    const bool any = put->quarantine_.Newest(scope.hive, TasksLabel(row, scope.hive), names, &kept, &put->plan.error);
    if (!any && put->plan.error != ERROR_SUCCESS) {
      put->plan.found = PutBackPlan::Found::kUnreadable;
      return put;
    }
    const QuarantinedFile* found = any ? &kept : nullptr;
    const size_t bang = found != nullptr ? found->name.find(L'!') : std::wstring::npos;
    if (bang == std::wstring::npos) {
      put->plan.found = PutBackPlan::Found::kNotKept;
      return put;
    }
    std::string text;
    if (!put->quarantine_.ReadBytes(*found, kLongestKeptText, &text, &put->plan.error) ||
        !ParseKeptState(text, &put->kept_)) {
      put->plan.found = PutBackPlan::Found::kUnreadable;
      if (put->plan.error == ERROR_SUCCESS) put->plan.error = ERROR_FILE_CORRUPT;
      return put;
    }
    put->item_ = *found;
    put->family_ = found->name.substr(0, bang);
    put->task_id_ = found->name.substr(bang + 1);
    put->plan.back = CommandValue(entry.name, found->command);
    return put;
  }
};

const StartPlace* TasksRow(unsigned places) {
  for (const StartPlace& place : kStartPlaces) {
    if ((places & place.bit) != 0 && &place.kind() == &PackagedStartupTasks()) return &place;
  }
  return nullptr;
}

}  // namespace

void UseManifestSources(ManifestParser parser, PackageRootsSource roots) {
  Parser() = parser != nullptr ? parser : ProductParser();
  Roots() = roots != nullptr ? roots : PackageRoots;
  Remembered().clear();
}

size_t RememberedManifests() {
  size_t count = 0;
  for (const auto& user : Remembered()) count += user.second.manifests.size();
  return count;
}

size_t RememberedRecords() {
  size_t count = 0;
  for (const auto& user : Remembered()) count += user.second.records.records.size();
  return count;
}

const PlaceKind& PackagedStartupTasks() {
  static const PackagedStartupTasksKind kind;
  return kind;
}
