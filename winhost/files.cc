// Files of the stand-in: enough of CreateFileW and friends for the log,
// the Startup folders and the quarantine, on the host's own files, so that
// a file renamed or deleted while held behaves as the host's does (its
// handle follows it), and the host's symbolic and hard links stand for
// Windows' reparse points and links. Paths are wide text, stored as UTF-8,
// a backslash taken as the host's separator. Left out: share modes
// (nothing is refused for sharing: Wine shows those), security beyond the
// refusals below, and overlapped I/O. A test can make the opens or the
// writes of one path fail, and deny a user a folder (winhost.h).
//
// Of share modes, only deletion is enforced, as Windows does: while a
// handle that does not share deletion is open on a file, opening it with
// the right to delete it, DeleteFileW and renaming it are refused with
// ERROR_SHARING_VIOLATION (so an open file cannot be deleted by name, nor
// by another handle). A file a test marks "in use" (a running program's
// image) cannot be deleted at all (ERROR_ACCESS_DENIED) nor opened to
// write its bytes (ERROR_SHARING_VIOLATION), as Windows refuses both while
// the image is mapped. Left out: the reverse check (a handle that does not
// share deletion opened while one with the right to delete is open).
#include <dirent.h>
#include <strings.h>
#include <time.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>
#include <aclapi.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winhost.h"
#include "winhost_internal.h"

namespace {

// Backs Windows file handles with host file descriptors: CreateFileW opens the host's file and
// enters a `File` in a table, Find looks it up for the later calls, and CloseFile ends it. What
// the host does not keep, such as descriptors, attributes, creation times, owners and locks, lives
// in side tables keyed by host path. Calls that take a path bring it to that form with Utf8Path,
// and calls that take a handle ask PathOf for the file's present path. One mutex, which is not
// recursive, guards the tables, so helpers marked "Under the lock" need it held, while Find and
// StatOf take it themselves.
struct File {
  int fd;
  bool append;
  DWORD access = 0;
  bool link = false;  // a symbolic link opened as itself
  DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
};

// The matching names are taken once, when the search starts, and `next` walks them. A file created
// later is not seen, and one deleted since is skipped by Next.
struct Search {
  std::vector<std::string> names;
  std::string folder;
  size_t next = 0;
};

struct Files {
  std::mutex mutex;
  std::map<HANDLE, File> open;
  // Raised by 4 for each new file or search handle, so the first is 0x90004. Files and searches
  // share the counter, so a number is in one table at most and is not handed out twice.
  uintptr_t next_handle = 0x90000;
  std::map<std::string, winhost::FileFailure> failures;
  std::map<std::string, std::string> security;  // by path: the descriptor's text
  // One entry stands for a lock on the whole file. WriteFile compares its handle with the entry's,
  // so the holder may write and other handles are refused.
  std::map<std::string, HANDLE> locks;          // by path: the handle that locked it
  bool caller_administrator = true;
  std::map<HANDLE, Search> searches;
  std::map<std::string, DWORD> attributes;      // by path: those set (read-only, hidden...)
  std::map<std::string, FILETIME> created;      // by path: creation times set
  std::multimap<std::string, std::string> denied;  // by user: folders he may not change
  std::function<void(const std::string&)> open_hook;
  std::vector<std::string> in_use;  // by path: running programs' images
  std::map<std::wstring, UINT> drive_types;  // by volume root
  // Kept in reverse order, so that the next name is taken cheaply from the back. An entry that is
  // present but empty means the listing is finished, while a missing entry means it has not begun.
  std::map<HANDLE, std::vector<std::string>> listings;  // by folder handle: the names not yet listed
  std::map<std::string, DWORD> listing_failures;        // by folder path
  std::function<void(const std::string&)> listing_hook;
  std::map<std::string, std::string> owners;  // by path: SetFileOwner's
};

Files& State() {
  // Allocated once and not destroyed, so a call made while the program exits still finds the mutex
  // and the tables.
  static Files* files = new Files;
  return *files;
}

// Whether `path` is `folder` or lies below it.
bool Within(const std::string& path, const std::string& folder) {
  // The character after the prefix must be a separator, so that "/a/bc" does not count as lying in
  // "/a/b". The test of `folder.back()` covers a folder that itself ends in a slash, such as "/",
  // where the next character already belongs to a name.
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            (path[folder.size()] == '/' || folder.back() == '/'));
}

// A 32-bit process's file system redirection (winhost::DeclareWow64).
struct Wow64 {
  // Separate from the mutex of State(). Paths are converted before that one is taken, so the two
  // are not held together; keep that order when adding a call.
  std::mutex mutex;
  std::string system32, syswow64;  // empty: a 64-bit process
  // Zero means no failure is arranged. Wow64DisableWow64FsRedirection clears it once it has
  // reported it, so it affects a single call.
  DWORD fail_disable = 0;
};
Wow64& Wow64State() {
  static Wow64* wow64 = new Wow64;
  return *wow64;
}
// Per thread, as on Windows: one thread turning redirection off leaves the paths of the others
// redirected.
thread_local bool redirection_off = false;

