// A shortcut's command line is what the shell reads of it: made here with
// the shell's own interface, read back through ours.
#include <gtest/gtest.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "folders/shortcut.h"

namespace {

class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) << "CoInitializeEx";
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp)) << "GetTempPathW";
    folder_ = std::wstring(temp) + L"gatewick-shortcuts-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr)) << "CreateDirectoryW: " << GetLastError();
  }
  void TearDown() override {
    // Files first, then the folders among them.
    for (const std::wstring& file : made_) DeleteFileW(file.c_str());
    for (const std::wstring& folder : made_) RemoveDirectoryW(folder.c_str());
    EXPECT_TRUE(RemoveDirectoryW(folder_.c_str())) << "RemoveDirectoryW: " << GetLastError();
    CoUninitialize();
  }
  // A file of a few bytes at `path`.
  void MakeFile(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << "CreateFileW(" << std::string(path.begin(), path.end()) << "): " << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "not a link", 10, &written, nullptr)) << "WriteFile";
    EXPECT_TRUE(CloseHandle(file)) << "CloseHandle";
  }
  // A shortcut to `target` with `arguments`, saved by the shell.
  std::wstring Make(const std::wstring& name, const std::wstring& target, const std::wstring& arguments) {
    const std::wstring path = folder_ + L"\\" + name;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&link)))
        << "CoCreateInstance";
    if (link == nullptr) return path;
    EXPECT_EQ(S_OK, link->SetPath(target.c_str())) << "IShellLinkW::SetPath";
    EXPECT_EQ(S_OK, link->SetArguments(arguments.c_str())) << "IShellLinkW::SetArguments";
    EXPECT_EQ(S_OK, link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) << "QueryInterface";
    if (file != nullptr) {
      EXPECT_EQ(S_OK, file->Save(path.c_str(), TRUE)) << "IPersistFile::Save";
      file->Release();
    }
    link->Release();
    made_.push_back(path);
    return path;
  }

  // The file's bytes, read whole.
  std::string Bytes(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file) << "CreateFileW: " << GetLastError();
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, &bytes[0], DWORD(bytes.size()), &got, nullptr)) << "ReadFile: " << GetLastError();
    EXPECT_TRUE(CloseHandle(file)) << "CloseHandle";
    bytes.resize(got);
    return bytes;
  }

  std::wstring folder_;
  std::vector<std::wstring> made_;
};

TEST_F(ShortcutTest, ItsCommandLineIsItsTargetAndArgumentsAsTheShellReadsThem) {
  // The targets exist, as a program a shortcut starts does.
  const std::wstring blank_folder = folder_ + L"\\Vendor App";
  ASSERT_TRUE(CreateDirectoryW(blank_folder.c_str(), nullptr)) << "CreateDirectoryW: " << GetLastError();
  struct Case {
    const wchar_t* name;
    std::wstring target;
    const wchar_t* arguments;
    std::wstring command;
  } cases[] = {
      {L"Plain.lnk", folder_ + L"\\upd.exe", L"", folder_ + L"\\upd.exe"},
      {L"Blank.lnk", blank_folder + L"\\updater.exe", L"/background --quiet",
       L"\"" + blank_folder + L"\\updater.exe\" /background --quiet"},
      // Text in every alphabet, inside the shortcut. (Names of files in
      // them need a real Linux locale under Wine: the end-to-end suite's.)
      {L"Unicode.lnk", folder_ + L"\\tool.exe", L"/user Jos\u00e9 /ko \ud55c\uae00 /ja \u8868",
       folder_ + L"\\tool.exe /user Jos\u00e9 /ko \ud55c\uae00 /ja \u8868"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)).c_str());
    MakeFile(c.target);
    const std::wstring path = Make(c.name, c.target, c.arguments);
    const ShortcutCommand read = ReadShortcut(path);
    EXPECT_TRUE(read.read) << "error 0x" << std::hex << read.error;
    EXPECT_TRUE(read.command == c.command);
    // The same from its bytes, as the sweep reads them through its handle.
    const ShortcutCommand from_bytes = ReadShortcutBytes(Bytes(path));
    EXPECT_TRUE(from_bytes.read) << "error 0x" << std::hex << from_bytes.error;
    EXPECT_TRUE(from_bytes.command == c.command);
  }
  for (const Case& c : cases) made_.push_back(c.target);
  made_.push_back(blank_folder);
}

// A shortcut's target and arguments are read as stored and expanded for
// whom it starts (here the machine's, a null token), never by the path the
// reading process's shell resolves: %ProgramFiles% is the 64-bit folder
// whatever the reader's width.
TEST_F(ShortcutTest, ATargetWrittenWithVariablesIsExpandedForItsOwner) {
  const auto expanded = [](const wchar_t* text) {
    std::wstring result;
    EXPECT_TRUE(ExpandForOwner(nullptr, text, &result)) << "ExpandForOwner";
    return result;
  };
  const std::wstring program_files = expanded(L"%ProgramW6432%");
  ASSERT_FALSE(program_files.empty());
  ASSERT_NE(L'%', program_files[0]) << "no %ProgramW6432% here";
  EXPECT_EQ(program_files + L"\\Vendor", expanded(L"%ProgramFiles%\\Vendor"));
  struct Case {
    const wchar_t* name;
    const wchar_t* target;
    const wchar_t* arguments;
  } cases[] = {
      {L"Programs.lnk", L"%ProgramFiles%\\Gatewick Test\\tool.exe", L"/from %ProgramFiles%"},
      {L"Local.lnk", L"%LOCALAPPDATA%\\Gatewick Test\\tool.exe", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)).c_str());
    // The target exists, as a program a shortcut starts does.
    const std::wstring target = expanded(c.target);
    const std::wstring folder = target.substr(0, target.find_last_of(L'\\'));
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << "CreateDirectoryW: " << GetLastError();
      made_.push_back(folder);
    }
    MakeFile(target);
    made_.insert(made_.begin(), target);
    // Saved by the shell with the path expanded (Wine's shell takes a path
    // written with variables as a relative one, and cannot add the block
    // that keeps that form: AddDataBlock answers E_NOTIMPL), read back as
    // its raw path.
    const std::wstring path = Make(c.name, target, c.arguments);
    const std::wstring command = CommandLineOf(target, expanded(c.arguments));
    ASSERT_EQ(std::wstring::npos, command.find(L'%'));
    const ShortcutCommand read = ReadShortcut(path);
    EXPECT_TRUE(read.read) << "error 0x" << std::hex << read.error;
    EXPECT_TRUE(read.command == command) << std::string(read.command.begin(), read.command.end());
    const ShortcutCommand from_bytes = ReadShortcutBytes(Bytes(path));
    EXPECT_TRUE(from_bytes.command == command) << std::string(from_bytes.command.begin(), from_bytes.command.end());
  }
}

TEST_F(ShortcutTest, AFileThatIsNoShortcutIsNotRead) {
  const std::wstring path = folder_ + L"\\notes.lnk";
  MakeFile(path);
  made_.push_back(path);
  const ShortcutCommand read = ReadShortcut(path);
  EXPECT_FALSE(read.read);
  EXPECT_TRUE(FAILED(read.error));
  EXPECT_EQ(std::wstring(), read.command);
  for (const std::string& bytes : {Bytes(path), std::string()}) {
    const ShortcutCommand from_bytes = ReadShortcutBytes(bytes);
    EXPECT_FALSE(from_bytes.read);
    EXPECT_EQ(std::wstring(), from_bytes.command);
  }
}

}  // namespace
