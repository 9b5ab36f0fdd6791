#include <memory>
#include <new>

#include "registry/layout.h"
#include "scan/scan.h"

bool SweepRunKey(HKEY blocklist, REGA& run, const char* label, ScanInterrupted interrupted) {
  DWORD longest_name = 0;
  DWORD longest_data = 0;
  // Without the sizes there is nothing safe to enumerate into.
  if (RegQueryInfoKeyA(blocklist, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longest_name, &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
    return true;
  }
  // The longest name is counted in characters; a double-byte character takes
  // two bytes of ANSI text, hence the doubling.
  const DWORD name_capacity = 2 * longest_name + 2;
  const DWORD data_capacity = 2 * longest_data + 2;
  std::unique_ptr<char[]> name(new (std::nothrow) char[name_capacity]());
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[data_capacity]());
  if (!name || !data) return true;

  for (DWORD index = 0;; ++index) {
    if (interrupted != nullptr && interrupted()) return false;
    DWORD name_size = name_capacity;
    DWORD data_size = data_capacity;
    if (RegEnumValueA(blocklist, index, name.get(), &name_size, nullptr, nullptr, data.get(),
                      &data_size) != ERROR_SUCCESS) {
      return true;
    }
    RegText current = run.RegReadStringA(name.get());
    if (!current || !CommandLinesMatch(data.get(), data_size, current.c_str())) continue;
    bool deleted = run.DeleteValue(name.get());
    AppendDeletionLog(name.get(), label, deleted);
  }
}
