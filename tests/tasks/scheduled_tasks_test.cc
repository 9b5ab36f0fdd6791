// The scheduled tasks as a kind of place, on the host: the real store walk
// and rooted reads (the host's symbolic links stand for junctions and
// links), with a fake in place of the XML reader and the Task Scheduler
// (tasks/task_system.h). A fake definition is "key=value" lines: starts,
// triggers, one command line per Exec action.
#include <gtest/gtest.h>
#include <unistd.h>
#include <winhost.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "companion/lists.h"
#include "folders/quarantine.h"
#include "record/record.h"
#include "registry/layout.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"
#include "record/events.h"
#include "support/accounts.h"
#include "support/appeared.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"
#include "tasks/scheduled_tasks.h"
#include "tasks/task_store.h"

namespace {

namespace fs = std::filesystem;

const std::string kAdmin = "S-1-5-21-9-9-9-500";
const std::string kUser = "S-1-5-21-9-9-9-1001";

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::string List(const std::string& hive, const char* list) { return hive + "\\" + kSettingsPath + "\\" + list; }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  ASSERT_TRUE(file.good()) << "writing " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// What a fake definition says.
std::string Definition(bool starts, const std::vector<std::string>& commands, unsigned triggers = 1) {
  std::string text = "starts=" + std::string(starts ? "1" : "0") + "\ntriggers=" + std::to_string(triggers) + "\n";
  for (const std::string& command : commands) text += "command=" + command + "\n";
  return text;
}

// The reader and the Task Scheduler, faked over the store's files: turning
// a task off rewrites its file with starts=0, as the Task Scheduler writes
// its definition again.
class FakeTasks : public TaskSystem {
 public:
  std::wstring StorePath() const override { return Wide(store); }
  bool Read(const FileRoot& root, const std::wstring& relative, TaskFacts* facts, std::wstring* why) const override {
    ++reads;
    std::string bytes;
    const RootedResult read = root.ReadWhole(relative, 1024 * 1024, &bytes);
    if (!read.Read()) {
      *why = read.Describe();
      return false;
    }
    return Parse(bytes, facts, why);
  }
  bool Parse(const std::string& kept, TaskFacts* facts, std::wstring* why) const override {
    // A definition as the Task Scheduler's text is kept: UTF-16LE after
    // its mark (these are ASCII).
    std::string bytes = kept;
    if (kept.rfind("\xFF\xFE", 0) == 0) {
      bytes.clear();
      for (size_t i = 2; i + 1 < kept.size(); i += 2) bytes += kept[i];
    }
    if (bytes.rfind("refuse", 0) == 0) {
      *why = L"IXmlReader::Read: DTD";
      return false;
    }
    *facts = TaskFacts();
    facts->principal = {L"S-1-5-18", 5, L""};
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
      if (line == "starts=1") facts->starts = true;
      if (line.rfind("triggers=", 0) == 0) facts->triggers = unsigned(std::stoul(line.substr(9)));
      if (line.rfind("command=", 0) == 0) facts->commands.push_back(Wide(line.substr(8)));
      if (line.rfind("security=", 0) == 0) facts->principal.security = Wide(line.substr(9));
      if (line.rfind("user=", 0) == 0) facts->principal.account = Wide(line.substr(5));
    }
    facts->bytes = kept;
    facts->principal_read = true;
    return true;
  }
  TaskChange Disable(const std::wstring& path, const StoredPrincipal* stored) const override {
    disabled.push_back(Narrow(path));
    EXPECT_TRUE(stored != nullptr) << "the definition's principal given";
    return Change(path, false);
  }
  TaskChange Enable(const std::wstring& path, const StoredPrincipal*) const override {
    enabled.push_back(Narrow(path));
    return Change(path, true);
  }
  TaskChange RegisterKept(const std::wstring& path, const std::wstring& definition, const std::wstring& with,
                          const StoredPrincipal*) const override {
    registered.push_back(Narrow(path) + "=" + Narrow(definition) + "|" + Narrow(with));
    TaskChange change;
    change.outcome = TaskOutcome::kDone;
    return change;
  }
  std::wstring TriggerKinds(unsigned) const override { return L"logon"; }

  TaskChange Change(const std::wstring& path, bool on) const {
    TaskChange change;
    if (refuse_changes) {
      change.refusal = TaskRefusal::kDidNotTake;
      change.call = "IRegisteredTask::put_Enabled";
      return change;
    }
    std::string fixed = store + Narrow(path);
    std::replace(fixed.begin(), fixed.end(), '\\', '/');
    if (!fs::exists(fixed)) {
      change.outcome = TaskOutcome::kGone;
      return change;
    }
    std::string bytes = ReadFile(fixed);
    // The Task Scheduler's answer, read before it changed anything: the
    // definition it holds (by default what its file says).
    change.security = Wide(security);
    change.security_error = security.empty() ? security_error : S_OK;
    change.definition = Wide(scheduler_definition.empty() ? bytes : scheduler_definition);
    const std::string from = on ? "starts=0" : "starts=1", to = on ? "starts=1" : "starts=0";
    if (bytes.find(from) != std::string::npos) bytes.replace(bytes.find(from), from.size(), to + "\n#rewritten");
    WriteFile(fixed, bytes);
    change.outcome = TaskOutcome::kDone;
    return change;
  }

