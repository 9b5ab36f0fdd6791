// A user's own list reaches only the places of his hive that he may change
// himself: the service, which could delete anything there, must not do it
// for him where Group Policy or an administrator locked the key. His
// identity is his logon token, else his account's groups; the verdicts the
// companion shows go by the same answer.
#include <gtest/gtest.h>
#include <winhost.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "registry/layout.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"
#include "scan/settings_in_force.h"
#include "scan/verdicts.h"
#include "support/accounts.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"
#include "support/text.h"

namespace {

const std::string kUser = "S-1-5-21-9-9-9-1001";
const char* const kOnce = kStartPlaces[1].path;
const char* const kPolicies = kStartPlaces[2].path;

std::string Under(const std::string& hive, const char* path) { return hive + "\\" + path; }

class UserRightsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.Create()); }
  // The machine as each case finds it, with a fresh log.
  void Fill() {
    winhost::ResetAll();
    CloseScanning();
    std::remove((dir_.Path() + "/gatewick.log").c_str());
    winhost::SetModulePath(dir_.Path() + "/gatewicksrv.exe");
    PutKey(HKEY_CURRENT_USER, kSettingsPath);
    PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ,
             std::string("run\0runonce\0policies\0\0", 23));
    const std::string crun = kUser + "\\" + kSettingsPath + "\\" + kUserList;
    PutString(HKEY_USERS, crun, "Mine", "C:\\mine.exe");
    PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kUserList, "Pol", "C:\\pol.exe");
    for (const char* place : {kRunPath, kOnce, kPolicies}) {
      PutString(HKEY_USERS, Under(kUser, place), "Mine", "C:\\mine.exe");
      PutString(HKEY_USERS, Under(kUser, place), "Pol", "C:\\pol.exe");
    }
    // RunOnce locked as Group Policy locks a key: the user reads it only.
    // The Policies key denies him writing outright.
    EXPECT_TRUE(winhost::SetKeyRules(HKEY_USERS, Under(kUser, kOnce).c_str(),
                                     "O:BAG:SYD:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;BU)"));
    EXPECT_TRUE(winhost::SetKeyRules(HKEY_USERS, Under(kUser, kPolicies).c_str(),
                                     "D:(D;;KW;;;" + kUser + ")(A;;KA;;;WD)"));
  }
  void TearDown() override { winhost::ResetAll(); }

  std::vector<std::string> Log() { return Sorted(LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log"))); }
  static std::vector<std::string> MineVerdicts() {
    const Verdicts verdicts = ReadVerdicts(ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath), {kUser, false});
    std::vector<std::string> rows;
    for (const EntryVerdict& v : verdicts.entries) {
      if (v.name == L"Mine") rows.push_back(v.place + "|" + ActionWord(v.action));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  TempDirectory dir_;
};

TEST_F(UserRightsTest, HisListReachesOnlyWhereHeMayDeleteValuesHimself) {
  const std::string run = kUser + " - run", once = kUser + " - runonce", policies = kUser + " - policies run";
  struct Case {
    const char* what;
    bool session;      // logged on: his token
    bool declared;     // known to the account database: Authz from his SID
    bool authz;        // Authz available (not under Wine)
    bool mine_stays_in_run;
    std::vector<std::string> verdicts;  // of Mine, before the scan
    std::vector<std::string> mine_lines;
    // An administrator with UAC: his session's token is the filtered half
    // (Administrators for deny only), its linked one elevated.
    bool split = false;
  } cases[] = {
      {"logged on: his token", true, false, false, false,
       {once + "|kept: not the user's to change", policies + "|kept: not the user's to change", run + "|delete"},
       {"Mine(" + run + ") - 削除"}},
      {"logged off: his account's groups", false, true, true, false,
       {once + "|kept: not the user's to change", policies + "|kept: not the user's to change", run + "|delete"},
       {"Mine(" + run + ") - 削除"}},
      // Nothing assumed: nothing of his deleted, every attempt on record.
      {"no identity to be had", false, true, false, true,
       {once + "|kept: the user's rights there cannot be told",
        policies + "|kept: the user's rights there cannot be told",
        run + "|kept: the user's rights there cannot be told"},
       {"Mine(" + policies + ") - 削除失敗", "Mine(" + run + ") - 削除失敗", "Mine(" + once + ") - 削除失敗"}},
      // What his elevated half may change is his to change: RunOnce,
      // which administrators may; never the key that denies him.
      {"logged on with a split token", true, false, false, false,
       {once + "|delete", policies + "|kept: not the user's to change", run + "|delete"},
       {"Mine(" + run + ") - 削除", "Mine(" + once + ") - 削除"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fill();
    if (c.session && !c.split) winhost::DeclareSession({2, kUser, {"S-1-1-0", "S-1-5-11", "S-1-5-32-545"}, false});
    if (c.split) winhost::DeclareSession({2, kUser, {"S-1-1-0", "S-1-5-11", "S-1-5-32-545", "S-1-5-32-544"}, true});
    if (c.declared) DeclareUser(kUser, L"user", false);
    winhost::SetAuthzAvailable(c.authz);

    EXPECT_EQ(Sorted(c.verdicts), MineVerdicts());
    EXPECT_TRUE(Scan());

    EXPECT_EQ(c.mine_stays_in_run, HasValue(HKEY_USERS, Under(kUser, kRunPath), "Mine"));
    for (const char* place : {kOnce, kPolicies}) {
      // RunOnce is his elevated half's to change.
      EXPECT_EQ(!(c.split && place == kOnce), HasValue(HKEY_USERS, Under(kUser, place), "Mine")) << place;
      // The policy's list is the administrators': it reaches every place.
      EXPECT_FALSE(HasValue(HKEY_USERS, Under(kUser, place), "Pol")) << place;
    }
    std::vector<std::string> expected = c.mine_lines;
    for (const std::string& place : {policies, run, once}) expected.push_back("Pol(" + place + ") - 削除");
    EXPECT_EQ(Sorted(expected), Log());
  }
}

// Where every place of his denies him, his list reaches nothing: nothing of
// his deleted or logged, and nothing left open (a key left open would stop
// the service on a warning).
TEST_F(UserRightsTest, AListThatReachesNoPlaceIsLeftAsItWas) {
  Fill();
  winhost::DeclareSession({2, kUser, {"S-1-1-0", "S-1-5-11", "S-1-5-32-545"}, false});
  EXPECT_TRUE(winhost::SetKeyRules(HKEY_USERS, Under(kUser, kRunPath).c_str(), "D:(D;;KW;;;WD)(A;;KA;;;WD)"));
  EXPECT_TRUE(Scan());
  for (const char* place : {kRunPath, kOnce, kPolicies}) {
    EXPECT_TRUE(HasValue(HKEY_USERS, Under(kUser, place), "Mine")) << place;
  }
  for (const std::string& line : Log()) EXPECT_NE(0u, line.rfind("Mine(", 0)) << "no line of his: " << line;
  EXPECT_EQ(0u, winhost::MessageBoxes().size()) << "a warning: a key left open";
  EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
}

}  // namespace
