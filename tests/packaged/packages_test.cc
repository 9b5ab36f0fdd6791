// A user's package records, read as input: only names that are package
// full names, the family name derived from the name (never read), the
// record's folder as written; and the package roots a manifest may be read
// from, judged by a folder's final path. Win32 calls only: the stand-in and
// Wine alike, the records in a made-up user's hive under
// Software\Classes as Wine keeps them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packaged/packages.h"
#include "support/registry_data.h"

namespace {

// Writes package records for one made-up user, reads them back through UserPackages, and checks
// the pure text rules of FamilyNameOf and IsUnderPackageRoot from tables of cases. A record passes
// two separate checks: its key name decides whether it is listed at all, and its folder value
// decides only between a folder and an error code. UserPackages is called without roots here, so a
// folder outside them is handed on as written; judging it is left to IsUnderPackageRoot. The
// registry tests share this user's tree and delete it before and after each run.
const std::string kUser = "S-1-5-21-9-9-9-1002";
const std::string kRecords = kUser + "\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\"
                                     "CurrentVersion\\AppModel\\Repository\\Packages";

// Keeps one byte of each wide character. The record names and folders compared below are ASCII, so
// nothing is lost; other text would be garbled.
std::string Narrow(const std::wstring& wide) { return std::string(wide.begin(), wide.end()); }

// A full name splits at its underscores into exactly five parts: name, version, architecture,
// resource and publisher id. The resource may be empty, which gives the double underscore. The
// family joins the first and last, so MSTeams_24004.1403.2634.2418_x64__8wekyb3d8bbwe becomes
// MSTeams_8wekyb3d8bbwe. One bad part refuses the whole name, and the answer is then empty.
TEST(PackageFullName, FamilyNameIsNameAndPublisherId) {
  struct Case {
    const wchar_t* full_name;
    const wchar_t* family;  // empty: no package full name
  } cases[] = {
      {L"MSTeams_24004.1403.2634.2418_x64__8wekyb3d8bbwe", L"MSTeams_8wekyb3d8bbwe"},
      {L"Microsoft.WindowsTerminal_1.18.3181.0_neutral_~_8wekyb3d8bbwe", L"Microsoft.WindowsTerminal_8wekyb3d8bbwe"},
      {L"SpotifyAB.SpotifyMusic_1.229.1006.0_x86__zpdnekdrzrea0", L"SpotifyAB.SpotifyMusic_zpdnekdrzrea0"},
      {L"Microsoft.Language.ja-jp_1.0.0.0_arm64_split.scale-100_8wekyb3d8bbwe",
       L"Microsoft.Language.ja-jp_8wekyb3d8bbwe"},
      {L"Abc_0.0.0.0_x86a64__0123456789abc", L"Abc_0123456789abc"},
      {L"Abc_65535.65535.65535.65535_arm__zzzzzzzzzzzzz", L"Abc_zzzzzzzzzzzzz"},
      {L"Ab_1.0.0.0_x64__8wekyb3d8bbwe", L""},                        // a name of two characters
      {L"Abc_1.0.0_x64__8wekyb3d8bbwe", L""},                         // three numbers
      {L"Abc_1.0.0.65536_x64__8wekyb3d8bbwe", L""},                   // beyond 65535
      {L"Abc_1.0.0.-1_x64__8wekyb3d8bbwe", L""},
      {L"Abc_1.0.0.0_X64__8wekyb3d8bbwe", L""},                       // architectures are lower case
      {L"Abc_1.0.0.0_ia64__8wekyb3d8bbwe", L""},
      {L"Abc_1.0.0.0_x64__8WEKYB3D8BBWE", L""},                       // so are publisher ids
      {L"Abc_1.0.0.0_x64__8wekyb3d8bbwi", L""},                       // 'i' is not in the alphabet
      {L"Abc_1.0.0.0_x64__8wekyb3d8bbw", L""},                        // twelve characters
      {L"Abc_1.0.0.0_x64___8wekyb3d8bbwe", L""},                      // a sixth part
      {L"Abc_1.0.0.0_x64_a_b_8wekyb3d8bbwe", L""},
      {L"A\\c_1.0.0.0_x64__8wekyb3d8bbwe", L""},
      {L"..\\..\\Abc_1.0.0.0_x64__8wekyb3d8bbwe", L""},
      {L"Abc_1.0.0.0_x64_\x00e9_8wekyb3d8bbwe", L""},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::wstring(c.family), FamilyNameOf(c.full_name)) << Narrow(c.full_name);
}

class UserPackagesTest : public ::testing::Test {
 protected:
  // Deleting first as well as last clears what an interrupted run may have left in a registry that
  // outlives the process. On a tidy start there is nothing to delete, and that must be no failure.
  void SetUp() override { DeleteTree(HKEY_USERS, kUser); }
  void TearDown() override { DeleteTree(HKEY_USERS, kUser); }
};

TEST_F(UserPackagesTest, RecordsAreTakenOnlyByTheirNames) {
  const std::string teams = "MSTeams_24004.1403.2634.2418_x64__8wekyb3d8bbwe";
  const std::string spotify = "SpotifyAB.SpotifyMusic_1.229.1006.0_x86__zpdnekdrzrea0";
  const std::string mine = "Mine.App_1.0.0.0_x64__0123456789abc";
  const std::string expanded = "Expanded.App_1.0.0.0_x64__0123456789abc";
  const std::string bare = "Bare.App_1.0.0.0_x64__0123456789abc";
  PutString(HKEY_USERS, kRecords + "\\" + teams, "PackageRootFolder",
            "C:\\Program Files\\WindowsApps\\" + teams);
  PutString(HKEY_USERS, kRecords + "\\" + spotify, "PackageRootFolder",
            "C:\\Program Files\\WindowsApps\\" + spotify);
  // His own folder, as he wrote it: handed on, never believed here.
  PutString(HKEY_USERS, kRecords + "\\" + mine, "PackageRootFolder", "C:\\users\\me\\fake");
  // The length is given because the string carries its own NUL: 14 characters for the variable, 1
  // backslash, 11 for the folder and 1 terminator make 27.
  PutBytes(HKEY_USERS, kRecords + "\\" + expanded, "PackageRootFolder", REG_EXPAND_SZ,
           std::string("%ProgramFiles%\\WindowsApps\0", 27));
  // A key with no value at all: the record is still listed, with an empty folder and an error.
  PutKey(HKEY_USERS, kRecords + "\\" + bare);
  // The folder values are in order, so only the key names can be the reason for passing these
  // over: no parts, a publisher id in capitals, and one that is too long.
  for (const char* junk : {"NotAPackage", "Abc_1.0.0.0_x64__8WEKYB3D8BBWE", "Abc_1.0.0.0_x64__toolongpublisherid"}) {
    PutString(HKEY_USERS, kRecords + "\\" + junk, "PackageRootFolder", "C:\\Program Files\\WindowsApps\\x");
  }

  const UserPackageRecords records = UserPackages(kUser);
  ASSERT_TRUE(records.read) << records.call << " " << records.error;
  EXPECT_FALSE(records.truncated);
  // Junk names are counted, not dropped in silence, and do not turn the reading into a failure.
  EXPECT_EQ(3u, records.skipped);
  std::vector<std::string> seen;
  // Each record becomes one line of text, so a single comparison covers every field and also
  // catches a missing or extra record. The last field is the error: 2 is ERROR_FILE_NOT_FOUND for
  // the missing value, 1630 is ERROR_UNSUPPORTED_TYPE for the REG_EXPAND_SZ.
  for (const PackageRecord& record : records.packages) {
    seen.push_back(Narrow(record.full_name) + "|" + Narrow(record.family_name) + "|" + Narrow(record.folder) + "|" +
                   std::to_string(record.folder_error));
  }
  // The order in which keys are listed is not part of the test. Sorting goes by character code,
  // where capitals precede small letters, so MSTeams stands before Mine.App in the expected list.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ((std::vector<std::string>{
                "Bare.App_1.0.0.0_x64__0123456789abc|Bare.App_0123456789abc||2",
                "Expanded.App_1.0.0.0_x64__0123456789abc|Expanded.App_0123456789abc||1630",
                "MSTeams_24004.1403.2634.2418_x64__8wekyb3d8bbwe|MSTeams_8wekyb3d8bbwe|C:\\Program "
                "Files\\WindowsApps\\MSTeams_24004.1403.2634.2418_x64__8wekyb3d8bbwe|0",
                "Mine.App_1.0.0.0_x64__0123456789abc|Mine.App_0123456789abc|C:\\users\\me\\fake|0",
                "SpotifyAB.SpotifyMusic_1.229.1006.0_x86__zpdnekdrzrea0|SpotifyAB.SpotifyMusic_zpdnekdrzrea0|C:\\Program "
                "Files\\WindowsApps\\SpotifyAB.SpotifyMusic_1.229.1006.0_x86__zpdnekdrzrea0|0",
            }),
            seen);
}

