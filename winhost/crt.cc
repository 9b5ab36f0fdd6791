#include <share.h>

#include <sys/file.h>

#include <cerrno>

FILE* _fsopen(const char* path, const char* mode, int share_flag) {
  FILE* file = std::fopen(path, mode);
  if (file == nullptr) return file;
  // flock belongs to the open file description, so it also refuses a second
  // open inside this process, like a Windows share mode.
  const int lock = share_flag == _SH_DENYRW ? LOCK_EX : LOCK_SH;
  if (flock(fileno(file), lock | LOCK_NB) != 0) {
    std::fclose(file);
    errno = EACCES;
    return nullptr;
  }
  return file;
}
