// The quarantine under Wine's own files, whose share modes are Windows':
// a file moved in and restored leaves nothing of its item behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folders/quarantine.h"
#include "folders/startup_folder.h"

namespace {

// Runs one startup file through the whole cycle on real Win32 calls: written, opened through its
// folder, quarantined in two steps around its removal, listed, then restored. The fixture gives
// each run its own folder tree under the temp path and checks the disk with direct file calls, so
// what the quarantine reports is compared with what is really there. Teardown empties that tree
// from the inside out.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class QuarantineWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp)) << "GetTempPathW: error " << GetLastError();
    // GetTempPathW ends its path with a backslash, so none is added here. The process id keeps two
    // runs at once apart.
    root_ = std::wstring(temp) + L"gatewick-quarantine-" + std::to_wstring(GetCurrentProcessId());
    folder_ = root_ + L"\\StartUp";
    quarantine_ = root_ + L"\\quarantine";
    // The parent comes first, as CreateDirectoryW makes one level only, and it fails on a folder
    // that exists, so leftovers stop the test. The quarantine folder is not made here.
    for (const std::wstring& made : {root_, folder_}) {
      ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr))
          << "CreateDirectoryW(" << Narrow(made) << "): expected a new folder, error " << GetLastError();
    }
  }
  void TearDown() override {
    for (const std::wstring& folder : {folder_, quarantine_}) {
      for (const std::wstring& name : Files(folder)) {
        EXPECT_TRUE(DeleteFileW((folder + L"\\" + name).c_str())) << "DeleteFileW: error " << GetLastError();
      }
      // Unchecked, since a test that stops early may have no quarantine folder. A folder that
      // could not be removed still shows below, because the root is then not empty.
      RemoveDirectoryW(folder.c_str());
    }
    EXPECT_TRUE(RemoveDirectoryW(root_.c_str())) << "RemoveDirectoryW: error " << GetLastError();
  }

  // The files directly in `folder`; none when it does not exist.
  std::vector<std::wstring> Files(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
          << "FindFirstFileW(" << Narrow(folder) << "): expected files or none, error " << error;
      return names;
    }
    do {
      // Skips subfolders, and with them the "." and ".." entries that the pattern also matches.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    // FindNextFileW returns false both at the end and on a failure; only the error tells them
    // apart, so it is read before FindClose can change it.
    EXPECT_EQ(DWORD(ERROR_NO_MORE_FILES), GetLastError()) << "FindNextFileW";
    EXPECT_TRUE(FindClose(search)) << "FindClose";
    return names;
  }
  void Write(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << "CreateFileW(" << Narrow(path) << "): error " << GetLastError();
    DWORD wrote = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), DWORD(bytes.size()), &wrote, nullptr)) << "WriteFile: " << GetLastError();
    EXPECT_EQ(DWORD(bytes.size()), wrote) << "WriteFile";
    EXPECT_TRUE(CloseHandle(file)) << "CloseHandle";
  }
  std::string Read(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file) << "CreateFileW(" << Narrow(path) << "): error " << GetLastError();
    // ASSERT macros need a void function, so this one expects and then returns by hand.
    if (file == INVALID_HANDLE_VALUE) return std::string();
    // One read of at most 4096 bytes: a longer file would come back cut.
    std::string bytes(4096, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, &bytes[0], DWORD(bytes.size()), &got, nullptr)) << "ReadFile: " << GetLastError();
    EXPECT_TRUE(CloseHandle(file)) << "CloseHandle";
    bytes.resize(got);
    return bytes;
  }

  std::wstring root_, folder_, quarantine_;
};

TEST_F(QuarantineWineTest, AMovedFileRestoredLeavesNothingInTheQuarantine) {
  // The length is given because a plain literal would end at the NUL: 5 + 1 + 5 + 2 = 13 bytes.
  const std::string bytes("exact\0bytes\r\n", 13);
  Write(folder_ + L"\\Updater.bat", bytes);
  StartupFolder folder;
  ASSERT_TRUE(folder.Open(folder_)) << "StartupFolder::Open: error " << folder.Error();
  const Quarantine quarantine(quarantine_);
  {
    // This block ends the lives of the file and the pending item before anything is listed or
    // restored.
    FolderFile file;
    ASSERT_EQ(FileRefusal::kNone, folder.OpenEntry(L"Updater.bat", &file));
    QuarantinedFile about;
    about.name = L"Updater.bat";
    about.folder = folder.Path();
    about.label = "HKEY_LOCAL_MACHINE - startup";
    PendingItem pending;
    DWORD error = ERROR_SUCCESS;
    ASSERT_TRUE(quarantine.Begin(about, file, &pending, &error)) << "Begin: error " << error;
    ASSERT_TRUE(file.Remove()) << "FolderFile::Remove: error " << GetLastError();
    std::vector<QuarantinedFile> dropped;
    ASSERT_TRUE(quarantine.Complete(&pending, &dropped, &error)) << "Complete: error " << error;
  }
  EXPECT_EQ(std::vector<std::wstring>(), Files(folder_));
  // One item takes two files, its data and its record.
  EXPECT_EQ(2u, Files(quarantine_).size());
  std::vector<QuarantinedFile> items;
  DWORD error = ERROR_SUCCESS;
  ASSERT_TRUE(quarantine.Items(&items, &error)) << "Items: error " << error;
  ASSERT_EQ(1u, items.size());
  EXPECT_TRUE(quarantine.Restore(items[0], &error)) << "Restore: error " << error;
  // Checked apart from the result, as Restore can return true and still report an error.
  EXPECT_EQ(DWORD(ERROR_SUCCESS), error) << "Restore left a file of the item";
  EXPECT_EQ(bytes, Read(folder_ + L"\\Updater.bat"));
  EXPECT_EQ(std::vector<std::wstring>(), Files(quarantine_));
}

}  // namespace
