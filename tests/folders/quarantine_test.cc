// The quarantine on its own, on the host's files: what it reads to keep a
// file, what a restore leaves, what its bounds count, and how a record
// keeps a name.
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

// What AboutText writes comes back exactly, a lone surrogate in a name
// included (UTF-8 cannot hold one: the file must come back under its own
// name).
TEST(QuarantineRecord, ANameComesBackExactly) {
  const std::wstring names[] = {
      std::wstring(L"Lone") + wchar_t(0xD800) + L".lnk",
      std::wstring(L"Low") + wchar_t(0xDC00) + L".lnk",
      std::wstring(L"Both") + wchar_t(0xDC00) + wchar_t(0xD800) + L".lnk",
      L"Jos\u00E9 \uD55C.lnk",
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

}  // namespace
