#include "folders/startup_folder.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "folders/shortcut.h"
#include "registry/layout.h"

namespace {

// A file (not a folder) is opened with these, never following a reparse
// point at its own name; a junction above it is caught by its final path.
const DWORD kFileFlags = FILE_FLAG_OPEN_REPARSE_POINT;
// To judge and move it: reading its bytes and attributes, clearing a
// read-only attribute, deleting it. Shared for reading only: nothing can
// write, rename or delete it while it is held.
const DWORD kMoveAccess = GENERIC_READ | FILE_WRITE_ATTRIBUTES | DELETE;
const DWORD kReadAccess = GENERIC_READ;

bool EndsWithSeparator(const std::wstring& path) {
  return !path.empty() && (path.back() == L'\\' || path.back() == L'/');
}

// Paths as the file system matches them: letter case aside.
bool SamePath(const std::wstring& a, const std::wstring& b) { return NamesMatchW(a.c_str(), b.c_str()); }

FileRefusal RefusalOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FileRefusal::kGone;
    case ERROR_ACCESS_DENIED:
      return FileRefusal::kDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileRefusal::kInUse;
    default:
      return FileRefusal::kUnreadable;
  }
}

}  // namespace

std::wstring StartupFolderPath(HANDLE token, DWORD* error) {
  OwnedCoTaskMemory<PWSTR> found;
  // The folder may not exist (yet): its path is still the answer.
  const HRESULT status = SHGetKnownFolderPath(token == nullptr ? FOLDERID_CommonStartup : FOLDERID_Startup,
                                              KF_FLAG_DONT_VERIFY, token, found.Receive());
  std::wstring path;
  if (SUCCEEDED(status) && found) {
    path = found.Get();
  } else {
    *error = HRESULT_FACILITY(status) == FACILITY_WIN32 ? DWORD(HRESULT_CODE(status)) : DWORD(status);
  }
  return path;
}

bool IsShortcutName(const std::wstring& name) {
  return name.size() > 4 && NamesMatchW(name.substr(name.size() - 4).c_str(), L".lnk");
}

bool IsFolderSettingsName(const std::wstring& name) { return NamesMatchW(name.c_str(), L"desktop.ini"); }

std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, &path[0], DWORD(path.size()), FILE_NAME_NORMALIZED);
  if (length >= path.size()) {
    path.assign(length + 1, L'\0');
    length = GetFinalPathNameByHandleW(handle, &path[0], DWORD(path.size()), FILE_NAME_NORMALIZED);
    if (length >= path.size()) return std::wstring();
  }
  path.resize(length);
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  return path;
}

// --- FolderFile ---------------------------------------------------------------

long long FolderFile::Size() const {
  return (static_cast<long long>(information_.nFileSizeHigh) << 32) | information_.nFileSizeLow;
}

bool FolderFile::ReadAll(size_t most, std::string* bytes) const {
  const long long size = Size();
  if (size < 0 || static_cast<unsigned long long>(size) > most) return false;
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(handle_.Get(), start, nullptr, FILE_BEGIN)) return false;
  bytes->assign(size_t(size), '\0');
  size_t at = 0;
  while (at < bytes->size()) {
    DWORD got = 0;
    const DWORD want = DWORD(std::min<size_t>(bytes->size() - at, 1 << 20));
    if (!ReadFile(handle_.Get(), &(*bytes)[at], want, &got, nullptr) || got == 0) return false;
    at += got;
  }
  // Held without sharing writing, it cannot have grown.
  return true;
}

