#include "tasks/scheduled_tasks.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/owned.h"
#include "folders/quarantine.h"
#include "record/deletion_log.h"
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
#include "tasks/task_path.h"
#include "tasks/task_store.h"

namespace {

// One list of the scope, open, with its entries.
typedef OpenedList OpenList;

// The rule of `list` that names the task `path` with one of its command
// lines (`*matched`): an entry of its name, or a pattern; null when none.
bool ListNamesTask(OpenList& list, const std::wstring& path, const TaskFacts& facts, std::wstring* matched,
                   DecidingRule* rule) {
  if (list.entries->Load(path)) {
    for (const std::wstring& command : facts.commands) {
      if (!command.empty() && list.entries->Names(REG_SZ, command)) {
        *matched = command;
        *rule = list.entries->Rule();
        return true;
      }
    }
  }
  if (list.patterns->Empty()) return false;
  for (const std::wstring& command : facts.commands) {
    if (command.empty()) continue;
    if (const DecidingRule* found = list.patterns->Naming(path, command)) {
      *matched = command;
      *rule = *found;
      return true;
    }
  }
  return false;
}


// The row of the tasks among `places`; null when none is covered.
const StartPlace* TasksRow(const PlaceKind& kind, unsigned places) {
  for (const StartPlace& place : kStartPlaces) {
    if ((places & place.bit) != 0 && &place.kind() == &kind) return &place;
  }
  return nullptr;
}

std::string TasksLabel(const StartPlace& row) { return std::string("HKEY_LOCAL_MACHINE - ") + row.label; }

// A stored task as the kind judged it: read (its facts), or why not.
struct JudgedTask {
  std::wstring path;
  std::wstring relative;
  RootedEntry entry;
  bool read = false;
  std::wstring why;  // when not read
  // Its verdict, always; its command lines and principal only where they
  // were asked for (a task some list names); its bytes never: they are
  // read again when it is turned off.
  TaskFacts facts;
  bool has_commands = false;
  // Read at this walk (its file new or changed since the last), not taken
  // from the definitions last read.
  bool read_now = false;
};

// The definitions last read, by relative name, each with the size and
// write time its folder listed then: a definition is read again only when
// they changed. Bounded by the store's walk (kMostStoreEntriesAnOwner of
// each owner) and by
// what each keeps: its verdict, and its command lines only for a task some
// list names (the lists are the administrators'), so that a user's
// thousand tasks of a megabyte each cost their paths, not their bytes;
// what a whole walk did not see is forgotten. The service's worker
// thread's.
class DefinitionCache {
 public:
  bool Fresh(const RootedEntry& entry, const std::wstring& relative, bool commands, JudgedTask* task) const {
    const auto found = read_.find(relative);
    if (found == read_.end()) return false;
    const JudgedTask& kept = found->second;
    if (commands && !kept.has_commands) return false;
    if (kept.entry.size != entry.size || kept.entry.written.dwLowDateTime != entry.written.dwLowDateTime ||
        kept.entry.written.dwHighDateTime != entry.written.dwHighDateTime) {
      return false;
    }
    *task = kept;
    task->path = kept.path;
    task->read_now = false;
    return true;
  }
  void Remember(const JudgedTask& task) { read_[task.relative] = task; }
  // The store's entries' owners, read again only when an entry changed.
  StoreOwners owners;
  void KeepOnly(const std::map<std::wstring, bool>& seen) {
    for (auto it = read_.begin(); it != read_.end();) {
      it = seen.count(it->first) == 0 ? read_.erase(it) : std::next(it);
    }
  }