  std::string store;
  std::string scheduler_definition;  // empty: the file's bytes
  std::string security = "D:(A;;FA;;;SY)(A;;FA;;;BA)";
  HRESULT security_error = E_NOTIMPL;  // why `security` is empty, when it is
  bool refuse_changes = false;
  mutable int reads = 0;
  mutable std::vector<std::string> disabled, enabled, registered;
};

// The places table's row of the scheduled tasks (null if it has none).
const StartPlace* TasksRow() {
  for (const StartPlace& place : kStartPlaces) {
    if (std::string(place.word) == "tasks") return &place;
  }
  return nullptr;
}

class ScheduledTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    root_ = fs::canonical(dir_.Path()).string();
    winhost::SetModulePath(root_ + "/gatewicksrv.exe");
    tasks_.store = root_ + "/Windows/System32/Tasks";
    outside_ = root_ + "/Users/user";
    fs::create_directories(tasks_.store + "/Microsoft/Windows/Defrag");
    fs::create_directories(outside_);
    UseTaskSystem(tasks_);
    DeclareUser(kAdmin, L"admin", true);
    DeclareUser(kUser, L"user", false);
    winhost::DeclareSession({2, kUser, {"S-1-5-32-545"}, false});
    Cover("run\0tasks\0");
    OpenScanning();
  }
  void TearDown() override {
    CloseScanning();
    UseTaskSystem(SystemTasks());
    winhost::ResetAll();
  }

  // The places setting: the words given, each ended by its NUL.
  template <size_t size>
  void Cover(const char (&words)[size]) {
    PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string(words, size));
  }
  void Task(const std::string& path, const std::string& definition) {
    std::string file = tasks_.store + path;
    std::replace(file.begin(), file.end(), '\\', '/');
    fs::create_directories(fs::path(file).parent_path());
    WriteFile(file, definition);
  }
  std::string TaskFile(const std::string& path) {
    std::string file = tasks_.store + path;
    std::replace(file.begin(), file.end(), '\\', '/');
    return ReadFile(file);
  }
  void ListMachine(const std::string& name, const std::string& command) {
    PutString(HKEY_USERS, List(kAdmin, kMachineList), name.c_str(), command.c_str());
  }
  std::vector<std::string> Log() { return LogLinesAfterStamp(ReadLogBytes(root_ + "/gatewick.log")); }
  std::vector<QuarantinedFile> Quarantined() {
    std::vector<QuarantinedFile> items;
    DWORD error = ERROR_SUCCESS;
    EXPECT_TRUE(Quarantine(Wide(root_ + "/quarantine")).Items(&items, &error)) << "Items: error " << error;
    return items;
  }

  TempDirectory dir_;
  std::string root_, outside_;
  FakeTasks tasks_;
};

const char kUpdater[] = "\"C:\\Program Files\\Vendor\\Updater.exe\" /logon";

TEST_F(ScheduledTasksTest, AListedLogonTaskIsTurnedOffAndKeptAndNothingElseIsTouched) {
  const std::string kept = Definition(true, {"C:\\other.exe", kUpdater});
  Task("\\Vendor\\Updater", kept);
  Task("\\Other", Definition(true, {"C:\\other.exe"}));             // listed with another command line
  Task("\\Daily", Definition(false, {kUpdater}, 0));                // a daily trigger only
  Task("\\Microsoft\\Windows\\Defrag\\Updater", Definition(true, {kUpdater}));  // the system's own
  ListMachine("\\vendor\\UPDATER", kUpdater);  // names match letter case aside; any action's command line
  ListMachine("\\Other", kUpdater);
  ListMachine("\\Daily", kUpdater);
  ListMachine("\\Microsoft\\Windows\\Defrag\\Updater", kUpdater);

  EXPECT_TRUE(Scan());

  EXPECT_EQ(std::vector<std::string>{"\\Vendor\\Updater"}, tasks_.disabled);
  EXPECT_EQ((std::vector<std::string>{"\\x5CVendor\\x5CUpdater(HKEY_LOCAL_MACHINE - tasks) - 無効化"}), Log());
  const std::vector<QuarantinedFile> items = Quarantined();
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(L"Updater", items[0].name);
  EXPECT_EQ(L"\\Vendor", items[0].folder);
  EXPECT_EQ("HKEY_LOCAL_MACHINE - tasks", items[0].label);
  EXPECT_EQ(Wide(kUpdater), items[0].command);
  // The definition as it was before it was turned off, byte for byte.
  EXPECT_EQ(kept, ReadFile(root_ + "/quarantine/" + Narrow(items[0].id) + ".data"));

  // Turned off, it is no entry: the next scan changes nothing; enabled
  // again, it is turned off again.
  EXPECT_TRUE(Scan());
  EXPECT_EQ(1u, tasks_.disabled.size());
  Task("\\Vendor\\Updater", kept + "# enabled again\n");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(2u, tasks_.disabled.size());
  // One item a task: the definition it had the last time it was turned off.
  const std::vector<QuarantinedFile> again = Quarantined();
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ(kept + "# enabled again\n", ReadFile(root_ + "/quarantine/" + Narrow(again[0].id) + ".data"));
}

