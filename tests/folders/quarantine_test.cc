// The quarantine on its own, on the host's files: what it reads to keep a
// file, what a restore leaves, what its bounds count, and which records it
// takes (each malformed one below was a fuzzer's minimal input).
#include <gtest/gtest.h>
#include <winhost.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "folders/quarantine.h"
#include "folders/startup_folder.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

const std::string kUser = "S-1-5-21-9-9-9-1001";

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  file.close();
  ASSERT_TRUE(file.good()) << "writing " << path << ": expected " << bytes.size() << " bytes written";
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class QuarantineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    root_ = fs::canonical(dir_.Path()).string();
    folder_ = root_ + "/StartUp";
    quarantine_ = root_ + "/quarantine";
    fs::create_directories(folder_);
    ASSERT_TRUE(folder_handle_.Open(Wide(folder_))) << "StartupFolder::Open: error " << folder_handle_.Error();
  }
  void TearDown() override {
    winhost::SetFileOpenHook(nullptr);
    winhost::ResetAll();
  }

  // Writes the file `name` of the folder and keeps it as `account`'s, with
  // `command`; the error of Keep, ERROR_SUCCESS when kept.
  DWORD Keep(const Quarantine& quarantine, const std::string& name, const std::string& bytes,
             const std::string& account, std::vector<std::wstring>* dropped = nullptr,
             const std::wstring& command = L"C:\\x.exe") {
    WriteBytes(folder_ + "/" + name, bytes);
    FolderFile file;
    const FileRefusal refusal = folder_handle_.OpenEntry(Wide(name), &file);
    EXPECT_EQ(FileRefusal::kNone, refusal) << "OpenEntry(" << name << ")";
    QuarantinedFile about;
    about.name = Wide(name);
    about.folder = Wide(folder_);
    about.label = "HKEY_LOCAL_MACHINE - startup";
    about.account = account;
    about.command = command;
    std::vector<QuarantinedFile> let_go;
    DWORD error = ERROR_SUCCESS;
    const bool kept = quarantine.Keep(about, file, &let_go, &error);
    if (dropped != nullptr) {
      for (const QuarantinedFile& item : let_go) dropped->push_back(item.name);
    }
    return kept ? DWORD(ERROR_SUCCESS) : error;
  }
  std::vector<QuarantinedFile> Items() {
    std::vector<QuarantinedFile> items;
    DWORD error = ERROR_SUCCESS;
    EXPECT_TRUE(Quarantine(Wide(quarantine_)).Items(&items, &error)) << "Items: error " << error;
    return items;
  }
  // The quarantine's files, by name, and the bytes they take.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& file : fs::directory_iterator(quarantine_, error)) names.push_back(file.path().filename().string());
    EXPECT_FALSE(error) << "listing " << quarantine_ << ": " << error.message();
    std::sort(names.begin(), names.end());
    return names;
  }
  unsigned long long Bytes() {
    unsigned long long bytes = 0;
    for (const std::string& name : Files()) bytes += fs::file_size(quarantine_ + "/" + name);
    return bytes;
  }

  TempDirectory dir_;
  std::string root_, folder_, quarantine_;
  StartupFolder folder_handle_;
};

// One quarantine object reads each record once, however many files it then
// keeps: a user listing N files must not cost N²/2 opens as the system.
TEST_F(QuarantineTest, KeepingManyFilesReadsEachRecordOnce) {
  {
    const Quarantine before(Wide(quarantine_));
    for (const char* name : {"old1", "old2", "old3"}) ASSERT_EQ(DWORD(ERROR_SUCCESS), Keep(before, name, "old", kUser));
  }
  size_t reads = 0;
  winhost::SetFileOpenHook([&](const std::string& path) {
    if (path.size() > 6 && path.compare(path.size() - 6, 6, ".about") == 0) ++reads;
  });
  const Quarantine quarantine(Wide(quarantine_));
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(DWORD(ERROR_SUCCESS), Keep(quarantine, "new" + std::to_string(i), "new", kUser)) << i;
  }
  winhost::SetFileOpenHook(nullptr);
  EXPECT_EQ(3u, reads);
  EXPECT_EQ(23u, Items().size());
}

