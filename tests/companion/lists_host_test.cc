// Companion cases that need the stand-in: a Run key that refuses writing,
// and the order of a restore's two steps.
#include <gtest/gtest.h>
#include <winhost.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "companion/lists.h"
#include "folders/quarantine.h"
#include "registry/layout.h"
#include "support/accounts.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"
#include "support/text.h"

namespace {

const std::string kList = std::string(kSettingsPath) + "\\" + kMachineList;

class ListsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    PutString(HKEY_CURRENT_USER, kList, "Updater", "C:\\u.exe");
    PutKey(HKEY_LOCAL_MACHINE, kRunPath);
  }
  void TearDown() override { winhost::ResetAll(); }
};

TEST_F(ListsHostTest, ARunKeyThatCannotBeWrittenLeavesTheListEntry) {
  struct Case {
    const char* what;
    unsigned denial;
  } cases[] = {
      {"refused at the open", winhost::kDenyWriteOpen},
      {"opened, then the write refused", winhost::kDenyValueSet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, kRunPath, c.denial));

    EXPECT_EQ(ListChange::kRunDenied, Restore(ListKind::kMachine, L"Updater", Enforcement()).change);

    EXPECT_EQ(std::string("C:\\u.exe", 9), ValueBytes(HKEY_CURRENT_USER, kList, "Updater"));
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
    EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
    ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, kRunPath, 0));
  }
}

// The service reacts to the Run key at once: by the time the entry is back
// there, the list must no longer name it.
TEST_F(ListsHostTest, RestoreTakesTheEntryOutOfTheListBeforeWritingTheRunKey) {
  int deletions = 0;
  winhost::SetValueDeletedHook([&](const std::string& name) {
    ++deletions;
    EXPECT_EQ("Updater", name);
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater")) << "written before the list changed";
  });
  EXPECT_EQ(ListChange::kRestored, Restore(ListKind::kMachine, L"Updater", Enforcement()).change);
  winhost::SetValueDeletedHook(nullptr);
  EXPECT_EQ(1, deletions);
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
}

