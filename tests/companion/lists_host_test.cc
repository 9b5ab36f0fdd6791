// Companion cases that need the stand-in: a Run key that refuses writing.
#include <gtest/gtest.h>
#include <winhost.h>

#include <string>

#include "companion/lists.h"
#include "registry/layout.h"
#include "support/registry_data.h"

namespace {

TEST(ListsHostTest, ARefusedRunWriteLeavesTheListEntry) {
  winhost::ResetAll();
  const std::string list = std::string(kSettingsPath) + "\\" + kMachineList;
  PutString(HKEY_CURRENT_USER, list, "Updater", "C:\\u.exe");
  PutKey(HKEY_LOCAL_MACHINE, kRunPath);
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, kRunPath, winhost::kDenyWriteOpen));

  EXPECT_EQ(ListChange::kRunDenied, Restore(ListKind::kMachine, "Updater").change);

  EXPECT_EQ(std::string("C:\\u.exe", 9), ValueBytes(HKEY_CURRENT_USER, list, "Updater"));
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
  winhost::ResetAll();
}

}  // namespace
