// The package roots come from the machine's own settings, taken only where
// they name a full folder; a user's records are read up to a bound.
#include <gtest/gtest.h>
#include <windows.h>
#include <winhost.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "packaged/packages.h"
#include "support/registry_data.h"

namespace {

// Fills the winhost registry, calls PackageRoots or UserPackages, and checks both the answer and
// the log of key opens that winhost keeps. The registry and its log are shared by the tests, so
// they call ResetAll before they start and again when they end. A test that judges opens first
// notes the log's size and looks only at later entries, which leaves out the opens of its own
// setup. RecordsRead carries answers from one UserPackages call to the next, so the order of those
// calls matters.
const std::string kAppx = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Appx";
const std::string kCurrentVersion = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// Cuts each wide character to one byte, which is enough for the ASCII names here; it serves
// failure messages only.
std::string Narrowed(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class PackageRootsTest : public ::testing::Test {
 protected:
  void SetUp() override { winhost::ResetAll(); }
  void TearDown() override { winhost::ResetAll(); }
};

TEST_F(PackageRootsTest, FromTheMachinesSettings) {
  // Three settings name the same folder: ProgramFilesDir with \WindowsApps added, PackageRoot with
  // a trailing backslash, and volume 1 in other letter case. They must come back as one root,
  // without the backslash and not in volume 1's capitals, so the expected list holds three roots,
  // not five.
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
  // Refused by its type, whatever its four bytes hold.
  PutBytes(HKEY_LOCAL_MACHINE, kAppx + "\\PackageVolumes\\11", "SisPath", REG_DWORD, std::string(4, '\0'));
  // The Put calls above may open keys too, so only entries from this index on belong to
  // PackageRoots.
  const size_t filled = winhost::KeyOpens().size();
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\Program Files\\WindowsApps", L"D:\\WindowsApps",
                                       L"\\\\filer\\apps\\WindowsApps"}),
            PackageRoots());
  // Every read went to the machine's 64-bit view.
  const std::vector<winhost::KeyOpen> opens = winhost::KeyOpens();
  // Without at least one new open the loop below would pass having checked nothing.
  ASSERT_LT(filled, opens.size());
  for (size_t i = filled; i < opens.size(); ++i) {
    const winhost::KeyOpen& open = opens[i];
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(0u, open.path.rfind("HKEY_LOCAL_MACHINE\\", 0)) << open.path;
    EXPECT_NE(0u, open.access & KEY_WOW64_64KEY) << open.path;
    EXPECT_FALSE(open.create) << open.path;
  }
}

TEST_F(PackageRootsTest, ProgramFilesAloneGivesItsWindowsApps) {
  // The three calls in a row also show that nothing is kept between them: no setting gives no
  // root, a full path gives one, and a relative path written over it gives none again.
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
  // The records' parent is opened once and each record is created below it; the inner block ends
  // the handle's life before the reading starts.
  TestKey key(HKEY_USERS, records, KEY_ALL_ACCESS, false, Here());
  // The <= makes one record more than the bound, the smallest number that must be cut short.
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
  // Reaching the bound is no failure: read stays true, and truncated alone tells that records were
  // left out.
  EXPECT_TRUE(read.truncated);
  EXPECT_EQ(kMostPackageRecords, read.packages.size());
  winhost::ResetAll();
}