// An item restored is gone whole: no ".data" stays behind, counted against
// no bound.
TEST_F(QuarantineTest, ARestoredItemLeavesNothingBehind) {
  const std::string bytes("exact\0bytes\r\n", 13);
  const Quarantine quarantine(Wide(quarantine_));
  ASSERT_EQ(DWORD(ERROR_SUCCESS), Keep(quarantine, "Updater.bat", bytes, ""));
  ASSERT_TRUE(fs::remove(folder_ + "/Updater.bat"));
  const std::vector<QuarantinedFile> items = Items();
  ASSERT_EQ(1u, items.size());
  DWORD error = ERROR_SUCCESS;
  EXPECT_TRUE(quarantine.Restore(items[0], &error)) << "Restore: error " << error;
  EXPECT_EQ(DWORD(ERROR_SUCCESS), error);
  EXPECT_EQ(bytes, ReadBytes(folder_ + "/Updater.bat"));
  EXPECT_EQ(std::vector<std::string>(), Files());
}

// A record that disagrees with its data puts nothing back and stays: a
// smaller size would put back a cut file and delete the only copy.
TEST_F(QuarantineTest, ARecordThatDisagreesWithItsDataIsRefusedAndKept) {
  const Quarantine quarantine(Wide(quarantine_));
  ASSERT_EQ(DWORD(ERROR_SUCCESS), Keep(quarantine, "Updater.bat", "12345678", ""));
  ASSERT_TRUE(fs::remove(folder_ + "/Updater.bat"));
  const std::vector<QuarantinedFile> items = Items();
  ASSERT_EQ(1u, items.size());
  const std::vector<std::string> files = Files();
  for (long long stated : {4LL, 12LL, 0LL}) {
    SCOPED_TRACE("stated size " + std::to_string(stated));
    QuarantinedFile item = items[0];
    item.size = stated;
    DWORD error = ERROR_SUCCESS;
    EXPECT_FALSE(quarantine.Restore(item, &error));
    EXPECT_EQ(DWORD(ERROR_FILE_CORRUPT), error);
    EXPECT_FALSE(fs::exists(folder_ + "/Updater.bat"));
    EXPECT_EQ(files, Files());
  }
  EXPECT_EQ("12345678", ReadBytes(quarantine_ + "/" + Narrow(items[0].id) + ".data"));
}

// A name is never a path: nothing is created anywhere for one that is not a
// plain file name of the folder, and the item stays.
TEST_F(QuarantineTest, RestoreCreatesNothingForANameThatIsNoPlainFileName) {
  const Quarantine quarantine(Wide(quarantine_));
  ASSERT_EQ(DWORD(ERROR_SUCCESS), Keep(quarantine, "Kept.lnk", "bytes", ""));
  ASSERT_TRUE(fs::remove(folder_ + "/Kept.lnk"));
  const std::vector<QuarantinedFile> items = Items();
  ASSERT_EQ(1u, items.size());
  std::vector<std::string> created;
  winhost::SetFileOpenHook([&](const std::string& path) {
    if (path.rfind(quarantine_, 0) != 0 && path != folder_) created.push_back(path);
  });
  for (const wchar_t* name : {L"..\\x.lnk", L"\\y.lnk", L"sub\\z.lnk", L"a/b.lnk", L"CON", L"nul.txt", L"COM1.lnk",
                              L"x.lnk:stream", L"..", L"trailing.", L""}) {
    SCOPED_TRACE(Narrow(name));
    QuarantinedFile item = items[0];
    item.name = name;
    DWORD error = ERROR_SUCCESS;
    EXPECT_FALSE(quarantine.Restore(item, &error));
    EXPECT_EQ(DWORD(ERROR_INVALID_NAME), error);
  }
  winhost::SetFileOpenHook(nullptr);
  EXPECT_EQ(std::vector<std::string>(), created);
  EXPECT_FALSE(fs::exists(root_ + "/x.lnk"));
  EXPECT_FALSE(fs::exists(folder_ + "/y.lnk"));
  EXPECT_EQ(1u, Items().size());
}

