// The Startup folders under the lists: a listed file moved to the
// quarantine, and nothing a user makes of his folder (junctions, links, a
// folder swapped under the sweep, rules that deny him) turning the local
// system account into his deputy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winhost.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "folders/quarantine.h"
#include "folders/startup_folder.h"
#include "record/events.h"
#include "record/record.h"
#include "registry/layout.h"
#include "scan/place_kind.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"
#include "scan/settings_in_force.h"
#include "scan/verdicts.h"
#include "support/accounts.h"
#include "support/appeared.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

const std::string kAdmin = "S-1-5-21-9-9-9-500";
const std::string kUser = "S-1-5-21-9-9-9-1001";

std::string Under(const std::string& hive, const std::string& path) { return hive + "\\" + path; }
std::string List(const std::string& hive, const char* list) { return Under(hive, kSettingsPath) + "\\" + list; }

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  ASSERT_TRUE(file.good()) << "writing " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class StartupSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    // The folders' final paths are the host's own: no link above them.
    root_ = fs::canonical(dir_.Path()).string();
    winhost::SetModulePath(root_ + "/gatewicksrv.exe");
    common_ = root_ + "/ProgramData/StartUp";
    own_ = root_ + "/Users/user/StartUp";
    outside_ = root_ + "/Windows";
    for (const std::string& folder : {common_, own_, outside_}) fs::create_directories(folder);
    winhost::SetKnownFolder("", Wide(common_));
    winhost::SetKnownFolder(kUser, Wide(own_));
    DeclareUser(kAdmin, L"admin", true);
    DeclareUser(kUser, L"user", false);
    winhost::DeclareSession({2, kUser, {"S-1-5-32-545"}, false});
    PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("run\0startup\0\0", 13));
    OpenScanning();
  }
  void TearDown() override {
    CloseScanning();
    winhost::ResetAll();
  }

  // An administrator lists a file of the common folder, a user one of his
  // own, by name and the command line given.
  void ListMachine(const std::string& name, const std::string& command) {
    PutString(HKEY_USERS, List(kAdmin, kMachineList), name.c_str(), command.c_str());
  }
  void ListOwn(const std::string& name, const std::string& command) {
    PutString(HKEY_USERS, List(kUser, kUserList), name.c_str(), command.c_str());
  }
  std::vector<std::string> Log() { return LogLinesAfterStamp(ReadLogBytes(root_ + "/gatewick.log")); }
  std::vector<QuarantinedFile> Quarantined() {
    std::vector<QuarantinedFile> items;
    DWORD error = ERROR_SUCCESS;
    EXPECT_TRUE(Quarantine(Wide(root_ + "/quarantine")).Items(&items, &error)) << "Items: error " << error;
    return items;
  }

  TempDirectory dir_;
  std::string root_, common_, own_, outside_;
};

TEST_F(StartupSweepTest, AListedFileIsMovedToTheQuarantineAndNothingElseIsTouched) {
  WriteFile(common_ + "/Updater.bat", "@start updater\r\n");
  WriteFile(common_ + "/Other.bat", "other");
  WriteFile(common_ + "/Kept.bat", "kept");
  WriteFile(common_ + "/desktop.ini", "[.ShellClassInfo]");
  fs::create_directories(common_ + "/sub");
  WriteFile(common_ + "/sub/Deep.bat", "deep");
  ListMachine("updater.BAT", common_ + "\\Updater.bat");
  ListMachine("Other.bat", common_ + "\\Another.bat");  // its name, another command line
  ListMachine("desktop.ini", common_ + "\\desktop.ini");
  ListMachine("sub", common_ + "\\sub");
  ListMachine("Deep.bat", common_ + "\\sub\\Deep.bat");

  EXPECT_TRUE(Scan());

  EXPECT_FALSE(fs::exists(common_ + "/Updater.bat"));
  for (const char* stays : {"/Other.bat", "/Kept.bat", "/desktop.ini", "/sub/Deep.bat"}) {
    EXPECT_TRUE(fs::exists(common_ + stays)) << stays;
  }
  // The file's name as it stood.
  EXPECT_EQ((std::vector<std::string>{"Updater.bat(HKEY_LOCAL_MACHINE - startup) - 削除"}), Log());
  const std::vector<QuarantinedFile> items = Quarantined();
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(L"Updater.bat", items[0].name);
  EXPECT_EQ(Wide(common_), items[0].folder);
  EXPECT_EQ("", items[0].account);
  EXPECT_EQ("@start updater\r\n", ReadFile(root_ + "/quarantine/" + std::string(items[0].id.begin(), items[0].id.end()) + ".data"));
  // Only the system and administrators may open it.
  EXPECT_EQ("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", winhost::FileSecurity(root_ + "/quarantine"));
}

