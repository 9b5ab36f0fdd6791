// The deletion log of the running test program, beside its executable.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "scan/scan.h"

inline std::string LogPathOfThisProcess() {
  char module[600] = {};
  GetModuleFileNameA(nullptr, module, 520);
  char path[520] = {};
  BuildLogPath(module, path, sizeof path);
  return path;
}

// Windows enumerates values in creation order, Wine in name order: lines
// compare as sets.
inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The whole file, or "<missing>" when there is none.
inline std::string ReadLogBytes(const std::string& path = LogPathOfThisProcess()) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "<missing>";
  std::string bytes;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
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