// The bounds count what an item takes, its record included: a record with
// long escaped arguments can be a hundred times its file.
TEST_F(QuarantineTest, TheBoundsCountTheRecordsToo) {
  const long long kShare = 150 * 1024;
  const Quarantine quarantine(Wide(quarantine_), {8, 1 << 30, 100, kShare, 100});
  // Each control character is written \xNN: some 40 KB of record.
  const std::wstring command(10000, L'\x01');
  std::vector<std::wstring> dropped;
  for (int i = 1; i <= 6; ++i) {
    ASSERT_EQ(DWORD(ERROR_SUCCESS), Keep(quarantine, "user" + std::to_string(i), "1234", kUser, &dropped, command));
    EXPECT_LE(Bytes(), (unsigned long long)kShare) << "after user" << i;
  }
  EXPECT_EQ((std::vector<std::wstring>{L"user1", L"user2", L"user3"}), dropped);
}

// A file whose record would be refused (a name Windows reads as another:
// a trailing dot or blank, a device name) is never copied: no bound would
// count the copy, and nothing would ever list it or let it go.
TEST_F(QuarantineTest, AFileWhoseRecordWouldBeRefusedIsNeverCopied) {
  const Quarantine quarantine(Wide(quarantine_), {1 << 20, 4096, 100, 4096, 100});
  for (const char* name : {"x1.", "x1 ", "nul.txt"}) {
    EXPECT_EQ(DWORD(ERROR_INVALID_NAME), Keep(quarantine, name, std::string(2000, 'x'), kUser)) << name;
  }
  EXPECT_EQ(std::vector<std::string>(), Files());
  EXPECT_EQ(DWORD(ERROR_SUCCESS), Keep(quarantine, "plain.bat", "ok", kUser));
  EXPECT_EQ(1u, Items().size());
}

// A huge size stated in a record cannot make the sums overflow and leave
// the bounds unenforced: the record is refused, the bounds hold.
TEST_F(QuarantineTest, AHugeStatedSizeLeavesTheBoundsInForce) {
  fs::create_directories(quarantine_);
  QuarantinedFile huge;
  huge.name = L"huge.lnk";
  huge.folder = Wide(folder_);
  huge.account = kUser;
  huge.size = 0x7FFFFFFFFFFFFFFFLL;
  WriteBytes(quarantine_ + "/0000000000000000-00000001.about", AboutText(huge));
  WriteBytes(quarantine_ + "/0000000000000000-00000001.data", "tiny");
  const unsigned long long planted = Bytes();
  const long long kShare = 2000;
  const Quarantine quarantine(Wide(quarantine_), {8, kShare, 100, kShare, 100});
  for (int i = 0; i < 20; ++i) ASSERT_EQ(DWORD(ERROR_SUCCESS), Keep(quarantine, "f" + std::to_string(i), "1234", kUser));
  EXPECT_LE(Bytes() - planted, (unsigned long long)kShare);
}

// What AboutText writes comes back exactly, a lone surrogate in a name
// included (UTF-8 cannot hold one: the file must come back under its own
// name).
TEST(QuarantineRecord, ANameComesBackExactly) {
  const std::wstring names[] = {
      std::wstring(L"Lone") + wchar_t(0xD800) + L".lnk",
      std::wstring(L"Low") + wchar_t(0xDC00) + L".lnk",
      std::wstring(L"Both") + wchar_t(0xDC00) + wchar_t(0xD800) + L".lnk",
      L"Jos\u00E9 \uD55C.lnk",
      std::wstring(L"Tab\there"),
  };
  for (const std::wstring& name : names) {
    QuarantinedFile item;
    item.name = name;
    item.folder = L"C:\\ProgramData\\Start\u00E9";
    item.label = "S-1-5-21-1 - startup";
    item.account = "S-1-5-21-1";
    item.command = L"\"C:\\x\\u00E9.exe\" \\x41 " + name;
    item.attributes = 0xFFFFFFFF;
    item.created = {0xFFFFFFFF, 0xFFFFFFFF};
    item.written = {1, 2};
    item.size = kLargestKept;
    QuarantinedFile back;
    const std::string text = AboutText(item);
    if (name.find(L'\t') != std::wstring::npos) {
      // A control character writes as an escape, and the name is refused.
      EXPECT_EQ(std::string::npos, text.find('\t'));
      EXPECT_FALSE(ParseAbout(text, &back));
      continue;
    }
    ASSERT_TRUE(ParseAbout(text, &back)) << text;
    EXPECT_TRUE(back.name == item.name) << text;
    EXPECT_TRUE(back.folder == item.folder) << text;
    EXPECT_TRUE(back.command == item.command) << text;
    EXPECT_EQ(item.label, back.label);
    EXPECT_EQ(item.account, back.account);
    EXPECT_EQ(item.attributes, back.attributes);
    EXPECT_EQ(item.created.dwHighDateTime, back.created.dwHighDateTime);
    EXPECT_EQ(item.written.dwLowDateTime, back.written.dwLowDateTime);
    EXPECT_EQ(item.size, back.size);
  }
}

