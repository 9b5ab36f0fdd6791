// Companion cases that need the stand-in: a Run key that refuses writing,
// and the order of a restore's two steps.
#include <gtest/gtest.h>
#include <winhost.h>

#include <string>

#include "companion/lists.h"
#include "registry/layout.h"
#include "support/registry_data.h"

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

}  // namespace
