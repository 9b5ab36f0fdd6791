// A file's owner as Windows gives it (a SID in its binary layout), read
// by FileRoot::OwnerOf: given as the SID's text, which is what tells a
// user's files from the machine's accounts' (IsUserHive).
#include <gtest/gtest.h>

#include <string>

#include "base/owned.h"
#include "folders/rooted_file.h"
// After windows.h.
#include <sddl.h>

namespace {

TEST(RootedFileWineTest, AnOwnerIsGivenAsItsSidsText) {
  wchar_t temp[MAX_PATH];
  ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp)) << "GetTempPathW: error " << GetLastError();
  const std::wstring root = std::wstring(temp) + L"gatewick-owner-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr)) << "CreateDirectoryW: error " << GetLastError();
  {
    OwnedHandle file(CreateFileW((root + L"\\task").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file) << "CreateFileW: expected a new file, error " << GetLastError();
  }
  FileRoot store;
  const RootedResult opened = store.Open(root);
  ASSERT_TRUE(opened.Read()) << opened.call << ": error " << opened.error;
  std::string owner;
  const RootedResult read = store.OwnerOf(L"task", &owner);
  EXPECT_TRUE(read.Read()) << read.call << ": error " << read.error;
  EXPECT_EQ("S-1-", owner.substr(0, 4));
  EXPECT_EQ(std::string::npos, owner.find('\0'));
  OwnedLocal<PSID> sid;
  EXPECT_TRUE(ConvertStringSidToSidA(owner.c_str(), sid.Receive())) << "ConvertStringSidToSidA: error "
                                                                     << GetLastError();
  EXPECT_TRUE(DeleteFileW((root + L"\\task").c_str())) << "DeleteFileW: error " << GetLastError();
  EXPECT_TRUE(RemoveDirectoryW(root.c_str())) << "RemoveDirectoryW: error " << GetLastError();
}

}  // namespace