TEST_F(ScheduledTasksTest, OnlyTheListsThatReachMachineWidePlacesReachATask) {
  Task("\\Updater", Definition(true, {kUpdater}));
  // A user's own list naming a task, his own or not, changes nothing.
  PutString(HKEY_USERS, List(kUser, kUserList), "\\Updater", kUpdater);
  // Neither does an administrator's own list of his own places.
  PutString(HKEY_USERS, List(kAdmin, kUserList), "\\Updater", kUpdater);
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>(), tasks_.disabled);
  EXPECT_EQ(std::vector<std::string>(), Log());

  // The machine policy's list does.
  PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kMachineList, "\\Updater", kUpdater);
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>{"\\Updater"}, tasks_.disabled);
}

TEST_F(ScheduledTasksTest, NothingChangesWhileTasksAreNotCoveredOrInAuditMode) {
  Task("\\Updater", Definition(true, {kUpdater}));
  ListMachine("\\Updater", kUpdater);
  Cover("run\0");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>(), tasks_.disabled);
  EXPECT_EQ(0, tasks_.reads);  // not even read
  EXPECT_EQ(std::vector<std::string>(), Log());

  Cover("tasks\0");
  PutString(HKEY_CURRENT_USER, kSettingsPath, kModeValue, "audit");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>(), tasks_.disabled);
  EXPECT_EQ((std::vector<std::string>{"\\x5CUpdater(HKEY_LOCAL_MACHINE - tasks) - 監査"}), Log());
  EXPECT_EQ(0u, Quarantined().size());
}

// The hostile store: what a user can make of his own tasks' files.
TEST_F(ScheduledTasksTest, ADefinitionThatCannotBeJudgedStaysARefusalAndNothingOutsideTheStoreIsRead) {
  WriteFile(outside_ + "/Planted", Definition(true, {kUpdater}));
  fs::create_directories(outside_ + "/Folder");
  WriteFile(outside_ + "/Folder/Inside", Definition(true, {kUpdater}));
  struct Case {
    const char* path;
    const char* how;
  } const cases[] = {
      {"\\Linked", "a definition that is a symbolic link"},
      {"\\Junction\\Inside", "a task below a folder that is a junction"},
      {"\\Refused", "a definition the reader refuses (a document type definition)"},
      {"\\Changing", "a definition the Task Scheduler does not turn off"},
  };
  ASSERT_EQ(0, symlink((outside_ + "/Planted").c_str(), (tasks_.store + "/Linked").c_str())) << "symlink";
  ASSERT_EQ(0, symlink((outside_ + "/Folder").c_str(), (tasks_.store + "/Junction").c_str())) << "symlink";
  Task("\\Refused", "refuse\n" + Definition(true, {kUpdater}));
  for (const Case& c : cases) ListMachine(c.path, kUpdater);

  EXPECT_TRUE(Scan());
  // Neither file outside was turned off, and the refused definition stays.
  EXPECT_EQ(std::vector<std::string>(), tasks_.disabled);
  const std::vector<std::string> log = Log();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), "\\x5CLinked(HKEY_LOCAL_MACHINE - tasks) - 削除失敗")) << "Linked";
  EXPECT_EQ(1, std::count(log.begin(), log.end(), "\\x5CRefused(HKEY_LOCAL_MACHINE - tasks) - 削除失敗")) << "Refused";
  EXPECT_EQ(Definition(true, {kUpdater}), ReadFile(outside_ + "/Planted"));
  EXPECT_EQ(Definition(true, {kUpdater}), ReadFile(outside_ + "/Folder/Inside"));

  // A change that does not take is a refusal, and keeps no copy.
  tasks_.refuse_changes = true;
  Task("\\Changing", Definition(true, {kUpdater}));
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>{"\\Changing"}, tasks_.disabled);
  const std::vector<std::string> after = Log();
  EXPECT_EQ(1, std::count(after.begin(), after.end(), "\\x5CChanging(HKEY_LOCAL_MACHINE - tasks) - 削除失敗"));
  EXPECT_EQ(0u, Quarantined().size());
}

// A listed task's definition that cannot be read as its file changed (the
// Task Scheduler still writing it, say) is looked at again a second later,
// not at the interval; one that stays unreadable as it was waits for the
// interval, as every refusal does.
TEST_F(ScheduledTasksTest, ADefinitionUnreadableAsItChangedIsLookedAtAgainSoon) {
  Task("\\Vendor\\Updater", "refuse\n" + Definition(true, {kUpdater}));
  ListMachine("\\Vendor\\Updater", kUpdater);
  EntrySet refused;
  EXPECT_TRUE(Scan(nullptr, &refused));
  EXPECT_EQ(EntrySet(), refused) << "just written";
  EXPECT_TRUE(Scan(nullptr, &refused));
  EXPECT_EQ(1u, refused.size()) << "unreadable as it was";
  EXPECT_EQ(std::vector<std::string>(), tasks_.disabled);

  // The same for a change the Task Scheduler refuses just after the file
  // changed (it may be reading it as it is written).
  tasks_.refuse_changes = true;
  Task("\\Vendor\\Updater", Definition(true, {kUpdater}));
  refused.clear();
  EXPECT_TRUE(Scan(nullptr, &refused));
  EXPECT_EQ(EntrySet(), refused) << "refused just after it was written";
  EXPECT_TRUE(Scan(nullptr, &refused));
  EXPECT_EQ(1u, refused.size()) << "refused as it was";
}