TEST_F(StartupSweepTest, NothingHappensWhileTheFoldersAreNotCoveredOrInAuditMode) {
  WriteFile(common_ + "/Updater.bat", "u");
  ListMachine("Updater.bat", common_ + "\\Updater.bat");
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("run\0\0", 5));
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(fs::exists(common_ + "/Updater.bat"));
  EXPECT_EQ(std::vector<std::string>(), Log());

  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("startup\0\0", 9));
  PutString(HKEY_CURRENT_USER, kSettingsPath, kModeValue, "audit");
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(fs::exists(common_ + "/Updater.bat"));
  EXPECT_EQ((std::vector<std::string>{"Updater.bat(HKEY_LOCAL_MACHINE - startup) - 監査"}), Log());
  EXPECT_EQ(0u, Quarantined().size());
}

// What a user can make of a folder: every listed name below is a file of
// the folder by its path, and none of them may move anything.
TEST_F(StartupSweepTest, NoReparsePointOrOtherLinkIsFollowedOrMoved) {
  WriteFile(outside_ + "/victim.dll", "system file");
  WriteFile(common_ + "/Target.bat", "unlisted, in the folder");
  ASSERT_EQ(0, symlink((outside_ + "/victim.dll").c_str(), (common_ + "/Outside.bat").c_str())) << "symlink";
  ASSERT_EQ(0, symlink((common_ + "/Target.bat").c_str(), (common_ + "/Inside.bat").c_str())) << "symlink";
  ASSERT_EQ(0, link((outside_ + "/victim.dll").c_str(), (common_ + "/Hard.bat").c_str())) << "link";
  for (const char* name : {"Outside.bat", "Inside.bat", "Hard.bat"}) ListMachine(name, common_ + "\\" + name);

  EXPECT_TRUE(Scan());

  EXPECT_EQ("system file", ReadFile(outside_ + "/victim.dll"));
  EXPECT_EQ("unlisted, in the folder", ReadFile(common_ + "/Target.bat"));
  for (const char* name : {"/Outside.bat", "/Inside.bat", "/Hard.bat"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(common_ + name))) << name;
  }
  EXPECT_EQ(0u, Quarantined().size());
  EXPECT_EQ((std::vector<std::string>{"Hard.bat(HKEY_LOCAL_MACHINE - startup) - 削除失敗",
                                      "Inside.bat(HKEY_LOCAL_MACHINE - startup) - 削除失敗",
                                      "Outside.bat(HKEY_LOCAL_MACHINE - startup) - 削除失敗"}),
            Sorted(Log()));
}

TEST_F(StartupSweepTest, AFolderThatIsAJunctionOrIsSwappedForOneIsNotActedIn) {
  // The user's folder made a junction to a system folder.
  WriteFile(outside_ + "/Updater.bat", "system file");
  fs::remove(own_);
  ASSERT_EQ(0, symlink(outside_.c_str(), own_.c_str())) << "symlink";
  ListOwn("Updater.bat", own_ + "\\Updater.bat");
  // The common folder swapped for one as the sweep opens its file.
  WriteFile(common_ + "/Swap.bat", "in the folder");
  WriteFile(outside_ + "/Swap.bat", "system file");
  ListMachine("Swap.bat", common_ + "\\Swap.bat");
  bool swapped = false;
  winhost::SetFileOpenHook([&](const std::string& path) {
    if (swapped || path != common_ + "/Swap.bat") return;
    swapped = true;
    fs::rename(common_, common_ + ".old");
    fs::create_directory_symlink(outside_, common_);
  });

  EXPECT_TRUE(Scan());
  winhost::SetFileOpenHook(nullptr);

  EXPECT_TRUE(swapped);
  EXPECT_EQ("system file", ReadFile(outside_ + "/Updater.bat"));
  EXPECT_EQ("system file", ReadFile(outside_ + "/Swap.bat"));
  EXPECT_EQ("in the folder", ReadFile(common_ + ".old/Swap.bat"));
  EXPECT_EQ(0u, Quarantined().size());
  // His folder cannot be looked in: said once for it, with what it holds back.
  EXPECT_EQ((std::vector<std::string>{kUser + " - startup - 参照不可 (1 件)",
                                      "Swap.bat(HKEY_LOCAL_MACHINE - startup) - 削除失敗"}),
            Sorted(Log()));
}

