// A startup task's state is written with the user's own rights: where his
// rights do not reach the state key (a key's rules deny him), nothing is
// written, though the service itself could have; and his classes hive is
// read where it is loaded, before the key Windows links to it.
#include <gtest/gtest.h>
#include <windows.h>
#include <winhost.h>
#include <wtsapi32.h>

#include <string>
#include <vector>

#include "packaged/startup_state.h"
#include "support/registry_data.h"

namespace {

const std::string kUser = "S-1-5-21-9-9-9-1001";
const std::string kAppModel = "\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel";
const std::string kLinked = kUser + "\\Software\\Classes" + kAppModel + "\\SystemAppData";
const std::string kHive = kUser + "_Classes" + kAppModel + "\\SystemAppData";
const std::wstring kFamily = L"MSTeams_8wekyb3d8bbwe";
const std::wstring kTask = L"TeamsTfwStartupTask";

std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// The calling thread acting as the user of session 2 while this lives.
class AsUser {
 public:
  AsUser() {
    EXPECT_TRUE(WTSQueryUserToken(2, &token_)) << "WTSQueryUserToken(2): expected a token, got none";
    EXPECT_TRUE(ImpersonateLoggedOnUser(token_)) << "ImpersonateLoggedOnUser: expected TRUE, got FALSE";
  }
  ~AsUser() {
    EXPECT_TRUE(RevertToSelf()) << "RevertToSelf";
    EXPECT_TRUE(CloseHandle(token_)) << "CloseHandle(token)";
  }

 private:
  HANDLE token_ = nullptr;
};

class StartupStateRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    winhost::DeclareSession({2, kUser, {"S-1-1-0", "S-1-5-11", "S-1-5-32-545"}, false});
  }
  void TearDown() override { winhost::ResetAll(); }
};

TEST_F(StartupStateRightsTest, WhereHisRightsDoNotReachNothingIsWritten) {
  struct Case {
    const char* what;
    std::string key;    // the key whose rules deny him
    std::string rules;
    bool task_key;      // the task's key exists, with State 2
  } cases[] = {
      {"the task's key lets him read only", kLinked + "\\MSTeams_8wekyb3d8bbwe\\TeamsTfwStartupTask",
       "O:BAG:SYD:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;BU)", true},
      {"the task's key denies him writing", kLinked + "\\MSTeams_8wekyb3d8bbwe\\TeamsTfwStartupTask",
       "D:(D;;KW;;;" + kUser + ")(A;;KA;;;WD)", true},
      {"the family's key denies him making keys", kLinked + "\\MSTeams_8wekyb3d8bbwe",
       "D:(D;;LC;;;" + kUser + ")(A;;KA;;;WD)", false},
      {"the states' key denies him making keys", kLinked, "D:(D;;LC;;;" + kUser + ")(A;;KA;;;WD)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    PutKey(HKEY_USERS, kLinked + "\\MSTeams_8wekyb3d8bbwe");
    if (c.task_key) PutBytes(HKEY_USERS, kLinked + "\\MSTeams_8wekyb3d8bbwe\\TeamsTfwStartupTask", "State", REG_DWORD, Dword(2));
    if (c.key == kLinked) DeleteTree(HKEY_USERS, kLinked + "\\MSTeams_8wekyb3d8bbwe");
    ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, c.key.c_str(), c.rules)) << c.key;
    const std::vector<std::string> keys_before = SubkeyNames(HKEY_USERS, kLinked);
    KeptStartupState kept;
    {
      AsUser as_user;
      const StartupStateChange off = TurnOff(kUser, kFamily, kTask, &kept);
      EXPECT_FALSE(off.done);
      EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), off.error) << off.call;
      EXPECT_EQ(std::string("RegCreateKeyExW"), off.call);
    }
    EXPECT_EQ(keys_before, SubkeyNames(HKEY_USERS, kLinked));
    const StartupTaskState state = ReadTaskState(kUser, kFamily, kTask);
    if (c.task_key) {
      EXPECT_EQ(Dword(2), WideValueBytes(HKEY_USERS, kLinked + "\\MSTeams_8wekyb3d8bbwe\\TeamsTfwStartupTask", L"State"));
    } else {
      EXPECT_EQ(StartupTaskState::kMissing, state.kind);
      EXPECT_FALSE(state.key_exists);
    }
    EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
    // The service's own rights would have reached it: it is his that did not.
    EXPECT_TRUE(TurnOff(kUser, kFamily, kTask, &kept).done);
  }
}

TEST_F(StartupStateRightsTest, PutBackIsHisToo) {
  const std::string task_key = kLinked + "\\MSTeams_8wekyb3d8bbwe\\TeamsTfwStartupTask";
  PutBytes(HKEY_USERS, task_key, "State", REG_DWORD, Dword(2));
  KeptStartupState kept;
  {
    AsUser as_user;
    ASSERT_TRUE(TurnOff(kUser, kFamily, kTask, &kept).done);
  }
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, task_key.c_str(), "D:(D;;KW;;;" + kUser + ")(A;;KA;;;WD)"));
  {
    AsUser as_user;
    const StartupStateChange back = PutBackState(kUser, kFamily, kTask, kept);
    EXPECT_FALSE(back.done);
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), back.error);
  }
  EXPECT_EQ(Dword(1), WideValueBytes(HKEY_USERS, task_key, L"State"));
}

// With his classes hive loaded, that is where the state is read and
// written; the key of his own hive beside it is left alone.
TEST_F(StartupStateRightsTest, TheClassesHiveComesFirst) {
  PutBytes(HKEY_USERS, kHive + "\\MSTeams_8wekyb3d8bbwe\\TeamsTfwStartupTask", "State", REG_DWORD, Dword(2));
  PutBytes(HKEY_USERS, kLinked + "\\MSTeams_8wekyb3d8bbwe\\TeamsTfwStartupTask", "State", REG_DWORD, Dword(0));
  const StartupTaskState state = ReadTaskState(kUser, kFamily, kTask);
  EXPECT_EQ(StartupTaskState::kValue, state.kind);
  EXPECT_EQ(2u, state.value);
  KeptStartupState kept;
  {
    AsUser as_user;
    ASSERT_TRUE(TurnOff(kUser, kFamily, kTask, &kept).done);
  }
  EXPECT_EQ(Dword(1), WideValueBytes(HKEY_USERS, kHive + "\\MSTeams_8wekyb3d8bbwe\\TeamsTfwStartupTask", L"State"));
  EXPECT_EQ(Dword(0), WideValueBytes(HKEY_USERS, kLinked + "\\MSTeams_8wekyb3d8bbwe\\TeamsTfwStartupTask", L"State"));

  // A classes hive that refuses him is an answer, not a reason to look
  // elsewhere.
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_USERS, (kUser + "_Classes").c_str(), winhost::kDenyOpen));
  {
    AsUser as_user;
    const StartupStateChange off = TurnOff(kUser, kFamily, kTask, &kept);
    EXPECT_FALSE(off.done);
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), off.error);
  }
  EXPECT_EQ(Dword(0), WideValueBytes(HKEY_USERS, kLinked + "\\MSTeams_8wekyb3d8bbwe\\TeamsTfwStartupTask", L"State"));
}

}  // namespace
