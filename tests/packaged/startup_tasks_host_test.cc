// A user's packaged apps' startup tasks under the lists: a listed task that
// is on turned off (State 1) with his own rights and put back exactly from
// what was kept; nothing he writes in his package records making the
// service read a manifest outside the package root or follow a link; no
// machine-wide list reaching them. The stand-in has no XML reader: the
// manifests' bytes are read by the kind's own rooted reads, then a parser
// of the test's own gives the tasks its table says.
#include <gtest/gtest.h>
#include <winhost.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "folders/quarantine.h"
#include "packaged/startup_tasks.h"
#include "record/record.h"
#include "registry/layout.h"
#include "resources/events.h"
#include "scan/place_kind.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"
#include "scan/settings_in_force.h"
#include "scan/verdicts.h"
#include "support/accounts.h"
#include "support/appeared.h"
#include "support/failed_return.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

const std::string kAdmin = "S-1-5-21-9-9-9-500";
const std::string kUser = "S-1-5-21-9-9-9-1001";
const std::string kAppModel = "\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel";
const std::string kRecords = kUser + kAppModel + "\\Repository\\Packages";
const std::string kStates = kUser + kAppModel + "\\SystemAppData";
const char kTeams[] = "MSTeams_1.0.0.0_x64__8wekyb3d8bbwe";
const char kTeamsFamily[] = "MSTeams_8wekyb3d8bbwe";

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  ASSERT_TRUE(file.good()) << "writing " << path;
}

// The command line the test's parser gives a task.
std::string CommandOf(const std::string& family, const std::string& task) {
  return "C:\\Program Files\\WindowsApps\\" + family + "\\" + task + ".exe";
}

// The manifests the parser was given, and its tasks: a manifest's bytes
// are lines "TaskId enabled|disabled".
std::vector<std::string>& Parsed() {
  static std::vector<std::string> parsed;
  return parsed;
}
bool TableParser(const std::string& bytes, const std::wstring& family, const std::wstring& folder,
                 std::vector<PackagedStartupTask>* tasks, std::wstring* why) {
  Parsed().push_back(Narrow(folder));
  tasks->clear();
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\n', at);
    const std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? bytes.size() : end + 1;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) {
      *why = L"not a table";
      tasks->clear();
      return false;
    }
    PackagedStartupTask task;
    task.task_id = Wide(line.substr(0, blank));
    task.name = family + L"!" + task.task_id;
    task.enabled = line.substr(blank + 1) == "enabled";
    task.command_line = Wide(CommandOf(Narrow(family), line.substr(0, blank)));
    tasks->push_back(task);
  }
  return true;
}

std::string& AppsRoot() {
  static std::string root;
  return root;
}
std::vector<std::wstring> HostRoots() { return {Wide(AppsRoot())}; }

class PackagedTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    root_ = fs::canonical(dir_.Path()).string();
    winhost::SetModulePath(root_ + "/gatewicksrv.exe");
    AppsRoot() = root_ + "/WindowsApps";
    own_ = root_ + "/Users/user";
    fs::create_directories(AppsRoot());
    fs::create_directories(own_);
    DeclareUser(kAdmin, L"admin", true);
    DeclareUser(kUser, L"user", false);
    winhost::DeclareSession({2, kUser, {"S-1-1-0", "S-1-5-11", "S-1-5-32-545"}, false});
    Cover("run\0packaged\0\0");
    UseManifestSources(TableParser, HostRoots);
    Parsed().clear();
    OpenScanning();
  }
  void TearDown() override {
    CloseScanning();
    UseManifestSources(nullptr, nullptr);
    winhost::SetFileOpenHook(nullptr);
    winhost::ResetAll();
  }

  template <size_t N>
  void Cover(const char (&words)[N]) {
    PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string(words, N - 1));
  }
  // A package installed for the user: its folder in the root with its
  // manifest, and his record of it naming `folder` (its own by default).
  void Install(const std::string& full_name, const std::string& manifest, std::string folder = "") {
    fs::create_directories(AppsRoot() + "/" + full_name);
    WriteFile(AppsRoot() + "/" + full_name + "/AppxManifest.xml", manifest);
    if (folder.empty()) folder = AppsRoot() + "/" + full_name;
    PutString(HKEY_USERS, kRecords + "\\" + full_name, "PackageRootFolder", folder.c_str());
  }
  void SetState(const std::string& family, const std::string& task, DWORD state) {
    PutBytes(HKEY_USERS, kStates + "\\" + family + "\\" + task, "State", REG_DWORD, Dword(state));
  }
  // The State of a task: "none" when it has no key, "no value" when its
  // key holds none.
  std::string State(const std::string& family, const std::string& task) {
    const std::string key = kStates + "\\" + family + "\\" + task;
    if (!KeyExists(HKEY_USERS, key)) return "none";
    if (!HasValue(HKEY_USERS, key, "State")) return "no value";
    DWORD type = REG_NONE;
    const std::string bytes = ValueBytes(HKEY_USERS, key, "State", &type);
    if (type != REG_DWORD || bytes.size() != 4) return "other";
    return std::to_string(*reinterpret_cast<const DWORD*>(bytes.data()));
  }
  void ListOwn(const std::string& family, const std::string& task) {
    PutString(HKEY_USERS, Under(kUser, kSettingsPath) + "\\" + kUserList, (family + "!" + task).c_str(),
              CommandOf(family, task).c_str());
  }
  static std::string Under(const std::string& hive, const std::string& path) { return hive + "\\" + path; }
  std::vector<std::string> Log() { return LogLinesAfterStamp(ReadLogBytes(root_ + "/gatewick.log")); }
  std::vector<QuarantinedFile> Quarantined() {
    std::vector<QuarantinedFile> items;
    DWORD error = ERROR_SUCCESS;
    const Quarantine quarantine(Wide(root_ + "/quarantine"));
    if (!fs::exists(root_ + "/quarantine")) return items;
    EXPECT_TRUE(quarantine.Items(&items, &error)) << "Items: error " << error;
    return items;
  }
  std::string Line(const std::string& family, const std::string& task, const char* status) {
    return family + "!" + task + "(" + kUser + " - packaged) - " + status;
  }
  static const StartPlace& Row() {
    for (const StartPlace& place : kStartPlaces) {
      if (&place.kind() == &PackagedStartupTasks()) return place;
    }
    ADD_FAILURE() << "no packaged row in the places table";
    return kStartPlaces[0];
  }
  // The companion's restore of `task`, as the kind plans it: false when
  // nothing was put back.
  bool Restore(const std::string& family, const std::string& task) {
    PlaceScope scope;
    scope.hive = kUser;
    std::unique_ptr<PutBack> put = PackagedStartupTasks().PrepareRestore(
        Row(), scope, CommandValue(Wide(family + "!" + task), Wide(CommandOf(family, task))));
    if (put->plan.found != PutBackPlan::Found::kKept) return false;
    EXPECT_EQ(DWORD(ERROR_SUCCESS), DWORD(put->Ready())) << "Ready";
    const LSTATUS status = put->Put();
    EXPECT_EQ(DWORD(ERROR_SUCCESS), DWORD(status)) << "Put";
    return status == ERROR_SUCCESS;
  }

  TempDirectory dir_;
  std::string root_, own_;
};

