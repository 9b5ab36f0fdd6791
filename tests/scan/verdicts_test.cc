// What the service will do, told from outside it: the verdicts must be what
// a scan then does, whoever asks, and say when they cannot be whole.
#include <gtest/gtest.h>
#include <winhost.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "folders/quarantine.h"
#include "folders/startup_files.h"
#include "registry/layout.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"
#include "scan/settings_in_force.h"
#include "scan/verdicts.h"
#include "support/accounts.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"
#include "support/text.h"

namespace {

const std::string kAdmin = "S-1-5-21-9-9-9-500";
const std::string kOtherAdmin = "S-1-5-21-9-9-9-501";
const std::string kUser = "S-1-5-21-9-9-9-1001";
const std::string kSystem = "S-1-5-18";

std::string List(const std::string& hive, const char* list) {
  return hive + "\\" + kSettingsPath + "\\" + list;
}
std::string RunOf(const std::string& hive) { return hive + "\\" + kRunPath; }
// The ASCII names of this suite.
std::string Ascii(const std::wstring& name) { return std::string(name.begin(), name.end()); }

class VerdictsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    winhost::SetModulePath(dir_.Path() + "/gatewicksrv.exe");
    DeclareUser(kAdmin, L"admin", true);
    DeclareUser(kOtherAdmin, L"admin2", true);
    DeclareUser(kUser, L"user", false);
    PutKey(HKEY_CURRENT_USER, kSettingsPath);  // the service's settings: users' lists are swept
    // Another administrator lists Updater; the user lists it too (not
    // enforced: no administrator) and Chat for himself; the administrator
    // lists a Chat of another command line for himself.
    PutString(HKEY_USERS, List(kOtherAdmin, kMachineList), "Updater", "C:\\u.exe");
    PutString(HKEY_USERS, List(kUser, kMachineList), "Updater", "C:\\u.exe");
    PutString(HKEY_USERS, List(kUser, kMachineList), "Mine", "C:\\mine.exe");
    PutString(HKEY_USERS, List(kUser, kUserList), "Chat", "C:\\chat.exe");
    PutString(HKEY_USERS, List(kAdmin, kUserList), "Chat", "C:\\chat.exe /other");
    PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
    PutString(HKEY_LOCAL_MACHINE, kRunPath, "Mine", "C:\\mine.exe");
    PutString(HKEY_LOCAL_MACHINE, kRunPath, "Free", "C:\\free.exe");
    PutString(HKEY_USERS, RunOf(kUser), "Chat", "C:\\chat.exe");
    PutString(HKEY_USERS, RunOf(kAdmin), "Chat", "C:\\chat.exe");
  }
  void TearDown() override { winhost::ResetAll(); }

  static SettingsInForce InForce() { return ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath); }
  static std::vector<std::string> Rows(const Verdicts& verdicts) {
    std::vector<std::string> rows;
    for (const EntryVerdict& v : verdicts.entries) {
      rows.push_back(v.place + "|" + Ascii(v.name) + "|" + v.listed_by + "|" + ActionWord(v.action));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  TempDirectory dir_;
};

TEST_F(VerdictsTest, EachViewerSeesWhatTheServiceWillDoInHisPlaces) {
  const std::string machine = "HKEY_LOCAL_MACHINE - run";
  const std::string admin = kAdmin + " - run", user = kUser + " - run";
  struct Case {
    const char* what;
    Viewer viewer;
    std::vector<std::string> rows;
  } cases[] = {
      {"the local system account: every user's places",
       {kSystem, true},
       {machine + "|Free||none", machine + "|Mine||none", machine + "|Updater|" + kOtherAdmin + "|delete",
        admin + "|Chat|" + kAdmin + "|kept: differs", user + "|Chat|" + kUser + "|delete"}},
      {"an administrator: every user's places, his own lists by their words",
       {kAdmin, true},
       {machine + "|Free||none", machine + "|Mine||none", machine + "|Updater|" + kOtherAdmin + "|delete",
        admin + "|Chat|user|kept: differs", user + "|Chat|" + kUser + "|delete"}},
      {"a standard user: his own places; his machine list is not enforced",
       {kUser, false},
       {machine + "|Free||none", machine + "|Mine|machine|kept: not an administrator",
        machine + "|Updater|machine+" + kOtherAdmin + "|delete", user + "|Chat|user|delete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Verdicts verdicts = ReadVerdicts(InForce(), c.viewer);
    std::vector<std::string> expected = c.rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Rows(verdicts));
    EXPECT_TRUE(verdicts.Complete());
    EXPECT_TRUE(verdicts.AnyToDelete());
  }
}

// The verdicts are the scan's own: what they say goes is gone after a scan,
// and everything else stays, in enforce and in audit mode.
TEST_F(VerdictsTest, AScanDoesWhatTheVerdictsSay) {
  PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kUserList, "Free", "C:\\free.exe");
  PutString(HKEY_USERS, RunOf(kAdmin), "Free", "C:\\free.exe");
  for (const char* mode : {"audit", "enforce"}) {
    SCOPED_TRACE(mode);
    PutString(HKEY_CURRENT_USER, kSettingsPath, kModeValue, mode);
    const Verdicts verdicts = ReadVerdicts(InForce(), {kSystem, true});
    ASSERT_TRUE(Scan());
    for (const EntryVerdict& v : verdicts.entries) {
      SCOPED_TRACE(v.place + " " + Ascii(v.name));
      const std::string sid = v.place.substr(0, v.place.find(" - "));
      const bool machine_wide = sid == "HKEY_LOCAL_MACHINE";
      const bool stays = HasValue(machine_wide ? HKEY_LOCAL_MACHINE : HKEY_USERS,
                                  machine_wide ? std::string(kRunPath) : RunOf(sid), Ascii(v.name).c_str());
      EXPECT_EQ(v.action != Action::kDelete, stays) << ActionWord(v.action);
    }
    EXPECT_EQ(std::string(mode) == "enforce", verdicts.AnyToDelete());
  }
}

// A list or a place that exists but cannot be read leaves the answer
// incomplete, and says which; what it might name is not "nothing to delete".
TEST_F(VerdictsTest, WhatCannotBeReadMakesTheAnswerIncomplete) {
  struct Case {
    const char* what;
    HKEY root;
    std::string path;
    std::string unread;
  } cases[] = {
      {"another administrator's list", HKEY_USERS, List(kOtherAdmin, kMachineList),
       "HKEY_USERS\\" + List(kOtherAdmin, kMachineList)},
      {"another administrator's settings", HKEY_USERS, kOtherAdmin + "\\" + kSettingsPath,
       "HKEY_USERS\\" + kOtherAdmin + "\\" + kSettingsPath},
      {"a user's Run key", HKEY_USERS, RunOf(kUser), kUser + " - run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(winhost::DenyKeyAccess(c.root, c.path.c_str(), winhost::kDenyOpen));
    const Verdicts verdicts = ReadVerdicts(InForce(), {kAdmin, true});
    EXPECT_FALSE(verdicts.Complete());
    EXPECT_EQ(std::vector<std::string>{c.unread}, verdicts.unread);
    ASSERT_TRUE(winhost::DenyKeyAccess(c.root, c.path.c_str(), 0));
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, size_t size) {
  std::ofstream file(path, std::ios::binary);
  file << std::string(size, 'x');
  ASSERT_TRUE(file.good()) << "writing " << path;
}

// A user's own Startup folder, his own list naming its files: the verdicts
// must be what the folder kind's sweep then does with each.
class FolderVerdictsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    root_ = fs::canonical(dir_.Path()).string();
    winhost::SetModulePath(root_ + "/gatewicksrv.exe");
    own_ = root_ + "/Users/user/StartUp";
    fs::create_directories(own_);
    fs::create_directories(root_ + "/ProgramData/StartUp");
    winhost::SetKnownFolder("", Wide(root_ + "/ProgramData/StartUp"));
    winhost::SetKnownFolder(kUser, Wide(own_));
    DeclareUser(kAdmin, L"admin", true);
    DeclareUser(kUser, L"user", false);
    if (logged_on_) winhost::DeclareSession({2, kUser, {"S-1-5-32-545"}, false});
    PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("startup\0\0", 9));
    OpenScanning();
  }
  void TearDown() override {
    CloseScanning();
    winhost::ResetAll();
  }

  static SettingsInForce InForce() { return ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath); }
  static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
  void ListOwn(const std::string& name) {
    PutString(HKEY_USERS, List(kUser, kUserList), name.c_str(), (own_ + "\\" + name).c_str());
  }
  // The verdict on the file `name` of his folder; "" when there is none.
  static std::string VerdictOn(const Verdicts& verdicts, const std::string& name) {
    for (const EntryVerdict& v : verdicts.entries) {
      if (Ascii(v.name) == name) return ActionWord(v.action);
    }
    return "";
  }

  TempDirectory dir_;
  std::string root_, own_;
  bool logged_on_ = true;  // the user, at SetUp
};

