#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "registry/layout.h"
#include "registry/rega.h"
#include "record/events.h"
#include "record/log_file.h"
#include "record/log_text.h"
#include "record/deletion_log.h"

const char kStatusDeleted[] = "削除";
const char kStatusDeleteFailed[] = "削除失敗";
const char kStatusLeftOut[] = "記録省略";
const char kStatusAudited[] = "監査";
const char kStatusTurnedOff[] = "無効化";
const char kStatusQuarantineDropped[] = "隔離破棄";
const char kStatusPatternRefused[] = "パターン拒否";
const char kStatusLinesLost[] = "書込失敗";
const char kStatusRenewed[] = "再作成";
const char kStatusPlaceUnreadable[] = "参照不可";

namespace {

// Why a log was started anew, after the status: the held one was locked.
const char kRenewedAfterLock[] = "ロックされたログ";

}  // namespace

namespace {

std::string Stamp(const SYSTEMTIME& time) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%4d/%2d/%2d %2d:%02d:%02d ", time.wYear, time.wMonth,
                time.wDay, time.wHour, time.wMinute, time.wSecond);
  return stamp;
}

// The labels and accounts are the service's own ASCII text; a control
// character would still break the line.
std::string Plain(const char* text) {
  std::string out;
  for (; *text != '\0'; ++text) {
    const unsigned char c = static_cast<unsigned char>(*text);
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += *text;
    }
  }
  return out;
}

// The log of this process, held from its first line until CloseDeletionLog.
struct HeldLog {
  std::unique_ptr<LogFile> file;
  unsigned long lost = 0;  // lines lost since the last one written
  DWORD lost_error = ERROR_SUCCESS;
};

HeldLog& Held() {
  static HeldLog held;
  return held;
}

LogFile* HeldFile(DWORD* error) {
  HeldLog& held = Held();
  if (!held.file) {
    const std::wstring path = LogPathOfThisProgram();
    if (path.empty()) {
      *error = ERROR_PATH_NOT_FOUND;
      return nullptr;
    }
    held.file.reset(new LogFile(path));
  }
  return held.file.get();
}

// A line that a lock keeps out of the held log: the log is moved aside and
// the line goes to a new one, which says first why it is new, and so does
// an event. A lock on the new log too (only an administrator's can be)
// costs the line.
bool AppendPastLock(LogFile& file, const std::string& line, DWORD* error) {
  if (file.Append(line, error)) return true;
  if (*error != ERROR_LOCK_VIOLATION) return false;
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::wstring locked_log;
  DWORD move_error = ERROR_SUCCESS;
  // Not moved: the line is lost to the lock, whose error is the one said.
  if (!file.MoveLockedAside(now, &locked_log, &move_error)) return false;
  ReportLogLockedRenewed(ERROR_LOCK_VIOLATION, locked_log);
  return file.Append(FormatRenewedAfterLockLine(now, locked_log), error) && file.Append(line, error);
}

// A log renamed or deleted while held: the line goes to a new one, which
// says first why it is new.
bool WriteHeld(const std::string& line, DWORD* error) {
  LogFile* file = HeldFile(error);
  if (file == nullptr) return false;
  if (file->LetGoOfMovedLog()) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    if (!AppendPastLock(*file, FormatRenewedLine(now), error)) return false;
  }
  return AppendPastLock(*file, line, error);
}

// Says the lines lost before this one; true when there were none to say,
// or it was said.
bool SayLost(DWORD* error) {
  HeldLog& held = Held();
  if (held.lost == 0) return true;
  SYSTEMTIME now;
  GetLocalTime(&now);
  if (!WriteHeld(FormatLinesLostLine(now, held.lost), error)) return false;
  ReportLogWritable(held.lost);
  held.lost = 0;
  return true;
}

// The count of lost lines a stopped service could not say, kept in its
// settings until the next start.
void KeepLostCount(unsigned long lost) {
  REGA settings;
  if (!settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_CREATE)) return;
  const DWORD count = DWORD(lost);
  RegSetValueExA(settings.Key(), kLostLinesValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
  settings.CloseKey();
}

unsigned long TakeKeptLostCount() {
  REGA settings;
  if (!settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_VALUES)) return 0;
  DWORD count = 0, type = REG_NONE, size = sizeof count;
  if (RegQueryValueExA(settings.Key(), kLostLinesValue, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof count) {
    count = 0;
  }
  RegDeleteValueA(settings.Key(), kLostLinesValue);
  settings.CloseKey();
  return count;
}

}  // namespace

std::string AnsiEscaped(const std::wstring& text, bool controls) {
  return CodePageEscaped(text, CP_ACP, controls);
}

std::string FormatLogLine(const SYSTEMTIME& time, std::wstring_view name, const char* label,
                          const char* status, unsigned long left_out) {
  std::string line = Stamp(time) + LogName(std::wstring(name)) + "(" + Plain(label) + ") - " + status;
  if (left_out != 0) line += " (" + std::to_string(left_out) + " 回省略)";
  return line + "\r\n";
}

std::string FormatLeftOutLine(const SYSTEMTIME& time, const char* account, unsigned long left_out) {
  return Stamp(time) + Plain(account) + " - " + kStatusLeftOut + " (" + std::to_string(left_out) +
         " 回)\r\n";
}

std::string FormatLinesLostLine(const SYSTEMTIME& time, unsigned long lost) {
  return Stamp(time) + "gatewick.log - " + kStatusLinesLost + " (" + std::to_string(lost) +
         " 行)\r\n";
}

std::string FormatPlaceUnreadableLine(const SYSTEMTIME& time, const char* label, unsigned long held_back) {
  return Stamp(time) + Plain(label) + " - " + kStatusPlaceUnreadable + " (" + std::to_string(held_back) + " 件)\r\n";
}

std::string FormatRenewedLine(const SYSTEMTIME& time) {
  return Stamp(time) + "gatewick.log - " + kStatusRenewed + "\r\n";
}

std::string FormatRenewedAfterLockLine(const SYSTEMTIME& time, const std::wstring& locked_log) {
  return Stamp(time) + "gatewick.log - " + kStatusRenewed + " (" + kRenewedAfterLock + ": " + LogName(locked_log) +
         ")\r\n";
}

void AppendLogLine(const std::string& line) {
  HeldLog& held = Held();
  DWORD error = ERROR_SUCCESS;
  if (SayLost(&error) && WriteHeld(line, &error)) return;
  if (held.lost++ == 0) ReportLogUnwritable(error);
}

void OpenDeletionLog() {
  HeldLog& held = Held();
  DWORD error = ERROR_SUCCESS;
  if (LogFile* file = HeldFile(&error)) file->Open(&error);
  held.lost += TakeKeptLostCount();
  SayLost(&error);
}

void CloseDeletionLog() {
  HeldLog& held = Held();
  DWORD error = ERROR_SUCCESS;
  if (!SayLost(&error)) KeepLostCount(held.lost);
  // The folder's watch is let go of with the process (or at the next
  // close), not now: closing a change notification can hold the system's
  // notification machinery up for milliseconds (Wine's server, when it is
  // the last watch on a file system: 7 to 16 ms), and a stop reports
  // stopped right after this.
  static OwnedChangeNotification let_go_later;
  if (held.file) let_go_later = held.file->TakeFolderWatch();
  held.file.reset();
  held.lost = 0;
}
