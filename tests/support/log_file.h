// The deletion log of the running test program, beside its executable.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/owned.h"
#include "record/log_file.h"
#include "scan/scan_step.h"

// The log path as the C runtime's calls take it: ANSI on Windows, UTF-8 on
// the host.
inline std::string LogPathOfThisProcess() {
#if defined(_WIN32)
  const UINT code_page = CP_ACP;
#else
  const UINT code_page = CP_UTF8;
#endif
  const std::wstring wide = LogPathOfThisProgram();
  char path[2048] = {};
  WideCharToMultiByte(code_page, 0, wide.c_str(), -1, path, sizeof path - 1, nullptr, nullptr);
  return path;
}

// Windows enumerates values in creation order, Wine in name order: lines
// compare as sets.
inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A path as the file calls take it: ANSI on Windows, UTF-8 on the host.
inline std::wstring WidePath(const std::string& path) {
#if defined(_WIN32)
  const UINT code_page = CP_ACP;
#else
  const UINT code_page = CP_UTF8;
#endif
  std::wstring wide(path.size() + 1, L'\0');
  const int length = MultiByteToWideChar(code_page, 0, path.c_str(), -1, &wide[0], int(wide.size()));
  wide.resize(length > 0 ? size_t(length - 1) : 0);
  return wide;
}

// The whole file, or "<missing>" when there is none. Read as any reader
// must read the log the service holds: sharing writing and deletion.
inline std::string ReadLogBytes(const std::string& path = LogPathOfThisProcess()) {
  const OwnedHandle file(CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      ADD_FAILURE() << "CreateFileW(" << path << "): expected the log or ERROR_FILE_NOT_FOUND, got "
                    << error;
    }
    return "<missing>";
  }
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file.Get(), chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  return bytes;
}

// A file of exactly these bytes.
inline void PutFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file) << "fopen(" << path << "): expected a file, got none";
  ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), file)) << "fwrite";
  ASSERT_EQ(0, std::fclose(file)) << "fclose";
}

// Each line without its 20-byte time stamp ("2008/ 3/ 4  9:05:07 ") and its
// CR LF; a line not ending in CR LF is kept whole and marked.
inline std::vector<std::string> LogLinesAfterStamp(const std::string& bytes) {
  std::vector<std::string> lines;
  if (bytes == "<missing>") return lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back("<unterminated>" + bytes.substr(start));
      break;
    }
    std::string line = bytes.substr(start, end - start);
    lines.push_back(line.size() >= 20 ? line.substr(20) : "<short>" + line);
    start = end + 2;
  }
  return lines;
}