TEST_F(PackagedTasksTest, AListedTaskThatIsOnIsTurnedOffKeptAndPutBackExactly) {
  Install(kTeams, "On enabled\nMissing enabled\nOff enabled\nZero enabled\nUnlisted enabled\nOther enabled");
  SetState(kTeamsFamily, "On", 2);
  SetState(kTeamsFamily, "Off", 1);
  SetState(kTeamsFamily, "Zero", 0);
  SetState(kTeamsFamily, "Unlisted", 4);
  SetState(kTeamsFamily, "Other", 2);
  for (const char* task : {"On", "Missing", "Off", "Zero"}) ListOwn(kTeamsFamily, task);
  // Its name, another command line: not the task.
  PutString(HKEY_USERS, Under(kUser, kSettingsPath) + "\\" + kUserList, "MSTeams_8wekyb3d8bbwe!Other", "other.exe");

  EXPECT_TRUE(Scan());

  EXPECT_EQ("1", State(kTeamsFamily, "On"));
  EXPECT_EQ("1", State(kTeamsFamily, "Missing"));  // a key made for it
  EXPECT_EQ("1", State(kTeamsFamily, "Off"));
  EXPECT_EQ("0", State(kTeamsFamily, "Zero"));
  EXPECT_EQ("4", State(kTeamsFamily, "Unlisted"));
  EXPECT_EQ("2", State(kTeamsFamily, "Other"));
  EXPECT_EQ((std::vector<std::string>{Line(kTeamsFamily, "Missing", "無効化"), Line(kTeamsFamily, "On", "無効化")}),
            Sorted(Log()));
  // Each told as turned off, none as a deletion.
  std::vector<std::string> told;
  for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
    if (e.id == MSG_TURNED_OFF || e.id == MSG_DELETED) told.push_back(std::to_string(e.id) + " " + Narrow(e.strings[0]));
  }
  EXPECT_EQ((std::vector<std::string>{"1102 MSTeams_8wekyb3d8bbwe!Missing", "1102 MSTeams_8wekyb3d8bbwe!On"}),
            Sorted(told));
  const std::vector<QuarantinedFile> items = Quarantined();
  ASSERT_EQ(2u, items.size());
  for (const QuarantinedFile& item : items) {
    EXPECT_EQ(kUser, item.account);
    EXPECT_EQ(kUser + " - packaged", item.label);
  }
  // Off now: the next scan leaves them alone.
  EXPECT_TRUE(Scan());
  EXPECT_EQ(2u, Log().size());

  EXPECT_TRUE(Restore(kTeamsFamily, "On"));
  EXPECT_TRUE(Restore(kTeamsFamily, "Missing"));
  EXPECT_EQ("2", State(kTeamsFamily, "On"));
  // It had no key: none again, nor its family's other keys touched.
  EXPECT_EQ("none", State(kTeamsFamily, "Missing"));
  EXPECT_EQ("1", State(kTeamsFamily, "Off"));
  EXPECT_EQ(0u, Quarantined().size());
  // Nothing kept for a task never turned off.
  EXPECT_FALSE(Restore(kTeamsFamily, "Off"));
}

TEST_F(PackagedTasksTest, NothingHappensWhileNotCoveredAndAuditChangesNothing) {
  Install(kTeams, "On enabled");
  SetState(kTeamsFamily, "On", 2);
  ListOwn(kTeamsFamily, "On");
  Cover("run\0runonce\0\0");
  EXPECT_TRUE(Scan());
  EXPECT_EQ("2", State(kTeamsFamily, "On"));
  EXPECT_EQ(std::vector<std::string>(), Log());
  EXPECT_EQ(std::vector<std::string>(), Parsed());

  Cover("packaged\0\0");
  PutString(HKEY_CURRENT_USER, kSettingsPath, kModeValue, "audit");
  EXPECT_TRUE(Scan());
  EXPECT_EQ("2", State(kTeamsFamily, "On"));
  EXPECT_EQ((std::vector<std::string>{Line(kTeamsFamily, "On", "監査")}), Log());
  EXPECT_EQ(0u, Quarantined().size());
}

TEST_F(PackagedTasksTest, NoMachineWideListReachesAUsersTasks) {
  Install(kTeams, "On enabled");
  SetState(kTeamsFamily, "On", 2);
  const std::string name = std::string(kTeamsFamily) + "!On";
  // An administrator's machine list and the policy's machine list.
  PutString(HKEY_USERS, Under(kAdmin, kSettingsPath) + "\\" + kMachineList, name.c_str(),
            CommandOf(kTeamsFamily, "On").c_str());
  PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kMachineList, name.c_str(),
            CommandOf(kTeamsFamily, "On").c_str());
  EXPECT_TRUE(Scan());
  EXPECT_EQ("2", State(kTeamsFamily, "On"));
  EXPECT_EQ(std::vector<std::string>(), Log());

  // The policy's user list does.
  PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kUserList, name.c_str(),
            CommandOf(kTeamsFamily, "On").c_str());
  EXPECT_TRUE(Scan());
  EXPECT_EQ("1", State(kTeamsFamily, "On"));
  EXPECT_EQ((std::vector<std::string>{Line(kTeamsFamily, "On", "無効化")}), Log());
}

