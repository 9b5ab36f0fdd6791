#include <share.h>

#include <sys/file.h>

#include <cerrno>

FILE* _fsopen(const char* path, const char* mode, int share_flag) {
  FILE* file = std::fopen(path, mode);
  if (file == nullptr || share_flag != _SH_DENYRW) return file;
  // flock belongs to the open file description, so it also refuses a second
  // open inside this process, like a Windows share mode.
  if (flock(fileno(file), LOCK_EX | LOCK_NB) != 0) {
    std::fclose(file);
    errno = EACCES;
    return nullptr;
  }
  return file;
}
