// What the service will do, told from outside it: the verdicts must be what
// a scan then does, whoever asks, and say when they cannot be whole.
#include <gtest/gtest.h>
#include <winhost.h>

#include <algorithm>
#include <string>
#include <vector>

#include "registry/layout.h"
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
