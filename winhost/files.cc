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

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
  const std::string name = Utf8Path(path);
  std::lock_guard<std::mutex> lock(State().mutex);
  if (FailureOf(name).opens) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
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
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WriteFile(HANDLE handle, const void* data, DWORD size, LPDWORD written, void*) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  if (written != nullptr) *written = 0;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.fd);
  char target[4096] = {};
  const ssize_t length = readlink(link, target, sizeof target - 1);
  bool short_write = false;
  if (length > 0) {
    std::lock_guard<std::mutex> lock(State().mutex);
    const winhost::FileFailure failure = FailureOf(std::string(target, size_t(length)));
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

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  struct stat info;
  if (fstat(file.fd, &info) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  size->QuadPart = info.st_size;
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  struct stat info;
  if (fstat(file.fd, &info) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  *information = BY_HANDLE_FILE_INFORMATION{};
  information->dwVolumeSerialNumber = DWORD(info.st_dev);
  information->nNumberOfLinks = DWORD(info.st_nlink);
  information->nFileIndexHigh = DWORD(uint64_t(info.st_ino) >> 32);
  information->nFileIndexLow = DWORD(info.st_ino);
  return TRUE;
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
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  if (unlink(Utf8Path(path).c_str()) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  return TRUE;
}

namespace winhost {

bool CloseFile(void* handle) {
  std::lock_guard<std::mutex> lock(State().mutex);
  auto found = State().open.find(handle);
  if (found == State().open.end()) return false;
  close(found->second.fd);
  State().open.erase(found);
  return true;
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
}

}  // namespace winhost