 private:
  std::map<std::wstring, JudgedTask> read_;
};

class ScheduledTasksKind;

// Calls `visit` with each task of the store, judged (read through the
// cache, when there is one), its command lines read where `named` says a
// list names its path (null: every task's). False, with `*walked`, when
// the store cannot be walked. `*held_back` (when given): the entries past
// their owners' allowance (tasks/task_store.h).
bool EachJudgedTask(const TaskSystem& system, DefinitionCache* cache, const FileRoot& store,
                    const std::function<bool(const std::wstring& path)>& named,
                    const std::function<bool(JudgedTask&)>& visit, RootedResult* walked,
                    size_t* held_back = nullptr) {
  size_t held = 0;
  if (held_back == nullptr) held_back = &held;
  bool stopped = false;
  std::map<std::wstring, bool> seen;
  *walked = EachStoredTask(store, [&](const StoredTask& stored) {
    if (stopped) return;
    JudgedTask task;
    if (!stored.refused.Read()) {
      task.path = stored.path;
      task.relative = stored.relative;
      task.entry = stored.entry;
      task.why = stored.refused.Describe();
    } else {
      const bool commands = named == nullptr || named(stored.path);
      if (cache == nullptr || !cache->Fresh(stored.entry, stored.relative, commands, &task)) {
        task.path = stored.path;
        task.relative = stored.relative;
        task.entry = stored.entry;
        task.read = system.Read(store, stored.relative, &task.facts, &task.why);
        task.read_now = true;
        task.facts.bytes.clear();
        task.facts.bytes.shrink_to_fit();
        task.has_commands = commands;
        if (!commands) task.facts.commands.clear();
        if (cache != nullptr) cache->Remember(task);
      }
    }
    seen[stored.relative] = true;
    stopped = !visit(task);
  }, held_back, cache != nullptr ? &cache->owners : nullptr);
  // A walk that held entries back saw not all: those it held back stay
  // (each owner's window moves on, and they are judged again next walk).
  if (cache != nullptr && walked->Read() && !stopped && *held_back == 0) cache->KeepOnly(seen);
  return walked->Read();
}

// A SID as text, or empty when it holds anything but ASCII.
std::string Ascii(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c <= 0 || c >= 0x80) return std::string();
    out += char(c);
  }
  return out;
}

// Reports a refusal or an attempt, as a key's are.
// A refusal that `waits` is one the scans after it leave for the interval
// (scan/scan_cycle.h); one that does not, the next scan a second later
// looks at again.
void Attempted(const std::wstring& name, const std::wstring& command, const DecidingRule& rule,
               const std::string& label, const SweepOptions& options, bool done, bool audited = false,
               bool waits = true) {
  Attempt attempt{name, command.c_str(), label.c_str(), options.requester, options.account, done, audited, &rule};
  attempt.turned_off = true;
  RecordAttempt(attempt);
  if (!done && waits && options.refused != nullptr) options.refused->insert({label, name});
}

// The path a kept item stood at.
std::wstring KeptPath(const QuarantinedFile& item) {
  return item.folder == L"\\" ? L"\\" + item.name : item.folder + L"\\" + item.name;
}

// A task's definition text, as the Task Scheduler takes it, from the bytes
// kept: UTF-16LE after its mark, else UTF-8.
std::wstring DefinitionText(const std::string& bytes) {
  if (bytes.size() >= 2 && BYTE(bytes[0]) == 0xFF && BYTE(bytes[1]) == 0xFE) {
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      text[i] = wchar_t(BYTE(bytes[2 + 2 * i]) | (BYTE(bytes[3 + 2 * i]) << 8));
    }
    return text;
  }
  size_t start = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const int size = int(bytes.size() - start);
  if (size == 0) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring text(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, size, &text[0], length);
  return text;
}

// A definition text as the store holds one: UTF-16LE after its mark.
std::string DefinitionBytes(const std::wstring& text) {
  std::string bytes("\xFF\xFE", 2);
  for (wchar_t c : text) {
    bytes += char(c & 0xFF);
    bytes += char((c >> 8) & 0xFF);
  }
  return bytes;
}

// Who a definition runs as, as a kept item records it.
std::wstring RunsAs(const StoredPrincipal& principal) {
  return principal.account + L"|" + std::to_wstring(principal.logon_type);
}

