// Sweep cases that need the stand-in: a fixed clock, a module path of our
// choosing and a Run key that refuses deletion.
#include <gtest/gtest.h>
#include <winhost.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "scan/scan.h"
#include "support/log_file.h"
#include "support/clock.h"

namespace {

void Put(HKEY root, const char* path, const char* name, const char* text) {
  HKEY key = nullptr;
  RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), std::strlen(text) + 1);
  RegCloseKey(key);
}

class SweepHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    char pattern[] = "/tmp/gatewick-sweep-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    // The executable sits in a directory named "表" (95 5C): a split that
    // took the trail byte for a separator would put the log elsewhere.
    dir_ = root_ + "/\x95\x5C";
    ASSERT_EQ(0, mkdir(dir_.c_str(), 0700));
    winhost::SetModulePath(dir_ + "/gatewicksrv.exe");
    Put(HKEY_USERS, "S-1-5-21-1-2-3-1001\\lrun", "Updater", "C:\\Tools\\upd.exe");
    Put(HKEY_LOCAL_MACHINE, "Software\\Run", "Updater", "C:\\Tools\\upd.exe");
    RegOpenKeyExA(HKEY_USERS, "S-1-5-21-1-2-3-1001\\lrun", 0, KEY_READ, &list_);
  }
  void TearDown() override {
    RegCloseKey(list_);
    std::system(("rm -rf '" + root_ + "'").c_str());
    winhost::ResetAll();
  }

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