TEST_F(ScheduledTasksTest, ADefinitionIsReadAgainOnlyWhenItsFileChanged) {
  for (int i = 0; i < 20; ++i) Task("\\Vendor\\Task" + std::to_string(i), Definition(i % 2 == 0, {kUpdater}));
  ListMachine("\\Absent", kUpdater);
  EXPECT_TRUE(Scan());
  const int first = tasks_.reads;
  EXPECT_GE(first, 20);
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(Scan());
  EXPECT_EQ(first, tasks_.reads);
  // A changed task that is no entry is read once, for its verdict; one
  // that is an entry once more, for its command line as what appeared (the
  // kind keeps no unlisted task's command lines between scans).
  Task("\\Vendor\\Task5", Definition(false, {kUpdater, "C:\\more.exe"}));
  EXPECT_TRUE(Scan());
  EXPECT_EQ(first + 1, tasks_.reads);
  Task("\\Vendor\\Task3", Definition(true, {kUpdater, "C:\\more.exe"}));
  EXPECT_TRUE(Scan());
  EXPECT_EQ(first + 3, tasks_.reads);
  EXPECT_TRUE(Scan());
  EXPECT_EQ(first + 3, tasks_.reads);
}

// What appears among the tasks is told as in a key: the first look is an
// inventory; then a new logon or boot task, once, with its command line;
// a daily one, the system's own, and one a list names with its command
// line, never.
TEST_F(ScheduledTasksTest, ALogonTaskThatAppearsIsTold) {
  OpenEventSource();
  SetEventWindow(10000);
  Task("\\Before", Definition(true, {kUpdater}));
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>(), AppearedEvents());
  Task("\\Vendor\\New", Definition(true, {"C:\\new.exe /logon", "C:\\second.exe"}));
  Task("\\Vendor\\Daily", Definition(false, {"C:\\daily.exe"}, 0));
  Task("\\Microsoft\\Windows\\Defrag\\New", Definition(true, {"C:\\system.exe"}));
  Task("\\Named", Definition(true, {kUpdater}));
  PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kMachineList, "\\Named", kUpdater);
  tasks_.refuse_changes = true;  // \\Named stays: it is named all the same
  winhost::AdvanceTicks(20000);
  EXPECT_TRUE(Scan());
  winhost::AdvanceTicks(20000);
  EXPECT_TRUE(Scan());
  EXPECT_EQ((std::vector<std::string>{"\\x5CVendor\\x5CNew|C:\\new.exe /logon|HKEY_LOCAL_MACHINE - tasks"}),
            AppearedEvents());
}

// A walk that held entries back is no whole look: a task among them is
// neither gone nor, when it is let through again, new.
TEST_F(ScheduledTasksTest, ATaskHeldBackIsNeitherGoneNorNewAgain) {
  OpenEventSource();
  SetEventWindow(10000);
  EXPECT_TRUE(Scan());  // the inventory
  Task("\\zz", Definition(true, {"C:\\Users\\user\\zz.exe"}));
  winhost::SetFileOwner(tasks_.store + "/zz", kUser);
  winhost::AdvanceTicks(20000);
  EXPECT_TRUE(Scan());
  const std::vector<std::string> told = {"\\x5Czz|C:\\Users\\user\\zz.exe|HKEY_LOCAL_MACHINE - tasks"};
  ASSERT_EQ(told, AppearedEvents());
  // His flood, listed before it, holds it back; then it goes.
  for (size_t i = 0; i < kMostStoreEntriesAnOwner; ++i) {
    const std::string file = tasks_.store + "/flood" + std::to_string(i);
    WriteFile(file, "");
    winhost::SetFileOwner(file, kUser);
  }
  winhost::AdvanceTicks(20000);
  EXPECT_TRUE(Scan());
  for (size_t i = 0; i < kMostStoreEntriesAnOwner; ++i) fs::remove(tasks_.store + "/flood" + std::to_string(i));
  winhost::AdvanceTicks(2 * 3600 * 1000);  // past what the record remembers of an event told
  EXPECT_TRUE(Scan());
  EXPECT_EQ(told, AppearedEvents());
}

TEST_F(ScheduledTasksTest, TheStoreIsWatched) {
  std::vector<std::unique_ptr<ChangeWatch>> watches;
  ScheduledTaskEntries().AddWatches(&watches);
  ASSERT_EQ(1u, watches.size());
  EXPECT_TRUE(watches[0]->Arm());
  EXPECT_NE(nullptr, watches[0]->Event());
  // And so the scan's watches hold it, within their bound.
  ChangeWatches all;
  const DWORD most = ChangeWatches::kMost;
  HANDLE events[ChangeWatches::kMost];
  all.Arm();
  EXPECT_LE(all.Events(events, most), most);
}