TEST_F(StartupSweepTest, AUsersFolderIsActedInWithHisRightsOnly) {
  WriteFile(own_ + "/Mine.bat", "mine");
  WriteFile(own_ + "/Locked.bat", "locked");
  ListOwn("Mine.bat", own_ + "\\Mine.bat");
  EXPECT_TRUE(Scan());
  EXPECT_FALSE(fs::exists(own_ + "/Mine.bat"));
  ASSERT_EQ(1u, Quarantined().size());
  EXPECT_EQ(kUser, Quarantined()[0].account);

  // A folder he may not change is left as it is, though the local system
  // account could change it.
  winhost::DenyFolderTo(kUser, own_);
  ListOwn("Locked.bat", own_ + "\\Locked.bat");
  EXPECT_TRUE(Scan());
  EXPECT_EQ("locked", ReadFile(own_ + "/Locked.bat"));
  EXPECT_EQ((std::vector<std::string>{"Mine.bat(" + kUser + " - startup) - 削除",
                                      "Locked.bat(" + kUser + " - startup) - 削除失敗"}),
            Log());
}

// Acting as the user, the service still writes its own record and its
// quarantine, beside the executable where he may change nothing: as itself.
TEST_F(StartupSweepTest, TheRecordAndTheQuarantineAreWrittenAsTheService) {
  CloseScanning();
  const std::string program = root_ + "/Program Files/Gatewick";
  fs::create_directories(program);
  winhost::SetModulePath(program + "/gatewicksrv.exe");
  winhost::DenyFolderTo(kUser, program);
  OpenScanning();
  // An administrator archives the held log: the next line starts a new one.
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Key", "C:\\k.exe");
  ListMachine("Key", "C:\\k.exe");
  EXPECT_TRUE(Scan());
  fs::rename(program + "/gatewick.log", program + "/archived.log");
  WriteFile(own_ + "/Mine.bat", "mine");
  ListOwn("Mine.bat", own_ + "\\Mine.bat");
  EXPECT_TRUE(Scan());
  EXPECT_FALSE(fs::exists(own_ + "/Mine.bat"));
  EXPECT_EQ((std::vector<std::string>{"gatewick.log - 再作成", "Mine.bat(" + kUser + " - startup) - 削除"}),
            LogLinesAfterStamp(ReadLogBytes(program + "/gatewick.log")));
  EXPECT_EQ("mine", ReadFile(program + "/quarantine/" + [&] {
              std::vector<QuarantinedFile> items;
              DWORD error = ERROR_SUCCESS;
              Quarantine(Wide(program + "/quarantine")).Items(&items, &error);
              return items.empty() ? std::string("none") : std::string(items[0].id.begin(), items[0].id.end());
            }() + ".data"));
}

TEST_F(StartupSweepTest, AUserWithNoTokenHasHisFolderLeftAlone) {
  // Logged off, his hive still loaded: no session of his.
  const std::string other = "S-1-5-21-9-9-9-1002";
  const std::string folder = root_ + "/Users/other/StartUp";
  fs::create_directories(folder);
  DeclareUser(other, L"other", false);
  winhost::SetKnownFolder(other, Wide(folder));
  WriteFile(folder + "/Mine.bat", "mine");
  PutString(HKEY_USERS, List(other, kUserList), "Mine.bat", (folder + "\\Mine.bat").c_str());
  EXPECT_TRUE(Scan());
  EXPECT_EQ("mine", ReadFile(folder + "/Mine.bat"));
  EXPECT_EQ(std::vector<std::string>(), Log());
}

// What appears in a folder is told as in a key: the first look is an
// inventory; then a new file, or one that changed, once, with its command
// line; a listed one (moved) or one a list names with its command line
// never.
TEST_F(StartupSweepTest, WhatAppearsInAFolderIsTold) {
  OpenEventSource();
  SetEventWindow(10000);
  WriteFile(common_ + "/Before.bat", "b");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>(), AppearedEvents());
  WriteFile(common_ + "/New.bat", "n");
  WriteFile(common_ + "/Listed.bat", "l");
  ListMachine("Listed.bat", common_ + "\\Listed.bat");
  winhost::AdvanceTicks(20000);
  EXPECT_TRUE(Scan());
  winhost::AdvanceTicks(20000);
  EXPECT_TRUE(Scan());
  EXPECT_EQ((std::vector<std::string>{"New.bat|" + common_ + "\\New.bat|HKEY_LOCAL_MACHINE - startup"}), AppearedEvents());
  EXPECT_FALSE(fs::exists(common_ + "/Listed.bat"));
}