// What a user can make of his package records and what he may install:
// each case's task is on and listed, and no manifest of it may be read
// from anywhere but a plain file of its own folder directly in the root.
TEST_F(PackagedTasksTest, NothingAUserWritesMakesTheServiceReadOutsideTheRootOrFollowALink) {
  const std::string outside = root_ + "/Users/user/Fake";
  fs::create_directories(outside);
  WriteFile(outside + "/AppxManifest.xml", "Task enabled");
  struct Case {
    const char* what;
    std::string full_name;
    std::function<void(const std::string& folder)> make;  // the package's folder in the root, made so
    std::string record_folder;                             // the record's folder; empty: its own
    bool said;                                             // the look says a manifest it could not judge
  } cases[] = {
      {"a record naming a folder of his own", "Fake_1.0.0.0_x64__8wekyb3d8bbwe",
       [](const std::string&) {}, outside, false},
      {"a record naming another package's folder", "Thief_1.0.0.0_x64__8wekyb3d8bbwe",
       [](const std::string&) {}, AppsRoot() + "/" + kTeams, false},
      {"a record climbing out of the root", "Climb_1.0.0.0_x64__8wekyb3d8bbwe",
       [](const std::string&) {}, AppsRoot() + "/../Users/user/Fake", false},
      {"a manifest that is a link", "Linked_1.0.0.0_x64__8wekyb3d8bbwe",
       [&](const std::string& folder) {
         fs::create_directories(folder);
         fs::create_symlink(outside + "/AppxManifest.xml", folder + "/AppxManifest.xml");
       },
       "", true},
      {"a package folder that is a junction", "Junction_1.0.0.0_x64__8wekyb3d8bbwe",
       [&](const std::string& folder) { fs::create_directory_symlink(outside, folder); }, "", true},
      {"a manifest of 100 MB", "Huge_1.0.0.0_x64__8wekyb3d8bbwe",
       [](const std::string& folder) {
         fs::create_directories(folder);
         WriteFile(folder + "/AppxManifest.xml", "Task enabled\n");
         fs::resize_file(folder + "/AppxManifest.xml", 100u * 1024 * 1024);
       },
       "", true},
  };
  Install(kTeams, "Task enabled");
  for (const Case& c : cases) {
    const std::string family = c.full_name.substr(0, c.full_name.find('_')) + "_8wekyb3d8bbwe";
    c.make(AppsRoot() + "/" + c.full_name);
    const std::string folder = c.record_folder.empty() ? AppsRoot() + "/" + c.full_name : c.record_folder;
    PutString(HKEY_USERS, kRecords + "\\" + c.full_name, "PackageRootFolder", folder.c_str());
    SetState(family, "Task", 2);
    ListOwn(family, "Task");
  }
  std::vector<std::string> opened;
  winhost::SetFileOpenHook([&](const std::string& path) { opened.push_back(path); });

  EXPECT_TRUE(Scan());
  winhost::SetFileOpenHook(nullptr);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string family = c.full_name.substr(0, c.full_name.find('_')) + "_8wekyb3d8bbwe";
    EXPECT_EQ("2", State(family, "Task"));
  }
  EXPECT_EQ(std::vector<std::string>(), Log());
  EXPECT_EQ(0u, Quarantined().size());
  // Only the real package's manifest reached the parser.
  EXPECT_EQ(1u, Parsed().size());
  for (const std::string& path : opened) EXPECT_EQ(std::string::npos, path.find("/Users/user/Fake")) << path;

  // The verdicts' look says what it could not judge, once.
  PlaceScope scope;
  scope.hive = kUser;
  UserRights rights;
  std::vector<std::unique_ptr<LookedPlace>> looked;
  PackagedStartupTasks().Look(scope, kAllPlaces, ActingFor(PackagedStartupTasks(), scope, &rights), &looked);
  ASSERT_EQ(1u, looked.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool said = looked[0]->unread.find(c.full_name) != std::string::npos;
    // The first it could not judge is named, the rest counted.
    if (!c.said) {
      EXPECT_FALSE(said) << looked[0]->unread;
    }
  }
  EXPECT_NE(std::string::npos, looked[0]->unread.find("and 2 more")) << looked[0]->unread;
  ASSERT_EQ(1u, looked[0]->entries.size());
  EXPECT_EQ(L"MSTeams_8wekyb3d8bbwe!Task", looked[0]->entries[0].value.name);
}