TEST_F(ScheduledTasksTest, ARestoreEnablesTheTaskOrRegistersTheKeptDefinitionWhereItIsGone) {
  const std::string kept = Definition(true, {kUpdater});
  Task("\\Vendor\\Updater", kept);
  ListMachine("\\Vendor\\Updater", kUpdater);
  EXPECT_TRUE(Scan());
  ASSERT_EQ(1u, Quarantined().size());

  const StartPlace* row = TasksRow();
  ASSERT_NE(nullptr, row);
  const PlaceScope machine;
  {
    std::unique_ptr<PutBack> put = row->kind().PrepareRestore(*row, machine, CommandValue(L"\\Vendor\\Updater", L""));
    ASSERT_EQ(PutBackPlan::Found::kKept, put->plan.found);
    EXPECT_EQ(Wide(kUpdater), put->plan.back.Text());
    EXPECT_EQ(ERROR_SUCCESS, put->Ready());
    EXPECT_EQ(ERROR_SUCCESS, put->Put());
    EXPECT_EQ(std::vector<std::string>{"\\Vendor\\Updater"}, tasks_.enabled);
    EXPECT_EQ(std::vector<std::string>(), tasks_.registered);
  }
  // Once put back, nothing is kept; turned off again and then gone, its
  // kept definition is registered as it was.
  EXPECT_EQ(0u, Quarantined().size());
  const std::string enabled = TaskFile("\\Vendor\\Updater");
  EXPECT_TRUE(Scan());
  ASSERT_EQ(1u, Quarantined().size());
  fs::remove(tasks_.store + "/Vendor/Updater");
  std::unique_ptr<PutBack> put = row->kind().PrepareRestore(*row, machine, CommandValue(L"\\Vendor\\Updater", L""));
  EXPECT_EQ(ERROR_SUCCESS, put->Put());
  // With the security the Task Scheduler said it had, kept with it.
  EXPECT_EQ(std::vector<std::string>{"\\Vendor\\Updater=" + enabled + "|" + tasks_.security}, tasks_.registered);

  // A user's scope has no tasks: nothing kept there.
  PlaceScope user;
  user.hive = kUser;
  EXPECT_EQ(PutBackPlan::Found::kNotKept,
            row->kind().PrepareRestore(*row, user, CommandValue(L"\\Vendor\\Updater", L""))->plan.found);
}

// A kept definition is registered with its own security only where the
// Task Scheduler cannot say the task's (E_NOTIMPL, as Wine 8), and not at
// all where neither says one or the Task Scheduler failed to: the Task
// Scheduler's default security could let more accounts change or run it.
// An item kept without security (none in its record) stays kept.
TEST_F(ScheduledTasksTest, AKeptDefinitionIsRegisteredOnlyWithItsOwnSecurity) {
  const StartPlace* row = TasksRow();
  ASSERT_NE(nullptr, row);
  tasks_.security.clear();
  const struct {
    const char* path;
    std::string definition;
    HRESULT security_error;  // GetSecurityDescriptor's
    LSTATUS put;
    std::string registered;  // with the security, empty: not registered
  } cases[] = {
      {"\\Own", Definition(true, {kUpdater}) + "security=D:(A;;FR;;;WD)\n", E_NOTIMPL, ERROR_SUCCESS, "D:(A;;FR;;;WD)"},
      {"\\None", Definition(true, {kUpdater}), E_NOTIMPL, ERROR_INVALID_SECURITY_DESCR, ""},
      {"\\Denied", Definition(true, {kUpdater}) + "security=D:(A;;FR;;;WD)\n", E_ACCESSDENIED,
       ERROR_INVALID_SECURITY_DESCR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    tasks_.security_error = c.security_error;
    Task(c.path, c.definition);
    ListMachine(c.path, kUpdater);
    EXPECT_TRUE(Scan());
    fs::remove(tasks_.store + "/" + std::string(c.path + 1));
    tasks_.registered.clear();
    std::unique_ptr<PutBack> put = row->kind().PrepareRestore(*row, PlaceScope(), CommandValue(Wide(c.path), L""));
    ASSERT_EQ(PutBackPlan::Found::kKept, put->plan.found);
    EXPECT_EQ(c.put, put->Put());
    if (c.registered.empty()) {
      EXPECT_EQ(std::vector<std::string>(), tasks_.registered);
    } else {
      ASSERT_EQ(1u, tasks_.registered.size());
      EXPECT_EQ("|" + c.registered, tasks_.registered[0].substr(tasks_.registered[0].rfind('|')));
    }
  }
  // Those refused stay kept, without security; the one put back is gone.
  std::vector<std::wstring> names;
  for (const QuarantinedFile& item : Quarantined()) {
    EXPECT_EQ(L"", item.security);
    names.push_back(item.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::wstring>{L"Denied", L"None"}), names);
}

// gatewick block of a task of several Exec actions lists what the sweep
// matches: the task by its path, with its first action's command line
// (any of them matches); a Run value of the same name in a covered place
// with another command line is still two views that differ.
TEST_F(ScheduledTasksTest, BlockingATaskOfSeveralActionsListsItsFirstCommandLine) {
  Task("\\Vendor\\Two", Definition(true, {kUpdater, "C:\\second.exe"}));
  ASSERT_EQ(ListChange::kAdded, BlockFromRun(ListKind::kMachine, L"\\Vendor\\Two", kAllPlaces).change);
  const std::string list = std::string(kSettingsPath) + "\\" + kMachineList;
  EXPECT_EQ(CommandValue(L"\\Vendor\\Two", Wide(kUpdater)).bytes,
            WideValueBytes(HKEY_CURRENT_USER, list, L"\\Vendor\\Two"));
  PutString(HKEY_USERS, List(kAdmin, kMachineList), "\\Vendor\\Two", kUpdater);
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>{"\\Vendor\\Two"}, tasks_.disabled);

  Task("\\Both", Definition(true, {kUpdater, "C:\\second.exe"}));
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "\\Both", "C:\\other.exe");
  EXPECT_EQ(ListChange::kViewsDiffer, BlockFromRun(ListKind::kMachine, L"\\Both", kAllPlaces).change);
}