// Who else would have the service delete the entry again: only another
// administrator's machine list, or the policy; never the user's own list,
// nor a standard user's machine list, which the service ignores.
TEST_F(ListsHostTest, OnlyListsTheServiceEnforcesHoldARestoreBack) {
  const std::string me = "S-1-5-21-9-9-9-500", other_admin = "S-1-5-21-9-9-9-501",
                    standard = "S-1-5-21-9-9-9-1001";
  DeclareUser(me, L"me", true);
  DeclareUser(other_admin, L"admin2", true);
  DeclareUser(standard, L"user", false);
  Enforcement enforcement;
  enforcement.user_sid = me;
  struct Case {
    const char* what;
    std::string hive;  // whose machine list also names the entry
    ListChange change;
  } cases[] = {
      {"the user's own list, seen under HKEY_USERS", me, ListChange::kRestored},
      {"a standard user's machine list", standard, ListChange::kRestored},
      {"another administrator's machine list", other_admin, ListChange::kStillListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteTree(HKEY_USERS, c.hive);
    DeleteTree(HKEY_LOCAL_MACHINE, kRunPath);
    PutString(HKEY_CURRENT_USER, kList, "Updater", "C:\\u.exe");
    PutString(HKEY_USERS, c.hive + "\\" + kList, "Updater", "C:\\u.exe");
    const ChangeResult result = Restore(ListKind::kMachine, L"Updater", enforcement);
    EXPECT_EQ(c.change, result.change);
    EXPECT_EQ(c.change == ListChange::kRestored, HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
    if (c.change == ListChange::kStillListed) {
      EXPECT_EQ(other_admin, result.listed_by);
    }
    DeleteTree(HKEY_USERS, c.hive);
  }
}

// Restoring an entry that a pattern or an entry written with variables of
// another list in force names would only see it deleted again: refused,
// with the rule that names it as written (and as it expands for the
// place), as entries names it; an entry that only looks alike goes back.
TEST_F(ListsHostTest, ARestoreIsHeldBackByThePatternOrVariableEntryThatNamesIt) {
  const std::string user = "S-1-5-21-9-9-9-1001", other_admin = "S-1-5-21-9-9-9-501";
  DeclareUser(user, L"user", false);
  DeclareUser(other_admin, L"admin2", true);
  PutWideValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + user,
               L"ProfileImagePath", REG_EXPAND_SZ, WideBytes(L"C:\\Users\\user"));
  PutWideValue(HKEY_USERS, user + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
               L"Local AppData", REG_EXPAND_SZ, WideBytes(L"%USERPROFILE%\\AppData\\Local"));
  const std::string policy = kPolicyPath;
  PutWideValue(HKEY_LOCAL_MACHINE, policy + "\\crun_patterns", L"Tool*", REG_SZ, WideBytes(L"*\\tool.exe"));
  PutWideValue(HKEY_LOCAL_MACHINE, policy + "\\crun", L"Chat", REG_EXPAND_SZ,
               WideBytes(L"%LOCALAPPDATA%\\Chat\\Update.exe"));
  PutWideValue(HKEY_USERS, other_admin + "\\" + kList + "_patterns", L"Upd*", REG_SZ, WideBytes(L"C:\\u*.exe"));
  Enforcement enforcement;
  enforcement.user_sid = user;
  enforcement.administrator = false;
  struct Case {
    const char* what;
    ListKind list;
    std::wstring name, command;
    ListChange change;
    std::string who;
    DecidingRule rule;
  } cases[] = {
      {"a policy pattern", ListKind::kUser, L"ToolBox", L"C:\\box\\tool.exe", ListChange::kStillListed, "policy",
       {L"Tool*", L"*\\tool.exe", L"", true}},
      {"a policy entry with variables, as it expands for him", ListKind::kUser, L"chat",
       L"C:\\Users\\user\\AppData\\Local\\Chat\\Update.exe", ListChange::kStillListed, "policy",
       {L"Chat", L"%LOCALAPPDATA%\\Chat\\Update.exe", L"C:\\Users\\user\\AppData\\Local\\Chat\\Update.exe", false}},
      {"another administrator's machine pattern", ListKind::kMachine, L"Updater", L"C:\\u.exe",
       ListChange::kStillListed, other_admin, {L"Upd*", L"C:\\u*.exe", L"", true}},
      {"another user's folder: named by nothing", ListKind::kUser, L"Chat",
       L"C:\\Users\\other\\AppData\\Local\\Chat\\Update.exe", ListChange::kRestored, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string list = std::string(kSettingsPath) + "\\" + (c.list == ListKind::kUser ? kUserList : kMachineList);
    const HKEY run = c.list == ListKind::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    DeleteTree(HKEY_CURRENT_USER, kSettingsPath);
    DeleteTree(run, kRunPath);
    PutWideValue(HKEY_CURRENT_USER, list, c.name, REG_SZ, WideBytes(c.command));

    const ChangeResult result = Restore(c.list, c.name, enforcement);

    EXPECT_EQ(c.change, result.change);
    EXPECT_EQ(c.who, result.listed_by);
    EXPECT_EQ(Shown(c.rule.name), Shown(result.listed_rule.name));
    EXPECT_EQ(Shown(c.rule.written), Shown(result.listed_rule.written));
    EXPECT_EQ(Shown(c.rule.expanded), Shown(result.listed_rule.expanded));
    EXPECT_EQ(c.rule.pattern, result.listed_rule.pattern);
    const bool restored = c.change == ListChange::kRestored;
    EXPECT_EQ(restored ? std::vector<std::wstring>{c.name} : std::vector<std::wstring>{}, WideValueNames(run, kRunPath));
    EXPECT_EQ(restored ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.name}, WideValueNames(HKEY_CURRENT_USER, list));
  }
}

// His own folders never aim the policy's entry into a key whose rules deny
// him deleting values, for the restore as for the sweep: there nothing
// holds the restore back, and it is refused only because he may not write
// there; in his own Run key the policy's entry names it.
TEST_F(ListsHostTest, HisOwnFoldersHoldNoRestoreBackInAKeyLockedAgainstHim) {
  const std::string user = "S-1-5-21-9-9-9-1001";
  DeclareUser(user, L"user", false);
  winhost::SetProcessUser(user, {"S-1-1-0", "S-1-5-11", "S-1-5-32-545"});
  PutWideValue(HKEY_USERS, user + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
               L"Local AppData", REG_SZ, WideBytes(L"C:\\Corp"));
  PutWideValue(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\crun", L"Agent", REG_EXPAND_SZ,
               WideBytes(L"%LOCALAPPDATA%\\agent.exe"));
  const char* const policies = kStartPlaces[2].path;
  const std::string locked = "D:(D;;KW;;;" + user + ")(A;;KA;;;WD)";
  PutKey(HKEY_USERS, user + "\\" + policies);
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, (user + "\\" + policies).c_str(), locked)) << "SetKeyRules";
  // The companion's own write there is refused as Windows refuses it him.
  PutKey(HKEY_CURRENT_USER, policies);
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_CURRENT_USER, policies, winhost::kDenyWriteOpen)) << "DenyKeyAccess";
  Enforcement enforcement;
  enforcement.user_sid = user;
  enforcement.administrator = false;
  enforcement.places = kAllPlaces;
  const std::string list = std::string(kSettingsPath) + "\\" + kUserList;
  struct Case {
    const char* what;
    size_t place;
    ListChange change;
    std::string who;
  } cases[] = {
      {"his own Run key", 0, ListChange::kStillListed, "policy"},
      {"his Policies Run key, locked against him", 2, ListChange::kRunDenied, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutWideValue(HKEY_CURRENT_USER, list, L"Agent", REG_SZ, WideBytes(L"C:\\Corp\\agent.exe"));
    const ChangeResult result = Restore(ListKind::kUser, L"Agent", enforcement, c.place);
    EXPECT_EQ(c.change, result.change);
    EXPECT_EQ(c.who, result.listed_by);
    EXPECT_EQ(std::vector<std::wstring>{L"Agent"}, WideValueNames(HKEY_CURRENT_USER, list));
  }
}