TEST_F(StartupSweepTest, TheQuarantinePutsAFileBackExactlyAndNeverOverAnother) {
  WriteFile(common_ + "/Updater.bat", std::string("bytes\0and more\r\n", 16));
  ListMachine("Updater.bat", common_ + "\\Updater.bat");
  const HANDLE file = CreateFileW(Wide(common_ + "/Updater.bat").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << "CreateFileW: " << GetLastError();
  const FILETIME created = {0x11111111, 0x01D00000}, written = {0x22222222, 0x01D80000};
  EXPECT_TRUE(SetFileTime(file, &created, &written, &written)) << "SetFileTime: " << GetLastError();
  EXPECT_TRUE(CloseHandle(file));
  ASSERT_TRUE(SetFileAttributesW(Wide(common_ + "/Updater.bat").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(Scan());
  ASSERT_FALSE(fs::exists(common_ + "/Updater.bat"));
  std::vector<QuarantinedFile> items = Quarantined();
  ASSERT_EQ(1u, items.size());

  const Quarantine quarantine(Wide(root_ + "/quarantine"));
  DWORD error = ERROR_SUCCESS;
  WriteFile(common_ + "/Updater.bat", "another");
  EXPECT_FALSE(quarantine.Restore(items[0], &error));
  EXPECT_EQ(DWORD(ERROR_FILE_EXISTS), error);
  EXPECT_EQ("another", ReadFile(common_ + "/Updater.bat"));
  fs::remove(common_ + "/Updater.bat");

  EXPECT_TRUE(quarantine.Restore(items[0], &error)) << "Restore: error " << error;
  EXPECT_EQ(std::string("bytes\0and more\r\n", 16), ReadFile(common_ + "/Updater.bat"));
  const HANDLE back = CreateFileW(Wide(common_ + "/Updater.bat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, back) << "CreateFileW: " << GetLastError();
  BY_HANDLE_FILE_INFORMATION information = {};
  EXPECT_TRUE(GetFileInformationByHandle(back, &information));
  EXPECT_TRUE(CloseHandle(back));
  EXPECT_EQ(created.dwLowDateTime, information.ftCreationTime.dwLowDateTime);
  EXPECT_EQ(written.dwHighDateTime, information.ftLastWriteTime.dwHighDateTime);
  EXPECT_EQ(DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), information.dwFileAttributes);
  EXPECT_EQ(0u, Quarantined().size());
}

TEST_F(StartupSweepTest, TheQuarantineIsBoundedAndSaysWhatItLetsGo) {
  // Small bounds: files of at most 8 bytes, a user's share of two, three
  // in all.
  const Quarantine quarantine(Wide(root_ + "/quarantine"), {8, 1000, 3, 1000, 2});
  StartupFolder folder;
  ASSERT_TRUE(folder.Open(Wide(common_))) << "Open: error " << folder.Error();
  // Keeps the file `name` of the common folder as the account's.
  const auto keep = [&](const char* name, const std::string& account, std::vector<std::wstring>* dropped) {
    WriteFile(common_ + "/" + name, std::string(name) == "big" ? "123456789" : "1234");
    FolderFile file;
    EXPECT_EQ(FileRefusal::kNone, folder.OpenEntry(Wide(name), &file)) << name;
    QuarantinedFile about;
    about.name = Wide(name);
    about.folder = Wide(common_);
    about.account = account;
    std::vector<QuarantinedFile> let_go;
    DWORD error = ERROR_SUCCESS;
    const bool kept = quarantine.Keep(about, file, &let_go, &error);
    for (const QuarantinedFile& item : let_go) dropped->push_back(item.name);
    return kept ? ERROR_SUCCESS : error;
  };
  std::vector<std::wstring> dropped;
  EXPECT_EQ(DWORD(ERROR_FILE_TOO_LARGE), keep("big", kUser, &dropped));
  EXPECT_EQ(DWORD(ERROR_SUCCESS), keep("admin1", "", &dropped));
  EXPECT_EQ(DWORD(ERROR_SUCCESS), keep("user1", kUser, &dropped));
  EXPECT_EQ(DWORD(ERROR_SUCCESS), keep("user2", kUser, &dropped));
  EXPECT_EQ(std::vector<std::wstring>(), dropped);
  // The user's own oldest goes first: he cannot push the administrator's out.
  EXPECT_EQ(DWORD(ERROR_SUCCESS), keep("user3", kUser, &dropped));
  EXPECT_EQ(std::vector<std::wstring>{L"user1"}, dropped);
  // Past the bound of all, the oldest of all.
  EXPECT_EQ(DWORD(ERROR_SUCCESS), keep("admin2", "", &dropped));
  EXPECT_EQ((std::vector<std::wstring>{L"user1", L"admin1"}), dropped);
  std::vector<std::wstring> names;
  for (const QuarantinedFile& item : Quarantined()) names.push_back(item.name);
  EXPECT_EQ((std::vector<std::wstring>{L"user2", L"user3", L"admin2"}), names);
}

// The quarantine's own files, by name, as the host holds them.
std::vector<std::string> QuarantineFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& file : fs::directory_iterator(folder, error)) names.push_back(file.path().filename().string());
  EXPECT_FALSE(error) << "listing " << folder << ": " << error.message();
  return Sorted(names);
}

// A listed program that is running cannot be deleted: it is a refusal on
// record (once, then hourly), never a copy, and it pushes out nothing that
// really was moved, though each copy of it would fill the user's share.
TEST_F(StartupSweepTest, AFileThatCannotBeDeletedLeavesNoCopyAndPushesNothingOut) {
  WriteFile(own_ + "/Earlier.bat", "moved before");
  ListOwn("Earlier.bat", own_ + "\\Earlier.bat");
  ASSERT_TRUE(Scan());
  const std::vector<QuarantinedFile> before = Quarantined();
  ASSERT_EQ(1u, before.size());
  const std::string id(before[0].id.begin(), before[0].id.end());

  WriteFile(own_ + "/Running.exe", std::string(size_t(kLargestKept), 'x'));
  winhost::SetFileInUse(own_ + "/Running.exe", true);
  ListOwn("Running.exe", own_ + "\\Running.exe");
  for (int scan = 0; scan < 10; ++scan) ASSERT_TRUE(Scan()) << "scan " << scan;
  // In use is for now: the companion's answer is still that the service
  // moves it (and does, once it is let go), not that it keeps it.
  const Verdicts verdicts = ReadVerdicts(ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath), {kAdmin, true});
  const auto running = std::find_if(verdicts.entries.begin(), verdicts.entries.end(),
                                    [](const EntryVerdict& v) { return v.name == L"Running.exe"; });
  ASSERT_NE(verdicts.entries.end(), running) << "Running.exe in the verdicts";
  EXPECT_STREQ("delete", ActionWord(running->action));
  winhost::SetFileInUse(own_ + "/Running.exe", false);

  EXPECT_EQ(size_t(kLargestKept), fs::file_size(own_ + "/Running.exe"));
  EXPECT_EQ((std::vector<std::string>{id + ".about", id + ".data"}), QuarantineFiles(root_ + "/quarantine"));
  EXPECT_EQ("moved before", ReadFile(root_ + "/quarantine/" + id + ".data"));
  EXPECT_EQ((std::vector<std::string>{"Earlier.bat(" + kUser + " - startup) - 削除",
                                      "Running.exe(" + kUser + " - startup) - 削除失敗"}),
            Log());
}

// A user sets the read-only attribute of his listed file while the service
// holds it (attributes are no part of sharing): its deletion through the
// handle is refused, and the copy written meanwhile must not stay.
TEST_F(StartupSweepTest, AFileMadeReadOnlyWhileHeldStaysAndLeavesNoCopy) {
  WriteFile(own_ + "/Mine.bat", "mine");
  ListOwn("Mine.bat", own_ + "\\Mine.bat");
  bool set = false;
  winhost::SetFileOpenHook([&](const std::string& path) {
    if (set || path.rfind(root_ + "/quarantine/", 0) != 0) return;
    set = true;
    EXPECT_TRUE(SetFileAttributesW(Wide(own_ + "/Mine.bat").c_str(), FILE_ATTRIBUTE_READONLY))
        << "SetFileAttributesW: error " << GetLastError();
  });
  EXPECT_TRUE(Scan());
  winhost::SetFileOpenHook(nullptr);
  ASSERT_TRUE(set) << "the quarantine was never written";
  EXPECT_EQ("mine", ReadFile(own_ + "/Mine.bat"));
  EXPECT_EQ(std::vector<std::string>(), QuarantineFiles(root_ + "/quarantine"));
  EXPECT_EQ((std::vector<std::string>{"Mine.bat(" + kUser + " - startup) - 削除失敗"}), Log());
}

}  // namespace

