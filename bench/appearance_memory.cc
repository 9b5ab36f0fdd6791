// Benchmark, not a test: the memory the record of what appears takes for a
// user with 1,000 entries in his Run key (and the machine-wide Run key
// empty), and for one who puts 100,000 entries with names of 1,000
// characters there, on the host stand-in: heap in use before and after the
// first look, through glibc's allocator statistics.
// Usage: sh bench/appearance_memory.sh
#include <malloc.h>
#include <winhost.h>

#include <cstdio>
#include <string>

#include "base/owned.h"
#include "registry/layout.h"
#include "scan/appearances.h"
#include "scan/scan_step.h"

namespace {

const char kUser[] = "S-1-5-21-1-2-3-1001";

void Put(const std::string& path, const std::string& name, const std::string& data) {
  OwnedKey key;
  if (RegCreateKeyExA(HKEY_USERS, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "RegCreateKeyExA(%s) failed\n", path.c_str());
    std::exit(1);
  }
  RegSetValueExA(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), DWORD(data.size() + 1));
}

// Heap the record of what appears holds after a first look at `count`
// entries named with `length` characters in the user's Run key.
void Measure(int count, size_t length) {
  winhost::ResetAll();
  ForgetPlaces();
  const std::string run = std::string(kUser) + "\\" + kRunPath;
  const std::string tail(length > 20 ? length - 20 : 0, 'x');
  for (int i = 0; i < count; ++i) {
    Put(run, "Vendor Updater " + std::to_string(i) + tail, "\"C:\\Program Files\\Vendor\\updater.exe\" /background");
  }
  const size_t before = mallinfo2().uordblks;
  Scan();
  const size_t after = mallinfo2().uordblks;
  std::printf("%d entries of about %zu characters: %zu remembered, %zu bytes of heap (%zu an entry remembered)\n",
              count, length, RememberedPlaceEntries(), after - before, (after - before) / RememberedPlaceEntries());
}

}  // namespace

int main() {
  Measure(1000, 20);
  Measure(100000, 1000);
  return 0;
}