// What is kept of a task turned off (`*bytes`), and whom it runs as where
// the Task Scheduler vouches for it (`*runs_as`, RunsAs; empty: it does
// not, and the kept bytes are never registered again, only compared with
// a task at its path by a restore). A restore registers the kept bytes as
// the service, so they are the Task Scheduler's own definition (`change`,
// read before it changed anything), never the store's file alone, which a
// user may have written (his own bytes there, or his task registered again
// between the read and the change) to name another account: the Task
// Scheduler's text where it is whole (a trigger and an Exec action; Wine
// 8's has neither, nor a principal); where it is not, the store's bytes
// (`stored`), vouched for only when they name the principal the Task
// Scheduler's own text names.
void KeptDefinition(const TaskSystem& system, const TaskFacts& stored, const TaskChange& change,
                    std::string* bytes, TaskFacts* kept, std::wstring* runs_as) {
  *bytes = stored.bytes;
  *kept = stored;
  runs_as->clear();
  if (change.definition.empty()) return;
  if (DefinitionText(stored.bytes) == change.definition) {
    if (stored.principal_read) *runs_as = RunsAs(stored.principal);
    return;
  }
  const std::string own = DefinitionBytes(change.definition);
  TaskFacts scheduler;
  std::wstring why;
  if (!system.Parse(own, &scheduler, &why) || !scheduler.principal_read) return;
  if (scheduler.starts && !scheduler.commands.empty()) {
    *bytes = own;
    *kept = scheduler;
    *runs_as = RunsAs(scheduler.principal);
  } else if (stored.principal_read && RunsAs(stored.principal) == RunsAs(scheduler.principal)) {
    *runs_as = RunsAs(stored.principal);
  }
}

// Keeps the definition turned off: its leaf name and folder, its place and
// the command line that matched. One item a task: what was kept of it
// before goes (a task its owner enables again and again costs the
// quarantine one definition, never room that others' items need).
// Its security is kept with it: the Task Scheduler's, else (only where it
// cannot say: E_NOTIMPL, Wine 8) the kept definition's own; with neither,
// none, and a restore will not register it (the Task Scheduler's default
// could let more accounts change or run it).
void KeepDefinition(const TaskSystem& system, const JudgedTask& task, const std::wstring& command,
                    const TaskChange& change, const std::string& label, const Quarantine& quarantine) {
  std::string bytes;
  TaskFacts kept;
  std::wstring runs_as;
  KeptDefinition(system, task.facts, change, &bytes, &kept, &runs_as);
  std::vector<QuarantinedFile> items;
  DWORD read_error = ERROR_SUCCESS;
  if (quarantine.Items(&items, &read_error)) {
    for (const QuarantinedFile& item : items) {
      if (item.label == label && item.account.empty() && NamesMatchW(KeptPath(item).c_str(), task.path.c_str())) {
        quarantine.Drop(item);
      }
    }
  }
  std::wstring folder, name;
  SplitTaskPath(task.path, &folder, &name);
  QuarantinedFile about;
  about.name = name;
  about.folder = folder;
  about.label = label;
  about.command = command;
  about.written = task.entry.written;
  about.security = !change.security.empty()               ? change.security
                   : change.security_error == E_NOTIMPL ? kept.principal.security
                                                          : std::wstring();
  about.runs_as = runs_as;
  std::vector<QuarantinedFile> dropped;
  DWORD error = ERROR_SUCCESS;
  quarantine.KeepBytes(about, bytes, &dropped, &error);
  for (const QuarantinedFile& item : dropped) RecordQuarantineDropped(item.name, item.label.c_str(), nullptr);
}

// One task as the look at what appears sees it: its definition's size and
// write time; its first command line read only when it is new or changed.
class AppearingTask : public AppearingEntry {
 public:
  const std::wstring& Name() const override { return task->path; }
  uint64_t Stamp() const override {
    Fnv stamp;
    stamp.Add(&task->entry.size, sizeof task->entry.size);
    stamp.Add(&task->entry.written, sizeof task->entry.written);
    return stamp.Value();
  }
  bool Read(DWORD* type, const BYTE** data, DWORD* size, std::wstring* command) override {
    // Only a task that starts at a logon or boot is an entry.
    if (!task->read || !task->facts.starts) return false;
    TaskFacts read;
    const std::vector<std::wstring>* commands = &task->facts.commands;
    if (!task->has_commands) {
      // New or changed: its command line read only now.
      std::wstring why;
      if (!system->Read(*store, task->relative, &read, &why) || !read.starts) return false;
      commands = &read.commands;
    }
    if (commands->empty()) return false;
    *command = commands->front();
    bytes_ = CommandValue(task->path, *command).bytes;
    *type = REG_SZ;
    *data = reinterpret_cast<const BYTE*>(bytes_.data());
    *size = DWORD(bytes_.size());
    return true;
  }

  const JudgedTask* task = nullptr;
  const TaskSystem* system = nullptr;
  const FileRoot* store = nullptr;

 private:
  std::string bytes_;
};