// The 32-bit build on 64-bit Windows: System32 is redirected to SysWOW64,
// which holds a store of its own here. The kind walks, reads and watches the
// real System32\\Tasks, and leaves the thread's redirection as it was.
TEST_F(ScheduledTasksTest, AThirtyTwoBitServiceSweepsTheSystemsOwnStore) {
  const std::string syswow64 = root_ + "/Windows/SysWOW64";
  fs::create_directories(syswow64 + "/Tasks/Vendor");
  WriteFile(syswow64 + "/Tasks/Vendor/Decoy", Definition(true, {kUpdater}));
  Task("\\Vendor\\Updater", Definition(true, {kUpdater}));
  ListMachine("\\Vendor\\Updater", kUpdater);
  ListMachine("\\Vendor\\Decoy", kUpdater);
  Cover("tasks\0");
  winhost::DeclareWow64(root_ + "/Windows/System32", syswow64);

  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>{"\\Vendor\\Updater"}, tasks_.disabled);
  EXPECT_EQ((std::vector<std::string>{"\\x5CVendor\\x5CUpdater(HKEY_LOCAL_MACHINE - tasks) - 無効化"}), Log());
  EXPECT_FALSE(winhost::Wow64RedirectionOff());

  // The watch is on the real store too: SysWOW64's moved away, it still arms.
  fs::rename(syswow64 + "/Tasks", syswow64 + "/Tasks.old");
  std::vector<std::unique_ptr<ChangeWatch>> watches;
  ScheduledTaskEntries().AddWatches(&watches);
  ASSERT_EQ(1u, watches.size());
  EXPECT_TRUE(watches[0]->Arm());
  EXPECT_FALSE(winhost::Wow64RedirectionOff());
}

// A standard user's files dropped at the top of the store, more than one
// owner may have: a listed task of the administrators' below them is still
// turned off, and what is held back is said once.
TEST_F(ScheduledTasksTest, AUsersFloodOfStoreEntriesHidesNoOtherTask) {
  for (size_t i = 0; i <= kMostStoreEntriesAnOwner; ++i) {
    const std::string file = tasks_.store + "/flood" + std::to_string(i);
    WriteFile(file, "");
    winhost::SetFileOwner(file, kUser);
  }
  Task("\\Vendor\\Updater", Definition(true, {kUpdater}));
  ListMachine("\\Vendor\\Updater", kUpdater);
  Cover("tasks\0");

  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>{"\\Vendor\\Updater"}, tasks_.disabled);
  EXPECT_EQ((std::vector<std::string>{"\\x5CVendor\\x5CUpdater(HKEY_LOCAL_MACHINE - tasks) - 無効化",
                                      "HKEY_LOCAL_MACHINE - tasks - 参照不可 (1 件)"}),
            Log());
  // Nothing changed: no owner is read again; the one held back is judged
  // at the next walk (its window), then nothing is read.
  size_t flood_opens = 0;
  winhost::SetFileOpenHook([&](const std::string& path) { flood_opens += path.find("/flood") != std::string::npos; });
  EXPECT_TRUE(Scan());
  EXPECT_EQ(1u, flood_opens);
  flood_opens = 0;
  EXPECT_TRUE(Scan());
  winhost::SetFileOpenHook(nullptr);
  EXPECT_EQ(0u, flood_opens);
  EXPECT_EQ(2u, Log().size()) << "said once";
}

// Tasks registered through the Task Scheduler all have the file owner the
// Task Scheduler gives them (here, as the stand-in declares by default, the
// local system): a standard user's ten thousand registered tasks share the
// allowance of the administrators' tasks. Each walk lets through another
// window of an owner's entries, so an administrator's task is judged within
// a few scans, never hidden for good.
TEST_F(ScheduledTasksTest, UsersRegisteredTasksHideAnAdministratorsTaskForAScanAtMost) {
  for (size_t i = 0; i < kMostStoreEntriesAnOwner; ++i) Task("\\his" + std::to_string(i), Definition(false, {}));
  Task("\\Vendor\\Updater", Definition(true, {kUpdater}));
  ListMachine("\\Vendor\\Updater", kUpdater);
  Cover("tasks\0");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>(), tasks_.disabled) << "held back at the first";
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>{"\\Vendor\\Updater"}, tasks_.disabled);
  // The window back at the first entries: they are not read again.
  const int reads = tasks_.reads;
  EXPECT_TRUE(Scan());
  EXPECT_EQ(reads, tasks_.reads);
}

