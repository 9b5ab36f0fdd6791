// Keys opened into an owner (registry/values.h) where only the stand-in can
// show it: keys that refuse the rights asked for, and the handles left open.
#include <gtest/gtest.h>
#include <winhost.h>

#include <string>
#include <vector>

#include "registry/values.h"
#include "support/registry_data.h"

namespace {

class OpenedKeyHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    PutString(HKEY_LOCAL_MACHINE, "Software\\Test", "v", "1");
  }
  void TearDown() override { winhost::ResetAll(); }
};

// A key that refuses full access: neither the open nor the create that
// follows it gets round that, and the answer is the registry's refusal.
TEST_F(OpenedKeyHostTest, ARefusedKeyIsTheRegistrysAnswerAndLeavesNothingOpen) {
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, "Software\\Test", winhost::kDenyWriteOpen));
  {
    const OpenedKey opened = OpenRegistryKey(HKEY_LOCAL_MACHINE, "Software\\Test", KEY_ALL_ACCESS);
    EXPECT_EQ(ERROR_ACCESS_DENIED, opened.status);
    EXPECT_FALSE(opened.key.Valid());
    const OpenedKey created = CreateRegistryKey(HKEY_LOCAL_MACHINE, "Software\\Test", KEY_ALL_ACCESS);
    EXPECT_EQ(ERROR_ACCESS_DENIED, created.status);
    EXPECT_FALSE(created.key.Valid());
    const OpenedKey read = OpenRegistryKey(HKEY_LOCAL_MACHINE, "Software\\Test", KEY_READ);
    EXPECT_EQ(ERROR_SUCCESS, read.status);
    EXPECT_EQ(std::vector<std::string>{"HKEY_LOCAL_MACHINE\\Software\\Test"}, winhost::OpenHandlePaths());
  }
  EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
}

}  // namespace
