#include <share.h>
#include <stdio.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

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

const char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& line, const char* prefix, uint32_t value, int digits) {
  line += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) line += kHex[(value >> shift) & 0xF];
}

bool IsControl(uint32_t c) { return c < 0x20 || c == 0x7F; }

void AppendEscaped(std::string& line, const char* text) {
  for (; *text != '\0'; ++text) {
    unsigned char c = *text;
    if (IsControl(c)) {
      AppendHex(line, "\\x", c, 2);
    } else {
      line += *text;
    }
  }
}

// The ANSI bytes of `count` wide characters when they convert exactly and
// back again; false when the code page has no exact form for them.
bool ExactAnsi(const wchar_t* text, int count, std::string& out) {
  char bytes[8];
  BOOL used_default = FALSE;
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, count, bytes, sizeof bytes,
                                   nullptr, &used_default);
  if (length <= 0 || used_default) return false;
  wchar_t back[4];
  if (MultiByteToWideChar(CP_ACP, 0, bytes, length, back, 4) != count) return false;
  for (int i = 0; i < count; ++i) {
    if (back[i] != text[i]) return false;
  }
  out.append(bytes, length);
  return true;
}

// One character (a surrogate pair counts as one) of UTF-16 text with `left`
// units left; how many units it took. Where wchar_t is wider than UTF-16
// each unit stands alone.
int CharacterAt(const wchar_t* text, size_t left, uint32_t* code) {
  const uint32_t first = static_cast<uint32_t>(text[0]);
  if (sizeof(wchar_t) == 2 && left >= 2 && first >= 0xD800 && first <= 0xDBFF) {
    const uint32_t second = static_cast<uint32_t>(text[1]);
    if (second >= 0xDC00 && second <= 0xDFFF) {
      *code = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      return 2;
    }
  }
  *code = first;
  return 1;
}

void AppendEscaped(std::string& line, const wchar_t* text, size_t length, bool controls) {
  for (const wchar_t* end = text + length; text < end;) {
    uint32_t code = 0;
    const int units = CharacterAt(text, size_t(end - text), &code);
    if (controls && IsControl(code)) {
      AppendHex(line, "\\x", code, 2);
    } else if (!ExactAnsi(text, units, line)) {
      if (code > 0xFFFF) {
        AppendHex(line, "\\U", code, 8);
      } else {
        AppendHex(line, "\\u", code, 4);
      }
    }
    text += units;
  }
}

// The log's size, or -1 when it cannot be told.
long FileSize(FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  return std::ftell(file);
}

// Opens the log for appending, rotating it first when `line_size` more
// bytes would pass kLogLimit. Null when the line must be lost.
FILE* OpenForLine(const std::string& path, size_t line_size) {
  // Readers may read it meanwhile; no other writer may write.
  FILE* log = _fsopen(path.c_str(), "ab", _SH_DENYWR);
  if (log == nullptr) return nullptr;
  const long size = FileSize(log);
  if (size <= 0 || size + long(line_size) <= kLogLimit) return log;
  std::fclose(log);
  const std::string older = path + ".1";
  if (!MoveFileExA(path.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING) &&
      size + long(line_size) > 2 * kLogLimit) {
    // A reader keeps the full log from being renamed: the disk comes first.
    return nullptr;
  }
  return _fsopen(path.c_str(), "ab", _SH_DENYWR);
}

}  // namespace

std::string AnsiEscaped(const std::wstring& text, bool controls) {
  std::string out;
  AppendEscaped(out, text.data(), text.size(), controls);
  return out;
}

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

std::string FormatLogLine(const SYSTEMTIME& time, const wchar_t* name, const char* label,
                          const char* status) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%4d/%2d/%2d %2d:%02d:%02d ", time.wYear, time.wMonth,
                time.wDay, time.wHour, time.wMinute, time.wSecond);
  std::string line = stamp;
  AppendEscaped(line, name, std::wcslen(name), true);
  line += '(';
  AppendEscaped(line, label);
  line += ") - ";
  line += status;
  line += "\r\n";
  return line;
}

void AppendDeletionLog(const wchar_t* name, const char* label, bool deleted) {
  char module_path[kModulePathCapacity + 1] = {};
  DWORD length = GetModuleFileNameA(nullptr, module_path, kModulePathCapacity);
  // A cut path would name the wrong directory.
  if (length == 0 || length >= kModulePathCapacity) return;
  char log_path[kModulePathCapacity];
  if (!BuildLogPath(module_path, log_path, sizeof log_path)) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::string line = FormatLogLine(now, name, label, deleted ? kStatusDeleted : kStatusDeleteFailed);
  // Binary mode with explicit CR LF gives the same bytes on every platform.
  FILE* log = OpenForLine(log_path, line.size());
  if (log == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), log);
  std::fclose(log);
}
