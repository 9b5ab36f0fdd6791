// Documents in the encodings the task store and the packages hold them in,
// made from UTF-8 text, and a scratch folder of files made with Win32's own
// calls, for the suites that read them under Wine. Checked like every
// Win32 call in the helpers: a failure names the call, what was expected
// and what came back.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

// `utf8` as UTF-16, little-endian (as the Task Scheduler writes its store)
// or big-endian, with a byte order mark when `mark`.
inline std::string Utf16Bytes(const std::string& utf8, bool mark = true, bool big_endian = false) {
  std::wstring wide;
  if (!utf8.empty()) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    EXPECT_LT(0, length) << "MultiByteToWideChar: expected a length, got " << length << ", error " << GetLastError();
    if (length <= 0) return std::string();
    wide.assign(size_t(length), L'\0');
    EXPECT_EQ(length, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), &wide[0],
                                          length))
        << "MultiByteToWideChar";
  }
  if (mark) wide.insert(wide.begin(), wchar_t(0xFEFF));
  std::string bytes;
  for (wchar_t unit : wide) {
    const char low = char(unit & 0xFF), high = char((unit >> 8) & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

inline std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? char(c) : '?';
  return narrow;
}

// A folder of its own under the temporary folder, removed with what was
// made in it.
class ScratchFolder {
 public:
  ScratchFolder() = default;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
      if (!DeleteFileW(made->c_str())) RemoveDirectoryW(made->c_str());
    }
    if (!path_.empty()) RemoveDirectoryW(path_.c_str());
  }

  // Makes the folder, named after `name` and the process.
  bool Create(const wchar_t* name) {
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH) {
      ADD_FAILURE() << "GetTempPathW: expected a path, got " << length << ", error " << GetLastError();
      return false;
    }
    path_ = std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
    if (!CreateDirectoryW(path_.c_str(), nullptr)) {
      ADD_FAILURE() << "CreateDirectoryW(" << Narrow(path_) << "): expected success, got error " << GetLastError();
      path_.clear();
      return false;
    }
    return true;
  }
  const std::wstring& Path() const { return path_; }

  // A folder below it (its parent made already).
  void Folder(const std::wstring& relative) {
    const std::wstring path = path_ + L"\\" + relative;
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr))
        << "CreateDirectoryW(" << Narrow(path) << "): expected success, got error " << GetLastError();
    made_.push_back(path);
  }
  // A file below it holding `bytes`.
  void File(const std::wstring& relative, const std::string& bytes) {
    const std::wstring path = path_ + L"\\" + relative;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << "CreateFileW(" << Narrow(path) << "): expected a handle, got error "
                                          << GetLastError();
    made_.push_back(path);
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    const DWORD error = GetLastError();
    EXPECT_TRUE(CloseHandle(file)) << "CloseHandle: error " << GetLastError();
    ASSERT_TRUE(wrote) << "WriteFile(" << Narrow(path) << "): expected success, got error " << error;
    ASSERT_EQ(DWORD(bytes.size()), written) << "WriteFile(" << Narrow(path) << "): bytes written";
  }

 private:
  std::wstring path_;
  std::vector<std::wstring> made_;
};