// The same command line of another type is another entry: never
// overwritten, never taken for the listed one.
TEST_F(ListsHostTest, ARunEntryOfAnotherTypeIsNotTheListedOne) {
  PutWideValue(HKEY_LOCAL_MACHINE, kRunPath, L"Updater", REG_EXPAND_SZ, WideBytes(L"C:\\u.exe"));
  PutWideValue(HKEY_CURRENT_USER, kList, L"Updater", REG_SZ, WideBytes(L"C:\\u.exe"));
  const ChangeResult result = Restore(ListKind::kMachine, L"Updater", Enforcement());
  EXPECT_EQ(ListChange::kRunHoldsOther, result.change);
  DWORD type = REG_NONE;
  EXPECT_TRUE(WideBytes(L"C:\\u.exe") == WideValueBytes(HKEY_LOCAL_MACHINE, kRunPath, L"Updater", &type));
  EXPECT_EQ(DWORD(REG_EXPAND_SZ), type);
  EXPECT_TRUE(WideBytes(L"C:\\u.exe") == WideValueBytes(HKEY_CURRENT_USER, kList, L"Updater", &type));
  EXPECT_EQ(DWORD(REG_SZ), type);
}

// A list that cannot be written refuses the restore before anything is
// made; an entry that can go back nowhere is shown whole.
TEST_F(ListsHostTest, ARestoreChangesNothingOrSaysWhereTheEntryIs) {
  DeleteTree(HKEY_LOCAL_MACHINE, kRunPath);
  for (unsigned denial : {winhost::kDenyWriteOpen, winhost::kDenyValueDelete}) {
    SCOPED_TRACE(denial);
    ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_CURRENT_USER, kList.c_str(), denial));
    EXPECT_EQ(ListChange::kDenied, Restore(ListKind::kMachine, L"Updater", Enforcement()).change);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kRunPath)) << "a Run key was made for nothing";
    EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, kList, "Updater"));
  }

  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_CURRENT_USER, kList.c_str(), winhost::kDenyValueSet));
  PutKey(HKEY_LOCAL_MACHINE, kRunPath);
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, kRunPath, winhost::kDenyValueSet));
  const ChangeResult lost = Restore(ListKind::kMachine, L"Updater", Enforcement());
  EXPECT_EQ(ListChange::kLost, lost.change);
  EXPECT_EQ(DWORD(REG_SZ), lost.lost_type);
  EXPECT_FALSE(lost.lost_bytes.empty());
  EXPECT_EQ(L"C:\\u.exe", lost.standing);
}

}  // namespace

