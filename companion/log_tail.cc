#include "companion/log_tail.h"

#include <algorithm>
#include <memory>

#include "base/owned.h"

namespace {

const DWORD kChunk = 64 * 1024;

// One file opened for reading, shared with the service and everyone else.
class LogReader {
 public:
  explicit LogReader(const std::wstring& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
        error_(handle_.Valid() ? ERROR_SUCCESS : GetLastError()) {
    LARGE_INTEGER size;
    size_ = IsOpen() && GetFileSizeEx(handle_.Get(), &size) ? size.QuadPart : 0;
  }

  bool IsOpen() const { return handle_.Valid(); }
  DWORD Error() const { return error_; }
  // Its size when it was opened: lines written later are not this tail's.
  long long Size() const { return size_; }
  // Whether `other` is the same file (a rotation renames, never copies).
  bool SameFileAs(const LogReader& other) const {
    BY_HANDLE_FILE_INFORMATION mine, theirs;
    return IsOpen() && other.IsOpen() && GetFileInformationByHandle(handle_.Get(), &mine) &&
           GetFileInformationByHandle(other.handle_.Get(), &theirs) &&
           mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
           mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
  }
  // Up to `size` bytes from `offset`; how many were read.
  DWORD ReadAt(long long offset, char* buffer, DWORD size) const {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD read = 0;
    if (!SetFilePointerEx(handle_.Get(), at, nullptr, FILE_BEGIN) ||
        !ReadFile(handle_.Get(), buffer, size, &read, nullptr)) {
      return 0;
    }
    return read;
  }

 private:
  OwnedHandle handle_;
  DWORD error_;
  long long size_ = 0;
};

// Where the last `*lines` lines of the file begin, reading backwards in
// chunks; `*lines` is left with how many more the file before it must give.
long long TailStart(const LogReader& log, unsigned long long* lines) {
  const long long end = log.Size();
  if (end == 0) return 0;
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  // The line break that ends the last line starts no line of its own.
  char last = 0;
  log.ReadAt(end - 1, &last, 1);
  const bool skip_final_break = last == '\n';
  for (long long at = end; at > 0;) {
    const DWORD size = DWORD(std::min<long long>(kChunk, at));
    at -= size;
    const DWORD got = log.ReadAt(at, chunk.get(), size);
    for (DWORD i = got; i > 0; --i) {
      if (chunk[i - 1] != '\n') continue;
      if (skip_final_break && at + i == end) continue;
      if (--*lines == 0) return at + i;
    }
  }
  --*lines;  // the first line of the file
  return 0;
}

void CopyFrom(const LogReader& log, long long offset,
              const std::function<void(const char*, size_t)>& write) {
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  while (offset < log.Size()) {
    const DWORD want = DWORD(std::min<long long>(kChunk, log.Size() - offset));
    const DWORD got = log.ReadAt(offset, chunk.get(), want);
    if (got == 0) return;
    write(chunk.get(), got);
    offset += got;
  }
}

}  // namespace

DWORD WriteLogTail(const std::wstring& path, unsigned long long lines,
                   const std::function<void(const char*, size_t)>& write,
                   const std::function<void()>& between_opens) {
  // A rotation between opening the log and the older log would pair the
  // wrong two files: the log is opened again to make sure it is the same.
  for (int attempt = 0;; ++attempt) {
    const LogReader log(path);
    if (!log.IsOpen()) return log.Error();
    const LogReader older(path + L".1");
    if (between_opens && attempt == 0) between_opens();
    const LogReader again(path);
    if (!log.SameFileAs(again) && attempt < 8) continue;
    unsigned long long wanted = lines;
    const long long start = TailStart(log, &wanted);
    if (start == 0 && wanted > 0 && older.IsOpen()) CopyFrom(older, TailStart(older, &wanted), write);
    CopyFrom(log, start, write);
    return ERROR_SUCCESS;
  }
}