// What is kept, and registered again by a restore as the service, is the
// Task Scheduler's own definition, not the store's file, which a user may
// have written to name another account. Where the Task Scheduler's text is
// not whole (Wine 8's has no triggers or actions) the store's bytes are
// kept, registered again only when they name the principal the Task
// Scheduler's text names.
TEST_F(ScheduledTasksTest, TheKeptDefinitionIsTheTaskSchedulersOwn) {
  const StartPlace* row = TasksRow();
  ASSERT_NE(nullptr, row);
  const std::string forged = Definition(true, {kUpdater}) + "user=" + kAdmin + "\n";
  const std::string partial = "starts=0\n";  // no trigger, no action; the local system's
  const struct {
    const char* path;
    std::string store, scheduler;
    LSTATUS put;
    std::string registered;  // empty: none
  } cases[] = {
      {"\\Whole", forged, Definition(true, {kUpdater}), ERROR_SUCCESS, Definition(true, {kUpdater})},
      {"\\Other", forged, partial, ERROR_INVALID_DATA, ""},
      {"\\Same", Definition(true, {kUpdater}) + "#more\n", partial, ERROR_SUCCESS,
       Definition(true, {kUpdater}) + "#more\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    tasks_.scheduler_definition = c.scheduler;
    tasks_.registered.clear();
    Task(c.path, c.store);
    ListMachine(c.path, kUpdater);
    EXPECT_TRUE(Scan());
    ASSERT_EQ(c.path, tasks_.disabled.back());
    fs::remove(tasks_.store + "/" + std::string(c.path + 1));
    std::unique_ptr<PutBack> put = row->kind().PrepareRestore(*row, PlaceScope(), CommandValue(Wide(c.path), L""));
    EXPECT_EQ(c.put, put->Put());
    const std::vector<std::string> registered =
        c.registered.empty() ? std::vector<std::string>()
                             : std::vector<std::string>{c.path + ("=" + c.registered + "|") + tasks_.security};
    EXPECT_EQ(registered, tasks_.registered);
  }
}

// A kept item is registered again only while its bytes name whom the Task
// Scheduler said the task ran as when it was kept: an item without that
// (kept before it was recorded) or whose bytes were changed is refused.
TEST_F(ScheduledTasksTest, AKeptDefinitionNamingAnotherPrincipalIsNotRegistered) {
  const StartPlace* row = TasksRow();
  ASSERT_NE(nullptr, row);
  Task("\\Tool", Definition(true, {kUpdater}) + "user=S-1-5-18\n");
  ListMachine("\\Tool", kUpdater);
  EXPECT_TRUE(Scan());
  const std::vector<QuarantinedFile> items = Quarantined();
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(L"S-1-5-18|5", items[0].runs_as);
  WriteFile(root_ + "/quarantine/" + Narrow(items[0].id) + ".data", Definition(true, {kUpdater}) + "user=S-1-5-19\n");
  fs::remove(tasks_.store + "/Tool");
  std::unique_ptr<PutBack> put = row->kind().PrepareRestore(*row, PlaceScope(), CommandValue(L"\\Tool", L""));
  EXPECT_EQ(ERROR_INVALID_DATA, put->Put());
  EXPECT_EQ(std::vector<std::string>(), tasks_.registered);
}

// Every owner a walk reads is remembered, as many as kMostRememberedOwners:
// an unchanged flood that large costs the next scan its listing and no
// owner read (past them, owners are read again, within the walk's budget).
TEST_F(ScheduledTasksTest, AnUnchangedFloodIsNotOpenedAgain) {
  const size_t count = kMostRememberedOwners - 10;
  for (size_t i = 0; i < count; ++i) {
    const std::string file = tasks_.store + "/flood" + std::to_string(i);
    WriteFile(file, "");
    winhost::SetFileOwner(file, kUser);
  }
  ListMachine("\\Vendor\\Updater", kUpdater);
  Cover("tasks\0");
  // Each walk judges another window of his entries, read once each.
  for (size_t i = 0; i < kMostStoreEntriesAWalk / kMostStoreEntriesAnOwner; ++i) EXPECT_TRUE(Scan());
  size_t flood_opens = 0;
  winhost::SetFileOpenHook([&](const std::string& path) { flood_opens += path.find("/flood") != std::string::npos; });
  EXPECT_TRUE(Scan());
  winhost::SetFileOpenHook(nullptr);
  EXPECT_EQ(0u, flood_opens);
}

// A user's hard links to a machine-owned file have the file's owner: they
// are charged to no owner's own allowance, so that they cannot use up the
// machine's and hide an administrator's task.
TEST_F(ScheduledTasksTest, HardLinksToAMachineFileHideNoAdministratorsTask) {
  WriteFile(tasks_.store + "/0target", "");  // the machine's
  for (size_t i = 0; i < kMostStoreEntriesAnOwner; ++i) {
    fs::create_hard_link(tasks_.store + "/0target", tasks_.store + "/link" + std::to_string(i));
  }
  Task("\\Vendor\\Updater", Definition(true, {kUpdater}));
  ListMachine("\\Vendor\\Updater", kUpdater);
  Cover("tasks\0");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>{"\\Vendor\\Updater"}, tasks_.disabled);
}

