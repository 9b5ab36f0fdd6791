// Files of the stand-in: enough of CreateFileW and friends for the log,
// on the host's own files, so that a file renamed or deleted while held
// behaves as the host's does (its handle follows it). Paths are wide text,
// stored as UTF-8. Left out: share modes (nothing is refused for sharing:
// Wine shows those), security, attributes and overlapped I/O. A test can make the opens or the writes of
// one path fail (winhost.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "winhost.h"
#include "winhost_internal.h"

namespace {

struct File {
  int fd;
  bool append;
};

struct Files {
  std::mutex mutex;
  std::map<HANDLE, File> open;
  uintptr_t next_handle = 0x90000;
  std::map<std::string, winhost::FileFailure> failures;
  std::map<std::string, std::string> security;  // by path: the descriptor's text
  std::map<std::string, HANDLE> locks;          // by path: the handle that locked it
  bool caller_administrator = true;
};

Files& State() {
  static Files* files = new Files;
  return *files;
}

std::string Utf8Path(LPCWSTR path) { return winhost::WideToUtf8(path); }

DWORD ErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
      return ERROR_DISK_FULL;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

winhost::FileFailure FailureOf(const std::string& path) {
  auto found = State().failures.find(path);
  return found == State().failures.end() ? winhost::FileFailure{} : found->second;
}

// The host path a descriptor of the file now has.
std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096] = {};
  const ssize_t length = readlink(link, target, sizeof target - 1);
  return length > 0 ? std::string(target, size_t(length)) : std::string();
}

// A protected descriptor that grants nobody but the system and
// administrators.
bool AdministratorsOnly(const std::string& sddl) {
  if (sddl.rfind("D:P", 0) != 0) return false;
  for (const char* anyone : {";;;BU)", ";;;WD)", ";;;AU)", ";;;IU)", ";;;S-1-5-21"}) {
    if (sddl.find(anyone) != std::string::npos) return false;
  }
  return true;
}

