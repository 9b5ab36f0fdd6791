// Sweep cases that need the stand-in: a fixed clock, a module path of our
// choosing and a Run key that refuses deletion.
#include <gtest/gtest.h>
#include <winhost.h>

#include <sys/stat.h>

#include <string>

#include "scan/scan.h"
#include "support/clock.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"

namespace {

class SweepHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(temp_.Create());
    root_ = temp_.Path();
    // The executable sits in a directory named "表" (95 5C): a split that
    // took the trail byte for a separator would put the log elsewhere.
    dir_ = root_ + "/\x95\x5C";
    ASSERT_EQ(0, mkdir(dir_.c_str(), 0700)) << "mkdir(" << dir_ << ")";
    winhost::SetModulePath(dir_ + "/gatewicksrv.exe");
    PutString(HKEY_USERS, "S-1-5-21-1-2-3-1001\\lrun", "Updater", "C:\\Tools\\upd.exe");
    PutString(HKEY_LOCAL_MACHINE, "Software\\Run", "Updater", "C:\\Tools\\upd.exe");
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_USERS, "S-1-5-21-1-2-3-1001\\lrun", 0, KEY_READ, &list_));
  }
  void TearDown() override {
    if (list_ != nullptr) {
      EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(list_)) << "RegCloseKey";
    }
    winhost::ResetAll();
  }

  TempDirectory temp_;
  std::string root_, dir_;
  HKEY list_ = nullptr;
};

TEST_F(SweepHostTest, LogLinesAreExactBytesInTheExecutablesDirectory) {
  REGA run;
  ASSERT_TRUE(run.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Run", OPEN_CREATE));
  winhost::SetClock(At(2008, 3, 4, 9, 5, 7));
  SweepRunKey(list_, run, "HKEY_LOCAL_MACHINE - run");
  run.CloseKey();

  EXPECT_EQ("2008/ 3/ 4  9:05:07 Updater(HKEY_LOCAL_MACHINE - run) - \x8D\xED\x8F\x9C\r\n",
            ReadLogBytes(dir_ + "/gatewick.log"));
  EXPECT_EQ("<missing>", ReadLogBytes(root_ + "/\x95\\gatewick.log"));
  EXPECT_TRUE(winhost::MessageBoxes().empty());
}

TEST_F(SweepHostTest, AccessDeniedDeletionLogsFailure) {
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, "Software\\Run", winhost::kDenyValueDelete));
  REGA run;
  ASSERT_TRUE(run.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Run", OPEN_CREATE));
  winhost::SetClock(At(2008, 11, 30, 16, 5, 7));
  SweepRunKey(list_, run, "S-1-5-21-1-2-3-1001 - run");

  EXPECT_EQ(17, run.ValueExistA("Updater"));
  run.CloseKey();
  EXPECT_EQ(
      "2008/11/30 16:05:07 Updater(S-1-5-21-1-2-3-1001 - run) - \x8D\xED\x8F\x9C\x8E\xB8\x94\x73\r\n",
      ReadLogBytes(dir_ + "/gatewick.log"));
}

TEST_F(SweepHostTest, UnwritableLogDirectoryLosesTheLineQuietly) {
  winhost::SetModulePath(root_ + "/missing-dir/gatewicksrv.exe");
  REGA run;
  ASSERT_TRUE(run.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Run", OPEN_CREATE));
  SweepRunKey(list_, run, "HKEY_LOCAL_MACHINE - run");
  EXPECT_EQ(-1, run.ValueExistA("Updater"));
  run.CloseKey();
  EXPECT_TRUE(winhost::MessageBoxes().empty());
}

}  // namespace