namespace {

// A user sets where his Startup folder is: one on another machine (or a
// drive that is not a local fixed one) is refused before anything in it is
// opened, each listed entry a refusal on record once, charged to him; the
// common folder is still acted in.
TEST_F(StartupSweepTest, AUsersFolderNotOnALocalFixedVolumeIsNeverOpened) {
  struct Case {
    const wchar_t* folder;  // where his profile says his folder is
    const wchar_t* root;    // a volume root declared for the case
    UINT type;
  };
  const Case cases[] = {
      {L"\\\\server\\share\\StartUp", nullptr, 0},
      {L"\\\\?\\UNC\\server\\share\\StartUp", nullptr, 0},
      {L"\\\\server@SSL\\DavWWWRoot\\StartUp", nullptr, 0},
      {L"Z:\\Users\\user\\StartUp", L"Z:\\", DRIVE_REMOTE},
      {L"E:\\StartUp", L"E:\\", DRIVE_REMOVABLE},
      {L"Q:\\StartUp", nullptr, 0},  // a drive with no root
      {nullptr, L"\\", DRIVE_REMOTE},  // his real folder, on a volume made remote
  };
  for (const Case& one : cases) {
    const std::string folder = one.folder == nullptr ? own_ : std::string(one.folder, one.folder + std::wcslen(one.folder));
    SCOPED_TRACE(folder);
    TearDown();
    SetUp();
    if (one.folder != nullptr) winhost::SetKnownFolder(kUser, one.folder);
    if (one.root != nullptr) winhost::SetDriveType(one.root, one.type);
    WriteFile(own_ + "/Mine.bat", "mine");
    ListOwn("Mine.bat", folder + "\\Mine.bat");
    WriteFile(common_ + "/Updater.bat", "u");
    ListMachine("Updater.bat", common_ + "\\Updater.bat");
    std::vector<std::string> opened;
    winhost::SetFileOpenHook([&](const std::string& path) {
      if (path.rfind(root_, 0) != 0 || path.rfind(own_, 0) == 0) opened.push_back(path);
    });
    for (int scan = 0; scan < 3; ++scan) EXPECT_TRUE(Scan()) << "scan " << scan;
    winhost::SetFileOpenHook(nullptr);

    EXPECT_EQ(std::vector<std::string>(), opened);
    EXPECT_EQ("mine", ReadFile(own_ + "/Mine.bat"));
    EXPECT_FALSE(fs::exists(common_ + "/Updater.bat"));
    EXPECT_EQ((std::vector<std::string>{"Updater.bat(HKEY_LOCAL_MACHINE - startup) - 削除",
                                        kUser + " - startup - 参照不可 (1 件)"}),
              Log());
    // The companion says why.
    const Verdicts verdicts = ReadVerdicts(ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath), {kAdmin, true});
    EXPECT_EQ(1, std::count(verdicts.unread.begin(), verdicts.unread.end(),
                            kUser + " - startup (not on a local fixed drive: left alone)"));
  }
}

}  // namespace