// Maps a path as a 32-bit process sees it. With system32 "/w/System32" and syswow64 "/w/SysWOW64",
// "/w/System32/a" becomes "/w/SysWOW64/a" and "/w/Sysnative/a" becomes "/w/System32/a". Each
// result is returned at once, so the real System32 reached through Sysnative is not redirected a
// second time. The comparison respects case.
std::string Redirected(const std::string& host) {
  Wow64& wow64 = Wow64State();
  std::lock_guard<std::mutex> lock(wow64.mutex);
  if (wow64.system32.empty() || redirection_off) return host;
  const std::string sysnative = wow64.system32.substr(0, wow64.system32.find_last_of('/') + 1) + "Sysnative";
  if (Within(host, sysnative)) return wow64.system32 + host.substr(sysnative.size());
  if (Within(host, wow64.system32)) return wow64.syswow64 + host.substr(wow64.system32.size());
  return host;
}

// Gives the form used as the key of the side tables, so a path that a test registers must be
// spelled the same way: UTF-8, forward slashes, and after redirection. It takes the Wow64 mutex,
// so call it before locking State().
std::string Utf8Path(LPCWSTR path) {
  std::string host = winhost::WideToUtf8(path);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return Redirected(host);
}

// "/x/y" gives "/x". Both "/x" and a bare "x" give "/", so the result is not empty.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Under the lock: whether the calling thread, acting as a user, is refused
// a change at `path` (by a test's denial, or by rules that only the system
// and administrators pass, on it or on its folder).
bool ChangeRefused(const std::string& path);
bool IsAdministratorsOnly(const std::string& path);

// Covers the host errors that callers tell apart and turns the rest into ERROR_ACCESS_DENIED. Pass
// errno before another library call can overwrite it.
DWORD ErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return 145;  // ERROR_DIR_NOT_EMPTY
    default:
      return ERROR_ACCESS_DENIED;
  }
}

// Needs the lock held. The path is matched as exact text, so a failure set for one name does not
// apply to another link to the same file.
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

bool IsAdministratorsOnly(const std::string& path) {
  const auto rules = State().security.find(path);
  return rules != State().security.end() && AdministratorsOnly(rules->second);
}

// The rules are looked at on the path and its direct folder, not on folders further up, whereas a
// folder denied by a test covers everything below it. With no acting user nothing is refused here.
bool ChangeRefused(const std::string& path) {
  const std::string user = winhost::ActingUser();
  if (user.empty()) return false;
  if (IsAdministratorsOnly(path) || IsAdministratorsOnly(ParentOf(path))) return true;
  const auto range = State().denied.equal_range(user);
  for (auto it = range.first; it != range.second; ++it) {
    if (Within(path, it->second)) return true;
  }
  return false;
}

// Rights that change a file, its name or its attributes.
const DWORD kChangingRights = GENERIC_WRITE | FILE_APPEND_DATA | DELETE | FILE_WRITE_ATTRIBUTES | WRITE_DAC;

// Under the lock: whether the file `info` describes is open through a
// handle other than `except` that does not share deletion.
bool DeletionUnshared(const struct stat& info, HANDLE except) {
  for (const auto& open : State().open) {
    struct stat held;
    if (open.first == except || open.second.link || (open.second.sharing & FILE_SHARE_DELETE) != 0) continue;
    if (fstat(open.second.fd, &held) == 0 && held.st_dev == info.st_dev && held.st_ino == info.st_ino) return true;
  }
  return false;
}

// Under the lock: whether `path` is a file a test marked in use.
bool InUse(const std::string& path) {
  return std::find(State().in_use.begin(), State().in_use.end(), path) != State().in_use.end();
}

