// The administrator check, the product's own code, against accounts and
// groups that the stand-in's account database declares.
#include <gtest/gtest.h>
#include <lm.h>
#include <winhost.h>

#include "scan/administrators.h"
#include "support/accounts.h"

namespace {

class AdministratorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    DeclareUser("S-1-5-21-7-7-7-500", L"root", true);
    DeclareUser("S-1-5-21-7-7-7-1001", L"alice", false);
    // bob is an administrator through two levels of groups.
    DeclareUser("S-1-5-21-7-7-7-1002", L"bob", false);
    winhost::DeclareAccount({"S-1-5-21-7-7-7-2001", L"HOST", L"Operators", SidTypeGroup});
    winhost::DeclareAccount({"S-1-5-21-7-7-7-2002", L"HOST", L"Night shift", SidTypeGroup});
    winhost::DeclareMembership(L"HOST\\Night shift", L"HOST\\bob");
    winhost::DeclareMembership(L"HOST\\Operators", L"HOST\\Night shift");
    winhost::DeclareMembership(L"BUILTIN\\Administrators", L"HOST\\Operators");
    // A group that is itself in Administrators is no user with a hive.
    winhost::DeclareMembership(L"BUILTIN\\Administrators", L"HOST\\Night shift");
  }
  void TearDown() override { winhost::ResetAll(); }
};

TEST_F(AdministratorsTest, OnlyUsersInTheLocalAdministratorsGroup) {
  struct Case {
    const char* sid;
    bool administrator;
  } cases[] = {
      {"S-1-5-21-7-7-7-500", true},
      {"S-1-5-21-7-7-7-1001", false},          // a standard user
      {"S-1-5-21-7-7-7-1002", true},           // through nested groups
      {"S-1-5-21-7-7-7-4242", false},          // nobody's
      {"S-1-5-21-7-7-7-2002", false},          // a group, not a user
      {"S-1-5-32-544", false},                 // the group itself
      {"S-1-5-21-7-7-7-500_Classes", false},   // not a SID
      {"not a sid", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.administrator, IsLocalAdministrator(c.sid)) << c.sid;
  }
}

// Microsoft Entra ID accounts are not in the local account database: one is
// a member of Administrators only as its SID there (added by SID).
TEST_F(AdministratorsTest, EntraUsersAddedToTheGroupBySid) {
  winhost::DeclareAccount({"S-1-12-1-11-22-33-44", L"AzureAD", L"jose", SidTypeUser});
  winhost::DeclareAccount({"S-1-12-1-55-66-77-88", L"AzureAD", L"kim", SidTypeUser});
  winhost::DeclareMembership(L"BUILTIN\\Administrators", L"AzureAD\\jose");
  EXPECT_TRUE(IsLocalAdministrator("S-1-12-1-11-22-33-44"));
  EXPECT_FALSE(IsLocalAdministrator("S-1-12-1-55-66-77-88"));
  EXPECT_FALSE(IsLocalAdministrator("S-1-12-1-99-99-99-99"));  // unknown: cannot tell
}

// A member through an Entra group or role only his logon token knows: told
// while he is logged on, not while he is not (then his machine list waits).
TEST_F(AdministratorsTest, EntraUsersThroughGroupsOrRolesWhileLoggedOn) {
  const char* const jose = "S-1-12-1-11-22-33-44";
  winhost::DeclareAccount({jose, L"AzureAD", L"jose", SidTypeUser});
  EXPECT_FALSE(IsLocalAdministrator(jose));
  // Logged on, UAC filtering his token: Administrators for deny only.
  winhost::DeclareSession({2, jose, {"S-1-1-0", "S-1-5-32-544", "S-1-12-1-9-9-9-9"}, true});
  EXPECT_TRUE(IsLocalAdministrator(jose));
  // Another logged-on user's token says nothing of him.
  winhost::DeclareAccount({"S-1-12-1-55-66-77-88", L"AzureAD", L"kim", SidTypeUser});
  winhost::DeclareSession({3, "S-1-12-1-55-66-77-88", {"S-1-1-0", "S-1-5-32-545"}, false});
  EXPECT_FALSE(IsLocalAdministrator("S-1-12-1-55-66-77-88"));
}

TEST_F(AdministratorsTest, TheGroupIsFoundByItsSidWhateverItsLocalName) {
  winhost::DeclareAccount({"S-1-5-32-544", L"BUILTIN", L"Administratoren", SidTypeAlias});
  winhost::DeclareAccount({"S-1-5-32-545", L"BUILTIN", L"Administrators", SidTypeAlias});
  winhost::DeclareMembership(L"BUILTIN\\Administratoren", L"HOST\\root");
  winhost::DeclareMembership(L"BUILTIN\\Administrators", L"HOST\\alice");
  EXPECT_TRUE(IsLocalAdministrator("S-1-5-21-7-7-7-500"));
  EXPECT_FALSE(IsLocalAdministrator("S-1-5-21-7-7-7-1001"));
}

TEST_F(AdministratorsTest, OnlyIndirectMembershipThroughGroupsCounts) {
  // Without the indirect flag bob would be in no local group at all.
  LOCALGROUP_USERS_INFO_0* groups = nullptr;
  DWORD read = 0, total = 0;
  ASSERT_EQ(DWORD(NERR_Success),
            NetUserGetLocalGroups(nullptr, L"HOST\\bob", 0, 0, reinterpret_cast<LPBYTE*>(&groups),
                                  MAX_PREFERRED_LENGTH, &read, &total));
  EXPECT_EQ(0u, read);
  NetApiBufferFree(groups);
}

}  // namespace