// The store as the look at what appears reads it: the tasks the sweep
// judged, read nothing again.
class AppearingStore : public AppearingPlace {
 public:
  AppearingStore(const std::vector<JudgedTask>* tasks, DWORD error, const TaskSystem& system, const FileRoot& store,
                 bool whole)
      : tasks_(tasks), error_(error), system_(system), store_(store), whole_(whole) {}
  DWORD OpenError() const override { return tasks_ != nullptr ? DWORD(ERROR_SUCCESS) : error_; }
  // A walk that held entries back saw not every task: the look is put off
  // (none taken for gone, nor, let through again, for new).
  bool PlaceStamp(uint64_t* stamp) override {
    *stamp = 0;
    return whole_;
  }
  bool Enumerate(const std::function<bool(AppearingEntry&)>& visit) override {
    AppearingTask entry;
    entry.system = &system_;
    entry.store = &store_;
    for (const JudgedTask& task : *tasks_) {
      entry.task = &task;
      if (!visit(entry)) break;
    }
    return true;
  }
  bool StillStamped(uint64_t) override { return true; }
  ActingAs* Acting() override { return nullptr; }

 private:
  const std::vector<JudgedTask>* tasks_;
  DWORD error_;
  const TaskSystem& system_;
  const FileRoot& store_;
  bool whole_;
};

class TasksScan : public ScannedPlaces {
 public:
  TasksScan(const TaskSystem& system, DefinitionCache* cache, const StartPlace* row)
      : system_(system), cache_(cache), row_(row) {}

  bool Sweep(const std::vector<const ListInForce*>& lists, UserRights*, const SweepOptions& options) override;
  void Observe(const ListedNames& named, const char*) override {
    if (row_ == nullptr) return;
    AppearingStore store(looked_ ? &tasks_ : nullptr, error_, system_, store_, !held_back_);
    ObservePlace(store, TasksLabel(*row_), named, true, nullptr);
  }

 private:
  void SweepTask(const JudgedTask& task, std::vector<OpenList>& open, const SweepOptions& options,
                 const std::string& label, const Quarantine& quarantine);
  void TurnOff(const JudgedTask& task, OpenList& list, const DecidingRule& rule, const SweepOptions& options,
               const std::string& label, const Quarantine& quarantine);

  const TaskSystem& system_;
  DefinitionCache* cache_;
  const StartPlace* row_;
  FileRoot store_;  // open for the scan: what appeared is read through it
  std::vector<JudgedTask> tasks_;
  bool looked_ = false;
  bool held_back_ = false;  // entries were held back: the look is no whole one
  DWORD error_ = ERROR_PATH_NOT_FOUND;
};

void TasksScan::SweepTask(const JudgedTask& task, std::vector<OpenList>& open, const SweepOptions& options,
                          const std::string& label, const Quarantine& quarantine) {
  for (OpenList& list : open) {
    // Entry-driven: the list asked for the task's path, as a name.
    const SweepOptions own = OptionsForList(*list.list, options);
    const bool by_name = list.entries->Load(task.path);
    if (by_name && own.named != nullptr) list.entries->AddTo(own.named, own.owners);
    if (!task.read) {
      // Named, and cannot be judged: it stays, said as a refusal. Read as
      // its file had just changed, it may be one still being written (the
      // Task Scheduler's, or a copy's): the look after the scan reads it
      // again, and a second later the scan. One that stays as it was waits
      // for the interval, so that no file kept unreadable brings a scan a
      // second.
      if (by_name) {
        Attempted(task.path, list.entries->Command(), list.entries->Rule(), label, own, false, false, !task.read_now);
      }
      continue;
    }
    std::wstring command;
    DecidingRule rule;
    if (!task.facts.starts || !ListNamesTask(list, task.path, task.facts, &command, &rule)) continue;
    if (own.named != nullptr && !by_name) {
      own.named->Add(task.path, reinterpret_cast<const BYTE*>(command.c_str()),
                     DWORD((command.size() + 1) * sizeof(wchar_t)), own.owners);
    }
    if (own.audit) {
      Attempted(task.path, command, rule, label, own, false, true);
      continue;
    }
    TurnOff(task, list, rule, own, label, quarantine);
  }
}

