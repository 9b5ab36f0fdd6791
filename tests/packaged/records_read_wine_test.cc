// A user's package records taken again from what was read only while a
// record's key keeps the last write time it was listed with, on Wine's
// registry and its real clock: a record written since is opened again, and
// one written in the last seconds (a time Windows' clock may give two
// writes alike) is never remembered.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/owned.h"
#include "packaged/packages.h"
#include "support/registry_data.h"

namespace {

const std::string kUser = "S-1-5-21-9-9-9-1003";
const std::string kRecords = kUser + "\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\"
                                     "CurrentVersion\\AppModel\\Repository\\Packages";
const char kTeams[] = "MSTeams_1.0.0.0_x64__8wekyb3d8bbwe";

// The record's last write time as its parent's listing gives it.
uint64_t ListedTime(Here at = Here()) {
  OwnedKey list;
  const std::wstring path(kRecords.begin(), kRecords.end());
  const LSTATUS opened = RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, list.Receive());
  if (!Win32Returned("RegOpenKeyExW", ERROR_SUCCESS, opened, at)) return 0;
  wchar_t name[256];
  DWORD length = 256;
  FILETIME written{0, 0};
  const LSTATUS listed = RegEnumKeyExW(list.Get(), 0, name, &length, nullptr, nullptr, nullptr, &written);
  if (!Win32Returned("RegEnumKeyExW", ERROR_SUCCESS, listed, at)) return 0;
  return uint64_t(written.dwHighDateTime) << 32 | written.dwLowDateTime;
}

class RecordsReadTest : public ::testing::Test {
 protected:
  void SetUp() override { DeleteTree(HKEY_USERS, kUser); }
  void TearDown() override { DeleteTree(HKEY_USERS, kUser); }
};

TEST_F(RecordsReadTest, ARecordIsTakenUnopenedOnlyWhileItsTimeIsTheOneRead) {
  PutString(HKEY_USERS, kRecords + "\\" + kTeams, "PackageRootFolder", "C:\\Program Files\\WindowsApps\\A");
  RecordsRead known;
  UserPackageRecords records = UserPackages(kUser, &known);
  ASSERT_TRUE(records.read) << records.call << " " << records.error;
  ASSERT_EQ(1u, records.packages.size());
  EXPECT_EQ(L"C:\\Program Files\\WindowsApps\\A", records.packages[0].folder);
  // Written just now: not remembered.
  EXPECT_TRUE(known.records.empty());

  // What was read at the time it is listed with is taken as it was.
  const uint64_t written = ListedTime();
  ASSERT_NE(0u, written);
  RecordsRead::Record remembered;
  remembered.written = written;
  remembered.folder = L"C:\\remembered";
  known.records = {{std::wstring(kTeams, kTeams + sizeof kTeams - 1), remembered}};
  RecordsRead same = known;
  records = UserPackages(kUser, &same);
  ASSERT_EQ(1u, records.packages.size());
  EXPECT_EQ(L"C:\\remembered", records.packages[0].folder);

  // Written since: opened again, and read as it is now.
  PutString(HKEY_USERS, kRecords + "\\" + kTeams, "PackageRootFolder", "C:\\Program Files\\WindowsApps\\B");
  EXPECT_NE(written, ListedTime());
  RecordsRead changed = known;
  records = UserPackages(kUser, &changed);
  ASSERT_EQ(1u, records.packages.size());
  EXPECT_EQ(L"C:\\Program Files\\WindowsApps\\B", records.packages[0].folder);
}

}  // namespace