// What a reading keeps for the next: each record that gave an answer, its
// folder only where the service would read it (directly in a package root,
// by its own name), so that a user's records cost no more than their
// names; never one that could not be read, nor what was judged against
// other roots.
TEST(RecordsReadKept, AnswersAndOnlyTheFoldersThatWouldBeRead) {
  winhost::ResetAll();
  const std::string sid = "S-1-5-21-9-9-9-1003";
  const std::string records = sid + "\\Software\\Classes\\Local Settings\\Software\\Microsoft\\"
                                    "Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
  const std::vector<std::wstring> roots{L"C:\\Program Files\\WindowsApps"};
  const std::string in_root = "C:\\Program Files\\WindowsApps\\InRoot_1.0.0.0_x64__8wekyb3d8bbwe";
  struct Case {
    const char* name;
    std::string folder;  // empty: no value
    bool denied;         // the record's key refuses every open
    bool kept;
    std::wstring kept_folder;
    DWORD kept_error;
  } cases[] = {
      {"InRoot_1.0.0.0_x64__8wekyb3d8bbwe", in_root, false, true, std::wstring(in_root.begin(), in_root.end()),
       ERROR_SUCCESS},
      {"Elsewhere_1.0.0.0_x64__8wekyb3d8bbwe", "C:\\Users\\user\\" + std::string(1000, 'x'), false, true, L"",
       ERROR_BAD_PATHNAME},
      {"Other_1.0.0.0_x64__8wekyb3d8bbwe", in_root, false, true, L"", ERROR_BAD_PATHNAME},
      {"NoFolder_1.0.0.0_x64__8wekyb3d8bbwe", "", false, true, L"", ERROR_FILE_NOT_FOUND},
      {"Denied_1.0.0.0_x64__8wekyb3d8bbwe", "C:\\Program Files\\WindowsApps\\Denied_1.0.0.0_x64__8wekyb3d8bbwe",
       true, false, L"", ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    const std::string key = records + "\\" + c.name;
    // A key without the value is what yields ERROR_FILE_NOT_FOUND for NoFolder.
    if (c.folder.empty()) {
      PutKey(HKEY_USERS, key);
    } else {
      PutString(HKEY_USERS, key, "PackageRootFolder", c.folder.c_str());
    }
    // Denied last, because a key that refuses every open could no longer be given its value.
    if (c.denied) ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_USERS, key.c_str(), winhost::kDenyOpen)) << key;
  }
  // The records opened by a reading, by name.
  auto read_with = [&](RecordsRead* known, const std::vector<std::wstring>& with) {
    // Each call counts from here, so opens by the setup or by an earlier reading are not taken for
    // its own.
    const size_t since = winhost::KeyOpens().size();
    const UserPackageRecords read = UserPackages(sid, known, with);
    EXPECT_TRUE(read.read) << read.call << " " << read.error;
    for (const PackageRecord& record : read.packages) {
      // One refused record does not fail the whole reading: read stays true, and the record is
      // still listed, marked as unread with the call that failed.
      const bool denied = record.full_name.rfind(L"Denied", 0) == 0;
      EXPECT_EQ(denied, record.Unread()) << Narrowed(record.full_name);
      if (denied) EXPECT_EQ(std::string("RegOpenKeyExW"), record.call);
    }
    std::vector<std::string> opened;
    const std::vector<winhost::KeyOpen> opens = winhost::KeyOpens();
    for (size_t i = since; i < opens.size(); ++i) {
      const size_t at = opens[i].path.find("\\Packages\\");
      if (at != std::string::npos) opened.push_back(opens[i].path.substr(at + 10, opens[i].path.find('_', at) - at - 10));
    }
    std::sort(opened.begin(), opened.end());
    return opened;
  };
  // Starts empty, so the first reading has to open all five records.
  RecordsRead known;
  EXPECT_EQ((std::vector<std::string>{"Denied", "Elsewhere", "InRoot", "NoFolder", "Other"}), read_with(&known, roots));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name(c.name, c.name + std::strlen(c.name));
    const auto found = std::find_if(known.records.begin(), known.records.end(),
                                    [&](const std::pair<std::wstring, RecordsRead::Record>& r) { return r.first == name; });
    // Denied must be absent from what was kept, or a later reading would never try it again.
    ASSERT_EQ(c.kept, found != known.records.end());
    if (!c.kept) continue;
    EXPECT_EQ(c.kept_folder, found->second.folder);
    EXPECT_EQ(c.kept_error, found->second.folder_error);
  }
  // Again with the same roots: only what could not be read is opened; with
  // other roots, everything.
  EXPECT_EQ(std::vector<std::string>{"Denied"}, read_with(&known, roots));
  // Other roots make the kept answers useless, since whether a folder counts depends on the roots
  // it was judged against.
  EXPECT_EQ((std::vector<std::string>{"Denied", "Elsewhere", "InRoot", "NoFolder", "Other"}),
            read_with(&known, {L"D:\\WindowsApps"}));
  winhost::ResetAll();
}

}  // namespace