// Its definition read again now (its bytes, to be kept, and what it holds
// as it stands), then turned off through the Task Scheduler.
void TasksScan::TurnOff(const JudgedTask& task, OpenList& list, const DecidingRule& rule,
                        const SweepOptions& options, const std::string& label, const Quarantine& quarantine) {
  JudgedTask now = task;
  // A task whose file had just changed may still be being written (the
  // Task Scheduler's, or a copy's, and read by the Task Scheduler too): a
  // refusal of it is looked at again a second later, not at the interval.
  const bool waits = !task.read_now;
  if (!system_.Read(store_, task.relative, &now.facts, &now.why)) {
    Attempted(task.path, std::wstring(), rule, label, options, false, false, waits);
    return;
  }
  std::wstring command;
  DecidingRule now_rule;
  if (!now.facts.starts || !ListNamesTask(list, task.path, now.facts, &command, &now_rule)) return;
  const TaskChange change = system_.Disable(task.path, now.facts.principal_read ? &now.facts.principal : nullptr);
  if (change.outcome == TaskOutcome::kGone) return;
  if (change.outcome == TaskOutcome::kDone && !change.already) {
    KeepDefinition(system_, now, command, change, label, quarantine);
  }
  // A task that runs as a user may be his to enable again, in a loop: its
  // lines count against his allowance, as his own Run key's would.
  SweepOptions charged = options;
  const std::string runs_as = Ascii(now.facts.principal.account);
  if (now.facts.principal_read && IsUserHive(runs_as.c_str())) charged.account = runs_as.c_str();
  Attempted(task.path, command, now_rule, label, charged, change.outcome == TaskOutcome::kDone, false, waits);
}

bool TasksScan::Sweep(const std::vector<const ListInForce*>& lists, UserRights*, const SweepOptions& options) {
  if (row_ == nullptr) return true;
  const std::string label = TasksLabel(*row_);
  std::vector<OpenList> open = OpenListsOfScope(lists, options.variables, options.budgets);
  FileRoot& store = store_;
  const RootedResult opened = store.Open(system_.StorePath(), RootView::kNative);
  tasks_.clear();
  looked_ = false;
  if (!opened.Read()) {
    error_ = opened.error != ERROR_SUCCESS ? opened.error : DWORD(ERROR_ACCESS_DENIED);
    return true;
  }
  const Quarantine quarantine(Quarantine::Beside(LogPathOfThisProgram()));
  bool stopped = false;
  RootedResult walked;
  size_t held_back = 0;
  // Command lines are kept only for tasks a list may name: by name, or by
  // any pattern it holds.
  const auto named = [&open](const std::wstring& path) {
    for (OpenList& list : open) {
      if (!list.patterns->Empty() || list.entries->Load(path)) return true;
    }
    return false;
  };
  // Each task's matching is charged to the owner of its file (or, when
  // that is a machine account, to the user it runs as): a user's (or one
  // whose owner cannot be read) to a budget of his own, as his own
  // places' would be, so that his long tasks spend nothing of what judges
  // the machine's and administrators' tasks, nor another user's; theirs to
  // the lists' own (the policy's of the machine scope).
  std::vector<MatchBudget*> machine_budgets;
  for (OpenList& list : open) {
    machine_budgets.push_back(options.budgets != nullptr ? options.budgets->For(*list.list) : nullptr);
  }
  std::map<std::string, MatchBudget> by_owner;  // nodes stay put
  const auto charge = [&](const JudgedTask& task) {
    std::string owner;
    if (cache_ == nullptr || !cache_->owners.Known(task.relative, task.entry, &owner)) {
      const bool read = store.OwnerOf(task.relative, &owner).Read();
      if (cache_ != nullptr && read) cache_->owners.Keep(task.relative, task.entry, owner);
      if (cache_ != nullptr && !read) cache_->owners.KeepUnread(task.relative, task.entry);
    }
    // The files of the tasks registered through the Task Scheduler are all
    // its own (a machine account's): such a task is charged by who it runs
    // as, since a standard user can register tasks only as himself.
    if (!owner.empty() && !IsUserHive(owner.c_str()) && task.facts.principal_read) {
      const std::string runs_as = Ascii(task.facts.principal.account);
      if (IsUserHive(runs_as.c_str())) owner = runs_as;
    }
    const bool machines = !owner.empty() && !IsUserHive(owner.c_str());
    MatchBudget* his = machines ? nullptr : &by_owner.emplace(owner, MatchBudget(kPatternStepsPerUserScan)).first->second;
    for (size_t i = 0; i < open.size(); ++i) open[i].patterns->ChargeTo(machines ? machine_budgets[i] : his);
  };
  EachJudgedTask(system_, cache_, store, named, [&](JudgedTask& task) {
    if (options.interrupted != nullptr && options.interrupted()) {
      stopped = true;
      return false;
    }
    if (!open.empty() && task.read && task.facts.starts) charge(task);
    if (!open.empty()) SweepTask(task, open, options, label, quarantine);
    if (tasks_.size() < kMostRememberedAPlace) {
      tasks_.push_back(task);
      // What appears needs a command line only when it is new or changed.
      tasks_.back().facts.commands.clear();
      tasks_.back().has_commands = false;
    }
    return true;
  }, &walked, &held_back);
  for (size_t i = 0; i < open.size(); ++i) open[i].patterns->ChargeTo(machine_budgets[i]);
  // One owner's entries past his allowance: said once, as a place that
  // cannot be looked at whole (a task among them is neither judged nor
  // turned off).
  if (held_back != 0) RecordPlaceHeldBack(label.c_str(), nullptr, nullptr, static_cast<unsigned long>(held_back));
  looked_ = walked.Read() && !stopped;
  held_back_ = held_back != 0;
  error_ = walked.Read() ? DWORD(ERROR_SUCCESS) : walked.error;
  return !stopped;
}