namespace {

// The final-path check: only a file whose final path's folder is the
// folder's own, whole, lies directly in it; a sibling whose name begins
// with the folder's, or a file of its own subfolder, does not.
TEST_F(StartupSweepTest, OnlyAFileWhoseFolderIsTheFoldersOwnLiesDirectlyInIt) {
  struct Case {
    std::string path;
    bool directly;
  };
  fs::create_directories(common_ + "/sub");
  fs::create_directories(common_ + "X");
  const Case cases[] = {
      {common_ + "/In.bat", true},
      {common_ + "/sub/Deep.bat", false},
      {common_ + "X/Sibling.bat", false},
      {common_ + ".old/Renamed.bat", false},
      {root_ + "/ProgramData/Above.bat", false},
  };
  StartupFolder folder;
  ASSERT_TRUE(folder.Open(Wide(common_))) << "Open: error " << folder.Error();
  for (const Case& one : cases) {
    fs::create_directories(fs::path(one.path).parent_path());
    WriteFile(one.path, "x");
    const HANDLE file = CreateFileW(Wide(one.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << "CreateFileW " << one.path << ": error " << GetLastError();
    EXPECT_EQ(one.directly, folder.HoldsDirectly(file)) << one.path;
    EXPECT_TRUE(CloseHandle(file)) << "CloseHandle: error " << GetLastError();
  }
}

// The companion's lookup of one file by name (`gatewick block NAME`) finds
// only files of the folder: never the folder itself, its parent, or a
// subfolder.
TEST_F(StartupSweepTest, TheLookupOfOneFileByNameFindsNoFolder) {
  fs::create_directories(common_ + "/sub");
  WriteFile(common_ + "/File.bat", "f");
  const PlaceKind& kind = StartupFolderFiles();
  const auto found = [&](const wchar_t* name) {
    std::vector<FoundEntry> entries;
    kind.Find(PlaceScope(), kAllPlaces, ScopeActing(), name, nullptr, "", &entries);
    return entries.size();
  };
  for (const wchar_t* folder : {L".", L"..", L"sub"}) {
    EXPECT_EQ(0u, found(folder)) << std::string(folder, folder + std::wcslen(folder));
  }
  EXPECT_EQ(1u, found(L"File.bat"));
}

}  // namespace

namespace {

// The folder is listed through the handle whose final path was checked:
// swapped for a junction to a system folder between the open and the
// listing, it still lists its own files, never the system folder's.
TEST_F(StartupSweepTest, TheFolderIsListedThroughTheHandleThatWasChecked) {
  WriteFile(common_ + "/Own.bat", "own");
  WriteFile(outside_ + "/System.dll", "system file");
  StartupFolder folder;
  ASSERT_TRUE(folder.Open(Wide(common_))) << "Open: error " << folder.Error();
  bool swapped = false;
  winhost::SetListingHook([&](const std::string&) {
    if (swapped) return;
    swapped = true;
    fs::rename(common_, common_ + ".old");
    fs::create_directory_symlink(outside_, common_);
  });
  std::vector<std::wstring> names;
  EXPECT_TRUE(folder.EachEntry([&](const std::wstring& name) { names.push_back(name); }))
      << "EachEntry: error " << folder.Error();
  winhost::SetListingHook(nullptr);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(std::vector<std::wstring>{L"Own.bat"}, names);
}

// A listing that fails is no silence: each listed entry it did not reach is
// a refusal, on record once for the place with how many, and nothing is
// moved.
TEST_F(StartupSweepTest, AFailedListingMakesEachListedEntryARefusal) {
  WriteFile(own_ + "/Mine.bat", "mine");
  ListOwn("Mine.bat", own_ + "\\Mine.bat");
  ListOwn("Absent.bat", own_ + "\\Absent.bat");
  winhost::FailListing(own_, ERROR_INVALID_FUNCTION);
  EXPECT_TRUE(Scan());
  EXPECT_EQ("mine", ReadFile(own_ + "/Mine.bat"));
  EXPECT_EQ(0u, Quarantined().size());
  EXPECT_EQ((std::vector<std::string>{kUser + " - startup - 参照不可 (2 件)"}), Log());
}

}  // namespace

namespace {

long long ChangeTimeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(0, stat(path.c_str(), &info)) << "stat " << path;
  return static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
}

// A user rewrites his shortcut with bytes of the same size and puts its
// write time back: the change is still seen, as its change time moved.
TEST_F(StartupSweepTest, AChangeThatKeepsTheSizeAndPutsTheWriteTimeBackIsSeen) {
  OpenEventSource();
  SetEventWindow(10000);
  const std::string path = own_ + "/Tool.lnk";
  ListOwn("Other.lnk", own_ + "\\Other.lnk");  // his lists in force: his folder is looked at
  WriteFile(path, "shortcut one");
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << "CreateFileW: error " << GetLastError();
  BY_HANDLE_FILE_INFORMATION before = {};
  ASSERT_TRUE(GetFileInformationByHandle(file, &before)) << "GetFileInformationByHandle: error " << GetLastError();
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>(), AppearedEvents());

  // Rewritten in place (its id stays), until the host's clock has moved on.
  const long long changed = ChangeTimeOf(path);
  for (int tries = 0; tries < 100000 && ChangeTimeOf(path) == changed; ++tries) {
    std::fstream rewrite(path, std::ios::in | std::ios::out | std::ios::binary);
    rewrite << "shortcut two";
    ASSERT_TRUE(rewrite.good()) << "rewriting " << path;
  }
  ASSERT_NE(changed, ChangeTimeOf(path)) << "the change time never moved";
  const HANDLE again = CreateFileW(Wide(path).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, again) << "CreateFileW: error " << GetLastError();
  EXPECT_TRUE(SetFileTime(again, nullptr, nullptr, &before.ftLastWriteTime)) << "SetFileTime: error " << GetLastError();
  EXPECT_TRUE(CloseHandle(again));
  EXPECT_EQ("shortcut two", ReadFile(path));

  winhost::AdvanceTicks(20000);
  EXPECT_TRUE(Scan());
  // The stand-in's shell reads no shortcut: its command line is empty here.
  EXPECT_EQ((std::vector<std::string>{"Tool.lnk||" + kUser + " - startup"}), AppearedEvents());
}

}  // namespace