// Each file the sweep refuses is a refusal with its reason in the verdicts,
// never "delete", in both modes; each it moves is "delete" (or "audit").
TEST_F(FolderVerdictsTest, AFileTheSweepRefusesIsKeptWithWhyInEveryMode) {
  struct Case {
    const char* what;
    std::string name;
    size_t size;
    bool denied;  // his rights do not reach the folder's files (the last rows)
    const char* enforced;
    const char* audited;
  } cases[] = {
      {"a small file", "Small.bat", 16, false, "delete", "audit"},
      {"a file as large as the quarantine takes", "Largest.exe", size_t(kLargestKept), false, "delete", "audit"},
      {"a file larger than it takes", "Large.exe", size_t(kLargestKept) + 1, false, "kept: too large to keep",
       "kept: too large to keep"},
      {"a file his rights do not reach", "Locked.bat", 16, true, "kept: the rights acted with do not reach it",
       "kept: the rights acted with do not reach it"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"audit", "enforce"}) {
      PutString(HKEY_CURRENT_USER, kSettingsPath, kModeValue, mode);
      SCOPED_TRACE(std::string(c.what) + ", " + mode);
      const std::string name = mode + c.name;
      WriteFile(own_ + "/" + name, c.size);
      if (c.denied) winhost::DenyFolderTo(kUser, own_);
      ListOwn(name);
      const Verdicts verdicts = ReadVerdicts(InForce(), {kAdmin, true});
      const std::string action = VerdictOn(verdicts, name);
      EXPECT_EQ(std::string(std::string(mode) == "audit" ? c.audited : c.enforced), action);
      EXPECT_TRUE(verdicts.Complete());
      EXPECT_EQ(action == "delete", verdicts.AnyToDelete());
      ASSERT_TRUE(Scan());
      EXPECT_EQ(action != "delete", fs::exists(own_ + "/" + name));
    }
  }
}