// A scope's store read for the verdicts: only the machine-wide lists reach it.
class LookedStore : public LookedPlace {
 public:
  UserRight OwnersRight(UserRights*, const std::string&) override { return {false, true, ERROR_ACCESS_DENIED}; }
};

// A disabled task enabled again, or its kept definition registered.
class TaskPutBack : public PutBack {
 public:
  explicit TaskPutBack(const TaskSystem& system) : system_(system) {}
  LSTATUS Ready() override {
    return JudgeTaskPath(path_) == TaskPathVerdict::kAcceptable ? ERROR_SUCCESS : LSTATUS(ERROR_INVALID_NAME);
  }
  LSTATUS Put() override {
    // The kept definition, taken only while it names who the Task
    // Scheduler said it ran as when it was kept (an item without that, or
    // whose bytes say otherwise, is never registered again).
    std::string bytes;
    DWORD error = ERROR_SUCCESS;
    const bool kept = quarantine_.ReadBytes(item_, size_t(kLargestKept), &bytes, &error);
    TaskFacts facts;
    std::wstring why;
    const bool parsed = kept && system_.Parse(bytes, &facts, &why);
    const bool whole = parsed && facts.principal_read && !item_.runs_as.empty() &&
                       RunsAs(facts.principal) == item_.runs_as;
    // A task at its path now is enabled only when it is the one kept (who
    // it runs as, its command lines): another's, registered there since,
    // is left as it is, and the item stays.
    FileRoot store;
    const RootedResult opened = store.Open(system_.StorePath(), RootView::kNative);
    if (!opened.Read()) return LSTATUS(opened.error != ERROR_SUCCESS ? opened.error : DWORD(ERROR_ACCESS_DENIED));
    TaskFacts live;
    std::wstring live_why;
    std::string live_bytes;
    const RootedResult there = store.ReadWhole(path_.substr(1), kLongestTaskDefinition, &live_bytes);
    if (there.Read()) {
      // What its definition names is compared. A file read whole that is
      // no definition the reader takes has nothing to compare: Wine 8
      // writes a task it registered again with neither its principal nor
      // its actions, and leaves the tail of the file it replaced after it.
      if (system_.Parse(live_bytes, &live, &live_why)) {
        const bool kept_read = parsed && facts.principal_read;
        if ((live.principal_read && (!kept_read || RunsAs(live.principal) != RunsAs(facts.principal))) ||
            (!live.commands.empty() && live.commands != facts.commands)) {
          return LSTATUS(ERROR_FILE_EXISTS);
        }
      }
    } else if (there.error != ERROR_FILE_NOT_FOUND && there.error != ERROR_PATH_NOT_FOUND) {
      // Only a task with no file left may be gone; one whose file cannot
      // be read (a link, too large, refused) is not judged.
      return LSTATUS(there.error != ERROR_SUCCESS ? there.error : DWORD(ERROR_FILE_EXISTS));
    }
    const StoredPrincipal* stored = parsed && facts.principal_read ? &facts.principal : nullptr;
    TaskChange change = system_.Enable(path_, stored);
    if (change.outcome == TaskOutcome::kGone) {
      if (!kept) return LSTATUS(error);
      if (!whole) return LSTATUS(ERROR_INVALID_DATA);
      // With the security kept with it; an item kept without any is not
      // registered: the Task Scheduler's default security could let more
      // accounts change or run it.
      if (item_.security.empty()) return LSTATUS(ERROR_INVALID_SECURITY_DESCR);
      change = system_.RegisterKept(path_, DefinitionText(bytes), item_.security, stored);
    }
    if (change.outcome == TaskOutcome::kDone) {
      quarantine_.Drop(item_);
      return ERROR_SUCCESS;
    }
    if (change.outcome == TaskOutcome::kGone) return ERROR_FILE_NOT_FOUND;
    return change.refusal == TaskRefusal::kCall && HRESULT_FACILITY(change.error) == FACILITY_WIN32
               ? LSTATUS(HRESULT_CODE(change.error))
               : LSTATUS(ERROR_ACCESS_DENIED);
  }