// A record that is not exactly what AboutText writes is refused whole.
TEST(QuarantineRecord, AMalformedRecordIsRefused) {
  QuarantinedFile item;
  item.name = L"Updater.lnk";
  item.folder = L"C:\\ProgramData\\StartUp";
  item.label = "HKEY_LOCAL_MACHINE - startup";
  item.command = L"C:\\u.exe";
  item.size = 12;
  const std::string good = AboutText(item);
  QuarantinedFile back;
  ASSERT_TRUE(ParseAbout(good, &back)) << good;
  // Each case replaces one line of the good record (or adds one).
  struct Case {
    const char* line;
    const char* with;
  };
  const Case cases[] = {
      {"size=12", "size="},
      {"size=12", "size=12abc"},
      {"size=12", "size=999999999999999999999999"},
      {"size=12", "size=9223372036854775807"},
      {"size=12", "size=-1"},
      {"size=12", "size=+12"},
      {"size=12", "size=012"},
      {"size=12", "size= 12"},
      {"attributes=0", "attributes=4294967296"},
      {"created=0", "created=18446744073709551616"},
      {"name=Updater.lnk", "name=Up\\x+9.lnk"},
      {"name=Updater.lnk", "name=Up\\x 9.lnk"},
      {"name=Updater.lnk", "name=Up\\x9.lnk"},
      {"name=Updater.lnk", "name=Up\\x41.lnk"},
      {"name=Updater.lnk", "name=Up\\u0041.lnk"},
      {"name=Updater.lnk", "name=Up\\xC3\\xA9.lnk"},
      {"name=Updater.lnk", "name=Up\\q.lnk"},
      {"name=Updater.lnk", "name=Up\\"},
      {"name=Updater.lnk", "name=\xC0\xAF.lnk"},
      {"name=Updater.lnk", "name=\xED\xA0\x80.lnk"},
      {"name=Updater.lnk", "name=..\\x5Cx.lnk"},
      {"name=Updater.lnk", "name=\\x5Cy.lnk"},
      {"name=Updater.lnk", "name=sub/y.lnk"},
      {"name=Updater.lnk", "name=C:y.lnk"},
      {"name=Updater.lnk", "name=CON"},
      {"name=Updater.lnk", "name=aux.lnk"},
      {"name=Updater.lnk", "name=LPT1"},
      {"name=Updater.lnk", "name=.."},
      {"name=Updater.lnk", "name="},
      {"name=Updater.lnk", "name=Up\\x09.lnk"},
      {"folder=C:\\x5CProgramData\\x5CStartUp", "folder="},
      {"size=12", "size=12\r\nsize=12"},
      {"size=12", "size=12\r\nextra=1"},
      {"size=12\r\n", ""},
      {"size=12\r\n", "size=12"},
  };
  for (const Case& c : cases) {
    std::string text = good;
    const size_t at = text.find(c.line);
    ASSERT_NE(std::string::npos, at) << c.line << " in " << good;
    text.replace(at, std::string(c.line).size(), c.with);
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseAbout(text, &back));
  }
}

}  // namespace