// A folder of more files than the verdicts judge says so: the answer is
// incomplete, as a listed file beyond them would still be moved.
TEST_F(FolderVerdictsTest, AFolderOfMoreFilesThanAreJudgedMakesTheAnswerIncomplete) {
  ListOwn("zz.bat");
  for (size_t i = 0; i < kMostStartupEntries; ++i) WriteFile(own_ + "/f" + std::to_string(i) + ".bat", 1);
  Verdicts verdicts = ReadVerdicts(InForce(), {kAdmin, true});
  EXPECT_TRUE(verdicts.Complete());
  EXPECT_EQ(kMostStartupEntries, verdicts.entries.size());

  WriteFile(own_ + "/zz.bat", 1);
  verdicts = ReadVerdicts(InForce(), {kAdmin, true});
  EXPECT_FALSE(verdicts.Complete());
  ASSERT_EQ(1u, verdicts.unread.size());
  EXPECT_NE(std::string::npos, verdicts.unread[0].find("more than 10000 files")) << verdicts.unread[0];
}

}  // namespace

namespace {

// A user's folder is looked in with his own rights: where they cannot be
// taken the answer says why, and "not logged on" only when he is not.
TEST_F(FolderVerdictsTest, AFolderLookedInWithoutHisTokenSaysWhy) {
  const std::string label = kUser + " - startup";
  struct Case {
    const char* what;
    bool logged_on;
    bool elevated_administrator;  // the companion run by one, not the local system account
    std::string unread;
  } cases[] = {
      {"the local system account, the user logged on", true, false, ""},
      {"the local system account, the user logged off", false, false,
       label + " (the user is not logged on: left alone)"},
      {"an elevated administrator, the user logged on", true, true,
       label + " (looked at with the user's own rights, which only the local system account may take)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    logged_on_ = c.logged_on;
    SetUp();
    ListOwn("Small.bat");
    if (c.elevated_administrator) winhost::SetProcessUser(kAdmin, {"S-1-5-32-544", "S-1-1-0", "S-1-5-11"});
    const Verdicts verdicts = ReadVerdicts(InForce(), {kAdmin, true});
    EXPECT_EQ(c.unread.empty() ? std::vector<std::string>() : std::vector<std::string>{c.unread}, verdicts.unread);
  }
}

}  // namespace