bool Find(HANDLE handle, File* file) {
  std::lock_guard<std::mutex> lock(State().mutex);
  auto found = State().open.find(handle);
  if (found == State().open.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  *file = found->second;
  return true;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, void* security, DWORD disposition, DWORD, HANDLE) {
  const std::string name = Utf8Path(path);
  std::lock_guard<std::mutex> lock(State().mutex);
  if (FailureOf(name).opens) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  const auto rules = State().security.find(name);
  const bool beyond_attributes = (access & ~DWORD(FILE_READ_ATTRIBUTES | SYNCHRONIZE)) != 0;
  if (!State().caller_administrator && beyond_attributes && rules != State().security.end() &&
      AdministratorsOnly(rules->second) && ::access(name.c_str(), F_OK) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const bool existed = ::access(name.c_str(), F_OK) == 0;
  const bool writes = (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0;
  const bool reads = (access & GENERIC_READ) != 0;
  int flags = writes && reads ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (disposition == OPEN_ALWAYS) flags |= O_CREAT;
  if (disposition == CREATE_ALWAYS) flags |= O_CREAT | O_TRUNC;
  const bool append = (access & FILE_APPEND_DATA) != 0 && (access & GENERIC_WRITE) == 0;
  if (append) flags |= O_APPEND;
  const int fd = open(name.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(ErrorOf(errno));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(State().next_handle += 4);
  State().open[handle] = File{fd, append};
  const auto* attributes = static_cast<const SECURITY_ATTRIBUTES*>(security);
  if (!existed && attributes != nullptr && attributes->lpSecurityDescriptor != nullptr) {
    State().security[name] = static_cast<const winhost::HostDescriptor*>(attributes->lpSecurityDescriptor)->text;
  } else if (!existed) {
    State().security.erase(name);
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WriteFile(HANDLE handle, const void* data, DWORD size, LPDWORD written, void*) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  if (written != nullptr) *written = 0;
  const std::string target = PathOf(file.fd);
  bool short_write = false;
  if (!target.empty()) {
    std::lock_guard<std::mutex> lock(State().mutex);
    const auto locked = State().locks.find(target);
    if (locked != State().locks.end() && locked->second != handle) {
      SetLastError(ERROR_LOCK_VIOLATION);
      return FALSE;
    }
    const winhost::FileFailure failure = FailureOf(target);
    if (failure.writes) {
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    short_write = failure.short_writes;
  }
  if (short_write) {
    const ssize_t half = write(file.fd, data, size / 2);
    if (written != nullptr) *written = half > 0 ? DWORD(half) : 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  const ssize_t wrote = write(file.fd, data, size);
  if (wrote < 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  if (written != nullptr) *written = DWORD(wrote);
  return DWORD(wrote) == size;
}

BOOL ReadFile(HANDLE handle, void* data, DWORD size, LPDWORD read_size, void*) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  const ssize_t got = read(file.fd, data, size);
  if (got < 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  if (read_size != nullptr) *read_size = DWORD(got);
  return TRUE;
}

namespace {

// What the host knows of an open file; false (the error set) when nothing.
bool StatOf(HANDLE handle, struct stat* info) {
  File file;
  if (!Find(handle, &file)) return false;
  if (fstat(file.fd, info) != 0) {
    SetLastError(ErrorOf(errno));
    return false;
  }
  return true;
}

}  // namespace

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  struct stat info;
  if (!StatOf(handle, &info)) return FALSE;
  size->QuadPart = info.st_size;
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
  struct stat info;
  if (!StatOf(handle, &info)) return FALSE;
  *information = BY_HANDLE_FILE_INFORMATION{};
  information->dwVolumeSerialNumber = DWORD(info.st_dev);
  information->nNumberOfLinks = DWORD(info.st_nlink);
  information->nFileIndexHigh = DWORD(uint64_t(info.st_ino) >> 32);
  information->nFileIndexLow = DWORD(info.st_ino);
  return TRUE;
}

BOOL SetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  if (descriptor == nullptr || !winhost::IsHostDescriptor(descriptor)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(State().mutex);
  State().security[PathOf(file.fd)] = static_cast<const winhost::HostDescriptor*>(descriptor)->text;
  return TRUE;
}

BOOL LockFileEx(HANDLE handle, DWORD, DWORD, DWORD, DWORD, OVERLAPPED*) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  std::lock_guard<std::mutex> lock(State().mutex);
  const std::string path = PathOf(file.fd);
  if (State().locks.count(path) != 0) {
    SetLastError(ERROR_LOCK_VIOLATION);
    return FALSE;
  }
  State().locks[path] = handle;
  return TRUE;
}

BOOL UnlockFileEx(HANDLE handle, DWORD, DWORD, DWORD, OVERLAPPED*) {
  std::lock_guard<std::mutex> lock(State().mutex);
  for (auto it = State().locks.begin(); it != State().locks.end(); ++it) {
    if (it->second == handle) {
      State().locks.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_NOT_LOCKED);
  return FALSE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  const off_t at = lseek(file.fd, distance.QuadPart, method == FILE_BEGIN ? SEEK_SET : SEEK_END);
  if (at < 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  if (position != nullptr) position->QuadPart = at;
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  const std::string source = Utf8Path(from);
  const std::string target = Utf8Path(to);
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    if (FailureOf(source).renames) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && access(target.c_str(), F_OK) == 0) {
    SetLastError(183);  // ERROR_ALREADY_EXISTS
    return FALSE;
  }
  if (std::rename(source.c_str(), target.c_str()) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  // A file's security and locks go with it.
  std::lock_guard<std::mutex> lock(State().mutex);
  State().security.erase(target);
  const auto rules = State().security.find(source);
  if (rules != State().security.end()) {
    State().security[target] = rules->second;
    State().security.erase(rules);
  }
  const auto locked = State().locks.find(source);
  if (locked != State().locks.end()) {
    State().locks[target] = locked->second;
    State().locks.erase(locked);
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  const std::string name = Utf8Path(path);
  if (unlink(name.c_str()) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(State().mutex);
  State().security.erase(name);
  return TRUE;
}

namespace winhost {

bool CloseFile(void* handle) {
  std::lock_guard<std::mutex> lock(State().mutex);
  auto found = State().open.find(handle);
  if (found == State().open.end()) return false;
  close(found->second.fd);
  State().open.erase(found);
  for (auto it = State().locks.begin(); it != State().locks.end();) {
    it = it->second == handle ? State().locks.erase(it) : std::next(it);
  }
  return true;
}

void SetFileCallerAdministrator(bool administrator) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().caller_administrator = administrator;
}

std::string FileSecurity(const std::string& path) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const auto found = State().security.find(path);
  return found == State().security.end() ? std::string() : found->second;
}

void FailFile(const std::string& path, FileFailure failure) {
  std::lock_guard<std::mutex> lock(State().mutex);
  if (failure.opens || failure.writes || failure.renames || failure.short_writes) {
    State().failures[path] = failure;
  } else {
    State().failures.erase(path);
  }
}

void ResetFiles() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().failures.clear();
  State().security.clear();
  State().locks.clear();
  State().caller_administrator = true;
}

}  // namespace winhost

HANDLE FindFirstChangeNotificationW(LPCWSTR folder, BOOL, DWORD) {
  if (folder == nullptr || *folder == L'\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateEventA(nullptr, TRUE, TRUE, nullptr);
}

BOOL FindNextChangeNotification(HANDLE notification) { return SetEvent(notification); }

BOOL FindCloseChangeNotification(HANDLE notification) { return CloseHandle(notification); }