TEST_F(PackagedTasksTest, AStateHisRightsDoNotReachIsARefusalAndStays) {
  Install(kTeams, "Locked enabled\nFresh enabled");
  SetState(kTeamsFamily, "Locked", 2);
  ListOwn(kTeamsFamily, "Locked");
  ListOwn(kTeamsFamily, "Fresh");
  const std::string locked = kStates + "\\" + kTeamsFamily + "\\Locked";
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, locked.c_str(), "D:(D;;KW;;;" + kUser + ")(A;;KA;;;WD)")) << locked;
  const std::string family = kStates + "\\" + kTeamsFamily;
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, family.c_str(), "D:(D;;LC;;;" + kUser + ")(A;;KA;;;WD)")) << family;

  EXPECT_TRUE(Scan());
  EXPECT_TRUE(Scan());

  EXPECT_EQ("2", State(kTeamsFamily, "Locked"));
  EXPECT_EQ("none", State(kTeamsFamily, "Fresh"));
  // Once each, then hourly.
  EXPECT_EQ((std::vector<std::string>{Line(kTeamsFamily, "Fresh", "削除失敗"), Line(kTeamsFamily, "Locked", "削除失敗")}),
            Sorted(Log()));
  EXPECT_EQ(0u, Quarantined().size());
}

// What could not be put back exactly is not changed: a task whose name the
// quarantine cannot keep an item of stays on, a refusal.
TEST_F(PackagedTasksTest, ATaskWhoseStateCannotBeKeptStaysOn) {
  Install(kTeams, "Colon:Task enabled\nTrailing. enabled\nPlain enabled");
  for (const char* task : {"Colon:Task", "Trailing.", "Plain"}) {
    SetState(kTeamsFamily, task, 2);
    ListOwn(kTeamsFamily, task);
  }
  EXPECT_TRUE(Scan());
  EXPECT_EQ("2", State(kTeamsFamily, "Colon:Task"));
  EXPECT_EQ("2", State(kTeamsFamily, "Trailing."));
  EXPECT_EQ("1", State(kTeamsFamily, "Plain"));
  EXPECT_EQ((std::vector<std::string>{Line(kTeamsFamily, "Colon:Task", "削除失敗"),
                                      Line(kTeamsFamily, "Plain", "無効化"),
                                      Line(kTeamsFamily, "Trailing.", "削除失敗")}),
            Sorted(Log()));
  ASSERT_EQ(1u, Quarantined().size());
  EXPECT_TRUE(Restore(kTeamsFamily, "Plain"));
  EXPECT_EQ("2", State(kTeamsFamily, "Plain"));
}

TEST_F(PackagedTasksTest, ATaskThatTurnsOnAppearsAndManifestsAreReadAgainOnlyWhenChanged) {
  Install(kTeams, "Task enabled");
  SetState(kTeamsFamily, "Task", 1);
  EXPECT_TRUE(Scan());  // the inventory
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>(), AppearedEvents());
  SetState(kTeamsFamily, "Task", 2);
  EXPECT_TRUE(Scan());
  EXPECT_EQ((std::vector<std::string>{std::string(kTeamsFamily) + "!Task|" + CommandOf(kTeamsFamily, "Task") + "|" +
                                      kUser + " - packaged"}),
            AppearedEvents());
  EXPECT_EQ(1u, Parsed().size());
  EXPECT_EQ(1u, RememberedManifests());

  // Its folder changed (a file of it made anew), as the system changes one.
  fs::remove(AppsRoot() + "/" + kTeams + "/AppxManifest.xml");
  WriteFile(AppsRoot() + "/" + kTeams + "/AppxManifest.xml", "Task enabled\nSecond enabled");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(2u, Parsed().size());
  // A record gone: its manifest forgotten.
  DeleteTree(HKEY_USERS, kRecords + "\\" + kTeams);
  EXPECT_TRUE(Scan());
  EXPECT_EQ(0u, RememberedManifests());
}