TEST_F(UserPackagesTest, AFolderThatCannotBeOneIsNotHandedOn) {
  // All cases write the same value of this one record, each replacing the last, so exactly one
  // package is expected every time.
  const std::string record = kRecords + "\\Abc_1.0.0.0_x64__0123456789abc";
  struct Case {
    const char* what;
    std::string bytes;  // of a REG_SZ, as the A call writes it
    DWORD error;
  } cases[] = {
      {"longer than a folder may be", std::string(kLongestPackageFolder + 1, 'a') + std::string(1, '\0'),
       ERROR_INVALID_DATA},
      {"a NUL inside", std::string("C:\\a\0C:\\b\0", 10), ERROR_INVALID_DATA},
      {"as long as a folder may be", std::string(kLongestPackageFolder, 'a') + std::string(1, '\0'), ERROR_SUCCESS},
      {"without its terminator", "C:\\Program Files\\WindowsApps\\x", ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bytes go in as they are, which allows a value PutString could not express. The registry
    // does not enforce a terminator, so a REG_SZ without one must be read by its length. A NUL
    // before the end is refused, not cut at: "C:\a" followed by "C:\b" gives no folder, not the
    // first one.
    PutBytes(HKEY_USERS, record, "PackageRootFolder", REG_SZ, c.bytes);
    const UserPackageRecords records = UserPackages(kUser);
    ASSERT_TRUE(records.read);
    ASSERT_EQ(1u, records.packages.size());
    EXPECT_EQ(c.error, records.packages[0].folder_error);
    // An error and a folder exclude each other, so a caller never gets part of a refused value.
    EXPECT_EQ(c.error == ERROR_SUCCESS, !records.packages[0].folder.empty());
  }
}

TEST_F(UserPackagesTest, AUserWithoutRecordsHasNone) {
  // The user's classes exist but the Packages key does not, so the missing key is reported with
  // read false, unlike a key that is there and empty.
  PutKey(HKEY_USERS, kUser + "\\Software\\Classes");
  const UserPackageRecords none = UserPackages(kUser);
  EXPECT_FALSE(none.read);
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), none.error);
  EXPECT_TRUE(none.packages.empty());
  // The text is refused as a SID, not reported as a missing key, so a path cannot be passed in the
  // place of a user.
  const UserPackageRecords no_sid = UserPackages(kUser + "\\..");
  EXPECT_FALSE(no_sid.read);
  EXPECT_EQ(DWORD(ERROR_INVALID_SID), no_sid.error);
}