namespace {


// A user's folder that cannot be looked in (a junction) holds back every
// entry of the policy's list and of his own: said once for the place, a line
// for each list with how many, never a line and an event for each listed
// file; the policy's line outside his allowance, so that his own refusals
// cannot push it out.
TEST_F(StartupSweepTest, AFolderThatCannotBeLookedInIsSaidOnceWithWhatItHoldsBack) {
  OpenEventSource();
  SetEventWindow(10000);
  fs::remove(own_);
  ASSERT_EQ(0, symlink(outside_.c_str(), own_.c_str())) << "symlink";
  const std::string policy = std::string(kPolicyPath) + "\\" + kUserList;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "Policy" + std::to_string(i) + ".bat";
    PutString(HKEY_LOCAL_MACHINE, policy, name.c_str(), (own_ + "\\" + name).c_str());
    ListOwn("Own" + std::to_string(i) + ".bat", own_ + "\\Own" + std::to_string(i) + ".bat");
  }
  // He spends his allowance of refusals first, on his own Run key.
  const std::string run = kUser + "\\" + kRunPath;
  PutKey(HKEY_USERS, run);
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_USERS, run.c_str(), winhost::kDenyOpen));
  for (int i = 0; i < 200; ++i) {
    const std::string name = std::string(60, 'r') + std::to_string(i);
    ListOwn(name, "C:\\r.exe");
  }
  for (int scan = 0; scan < 3; ++scan) {
    winhost::AdvanceTicks(20000);
    EXPECT_TRUE(Scan()) << "scan " << scan;
  }
  const std::vector<std::string> log = Log();
  EXPECT_EQ(1, std::count(log.begin(), log.end(), kUser + " - startup - 参照不可 (200 件)")) << "the policy's";
  size_t place_lines = 0, file_lines = 0;
  for (const std::string& line : log) {
    place_lines += line.find("参照不可") != std::string::npos;
    file_lines += line.find(" - startup) - ") != std::string::npos;
  }
  EXPECT_LE(place_lines, 2u);
  EXPECT_EQ(0u, file_lines) << "a line for a listed file of the folder";
  size_t place_events = 0, file_events = 0;
  for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
    place_events += e.id == MSG_PLACE_UNREADABLE && e.strings.at(0) == Wide(kUser + " - startup");
    file_events += (e.id == MSG_DELETE_FAILED || e.id == MSG_DELETE_FAILED_AFTER_OMISSIONS) &&
                   std::find(e.strings.begin(), e.strings.end(), Wide(kUser + " - startup")) != e.strings.end();
  }
  // The place's own event (1602) is charged to his allowance for refusals,
  // which he spent: only the policy's line is outside it.
  EXPECT_EQ(0u, place_events);
  EXPECT_EQ(0u, file_events) << "an event for a listed file of the folder";
}