// Hands out a copy of the entry, so callers can use it after the lock is released. It locks the
// mutex itself and must not be called with the lock held. On failure the last error is already
// set, and callers just return.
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

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD sharing, void* security, DWORD disposition, DWORD flags,
                   HANDLE) {
  // Converted once and used for the hook, the checks, the host's open and the side tables, so that
  // they all speak of the same file.
  const std::string name = Utf8Path(path);
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    hook = State().open_hook;
  }
  // Runs without the lock and from a copy, so the hook may itself rename, delete or open files
  // here, or replace the hook, without a deadlock. It comes before the checks, which therefore see
  // whatever it changed.
  if (hook) hook(name);
  std::lock_guard<std::mutex> lock(State().mutex);
  if (FailureOf(name).opens) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  struct stat itself;
  // lstat looks at the link itself, so a symbolic link whose target is missing still counts as
  // existing.
  const bool existed = lstat(name.c_str(), &itself) == 0;
  // Reading attributes and waiting are allowed even on a file reserved for administrators; one
  // more right, such as GENERIC_READ, brings the refusal below.
  const bool beyond_attributes = (access & ~DWORD(FILE_READ_ATTRIBUTES | SYNCHRONIZE)) != 0;
  // Both must hold: the process is declared an administrator, and the thread is not acting as a
  // user.
  const bool administrator = State().caller_administrator && winhost::ActingUser().empty();
  if (!administrator && beyond_attributes && existed && IsAdministratorsOnly(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Creating a file changes its folder, so it has to pass ChangeRefused even when just reading was
  // asked. A missing file under OPEN_EXISTING is not a creation; it goes on to the host's open and
  // fails there with ERROR_FILE_NOT_FOUND.
  const bool creates = disposition != OPEN_EXISTING && !existed;
  if (((access & kChangingRights) != 0 || creates) && ChangeRefused(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The host lets an open file be deleted, so the refusal has to be made here. A symbolic link is
  // left out, since the handle that matters would be on its target.
  if (existed && !S_ISLNK(itself.st_mode) && (access & DELETE) != 0 && DeletionUnshared(itself, nullptr)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  // Covers the rights to write bytes. A handle with DELETE can still be opened on a file in use,
  // and SetFileInformationByHandle then refuses the deletion.
  if (existed && (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0 && InUse(name)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  File opened{-1, false, access, false, sharing};
  struct stat target;
  // Tested before the folder case, because stat follows links and would take a link to a folder
  // for the folder itself.
  if (existed && S_ISLNK(itself.st_mode) && (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0) {
    // O_PATH with O_NOFOLLOW gives a descriptor of the link and not of its target. It serves fstat
    // and PathOf but cannot be read or written.
    opened.fd = open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    opened.link = true;
  } else if (existed && stat(name.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    // As on Windows, a folder opens just for callers that pass FILE_FLAG_BACKUP_SEMANTICS.
    // CREATE_NEW fails whatever the flags, because the name is taken.
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || disposition == CREATE_NEW) {
      SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    opened.fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    const bool writes = (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0;
    const bool reads = (access & GENERIC_READ) != 0;
    // A handle asked for neither reading nor writing data, say with DELETE alone, still needs a
    // descriptor for fstat and PathOf, so it is opened read-only.
    int open_flags = writes && reads ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (disposition == OPEN_ALWAYS) open_flags |= O_CREAT;
    if (disposition == CREATE_ALWAYS) open_flags |= O_CREAT | O_TRUNC;
    if (disposition == CREATE_NEW) open_flags |= O_CREAT | O_EXCL;
    // The right to append without GENERIC_WRITE means that each write lands at the end of the file
    // wherever the position is, which O_APPEND ensures. With GENERIC_WRITE as well, writes go to
    // the current position.
    opened.append = (access & FILE_APPEND_DATA) != 0 && (access & GENERIC_WRITE) == 0;
    if (opened.append) open_flags |= O_APPEND;
    opened.fd = open(name.c_str(), open_flags | O_CLOEXEC, 0644);
  }
  if (opened.fd < 0) {
    SetLastError(ErrorOf(errno));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(State().next_handle += 4);
  State().open[handle] = opened;
  const auto* attributes = static_cast<const SECURITY_ATTRIBUTES*>(security);
  if (!existed && attributes != nullptr && attributes->lpSecurityDescriptor != nullptr) {
    State().security[name] = static_cast<const winhost::HostDescriptor*>(attributes->lpSecurityDescriptor)->text;
  } else if (!existed) {
    // Records are kept by path, so those of an earlier file with this name have to go, or the new
    // file would take them over.
    State().security.erase(name);
    State().attributes.erase(name);
    State().created.erase(name);
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// Checks the lock and the arranged failures under the mutex, then writes outside it. Both are
// looked up by the file's present path, so they hold for each handle on that path, however it was
// opened.
BOOL WriteFile(HANDLE handle, const void* data, DWORD size, LPDWORD written, void*) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  if (written != nullptr) *written = 0;
  const std::string target = PathOf(file.fd);
  bool short_write = false;
  if (!target.empty()) {
    std::lock_guard<std::mutex> lock(State().mutex);
    // The handle that holds the lock may write; another handle is refused, even one opened by the
    // same process.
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
  // Imitates a disk that fills up during the write: half the bytes really reach the file before
  // the error. For a size of 9, 4 bytes are written and `*written` says 4, so a caller can be
  // tested on the torn record it leaves.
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

// At the end of the file it succeeds with a size of zero, which is how a caller tells the end from
// an error.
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

namespace {

FILETIME FileTimeOf(const struct timespec& time) {
  // FILETIME counts steps of 100 nanoseconds from 1601, and 11644473600 is the number of seconds
  // from then to 1970. The host's time 0 thus becomes 116444736000000000, and 1.5 seconds later
  // adds 15000000.
  const uint64_t ticks = (uint64_t(time.tv_sec) + 11644473600ULL) * 10000000ULL + uint64_t(time.tv_nsec) / 100;
  return {DWORD(ticks), DWORD(ticks >> 32)};
}

struct timespec TimespecOf(const FILETIME& time) {
  const uint64_t ticks = (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  struct timespec spec;
  // The subtraction is signed, so a time before 1970 gives negative seconds. The remainder is
  // below 10000000, which keeps the nanoseconds below one second.
  spec.tv_sec = time_t(ticks / 10000000ULL) - time_t(11644473600LL);
  spec.tv_nsec = long(ticks % 10000000ULL) * 100;
  return spec;
}

// Under the lock: a file's attributes from the host's kind and those set.
DWORD AttributesOf(const std::string& path, const struct stat& info, bool link) {
  DWORD attributes = 0;
  const auto set = State().attributes.find(path);
  if (set != State().attributes.end()) attributes = set->second;
  if (link) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISDIR(info.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  }
  return attributes == 0 ? DWORD(FILE_ATTRIBUTE_ARCHIVE) : attributes;
}

}  // namespace

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
  struct stat info;
  if (!StatOf(handle, &info)) return FALSE;
  // Both lookups take the mutex themselves, so they come before the lock below.
  File file;
  Find(handle, &file);
  const std::string path = PathOf(file.fd);
  *information = BY_HANDLE_FILE_INFORMATION{};
  std::lock_guard<std::mutex> lock(State().mutex);
  information->dwFileAttributes = AttributesOf(path, info, file.link);
  information->ftLastAccessTime = FileTimeOf(info.st_atim);
  information->ftLastWriteTime = FileTimeOf(info.st_mtim);
  const auto created = State().created.find(path);
  // stat has no creation time to give, so one recorded by SetFileTime is used, and otherwise the
  // time of the last write.
  information->ftCreationTime = created != State().created.end() ? created->second : FileTimeOf(info.st_mtim);
  // Device and inode together identify the file, so two hard links report the same volume and
  // index, and a rename does not change them.
  information->dwVolumeSerialNumber = DWORD(info.st_dev);
  // Split into two halves: a file of 5368709120 bytes gives a high part of 1 and a low part of
  // 1073741824.
  information->nFileSizeHigh = DWORD(uint64_t(info.st_size) >> 32);
  information->nFileSizeLow = DWORD(info.st_size);
  information->nNumberOfLinks = DWORD(info.st_nlink);
  information->nFileIndexHigh = DWORD(uint64_t(info.st_ino) >> 32);
  information->nFileIndexLow = DWORD(info.st_ino);
  return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* created, const FILETIME* accessed, const FILETIME* written) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  if ((file.access & (GENERIC_WRITE | FILE_WRITE_ATTRIBUTES)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct timespec times[2];
  // UTIME_OMIT tells futimens to leave that time as it is and to ignore its seconds, so a null
  // argument changes nothing.
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (accessed != nullptr) times[0] = TimespecOf(*accessed);
  if (written != nullptr) times[1] = TimespecOf(*written);
  if (futimens(file.fd, times) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  // The host cannot be given a creation time, so it goes into the side table. This comes after
  // futimens, so a call that failed records nothing.
  if (created != nullptr) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().created[PathOf(file.fd)] = *created;
  }
  return TRUE;
}

// Handles two kinds. FileBasicInfo records the attributes, taking 0 as "leave them unchanged";
// FileDispositionInfo deletes the file the handle holds, under its present name.
BOOL SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  const std::string path = PathOf(file.fd);
  std::lock_guard<std::mutex> lock(State().mutex);
  if (kind == FileBasicInfo) {
    if ((file.access & FILE_WRITE_ATTRIBUTES) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    const DWORD attributes = static_cast<const FILE_BASIC_INFO*>(information)->FileAttributes;
    // Being a folder is read from the host by AttributesOf, so the flag is not stored; a stored
    // one could make a file look like a folder.
    if (attributes != 0) State().attributes[path] = attributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    return TRUE;
  }
  if (kind != FileDispositionInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto set = State().attributes.find(path);
  const bool read_only = set != State().attributes.end() && (set->second & FILE_ATTRIBUTE_READONLY) != 0;
  // Checked before the request is read, so a handle without DELETE, a read-only file or a file in
  // use is refused even when DeleteFile is false.
  if ((file.access & DELETE) == 0 || read_only || InUse(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!static_cast<const FILE_DISPOSITION_INFO*>(information)->DeleteFile) return TRUE;
  // The name goes at once, while the handle stays usable until it is closed. The path was read
  // beforehand, so the records below are removed under the name the file had.
  if (unlink(path.c_str()) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  State().security.erase(path);
  State().attributes.erase(path);
  State().created.erase(path);
  return TRUE;
}

DWORD GetFinalPathNameByHandleW(HANDLE handle, LPWSTR path, DWORD size, DWORD) {
  File file;
  if (!Find(handle, &file)) return 0;
  const std::string host = PathOf(file.fd);
  const std::wstring final_path = L"\\\\?\\" + winhost::Utf8ToWide(host);
  // When the buffer is too small the result includes the terminator; when it fits, it does not.
  // For the host path "/t/a" the text has 8 characters: a size of 8 returns 9 and writes nothing,
  // and a size of 9 writes it and returns 8.
  if (final_path.size() >= size) return DWORD(final_path.size() + 1);
  std::copy(final_path.begin(), final_path.end(), path);
  path[final_path.size()] = L'\0';
  return DWORD(final_path.size());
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

// Ignores the flags and the byte range: the lock covers the whole file and the call does not wait.
// A second lock on the same path is refused, even through the handle that holds the first.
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
  // Searches by handle and not by path, so a lock is still found after its file was renamed or
  // deleted.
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
    if (ChangeRefused(source) || ChangeRefused(target)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    struct stat info;
    if (FailureOf(source).renames || (lstat(source.c_str(), &info) == 0 && DeletionUnshared(info, nullptr))) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  // The host's rename replaces an existing target without asking, so the case without
  // MOVEFILE_REPLACE_EXISTING has to be caught first.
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
  // Removed even when the source has no rules of its own; otherwise the moved file would take on
  // those of the file it replaced.
  State().security.erase(target);
  const auto rules = State().security.find(source);
  if (rules != State().security.end()) {
    State().security[target] = rules->second;
    State().security.erase(rules);
  }
  // WriteFile looks locks up by the present path, so the entry has to move to the new name for the
  // lock to go on working.
  const auto locked = State().locks.find(source);
  if (locked != State().locks.end()) {
    State().locks[target] = locked->second;
    State().locks.erase(locked);
  }
  return TRUE;
}

// Makes its checks under the lock, then unlinks. The host would delete an open or running file
// without complaint, so the refusals for sharing and for files in use rest on these checks.
BOOL DeleteFileW(LPCWSTR path) {
  const std::string name = Utf8Path(path);
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    if (ChangeRefused(name) || (!winhost::ActingUser().empty() && IsAdministratorsOnly(name)) || InUse(name)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    struct stat info;
    if (lstat(name.c_str(), &info) == 0 && DeletionUnshared(info, nullptr)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  if (unlink(name.c_str()) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(State().mutex);
  State().security.erase(name);
  return TRUE;
}

namespace winhost {

// Ends everything kept for the handle: its descriptor, an unfinished folder listing and its locks,
// so a file left locked can be written again. It returns false, setting no error, for a handle
// that is not an open file's, such as a search's, which FindClose ends.
bool CloseFile(void* handle) {
  std::lock_guard<std::mutex> lock(State().mutex);
  auto found = State().open.find(handle);
  if (found == State().open.end()) return false;
  close(found->second.fd);
  State().open.erase(found);
  State().listings.erase(handle);
  for (auto it = State().locks.begin(); it != State().locks.end();) {
    it = it->second == handle ? State().locks.erase(it) : std::next(it);
  }
  return true;
}

void SetFileCallerAdministrator(bool administrator) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().caller_administrator = administrator;
}

// The descriptor's text as last recorded, or empty when the file has none. The path must be in the
// host's form, as Utf8Path gives it.
std::string FileSecurity(const std::string& path) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const auto found = State().security.find(path);
  return found == State().security.end() ? std::string() : found->second;
}

void FailFile(const std::string& path, FileFailure failure) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // A failure with none of its flags set clears the entry, which puts the path back to normal.
  if (failure.opens || failure.writes || failure.renames || failure.short_writes) {
    State().failures[path] = failure;
  } else {
    State().failures.erase(path);
  }
}

// Adds to what was denied before, so one user can be refused several folders; ResetFiles clears
// them.
void DenyFolderTo(const std::string& user_sid, const std::string& path) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().denied.emplace(user_sid, path);
}

void SetFileInUse(const std::string& path, bool in_use) {
  std::lock_guard<std::mutex> lock(State().mutex);
  auto& files = State().in_use;
  // Taken out before it is added, so marking a file twice leaves one entry and a single unmarking
  // is enough.
  files.erase(std::remove(files.begin(), files.end(), path), files.end());
  if (in_use) files.push_back(path);
}

void SetDriveType(const std::wstring& root, UINT type) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().drive_types[root] = type;
}

void FailListing(const std::string& path, DWORD error) {
  std::lock_guard<std::mutex> lock(State().mutex);
  if (error == ERROR_SUCCESS) {
    State().listing_failures.erase(path);
  } else {
    State().listing_failures[path] = error;
  }
}

void SetListingHook(std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().listing_hook = std::move(hook);
}

void SetFileOpenHook(std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().open_hook = std::move(hook);
}

// An empty `sid` makes the owner unreadable: GetSecurityInfo then answers ERROR_ACCESS_DENIED.
void SetFileOwner(const std::string& path, const std::string& sid) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().owners[path] = sid;
}

// Empty paths declare a 64-bit process, where nothing is redirected. It also drops an arranged
// failure, so call FailWow64Disable after it. The calling thread's switch is not touched.
void DeclareWow64(const std::string& system32, const std::string& syswow64) {
  Wow64& state = Wow64State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.system32 = system32;
  state.syswow64 = syswow64;
  state.fail_disable = 0;
}

void FailWow64Disable(DWORD error) {
  Wow64& state = Wow64State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.fail_disable = error;
}

bool Wow64RedirectionOff() { return redirection_off; }

void ResetFiles() {
  // Takes the Wow64 mutex and lets it go before the lock below, so the two are not held together.
  // The switch on the next line is per thread, so just the calling thread's is put back. Open
  // handles and searches are not closed by a reset.
  DeclareWow64(std::string(), std::string());
  redirection_off = false;
  std::lock_guard<std::mutex> lock(State().mutex);
  State().open_hook = nullptr;
  State().in_use.clear();
  State().drive_types.clear();
  State().listings.clear();
  State().listing_failures.clear();
  State().owners.clear();
  State().listing_hook = nullptr;
  State().denied.clear();
  State().attributes.clear();
  State().created.clear();
  State().failures.clear();
  State().security.clear();
  State().locks.clear();
  State().caller_administrator = true;
}

}  // namespace winhost

UINT GetDriveTypeW(LPCWSTR root) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // A null root stands for the current drive, which is reported as fixed unless a test declared
  // otherwise. Roots are compared as exact text, and one that was not declared has no root
  // directory.
  const std::wstring name = root == nullptr ? std::wstring(L"\\") : std::wstring(root);
  const auto declared = State().drive_types.find(name);
  if (declared != State().drive_types.end()) return declared->second;
  return name == L"\\" ? UINT(DRIVE_FIXED) : UINT(DRIVE_NO_ROOT_DIR);
}

HANDLE FindFirstChangeNotificationW(LPCWSTR folder, BOOL, DWORD) {
  if (folder == nullptr || *folder == L'\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A folder that is not there (redirected elsewhere, say) is watched by nobody.
  struct stat info;
  const std::string path = Utf8Path(folder);
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // An event stands for the watch: manual reset and signalled from the start, so the first wait
  // returns at once. Nothing observes the folder; FindNextChangeNotification signals the event
  // again.
  return CreateEventA(nullptr, TRUE, TRUE, nullptr);
}

DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION parts, PSID* owner, PSID* group,
                      PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (type != SE_FILE_OBJECT || parts != OWNER_SECURITY_INFORMATION || owner == nullptr || group != nullptr ||
      dacl != nullptr || sacl != nullptr || descriptor == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  File file;
  if (!Find(handle, &file)) return ERROR_INVALID_HANDLE;
  const std::string path = PathOf(file.fd);
  // The SID of the local system account, the owner of each file for which a test set no other.
  std::string sid = "S-1-5-18";
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    const auto found = State().owners.find(path);
    if (found != State().owners.end()) sid = found->second;
  }
  if (sid.empty()) return ERROR_ACCESS_DENIED;
  // Passes to the caller, who frees it with LocalFree. `*owner` points inside it, so it must not
  // be used after that. Errors come back as the result, not through SetLastError, apart from what
  // Find sets.
  auto* held = new winhost::HostDescriptor{};
  held->text = "O:" + sid;
  sid.copy(held->owner, sizeof held->owner - 1);
  *descriptor = held;
  *owner = held->owner;
  return ERROR_SUCCESS;
}

BOOL IsWow64Process(HANDLE, BOOL* wow64) {
  Wow64& state = Wow64State();
  std::lock_guard<std::mutex> lock(state.mutex);
  *wow64 = state.system32.empty() ? FALSE : TRUE;
  return TRUE;
}

BOOL Wow64DisableWow64FsRedirection(PVOID* old_value) {
  Wow64& state = Wow64State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.system32.empty()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  if (state.fail_disable != 0) {
    SetLastError(state.fail_disable);
    state.fail_disable = 0;
    return FALSE;
  }
  *old_value = reinterpret_cast<PVOID>(intptr_t(redirection_off ? 2 : 1));
  // The old value handed out is 1 when redirection was on and 2 when it was already off, so calls
  // nest: the outer gets 1, the inner 2, reverting with 2 leaves it off and reverting with 1 turns
  // it on again.
  redirection_off = true;
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID old_value) {
  Wow64& state = Wow64State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const intptr_t old = reinterpret_cast<intptr_t>(old_value);
  // Zero is not a value that the disabling call hands out, so a caller that reverts without having
  // disabled is refused.
  if (state.system32.empty() || (old != 1 && old != 2)) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  redirection_off = old == 2;
  return TRUE;
}

BOOL FindNextChangeNotification(HANDLE notification) { return SetEvent(notification); }

BOOL FindCloseChangeNotification(HANDLE notification) { return CloseHandle(notification); }

namespace {

// Under the lock: the entry `name` of the search's folder as Windows
// describes it; false when it is gone.
bool Describe(const Search& search, const std::string& name, WIN32_FIND_DATAW* found) {
  const std::string path = search.folder + "/" + name;
  struct stat info;
  // Looks at a link itself, so one whose target is missing is still listed.
  if (lstat(path.c_str(), &info) != 0) return false;
  *found = WIN32_FIND_DATAW{};
  found->dwFileAttributes = AttributesOf(path, info, S_ISLNK(info.st_mode));
  found->ftLastWriteTime = FileTimeOf(info.st_mtim);
  found->ftLastAccessTime = FileTimeOf(info.st_atim);
  found->nFileSizeHigh = DWORD(uint64_t(info.st_size) >> 32);
  found->nFileSizeLow = DWORD(info.st_size);
  const std::wstring wide = winhost::Utf8ToWide(name);
  // cFileName needs room for the terminator, which the clearing above has already put there. A
  // longer name makes the result false, and Next skips it like a file that is gone.
  if (wide.size() >= MAX_PATH) return false;
  std::copy(wide.begin(), wide.end(), found->cFileName);
  return true;
}

// The pattern's last part: "*" or "*.ext".
bool Matches(const std::string& name, const std::string& pattern) {
  if (pattern == "*") return true;
  if (pattern.rfind("*", 0) != 0) return name == pattern;
  const std::string end = pattern.substr(1);
  return name.size() >= end.size() && strcasecmp(name.c_str() + name.size() - end.size(), end.c_str()) == 0;
}

// Under the lock: the next entry of a search, false at its end.
bool Next(Search& search, WIN32_FIND_DATAW* found) {
  while (search.next < search.names.size()) {
    // The position moves on before the entry is described, so one that has vanished is passed over
    // and not tried again.
    if (Describe(search, search.names[search.next++], found)) return true;
  }
  return false;
}

}  // namespace

namespace {

// Copies the hook under the lock and calls it outside, so the hook may add or delete files through
// the calls here without a deadlock.
void RunListingHook(const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    hook = State().listing_hook;
  }
  if (hook) hook(path);
}

}  // namespace

// Fills the caller's buffer with as many entries as fit and keeps the other names for the next
// call on the handle. The restart kind runs the hook and lists the folder afresh; the other kind
// goes on, or begins if the handle has no listing yet.
BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information, DWORD size) {
  File file;
  if (!Find(handle, &file)) return FALSE;
  if (kind != FileIdBothDirectoryInfo && kind != FileIdBothDirectoryRestartInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string folder = PathOf(file.fd);
  struct stat itself;
  if (fstat(file.fd, &itself) != 0 || !S_ISDIR(itself.st_mode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool restart = kind == FileIdBothDirectoryRestartInfo;
  if (restart) RunListingHook(folder);
  std::lock_guard<std::mutex> lock(State().mutex);
  const auto failure = State().listing_failures.find(folder);
  if (failure != State().listing_failures.end()) {
    SetLastError(failure->second);
    return FALSE;
  }
  if (restart || State().listings.count(handle) == 0) {
    // The names of the folder the handle holds, wherever it is now.
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the listing works on a duplicate and the
    // handle's own stays open. The duplicate shares its position with the original, hence the
    // rewinddir, without which a second listing would begin where the first ended.
    const int copy = dup(file.fd);
    DIR* listing = copy < 0 ? nullptr : fdopendir(copy);
    if (listing == nullptr) {
      if (copy >= 0) close(copy);
      SetLastError(ErrorOf(errno));
      return FALSE;
    }
    rewinddir(listing);
    while (const dirent* entry = readdir(listing)) names.push_back(entry->d_name);
    closedir(listing);
    // Sorted and then reversed, so taking names from the back hands them out in ascending order,
    // the same on each run. The entries "." and ".." are among them here, while FindFirstFileExW
    // leaves them out.
    std::sort(names.begin(), names.end());
    std::reverse(names.begin(), names.end());  // taken from the back
    State().listings[handle] = std::move(names);
  }
  std::vector<std::string>& rest = State().listings[handle];
  BYTE* const start = static_cast<BYTE*>(information);
  DWORD used = 0;
  FILE_ID_BOTH_DIR_INFO* previous = nullptr;
  while (!rest.empty()) {
    const std::string name = rest.back();
    struct stat info;
    // Looked up relative to the open folder, so it still works when the folder was renamed after
    // it was opened.
    if (fstatat(file.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      rest.pop_back();  // gone meanwhile
      continue;
    }
    const std::wstring wide = winhost::Utf8ToWide(name);
    // Entries hold 64-bit fields, so each starts at a multiple of 8: after 109 used bytes the next
    // begins at 112.
    const DWORD at = (used + 7) & ~DWORD(7);
    const DWORD need = DWORD(offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + wide.size() * sizeof(wchar_t));
    // The name stays in `rest`, so the next call begins with this entry.
    if (at + need > size) break;
    FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(start + at);
    std::memset(entry, 0, need);
    const std::string path = folder + "/" + name;
    const FILETIME written = FileTimeOf(info.st_mtim), accessed = FileTimeOf(info.st_atim),
                   changed = FileTimeOf(info.st_ctim);
    const auto created_set = State().created.find(path);
    const FILETIME created = created_set != State().created.end() ? created_set->second : written;
    const auto quad = [](const FILETIME& time) {
      LARGE_INTEGER value;
      value.QuadPart = (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
      return value;
    };
    entry->CreationTime = quad(created);
    entry->LastAccessTime = quad(accessed);
    entry->LastWriteTime = quad(written);
    entry->ChangeTime = quad(changed);
    entry->EndOfFile.QuadPart = info.st_size;
    entry->AllocationSize.QuadPart = info.st_size;
    entry->FileAttributes = AttributesOf(path, info, S_ISLNK(info.st_mode));
    // In bytes, not characters, and the name has no terminator, so a reader has to go by this
    // length.
    entry->FileNameLength = DWORD(wide.size() * sizeof(wchar_t));
    entry->FileId.QuadPart = static_cast<long long>(info.st_ino);
    std::memcpy(entry->FileName, wide.data(), wide.size() * sizeof(wchar_t));
    // Set on the previous entry once the next one is known to fit. The last entry keeps the 0 from
    // memset, which marks the end of the chain.
    if (previous != nullptr) previous->NextEntryOffset = DWORD(reinterpret_cast<BYTE*>(entry) - reinterpret_cast<BYTE*>(previous));
    previous = entry;
    used = at + need;
    rest.pop_back();
  }
  // No entry was written: either no names are left, or the buffer cannot hold even the next one,
  // which a larger buffer would return. With at least one entry written the call succeeds.
  if (previous == nullptr) {
    SetLastError(rest.empty() ? DWORD(ERROR_NO_MORE_FILES) : DWORD(ERROR_MORE_DATA));
    return FALSE;
  }
  return TRUE;
}

HANDLE FindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS, void* found, FINDEX_SEARCH_OPS, void*, DWORD) {
  const std::string path = Utf8Path(pattern);
  const size_t slash = path.find_last_of('/');
  Search search;
  search.folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  RunListingHook(search.folder);
  DIR* folder = opendir(search.folder.c_str());
  if (folder == nullptr) {
    // What is missing here is the folder, so it is reported as a path not found. A folder in which
    // nothing matches gives ERROR_FILE_NOT_FOUND below.
    SetLastError(errno == ENOENT || errno == ENOTDIR ? DWORD(ERROR_PATH_NOT_FOUND) : ErrorOf(errno));
    return INVALID_HANDLE_VALUE;
  }
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && Matches(name, last)) search.names.push_back(name);
  }
  closedir(folder);
  std::lock_guard<std::mutex> lock(State().mutex);
  // The first entry is described before the search is stored, so a failed call leaves no handle to
  // close.
  if (!Next(search, static_cast<WIN32_FIND_DATAW*>(found))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(State().next_handle += 4);
  State().searches[handle] = std::move(search);
  return handle;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* found) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const auto search = State().searches.find(handle);
  if (search == State().searches.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (Next(search->second, found)) return TRUE;
  SetLastError(ERROR_NO_MORE_FILES);
  return FALSE;
}

BOOL FindClose(HANDLE handle) {
  std::lock_guard<std::mutex> lock(State().mutex);
  if (State().searches.erase(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  const std::string name = Utf8Path(path);
  std::lock_guard<std::mutex> lock(State().mutex);
  if (ChangeRefused(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::access(name.c_str(), F_OK) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  // Recorded in the table without touching the host file's mode. Here 0 is stored and clears the
  // earlier flags, unlike in SetFileInformationByHandle, where it leaves them.
  State().attributes[name] = attributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  const std::string name = Utf8Path(path);
  struct stat info;
  // Does not follow links, so a link reports its own attributes, and one with a missing target is
  // still found.
  if (lstat(name.c_str(), &info) != 0) {
    SetLastError(ErrorOf(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  std::lock_guard<std::mutex> lock(State().mutex);
  return AttributesOf(name, info, S_ISLNK(info.st_mode));
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* security) {
  const std::string name = Utf8Path(path);
  std::lock_guard<std::mutex> lock(State().mutex);
  if (ChangeRefused(name)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (mkdir(name.c_str(), 0755) != 0) {
    // ErrorOf would give ERROR_FILE_EXISTS, the answer for files; for a folder Windows gives
    // ERROR_ALREADY_EXISTS.
    SetLastError(errno == EEXIST ? DWORD(ERROR_ALREADY_EXISTS) : ErrorOf(errno));
    return FALSE;
  }
  if (security != nullptr && security->lpSecurityDescriptor != nullptr) {
    State().security[name] = static_cast<const winhost::HostDescriptor*>(security->lpSecurityDescriptor)->text;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  const std::string name = Utf8Path(path);
  // The host refuses a folder that still has entries, which ErrorOf turns into 145. The rules are
  // dropped after success alone, so a refused removal leaves them in force.
  if (rmdir(name.c_str()) != 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(State().mutex);
  State().security.erase(name);
  return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* time) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  *time = FileTimeOf(now);
}