TEST(PackageRoots, AFinalPathIsUnderARootOnlyBelowIt) {
  const std::vector<std::wstring> roots = {L"C:\\Program Files\\WindowsApps", L"D:\\WindowsApps",
                                           L"\\\\server\\share\\WindowsApps"};
  struct Case {
    const wchar_t* path;
    bool under;
  } cases[] = {
      {L"C:\\Program Files\\WindowsApps\\MSTeams_1.0.0.0_x64__8wekyb3d8bbwe", true},
      {L"\\\\?\\C:\\Program Files\\WindowsApps\\MSTeams_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml", true},
      {L"\\\\?\\c:\\PROGRAM FILES\\windowsapps\\x", true},
      {L"D:\\WindowsApps\\x", true},
      {L"\\\\?\\UNC\\server\\share\\WindowsApps\\x", true},
      {L"C:\\Program Files\\WindowsApps", false},
      {L"C:\\Program Files\\WindowsApps\\", false},
      {L"C:\\Program Files\\WindowsAppsX\\x", false},
      {L"C:\\Program Files\\WindowsApps\\..\\x", false},
      {L"C:\\Program Files\\WindowsApps\\x\\..\\..\\y", false},
      {L"C:\\Program Files\\WindowsApps\\.\\x", false},
      {L"C:\\Program Files\\WindowsApps\\\\x", false},
      {L"C:\\users\\me\\WindowsApps\\x", false},
      {L"E:\\WindowsApps\\x", false},
      {L"\\\\?\\UNC\\other\\share\\WindowsApps\\x", false},
      {L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.under, IsUnderPackageRoot(c.path, roots)) << Narrow(c.path);
  // With no roots nothing is under one, so a machine whose settings give none accepts no folder.
  EXPECT_FALSE(IsUnderPackageRoot(L"C:\\Program Files\\WindowsApps\\x", {}));
}

}  // namespace