// A string value of a list: its text and a terminating U+0000.
void PutText(HKEY root, const std::string& path, const std::wstring& name, DWORD type, const std::wstring& text) {
  PutWideValue(root, path, name, type, std::string(reinterpret_cast<const char*>(text.c_str()),
                                                   (text.size() + 1) * sizeof(wchar_t)));
}

// The folders have the same rules as the keys: a pattern list beside each
// list, reaching what it reaches, and entries written with variables,
// expanded for the folder's owner.
TEST_F(StartupSweepTest, PatternsAndEntriesWithVariablesNameFilesAsTheyNameValues) {
  WriteFile(own_ + "/ChatUpdate.bat", "chat");
  WriteFile(own_ + "/Other.bat", "other");
  WriteFile(own_ + "/Mine.bat", "mine");
  WriteFile(common_ + "/ChatUpdate.bat", "chat for all");
  // His patterns: his own folder only, never the common one.
  PutText(HKEY_USERS, List(kUser, kUserList) + "_patterns", L"chat*.BAT", REG_SZ, L"*\\ChatUpdate.bat");
  // His profile as the profile list keeps it; the policy's entry for every user.
  PutText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + kUser,
          L"ProfileImagePath", REG_EXPAND_SZ, Wide(root_ + "/Users/user"));
  PutText(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kUserList, L"Mine.bat", REG_EXPAND_SZ,
          L"%USERPROFILE%/StartUp\\Mine.bat");

  EXPECT_TRUE(Scan());

  EXPECT_FALSE(fs::exists(own_ + "/ChatUpdate.bat"));
  EXPECT_FALSE(fs::exists(own_ + "/Mine.bat"));
  EXPECT_TRUE(fs::exists(own_ + "/Other.bat"));
  EXPECT_TRUE(fs::exists(common_ + "/ChatUpdate.bat"));
  std::vector<std::string> log = Log();
  std::sort(log.begin(), log.end());
  EXPECT_EQ((std::vector<std::string>{"ChatUpdate.bat(" + kUser + " - startup) - 削除",
                                      "Mine.bat(" + kUser + " - startup) - 削除"}),
            log);
  EXPECT_EQ(2u, Quarantined().size());
}

}  // namespace