// A record is opened again only when its key was written since it was
// read: one added or gone is seen at once, and one changed is believed as
// it is now, never as it was.
TEST_F(PackagedTasksTest, ARecordIsOpenedAgainOnlyWhenItsKeyWasWritten) {
  const char kOther[] = "Contoso.App_1.0.0.0_x64__8wekyb3d8bbwe", kOtherFamily[] = "Contoso.App_8wekyb3d8bbwe";
  const char kThird[] = "Fabrikam.App_1.0.0.0_x64__8wekyb3d8bbwe", kThirdFamily[] = "Fabrikam.App_8wekyb3d8bbwe";
  // The records opened since `since` KeyOpens, by name.
  auto opened = [](size_t since) {
    std::vector<std::string> names;
    const std::vector<winhost::KeyOpen> opens = winhost::KeyOpens();
    const std::string below = "\\Repository\\Packages\\";
    for (size_t i = since; i < opens.size(); ++i) {
      const size_t at = opens[i].path.find(below);
      if (!opens[i].create && at != std::string::npos) names.push_back(opens[i].path.substr(at + below.size()));
    }
    return Sorted(names);
  };
  Install(kTeams, "Task enabled");
  Install(kOther, "Task enabled");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(2u, RememberedRecords());
  size_t since = winhost::KeyOpens().size();
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>(), opened(since));

  // His record of one names a folder of his own now; another is added.
  PutString(HKEY_USERS, kRecords + "\\" + kOther, "PackageRootFolder", own_.c_str());
  Install(kThird, "Task enabled");
  for (const char* family : {kTeamsFamily, kOtherFamily, kThirdFamily}) ListOwn(family, "Task");
  since = winhost::KeyOpens().size();
  EXPECT_TRUE(Scan());
  EXPECT_EQ((std::vector<std::string>{kOther, kThird}), opened(since));
  EXPECT_EQ("1", State(kTeamsFamily, "Task"));
  EXPECT_EQ("none", State(kOtherFamily, "Task"));  // its manifest no longer read
  EXPECT_EQ("1", State(kThirdFamily, "Task"));

  // A record gone: forgotten, its task no longer the user's.
  DeleteTree(HKEY_USERS, kRecords + "\\" + kTeams);
  EXPECT_TRUE(Scan());
  EXPECT_EQ(2u, RememberedRecords());
  EXPECT_EQ(1u, RememberedManifests());
}

// `gatewick entries` and the sweep give one answer for each listed task
// that is on: what the sweep refuses, the verdicts keep with its reason, and
// only what it turns off counts as to be deleted.
TEST_F(PackagedTasksTest, EntriesSayWhatTheSweepDoesWithEachListedTask) {
  const char kOther[] = "Contoso.App_1.0.0.0_x64__8wekyb3d8bbwe", kOtherFamily[] = "Contoso.App_8wekyb3d8bbwe";
  struct Case {
    const char* family;
    const char* task;
    const char* action;  // as `entries` words it
    const char* state;   // after the sweep
    const char* line;    // the log's status word
  };
  const Case cases[] = {
      {kTeamsFamily, "Locked", "kept: the rights acted with do not reach it", "2", "削除失敗"},
      {kOtherFamily, "Fresh", "kept: the rights acted with do not reach it", "none", "削除失敗"},
      {kTeamsFamily, "Colon:Task", "kept: a name that could not be put back", "2", "削除失敗"},
      {kTeamsFamily, "Odd", "kept: cannot be read", "other", "削除失敗"},
      {kTeamsFamily, "Plain", "delete", "1", "無効化"},
  };
  std::map<std::string, std::string> manifests;
  for (const Case& c : cases) {
    std::string& manifest = manifests[c.family];
    manifest += std::string(manifest.empty() ? "" : "\n") + c.task + " enabled";
    if (std::string(c.task) != "Fresh") SetState(c.family, c.task, 2);
    ListOwn(c.family, c.task);
  }
  Install(kTeams, manifests[kTeamsFamily]);
  Install(kOther, manifests[kOtherFamily]);
  PutBytes(HKEY_USERS, kStates + "\\" + kTeamsFamily + "\\Odd", "State", REG_SZ, std::string("2\0\0\0", 4));
  // His rules deny him setting the one's state, and making the other's key.
  const std::string locked = kStates + "\\" + kTeamsFamily + "\\Locked";
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, locked.c_str(), "D:(D;;KW;;;" + kUser + ")(A;;KA;;;WD)")) << locked;
  const std::string family = kStates + "\\" + kOtherFamily;
  PutKey(HKEY_USERS, family);
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, family.c_str(), "D:(D;;LC;;;" + kUser + ")(A;;KA;;;WD)")) << family;

  const Verdicts before = ReadVerdicts(ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath), {kAdmin, true});
  EXPECT_TRUE(before.AnyToDelete());
  EXPECT_TRUE(Scan());
  // Exit 5 no more: what stays on is all refused.
  const Verdicts after = ReadVerdicts(ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath), {kAdmin, true});
  EXPECT_FALSE(after.AnyToDelete());
  const std::vector<std::string> log = Log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    const std::wstring name = Wide(std::string(c.family) + "!" + c.task);
    std::string said = "not shown";
    for (const EntryVerdict& verdict : before.entries) {
      if (verdict.name == name && verdict.place == kUser + " - packaged") said = ActionWord(verdict.action);
    }
    EXPECT_EQ(c.action, said);
    EXPECT_EQ(c.state, State(c.family, c.task));
    EXPECT_EQ(1, std::count(log.begin(), log.end(), Line(c.family, c.task, c.line)));
  }
  EXPECT_EQ(sizeof cases / sizeof cases[0], log.size());
}