namespace {

// His own list reaches only the places he may change himself, and the
// companion says so where the service would keep the entry: block refuses
// an entry that stands only there, list shows it kept.
TEST_F(ListsHostTest, TheUsersListIsRefusedWhereHeMayNotDeleteValues) {
  const std::string user = "S-1-5-21-9-9-9-1001";
  const char* const policies = kStartPlaces[2].path;
  winhost::SetProcessUser(user, {"S-1-1-0", "S-1-5-11", "S-1-5-32-545"});
  Enforcement enforcement;
  enforcement.user_sid = user;
  enforcement.administrator = false;
  enforcement.places = kAllPlaces;
  PutString(HKEY_CURRENT_USER, policies, "Agent", "C:\\agent.exe");
  PutString(HKEY_CURRENT_USER, kRunPath, "Both", "C:\\both.exe");
  PutString(HKEY_CURRENT_USER, policies, "Both", "C:\\both.exe");
  // As Group Policy leaves it: he reads it only.
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_CURRENT_USER, policies, "D:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;BU)"));

  EXPECT_EQ(ListChange::kNotHisToChange, BlockFromRun(ListKind::kUser, L"Agent", kAllPlaces, user).change);
  EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\" + kUserList, "Agent"));
  EXPECT_EQ(ListChange::kAdded, BlockFromRun(ListKind::kUser, L"Both", kAllPlaces, user).change);
  EXPECT_EQ(ListChange::kAdded, BlockCommand(ListKind::kUser, L"Agent", L"C:\\agent.exe").change);

  std::vector<std::string> rows;
  for (const ListedEntry& entry : ReadLists(enforcement)) {
    if (entry.list != ListKind::kUser) continue;
    rows.push_back(std::string(entry.name.begin(), entry.name.end()) + "|" + StateWord(entry.state) + "|" +
                   entry.reason + "|" + entry.places);
  }
  EXPECT_EQ((std::vector<std::string>{
                "Both|present||run: present; policies run: present, kept: not the user's to change",
                "Agent|inactive|not the user's to change|policies run: present, kept: not the user's to change"}),
            rows);
}

}  // namespace

