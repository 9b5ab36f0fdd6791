// The package roots come from the machine's own settings, taken only where
// they name a full folder; a user's records are read up to a bound.
#include <gtest/gtest.h>
#include <windows.h>
#include <winhost.h>

#include <string>
#include <vector>

#include "packaged/packages.h"
#include "support/registry_data.h"

namespace {

const std::string kAppx = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Appx";
const std::string kCurrentVersion = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

class PackageRootsTest : public ::testing::Test {
 protected:
  void SetUp() override { winhost::ResetAll(); }
  void TearDown() override { winhost::ResetAll(); }
};

TEST_F(PackageRootsTest, FromTheMachinesSettings) {
  PutString(HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir", "C:\\Program Files");
  PutString(HKEY_LOCAL_MACHINE, kAppx, "PackageRoot", "C:\\Program Files\\WindowsApps\\");
  PutString(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\1", "SisPath", "C:\\PROGRAM FILES\\WindowsApps");
  PutString(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\2", "SisPath", "D:\\WindowsApps");
  PutString(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\3", "SisPath", "\\\\filer\\apps\\WindowsApps");
  // Never taken: what is no full folder, or leans on an environment.
  PutBytes(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\4", "SisPath", REG_EXPAND_SZ,
           std::string("%SystemDrive%\\WindowsApps\0", 27));
  PutString(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\5", "SisPath", "WindowsApps");
  PutString(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\6", "SisPath", "E:\\WindowsApps\\..\\Users");
  PutString(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\7", "SisPath", "F:\\");
  PutString(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\8", "SisPath", "\\\\?\\G:\\WindowsApps");
  PutString(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\9", "SisPath", "H:\\Windows|Apps");
  PutString(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\10", "SisPath", "\\\\filer");
  PutBytes(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\11", "SisPath", REG_DWORD, std::string(4, '\0'));
  const size_t filled = winhost::KeyOpens().size();
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\Program Files\\WindowsApps", L"D:\\WindowsApps",
                                       L"\\\\filer\\apps\\WindowsApps"}),
            PackageRoots());
  // Every read went to the machine's 64-bit view.
  const std::vector<winhost::KeyOpen> opens = winhost::KeyOpens();
  ASSERT_LT(filled, opens.size());
  for (size_t i = filled; i < opens.size(); ++i) {
    const winhost::KeyOpen& open = opens[i];
    EXPECT_EQ(0u, open.path.rfind("HKEY_LOCAL_MACHINE\\", 0)) << open.path;
    EXPECT_NE(0u, open.access & KEY_WOW64_64KEY) << open.path;
    EXPECT_FALSE(open.create) << open.path;
  }
}

TEST_F(PackageRootsTest, ProgramFilesAloneGivesItsWindowsApps) {
  EXPECT_EQ(std::vector<std::wstring>{}, PackageRoots());
  PutString(HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir", "C:\\Program Files");
  EXPECT_EQ(std::vector<std::wstring>{L"C:\\Program Files\\WindowsApps"}, PackageRoots());
  PutString(HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir", "Program Files");
  EXPECT_EQ(std::vector<std::wstring>{}, PackageRoots());
}

TEST(UserPackagesBound, NoMoreRecordsThanTheBoundAreRead) {
  winhost::ResetAll();
  const std::string records = "S-1-5-21-9-9-9-1003\\Software\\Classes\\Local Settings\\Software\\Microsoft\\"
                              "Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
  PutKey(HKEY_USERS, records);
  {
  TestKey key(HKEY_USERS, records, KEY_ALL_ACCESS, false, Here());
  for (size_t i = 0; i <= kMostPackageRecords; ++i) {
    HKEY made = nullptr;
    const std::string name = "App" + std::to_string(100000 + i) + "_1.0.0.0_x64__0123456789abc";
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(key.Get(), name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &made,
                                             nullptr))
        << "RegCreateKeyExA(" << name << ")";
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(made)) << "RegCloseKey";
  }
  }
  const UserPackageRecords read = UserPackages("S-1-5-21-9-9-9-1003");
  EXPECT_TRUE(read.read);
  EXPECT_TRUE(read.truncated);
  EXPECT_EQ(kMostPackageRecords, read.packages.size());
  winhost::ResetAll();
}

}  // namespace