bool FolderFile::Remove() {
  if (!removable_) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (information_.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (information_.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_NORMAL;
    if (basic.FileAttributes != FILE_ATTRIBUTE_NORMAL) basic.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_NORMAL);
    if (!SetFileInformationByHandle(handle_.Get(), FileBasicInfo, &basic, sizeof basic)) return false;
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (!SetFileInformationByHandle(handle_.Get(), FileDispositionInfo, &disposition, sizeof disposition)) return false;
  handle_.Reset();
  return true;
}

// --- StartupFolder ------------------------------------------------------------

bool OnLocalFixedVolume(const std::wstring& path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  std::wstring rest = path;
  if (rest.rfind(L"\\\\?\\", 0) == 0 && rest.rfind(L"\\\\?\\UNC\\", 0) != 0) rest.erase(0, 4);
  if (rest.size() >= 2 && separator(rest[0]) && separator(rest[1])) return false;
  std::wstring root;
  const wchar_t drive = rest.empty() ? L'\0' : rest[0];
  if (rest.size() >= 3 && ((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')) && rest[1] == L':' &&
      separator(rest[2])) {
    root = rest.substr(0, 2) + L"\\";
  } else if (!rest.empty() && separator(rest[0])) {
    // Rooted without a drive: the current drive's root, as Windows takes
    // such a path (only the host stand-in's paths look like this).
    root = L"\\";
  } else {
    return false;
  }
  return GetDriveTypeW(root.c_str()) == DRIVE_FIXED;
}

bool StartupFolder::Open(const std::wstring& path, HANDLE owner) {
  const bool local_fixed_only = owner != nullptr;
  owner_ = owner;
  path_ = path;
  while (path_.size() > 3 && EndsWithSeparator(path_)) path_.pop_back();
  // Decided before any open that could wait on another machine.
  if (local_fixed_only && !OnLocalFixedVolume(path_)) {
    error_ = kNotOnLocalFixedVolume;
    return false;
  }
  // Opening a folder needs backup semantics; listing is all it is for.
  handle_.Reset(CreateFileW(path_.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle_) {
    error_ = GetLastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(handle_.Get(), &information)) {
    error_ = GetLastError();
    return false;
  }
  final_path_ = FinalPathOf(handle_.Get());
  while (EndsWithSeparator(final_path_)) final_path_.pop_back();
  // The folder itself a junction, or any folder above it one: its final
  // path is where it leads, not where the profile says.
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || final_path_.empty() ||
      !SamePath(final_path_, path_)) {
    error_ = ERROR_CANT_RESOLVE_FILENAME;
    return false;
  }
  // The volume of its final path, which a mount point could make another.
  if (local_fixed_only && !OnLocalFixedVolume(final_path_)) {
    error_ = kNotOnLocalFixedVolume;
    return false;
  }
  return true;
}

bool StartupFolder::EachEntry(const std::function<void(const std::wstring& name)>& visit) {
  return EachEntryListed([&visit](const Listed& entry) { visit(entry.name); });
}

bool StartupFolder::EachEntryListed(const std::function<void(const Listed& entry)>& visit) {
  // Aligned for the entries the call writes.
  std::vector<long long> buffer(64 * 1024 / sizeof(long long));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(handle_.Get(), kind, buffer.data(), DWORD(buffer.size() * sizeof buffer[0]))) {
      error_ = GetLastError();
      // An empty folder holds no file, not even "." on every file system.
      return error_ == ERROR_NO_MORE_FILES || (first && error_ == ERROR_FILE_NOT_FOUND);
    }
    kind = FileIdBothDirectoryInfo;
    const BYTE* at = reinterpret_cast<const BYTE*>(buffer.data());
    for (;;) {
      const FILE_ID_BOTH_DIR_INFO* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      Listed entry;
      entry.name.assign(found->FileName, found->FileNameLength / sizeof(wchar_t));
      // A subfolder (".", ".." included), and anything a reparse point makes
      // look like one, is no entry; a reparse point that is a file is (it is
      // refused when listed).
      if ((found->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !IsFolderSettingsName(entry.name)) {
        entry.size = static_cast<unsigned long long>(found->EndOfFile.QuadPart);
        entry.written = found->LastWriteTime.QuadPart;
        entry.changed = found->ChangeTime.QuadPart;
        entry.id = found->FileId.QuadPart;
        visit(entry);
      }
      if (found->NextEntryOffset == 0) break;
      at += found->NextEntryOffset;
    }
  }
}

bool StartupFolder::HoldsDirectly(HANDLE handle) const {
  const std::wstring final_path = FinalPathOf(handle);
  const size_t separator = final_path.find_last_of(L"\\/");
  return separator != std::wstring::npos && SamePath(final_path.substr(0, separator), final_path_);
}

FileRefusal StartupFolder::OpenEntry(const std::wstring& name, FolderFile* file) {
  const std::wstring path = EntryPath(name);
  file->removable_ = true;
  file->handle_.Reset(
      CreateFileW(path.c_str(), kMoveAccess, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFileFlags, nullptr));
  if (!file->handle_ && GetLastError() == ERROR_ACCESS_DENIED) {
    file->removable_ = false;
    file->handle_.Reset(CreateFileW(path.c_str(), kReadAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, kFileFlags, nullptr));
  }
  if (!file->handle_) {
    const DWORD error = GetLastError();
    // A folder (".", "..", a subfolder) opened as a file is refused as
    // denied: it is no file of the folder.
    const DWORD attributes = error == ERROR_ACCESS_DENIED ? GetFileAttributesW(path.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return FileRefusal::kNotAFile;
    }
    return RefusalOf(error);
  }
  FileRefusal refusal = FileRefusal::kNone;
  if (!GetFileInformationByHandle(file->handle_.Get(), &file->information_)) {
    refusal = RefusalOf(GetLastError());
  } else if (file->information_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    refusal = FileRefusal::kReparsePoint;
  } else if (file->information_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    refusal = FileRefusal::kNotAFile;
  } else if (file->information_.nNumberOfLinks != 1) {
    refusal = FileRefusal::kLinked;
  } else {
    if (!HoldsDirectly(file->handle_.Get())) refusal = FileRefusal::kOutside;
  }
  if (refusal != FileRefusal::kNone) file->handle_.Reset();
  return refusal;
}

std::wstring StartupFolder::CommandOf(const std::wstring& name, const FolderFile& file) const {
  if (!IsShortcutName(name)) return EntryPath(name);
  std::string bytes;
  if (!file.ReadAll(kLongestShortcut, &bytes)) return std::wstring();
  return ReadShortcutBytes(bytes, owner_).command;
}