// A return between his rights and the service's that fails in the middle
// of his tasks' sweep: nothing of his is written from then on (the
// quarantine never as him, his state never as the service), and the look
// says so once; the next scan, with a token of his again, goes on.
TEST_F(PackagedTasksTest, AFailedReturnWritesNothingMoreOfHisAndIsSaidOnce) {
  const std::string label = kUser + " - packaged";
  struct Case {
    const char* what;
    std::string opened;  // the open that brings the failure about, below the root
    std::function<void()> fail;
    const char* error;
    // After the scan: the first task's state and log line (empty: none);
    // the second is never touched.
    const char* first_state;
    const char* first_line;
    size_t kept;
  } cases[] = {
      // Back to his rights after the manifests' reading as the service:
      // no state of his read or written.
      {"the token closed while a manifest is read", "/WindowsApps/", [] { winhost::CloseTokensOf(kUser); }, "6",
       "2", "", 0},
      // Back to his rights after the first one's state was kept: it is off
      // and kept, and said; the second is left alone.
      {"the token closed while the quarantine is written", "/quarantine", [] { winhost::CloseTokensOf(kUser); },
       "6", "1", "無効化", 1},
      // The return to the service's rights for the first one's keeping
      // fails: nothing kept as him, his state put back with his rights,
      // and no record written as him.
      {"RevertToSelf failing as a manifest is read", "/WindowsApps/", [] { winhost::FailRevertToSelf(true); }, "5",
       "2", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Install(kTeams, "First enabled\nSecond enabled");
    for (const char* task : {"First", "Second"}) {
      SetState(kTeamsFamily, task, 2);
      ListOwn(kTeamsFamily, task);
    }
    ASSERT_NO_FATAL_FAILURE(ScanFailingAtFirstOpen(root_ + c.opened, c.fail));

    EXPECT_EQ(c.first_state, State(kTeamsFamily, "First"));
    EXPECT_EQ("2", State(kTeamsFamily, "Second"));
    EXPECT_EQ(*c.first_line == '\0' ? std::vector<std::string>() : std::vector<std::string>{Line(kTeamsFamily, "First", c.first_line)},
              Log());
    std::vector<std::string> said;
    for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
      if (e.id == DWORD(MSG_PLACE_UNREADABLE)) said.push_back(Narrow(e.strings.at(0) + L" " + e.strings.at(1)));
    }
    EXPECT_EQ(std::vector<std::string>{label + " " + c.error}, said);
    EXPECT_EQ(c.kept, Quarantined().size());

    // The next scan, with a token of his again, turns them off.
    ASSERT_TRUE(Scan());
    EXPECT_EQ("1", State(kTeamsFamily, "First"));
    EXPECT_EQ("1", State(kTeamsFamily, "Second"));
  }
}