  Quarantine quarantine_{Quarantine::Beside(LogPathOfThisProgram())};
  QuarantinedFile item_;
  std::wstring path_;

 private:
  const TaskSystem& system_;
};

class ScheduledTasksKind : public PlaceKind {
 public:
  explicit ScheduledTasksKind(const TaskSystem& system) : system_(&system) {}
  void Use(const TaskSystem& system) {
    system_ = &system;
    cache_ = DefinitionCache();
  }

  bool ActsWithOwnersRights() const override { return false; }

  // Machine-wide only: a user's scope has no tasks of its own.
  std::unique_ptr<ScannedPlaces> OpenForScan(const PlaceScope& scope, unsigned places, const ScopeActing&, bool,
                                             bool, bool) const override {
    const StartPlace* row = scope.MachineWide() ? TasksRow(*this, places) : nullptr;
    return std::unique_ptr<ScannedPlaces>(new TasksScan(*system_, &cache_, row));
  }

  bool WorkPresent(unsigned places, const std::vector<const ListInForce*>& lists, EntrySet* present,
                   ScanInterrupted interrupted) const override {
    const StartPlace* row = TasksRow(*this, places);
    if (row == nullptr) return true;
    ScopeVariablesOnce variables{std::string()};
    std::vector<OpenList> open = OpenListsOfScope(lists, &variables, nullptr);
    if (open.empty()) return true;
    FileRoot store;
    if (!store.Open(system_->StorePath(), RootView::kNative).Read()) return true;
    const std::string label = TasksLabel(*row);
    bool stopped = false;
    RootedResult walked;
    const auto named = [&open](const std::wstring& path) {
      for (OpenList& list : open) {
        if (!list.patterns->Empty() || list.entries->Load(path)) return true;
      }
      return false;
    };
    EachJudgedTask(*system_, &cache_, store, named, [&](JudgedTask& task) {
      if (interrupted != nullptr && interrupted()) {
        stopped = true;
        return false;
      }
      if (!task.read || !task.facts.starts || !task.has_commands) return true;
      for (OpenList& list : open) {
        std::wstring command;
        DecidingRule rule;
        if (ListNamesTask(list, task.path, task.facts, &command, &rule)) present->insert({label, task.path});
      }
      return true;
    }, &walked);
    return !stopped;
  }

  void AddWatches(std::vector<std::unique_ptr<ChangeWatch>>* watches) const override {
    if (RowsOf(*this, kAllPlaces) != 0) watches->emplace_back(new TaskStoreWatch(system_->StorePath()));
  }

  void Look(const PlaceScope& scope, unsigned places, const ScopeActing&,
            std::vector<std::unique_ptr<LookedPlace>>* looked) const override {
    const StartPlace* row = scope.MachineWide() ? TasksRow(*this, places) : nullptr;
    if (row == nullptr) return;
    std::unique_ptr<LookedStore> place(new LookedStore);
    place->label = TasksLabel(*row);
    FileRoot store;
    RootedResult walked = store.Open(system_->StorePath(), RootView::kNative);
    size_t held_back = 0;
    if (walked.Read()) {
      EachJudgedTask(*system_, nullptr, store, nullptr, [&](JudgedTask& task) {
        if (!task.read) {
          place->entries.push_back({CommandValue(task.path, std::wstring()), Action::kUnreadable, std::string()});
        } else if (task.facts.starts) {
          const std::string kinds = Narrow(system_->TriggerKinds(task.facts.triggers));
          for (const std::wstring& command : task.facts.commands) {
            place->entries.push_back({CommandValue(task.path, command), Action::kNone, kinds});
          }
        }
        return true;
      }, &walked, &held_back);
    }
    // Entries held back past an owner's allowance: the answer is not whole.
    if (!walked.Read() || held_back != 0) place->unread = place->label;
    looked->push_back(std::move(place));
  }

