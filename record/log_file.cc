#include "record/log_file.h"

#include <sddl.h>

#include <string>
#include <utility>

namespace {

// The held file's rights: appending, reading its size, deletion, which
// makes every other opener share deletion, and setting its access rules.
const DWORD kHeldAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | DELETE | WRITE_DAC | SYNCHRONIZE;
const DWORD kHeldSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

// Only the system and administrators may open the record: a user who could
// read it could lock a range of it (to the end of time) and keep every
// line out, administrators' and the policy's included. Not inherited from
// the folder, where users may read.
const wchar_t kLogSecurity[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

OwnedHandle Hold(const std::wstring& path, DWORD disposition) {
  OwnedLocal<PSECURITY_DESCRIPTOR> rules;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLogSecurity, SDDL_REVISION_1, rules.Receive(),
                                                            nullptr)) {
    rules.Detach();  // nothing was given
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, rules.Get(), FALSE};
  OwnedHandle file(CreateFileW(path.c_str(), kHeldAccess, kHeldSharing, rules ? &attributes : nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  // A log made before (by an older version, or by hand) gets them too.
  if (file && rules) {
    SetKernelObjectSecurity(file.Get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, rules.Get());
  }
  return file;
}

// `value` in `width` decimal digits, zeros in front.
std::wstring Digits(unsigned value, size_t width) {
  std::wstring digits = std::to_wstring(value);
  return digits.size() >= width ? digits : std::wstring(width - digits.size(), L'0') + digits;
}

long long SizeOf(HANDLE file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

}  // namespace

bool LogFile::Open(DWORD* error) {
  if (current_) return true;
  current_ = Hold(path_, OPEN_ALWAYS);
  if (!current_) {
    *error = GetLastError();
    return false;
  }
  size_ = SizeOf(current_.Get());
  if (size_ < 0) {
    *error = GetLastError();
    current_.Reset();
    return false;
  }
  // Made when missing, so that nobody else can make it and keep it.
  if (!older_) older_ = Hold(path_ + L".1", OPEN_ALWAYS);
  WatchFolder();
  return true;
}

void LogFile::Close() {
  current_.Reset();
  older_.Reset();
  folder_changes_.Reset();
}

void LogFile::WatchFolder() {
  if (folder_changes_) return;
  const size_t slash = path_.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return;
  folder_changes_.Reset(
      FindFirstChangeNotificationW(path_.substr(0, slash).c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME));
}

bool LogFile::FolderMayHaveChanged() {
  // Without the watch, every line looks.
  if (!folder_changes_) return true;
  if (WaitForSingleObject(folder_changes_.Get(), 0) == WAIT_TIMEOUT) return false;
  // Watching again before looking: a change made while we look is seen at
  // the next line.
  if (!FindNextChangeNotification(folder_changes_.Get())) folder_changes_.Reset();
  return true;
}

bool LogFile::NameLeadsToHeld() const {
  BY_HANDLE_FILE_INFORMATION held, named;
  // What cannot be told is taken as unchanged: the line goes where it went.
  if (!GetFileInformationByHandle(current_.Get(), &held)) return true;
  const OwnedHandle probe(CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe) {
    // Gone, or a deletion pending while a reader still holds it.
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_ACCESS_DENIED;
  }
  return !GetFileInformationByHandle(probe.Get(), &named) ||
         (named.dwVolumeSerialNumber == held.dwVolumeSerialNumber && named.nFileIndexHigh == held.nFileIndexHigh &&
          named.nFileIndexLow == held.nFileIndexLow);
}

bool LogFile::LetGoOfMovedLog() {
  if (!current_ || !FolderMayHaveChanged() || NameLeadsToHeld()) return false;
  current_.Reset();
  cut_short_ = false;
  return true;
}

bool LogFile::MoveLockedAside(const SYSTEMTIME& now, std::wstring* aside, DWORD* error) {
  if (!current_) {
    *error = ERROR_INVALID_HANDLE;
    return false;
  }
  const size_t slash = path_.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path_.substr(0, slash + 1);
  const std::wstring name = path_.substr(folder.size()) + L".locked-" + Digits(now.wYear, 4) +
                            Digits(now.wMonth, 2) + Digits(now.wDay, 2) + L"-" + Digits(now.wHour, 2) +
                            Digits(now.wMinute, 2) + Digits(now.wSecond, 2);
  // Never over another file: one locked in the same second takes the next
  // number. A few are enough: each lock needs a handle taken before the
  // log's access rules were set, or an administrator's.
  for (int number = 1; number <= 9; ++number) {
    const std::wstring candidate = number == 1 ? name : name + L"-" + std::to_wstring(number);
    if (MoveFileExW(path_.c_str(), (folder + candidate).c_str(), 0)) {
      current_.Reset();
      cut_short_ = false;
      *aside = candidate;
      return true;
    }
    *error = GetLastError();
    if (*error != ERROR_ALREADY_EXISTS && *error != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

bool LogFile::Rotate(DWORD* error) {
  const std::wstring older = path_ + L".1";
  // The older log is renamed aside first, not deleted: a reader may have it
  // open (sharing deletion), and then its deletion would wait for him while
  // the name must be free now. It comes back if the log cannot take its
  // place.
  const std::wstring aside =
      older + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++rotations_);
  older_.Reset();
  const bool moved_aside = MoveFileExW(older.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!MoveFileExW(path_.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    *error = GetLastError();
    if (moved_aside) MoveFileExW(aside.c_str(), older.c_str(), 0);
    older_ = Hold(older, OPEN_ALWAYS);
    return false;
  }
  if (moved_aside) DeleteFileW(aside.c_str());
  older_ = std::move(current_);
  current_ = Hold(path_, OPEN_ALWAYS);
  size_ = current_ ? SizeOf(current_.Get()) : 0;
  return true;
}

bool LogFile::MakeRoom(size_t size, DWORD* error) {
  if (size_ == 0 || size_ + static_cast<long long>(size) <= kLogLimit) return true;
  DWORD rotation_error = ERROR_SUCCESS;
  // The line is lost for the reason the rotation failed, not for a full disk.
  if (!Rotate(&rotation_error) && size_ + static_cast<long long>(size) > 2 * kLogLimit) {
    *error = rotation_error;
    return false;
  }
  if (!current_) {
    *error = GetLastError();
    return false;
  }
  return true;
}

bool LogFile::Append(const std::string& line, DWORD* error) {
  *error = ERROR_SUCCESS;
  if (!current_ && !Open(error)) return false;
  // What a failed write left of a line is ended first.
  const std::string bytes = cut_short_ ? "\r\n" + line : line;
  if (!MakeRoom(bytes.size(), error)) return false;
  DWORD written = 0;
  const BOOL wrote = WriteFile(current_.Get(), bytes.data(), DWORD(bytes.size()), &written, nullptr);
  size_ += written;
  if (wrote && written == bytes.size()) {
    cut_short_ = false;
    return true;
  }
  *error = wrote ? ERROR_DISK_FULL : GetLastError();
  if (written != 0) cut_short_ = written < 2 || bytes.compare(written - 2, 2, "\r\n") != 0;
  return false;
}

std::wstring LogPathBeside(const std::wstring& module_path) {
  const size_t separator = module_path.find_last_of(L"\\/");
  size_t directory = separator == std::wstring::npos ? 0 : separator + 1;
  if (directory == 0 && module_path.size() >= 2 && module_path[1] == L':') directory = 2;
  if (module_path.size() == directory) return std::wstring();
  return module_path.substr(0, directory) + L"gatewick.log";
}

std::wstring ThisProgramPath() {
  // A cut path would name the wrong file.
  std::wstring module(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, &module[0], DWORD(module.size()));
  if (length == 0 || length >= module.size()) return std::wstring();
  module.resize(length);
  return module;
}

std::wstring LogPathOfThisProgram() {
  const std::wstring module = ThisProgramPath();
  return module.empty() ? module : LogPathBeside(module);
}
