#include <cstring>
#include <memory>
#include <new>

#include "scan/scan.h"

void SweepRunKey(HKEY blocklist, REGA& run, const char* label) {
  DWORD longest_name = 0;
  DWORD longest_data = 0;
  // Without the sizes there is nothing safe to enumerate into.
  if (RegQueryInfoKeyA(blocklist, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longest_name, &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
    return;
  }
  // The longest name is counted in characters; a double-byte character takes
  // two bytes of ANSI text, hence the doubling.
  const DWORD name_capacity = 2 * longest_name + 2;
  const DWORD data_capacity = 2 * longest_data + 2;
  std::unique_ptr<char[]> name(new (std::nothrow) char[name_capacity]());
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[data_capacity]());
  if (!name || !data) return;

  for (DWORD index = 0;; ++index) {
    DWORD name_size = name_capacity;
    DWORD data_size = data_capacity;
    if (RegEnumValueA(blocklist, index, name.get(), &name_size, nullptr, nullptr, data.get(),
                      &data_size) != ERROR_SUCCESS) {
      break;
    }
    RegText current = run.RegReadStringA(name.get());
    if (!current) continue;
    // Only the bytes this entry returned count: the buffer may still hold the
    // tail of an earlier, longer entry when the data carries no NUL.
    const char* blocked = reinterpret_cast<const char*>(data.get());
    size_t blocked_length = strnlen(blocked, data_size);
    if (blocked_length != std::strlen(current.c_str()) ||
        std::memcmp(blocked, current.c_str(), blocked_length) != 0) {
      continue;
    }
    bool deleted = run.DeleteValue(name.get());
    AppendDeletionLog(name.get(), label, deleted);
  }
}