  void Find(const PlaceScope& scope, unsigned places, const ScopeActing&, const std::wstring& name, UserRights*,
            const std::string&, std::vector<FoundEntry>* found) const override {
    const StartPlace* row = scope.MachineWide() ? TasksRow(*this, places) : nullptr;
    if (row == nullptr || JudgeTaskPath(name) != TaskPathVerdict::kAcceptable) return;
    FileRoot store;
    if (!store.Open(system_->StorePath(), RootView::kNative).Read()) return;
    RootedResult walked;
    EachJudgedTask(*system_, nullptr, store, nullptr, [&](JudgedTask& task) {
      if (!NamesMatchW(task.path.c_str(), name.c_str())) return true;
      if (task.read && task.facts.starts) {
        const std::wstring kinds = system_->TriggerKinds(task.facts.triggers);
        const std::string place = std::string(row->label) + (kinds.empty() ? "" : " (" + Narrow(kinds) + ")");
        for (const std::wstring& command : task.facts.commands) {
          // Machine-wide: no owner's own list is asked about.
          found->push_back({CommandValue(task.path, command), place});
        }
      }
      return false;
    }, &walked);
  }

  std::unique_ptr<PutBack> PrepareRestore(const StartPlace& row, const PlaceScope& scope,
                                          const RegistryValue& entry) const override {
    std::unique_ptr<TaskPutBack> put(new TaskPutBack(*system_));
    put->path_ = entry.name;
    if (!scope.MachineWide()) {
      put->plan.found = PutBackPlan::Found::kNotKept;
      return put;
    }
    const auto names = [&entry](const QuarantinedFile& item) {
      return NamesMatchW(KeptPath(item).c_str(), entry.name.c_str());
    };
    if (!put->quarantine_.Newest(std::string(), TasksLabel(row), names, &put->item_, &put->plan.error)) {
      put->plan.found = put->plan.error != ERROR_SUCCESS ? PutBackPlan::Found::kUnreadable : PutBackPlan::Found::kNotKept;
      return put;
    }
    put->plan.back = CommandValue(entry.name, put->item_.command);
    return put;
  }

 private:
  // Text the service writes of its own (trigger kinds are ASCII words).
  static std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? char(c) : '?';
    return out;
  }

  const TaskSystem* system_;
  mutable DefinitionCache cache_;
};

}  // namespace

bool TaskStoreWatch::Arm() {
  if (ArmOnce()) return true;
  if (!notification_) return false;
  // The store went under the notification: anew once.
  notification_.Reset();
  return ArmOnce();
}

bool TaskStoreWatch::ArmOnce() {
  if (notification_) return FindNextChangeNotification(notification_.Get()) != FALSE;
  if (store_.empty()) return false;
  // The store the walk reads (RootView::kNative), not a 32-bit program's
  // redirected one.
  HANDLE notification = INVALID_HANDLE_VALUE;
  const RootedResult armed = InView(RootView::kNative, [&] {
    notification = FindFirstChangeNotificationW(store_.c_str(), TRUE,
                                                FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                                    FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    return RootedResult();
  });
  if (notification == INVALID_HANDLE_VALUE) return false;
  notification_.Reset(notification);
  return armed.Read();
}

std::unique_ptr<PlaceKind> MakeScheduledTasks(const TaskSystem& system) {
  return std::unique_ptr<PlaceKind>(new ScheduledTasksKind(system));
}

namespace {
ScheduledTasksKind& TableKind() {
  static ScheduledTasksKind kind(SystemTasks());
  return kind;
}
}  // namespace

void UseTaskSystem(const TaskSystem& system) { TableKind().Use(system); }

const PlaceKind& ScheduledTaskEntries() { return TableKind(); }