namespace {

// Every command of the companion down its error paths: the list key, the
// Run key or the list's values refused. A refusal is a result, and leaves
// no key open behind it, so no warning box can hold a remediation script
// that runs the companion.
TEST_F(ListsHostTest, NoCommandLeavesAKeyOpenOrABoxShownWhenRefused) {
  const std::string list = kList;
  struct Case {
    const char* what;
    HKEY root;
    const char* path;
    unsigned denial;
    ListChange block, unblock, restore;
  } cases[] = {
      {"the list key refused", HKEY_CURRENT_USER, list.c_str(), winhost::kDenyOpen, ListChange::kDenied,
       ListChange::kNotListed, ListChange::kNotListed},
      {"the list key refused for writing", HKEY_CURRENT_USER, list.c_str(), winhost::kDenyWriteOpen,
       ListChange::kDenied, ListChange::kDenied, ListChange::kDenied},
      {"the Run key refused", HKEY_LOCAL_MACHINE, kRunPath, winhost::kDenyOpen, ListChange::kNotInRun,
       ListChange::kRemoved, ListChange::kRunDenied},
      {"the Run key refused for writing", HKEY_LOCAL_MACHINE, kRunPath, winhost::kDenyWriteOpen, ListChange::kAdded,
       ListChange::kRemoved, ListChange::kRunDenied},
      {"the list's values refused", HKEY_CURRENT_USER, list.c_str(),
       winhost::kDenyValueSet | winhost::kDenyValueDelete, ListChange::kDenied, ListChange::kDenied,
       ListChange::kDenied},
  };
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Other", "C:\\o.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto refused = [&](const char* command, const std::function<void()>& run) {
      SCOPED_TRACE(command);
      DeleteTree(HKEY_CURRENT_USER, kList);
      PutString(HKEY_CURRENT_USER, kList, "Updater", "C:\\u.exe");
      winhost::ClearMessageBoxes();
      ASSERT_TRUE(winhost::DenyKeyAccess(c.root, c.path, c.denial));
      run();
      ASSERT_TRUE(winhost::DenyKeyAccess(c.root, c.path, 0));
      EXPECT_EQ(0u, winhost::MessageBoxes().size())
          << "a box: " << (winhost::MessageBoxes().empty() ? "" : winhost::MessageBoxes()[0].text);
      EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
    };
    refused("block", [&] { EXPECT_EQ(c.block, BlockFromRun(ListKind::kMachine, L"Other").change); });
    refused("unblock", [&] { EXPECT_EQ(c.unblock, Unblock(ListKind::kMachine, L"Updater").change); });
    refused("restore", [&] {
      EXPECT_EQ(c.restore, Restore(ListKind::kMachine, L"Updater", Enforcement()).change);
      if (c.restore != ListChange::kNotListed) {
        EXPECT_EQ(std::string("C:\\u.exe", 9), ValueBytes(HKEY_CURRENT_USER, kList, "Updater"));
      }
    });
    refused("list", [&] { ReadLists(Enforcement()); });
    refused("entries", [&] { ReadEntries(Enforcement()); });
  }
}

}  // namespace

namespace {

// A listed file of the common Startup folder that the service's sweep
// keeps is not "present" to the companion: it says why, as `entries` does,
// and block does not list it.
TEST_F(ListsHostTest, AListedFileTheSweepKeepsIsInactiveWithWhy) {
  TempDirectory dir;
  ASSERT_TRUE(dir.Create());
  const std::string root = std::filesystem::canonical(dir.Path()).string();
  const std::string common = root + "/ProgramData/StartUp";
  std::filesystem::create_directories(common);
  winhost::SetModulePath(root + "/gatewick.exe");
  winhost::SetKnownFolder("", std::wstring(common.begin(), common.end()));
  struct Case {
    const char* what;
    std::string name;
    size_t size;
    EntryState state;
    std::string reason;
    ListChange blocked;
  } cases[] = {
      {"a file the quarantine takes", "Small.exe", 16, EntryState::kPresent, "", ListChange::kAdded},
      {"one larger than it takes", "Large.exe", size_t(kLargestKept) + 1, EntryState::kInactive,
       "too large to keep", ListChange::kKeptByService},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(common + "/" + c.name, std::ios::binary) << std::string(c.size, 'x');
    ASSERT_EQ(c.size, std::filesystem::file_size(common + "/" + c.name)) << "writing " << c.name;
    const ChangeResult blocked = BlockFromRun(ListKind::kMachine, std::wstring(c.name.begin(), c.name.end()), kAllPlaces);
    EXPECT_EQ(int(c.blocked), int(blocked.change));
    if (c.blocked == ListChange::kKeptByService) {
      EXPECT_EQ(c.reason, blocked.kept);
    }
    PutString(HKEY_CURRENT_USER, kList, c.name.c_str(), (common + "\\" + c.name).c_str());
    Enforcement enforcement;
    enforcement.places = kAllPlaces;
    bool seen = false;
    for (const ListedEntry& entry : ReadLists(enforcement)) {
      if (entry.name != std::wstring(c.name.begin(), c.name.end())) continue;
      seen = true;
      EXPECT_EQ(StateWord(c.state), std::string(StateWord(entry.state)));
      EXPECT_EQ(c.reason, entry.reason);
    }
    EXPECT_TRUE(seen);
  }
}

}  // namespace