// Package records he may not read: one line for each list saying how many
// of its entries are held back, never a line for each entry (the policy's
// list names Run entries too), and not again at the next scan.
TEST_F(PackagedTasksTest, UnreadableRecordsAreOneLineForEachList) {
  Install(kTeams, "One enabled\nTwo enabled\nThree enabled");
  for (const char* task : {"One", "Two", "Three"}) {
    SetState(kTeamsFamily, task, 2);
    ListOwn(kTeamsFamily, task);
  }
  for (const char* name : {"MSTeams_8wekyb3d8bbwe!One", "Updater"}) {
    PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kUserList, name, "C:\\other.exe");
  }
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, kRecords.c_str(), "D:(D;;KR;;;" + kUser + ")(A;;KA;;;WD)")) << kRecords;

  EXPECT_TRUE(Scan());

  for (const char* task : {"One", "Two", "Three"}) EXPECT_EQ("2", State(kTeamsFamily, task)) << task;
  EXPECT_EQ((std::vector<std::string>{kUser + " - packaged - 参照不可 (2 件)", kUser + " - packaged - 参照不可 (3 件)"}),
            Sorted(Log()));
  EXPECT_EQ(0u, Quarantined().size());
  // Not again at the next scan.
  EXPECT_TRUE(Scan());
  EXPECT_EQ(2u, Log().size());
}

// A record he denies the service for one scan (or a passing failure): what
// his lists name of it is held back, said once, and said in the verdicts'
// look; it is not remembered, so the next scan reads it again, written
// since or not. One that gives an answer (no folder at all) is remembered.
TEST_F(PackagedTasksTest, ARecordThatCouldNotBeReadIsHeldBackAndReadAgain) {
  const char kOther[] = "Contoso.App_1.0.0.0_x64__8wekyb3d8bbwe";
  Install(kTeams, "Task enabled");
  PutKey(HKEY_USERS, kRecords + "\\" + kOther);
  SetState(kTeamsFamily, "Task", 2);
  ListOwn(kTeamsFamily, "Task");
  ListOwn("Contoso.App_8wekyb3d8bbwe", "Task");
  const std::string record = kRecords + "\\" + kTeams;
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_USERS, record.c_str(), winhost::kDenyOpen)) << record;

  EXPECT_TRUE(Scan());
  EXPECT_EQ("2", State(kTeamsFamily, "Task"));
  EXPECT_EQ(std::vector<std::string>{kUser + " - packaged - 参照不可 (1 件)"}, Log());
  EXPECT_EQ(1u, RememberedRecords());
  PlaceScope scope;
  scope.hive = kUser;
  UserRights rights;
  std::vector<std::unique_ptr<LookedPlace>> looked;
  PackagedStartupTasks().Look(scope, kAllPlaces, ActingFor(PackagedStartupTasks(), scope, &rights), &looked);
  ASSERT_EQ(1u, looked.size());
  EXPECT_EQ(kUser + " - packaged (not judged: " + kTeams + ": RegOpenKeyExW: error 5)", looked[0]->unread);

  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_USERS, record.c_str(), 0)) << record;
  EXPECT_TRUE(Scan());
  EXPECT_EQ("1", State(kTeamsFamily, "Task"));
  EXPECT_EQ(2u, RememberedRecords());
}

// What is remembered of a user (his records, his manifests) goes once a
// completed scan finds his hive unloaded, as at his logoff.
TEST_F(PackagedTasksTest, WhatIsRememberedOfAUserGoesWithHisHive) {
  Install(kTeams, "Task enabled");
  SetState(kTeamsFamily, "Task", 2);
  ListOwn(kTeamsFamily, "Task");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(1u, RememberedRecords());
  EXPECT_EQ(1u, RememberedManifests());
  DeleteTree(HKEY_USERS, kUser);
  EXPECT_TRUE(Scan());
  EXPECT_EQ(0u, RememberedRecords());
  EXPECT_EQ(0u, RememberedManifests());
}

// His rules deny reading the states' key, not each task's (Windows checks
// only the key opened, never those above it): the states are read as each
// alone would be, and the task is turned off.
TEST_F(PackagedTasksTest, StatesAreReadBelowAStatesKeyHeDeniesReading) {
  Install(kTeams, "Task enabled");
  SetState(kTeamsFamily, "Task", 2);
  ListOwn(kTeamsFamily, "Task");
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, kStates.c_str(), "D:(D;;KR;;;" + kUser + ")(A;;KA;;;WD)")) << kStates;
  EXPECT_TRUE(Scan());
  EXPECT_EQ("1", State(kTeamsFamily, "Task"));
  EXPECT_EQ((std::vector<std::string>{Line(kTeamsFamily, "Task", "無効化")}), Log());
}

}  // namespace