// An owner that could not be read once (the folders on the way could not
// be opened then) is read again at the next walk, not remembered as
// unreadable: it would stay in the allowance shared with a user's files
// whose rules deny the service READ_CONTROL.
TEST_F(ScheduledTasksTest, AnOwnerThatCouldNotBeReadIsReadAgain) {
  for (size_t i = 0; i < kMostStoreEntriesAnOwner; ++i) {
    const std::string file = tasks_.store + "/denied" + std::to_string(i);
    WriteFile(file, "");
    winhost::SetFileOwner(file, "");
  }
  Task("\\Vendor\\Updater", Definition(true, {kUpdater}));
  winhost::SetFileOwner(tasks_.store + "/Vendor/Updater", "");  // once
  Cover("tasks\0");
  EXPECT_TRUE(Scan());
  winhost::SetFileOwner(tasks_.store + "/Vendor/Updater", "S-1-5-18");  // readable again
  ListMachine("\\Vendor\\Updater", kUpdater);
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>{"\\Vendor\\Updater"}, tasks_.disabled);
}

// A restore enables the task at the kept path only when it is the one kept:
// another (here a user's, registered there once the kept one was deleted)
// is left as it is, and the item stays.
TEST_F(ScheduledTasksTest, ARestoreLeavesAnotherTaskAtTheKeptPath) {
  const StartPlace* row = TasksRow();
  ASSERT_NE(nullptr, row);
  Task("\\Tool", Definition(true, {kUpdater}));
  ListMachine("\\Tool", kUpdater);
  Cover("tasks\0");
  EXPECT_TRUE(Scan());
  ASSERT_EQ(1u, Quarantined().size());
  fs::remove(tasks_.store + "/Tool");
  Task("\\Tool", Definition(false, {"C:\\Users\\user\\his.exe"}));  // the user's own, registered there since
  std::unique_ptr<PutBack> put = row->kind().PrepareRestore(*row, PlaceScope(), CommandValue(L"\\Tool", L""));
  EXPECT_EQ(ERROR_FILE_EXISTS, put->Put());
  EXPECT_EQ(std::vector<std::string>(), tasks_.enabled) << "his task enabled in place of the kept one";
  EXPECT_EQ(1u, Quarantined().size()) << "the kept definition dropped";

  // A file read whole that is no definition the reader takes (Wine 8's own
  // text of a task it registered again) has nothing to compare: the task is
  // enabled; one that cannot be read at all is not.
  fs::remove(tasks_.store + "/Tool");
  Task("\\Tool", "refuse\n");
  put = row->kind().PrepareRestore(*row, PlaceScope(), CommandValue(L"\\Tool", L""));
  EXPECT_EQ(ERROR_SUCCESS, put->Put());
  EXPECT_EQ(std::vector<std::string>{"\\Tool"}, tasks_.enabled);
}

}  // namespace

namespace {

// A standard user's own tasks whose actions' command lines are long spend
// a budget of his own against the policy's machine-wide patterns, never
// the one that judges the administrators' tasks, whether he dropped their
// files (his, then) or registered them through the Task Scheduler (its
// files, the machine's, running as him): the policy's task goes with or
// without his.
TEST_F(ScheduledTasksTest, AUsersLongTasksSpendNothingOfWhatJudgesOthersTasks) {
  PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kMachineList + "_patterns", "\\*",
            "*\\Updater.exe*");
  enum class His { kNone, kFiles, kRegistered };
  for (const His his : {His::kNone, His::kFiles, His::kRegistered}) {
    SCOPED_TRACE(his == His::kNone ? "without his long tasks" : his == His::kFiles ? "his files" : "registered");
    tasks_.disabled.clear();
    Task("\\Vendor\\Updater", Definition(true, {kUpdater}));
    if (his != His::kNone) {
      const std::vector<std::string> actions(32, std::string(32000, 'a'));
      for (int i = 0; i < 24; ++i) {
        const std::string name = std::to_string(10 + i);
        Task("\\" + name, Definition(true, actions) + (his == His::kRegistered ? "user=" + kUser + "\n" : ""));
        winhost::SetFileOwner(tasks_.store + "/" + name, his == His::kFiles ? kUser : "S-1-5-18");
      }
    }
    for (int scan = 0; scan < 2; ++scan) EXPECT_TRUE(Scan());
    EXPECT_EQ(std::vector<std::string>{"\\Vendor\\Updater"}, tasks_.disabled);
  }
}

}  // namespace

namespace {
// A flood whose owner cannot be read (a user's own DACL may deny the
// service READ_CONTROL) is not opened again at each scan: its owners are
// read again once the retry interval has passed.
TEST_F(ScheduledTasksTest, AFloodOfUnreadableOwnersIsOpenedOnceAnInterval) {
  const size_t count = kMostRememberedOwners - 10;
  for (size_t i = 0; i < count; ++i) {
    const std::string file = tasks_.store + "/flood" + std::to_string(i);
    WriteFile(file, "");
    winhost::SetFileOwner(file, "");
  }
  ListMachine("\\Vendor\\Updater", kUpdater);
  Cover("tasks\0");
  for (size_t i = 0; i < kMostStoreEntriesAWalk / kMostStoreEntriesAnOwner; ++i) EXPECT_TRUE(Scan());
  size_t flood_opens = 0;
  winhost::SetFileOpenHook([&](const std::string& path) { flood_opens += path.find("/flood") != std::string::npos; });
  EXPECT_TRUE(Scan());
  EXPECT_EQ(0u, flood_opens);
  winhost::AdvanceTicks(kOwnerRetryMilliseconds);
  EXPECT_TRUE(Scan());
  winhost::SetFileOpenHook(nullptr);
  EXPECT_NE(0u, flood_opens);
}
}  // namespace
