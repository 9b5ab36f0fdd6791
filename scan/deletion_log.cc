#include <share.h>
#include <stdio.h>

#include <cstring>

#include "scan/scan.h"

const char kStatusDeleted[] = "削除";
const char kStatusDeleteFailed[] = "削除失敗";

namespace {

const size_t kModulePathCapacity = 520;
const size_t kDriveCapacity = 6;
const size_t kDirectoryCapacity = 512;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Length of the directory part of `path`, its last separator included. The
// path is ANSI text: a trail byte such as the 0x5C of "表" (95 5C) belongs to
// its character and never separates.
size_t DirectoryLength(const char* path) {
  size_t end = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && path[i + 1] != '\0') {
      ++i;
    } else if (IsSeparator(path[i])) {
      end = i + 1;
    }
  }
  return end;
}

void AppendEscaped(std::string& line, const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (; *text != '\0'; ++text) {
    unsigned char c = *text;
    if (c < 0x20 || c == 0x7F) {
      line += "\\x";
      line += kHex[c >> 4];
      line += kHex[c & 0xF];
    } else {
      line += *text;
    }
  }
}

}  // namespace

bool BuildLogPath(const char* module_path, char* out, size_t capacity) {
  if (module_path == nullptr || *module_path == '\0') return false;
  size_t drive = (module_path[0] != '\0' && module_path[1] == ':') ? 2 : 0;
  size_t directory = DirectoryLength(module_path + drive);
  static const char kFileName[] = "gatewick.log";
  if (drive >= kDriveCapacity || directory >= kDirectoryCapacity ||
      drive + directory + sizeof kFileName > capacity) {
    return false;
  }
  std::memcpy(out, module_path, drive + directory);
  std::memcpy(out + drive + directory, kFileName, sizeof kFileName);
  return true;
}

std::string FormatLogLine(const SYSTEMTIME& time, const char* name, const char* label,
                          const char* status) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%4d/%2d/%2d %2d:%02d:%02d ", time.wYear, time.wMonth,
                time.wDay, time.wHour, time.wMinute, time.wSecond);
  std::string line = stamp;
  AppendEscaped(line, name);
  line += '(';
  AppendEscaped(line, label);
  line += ") - ";
  line += status;
  line += "\r\n";
  return line;
}

void AppendDeletionLog(const char* name, const char* label, bool deleted) {
  char module_path[kModulePathCapacity + 1] = {};
  DWORD length = GetModuleFileNameA(nullptr, module_path, kModulePathCapacity);
  // A cut path would name the wrong directory.
  if (length == 0 || length >= kModulePathCapacity) return;
  char log_path[kModulePathCapacity];
  if (!BuildLogPath(module_path, log_path, sizeof log_path)) return;
  // Binary mode with explicit CR LF gives the same bytes on every platform.
  FILE* log = _fsopen(log_path, "ab", _SH_DENYRW);
  if (log == nullptr) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::string line = FormatLogLine(now, name, label, deleted ? kStatusDeleted : kStatusDeleteFailed);
  std::fwrite(line.data(), 1, line.size(), log);
  std::fclose(log);
}
