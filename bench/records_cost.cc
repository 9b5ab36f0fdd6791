// Benchmark, not a test: what a user's package records cost the service,
// on the host stand-in (its registry calls are in-process, so what is left
// is the reading's own work). A user with 2,048 records (the most read),
// each naming a folder of 1,000 characters outside every package root:
// the heap what is remembered of them holds, through glibc's allocator
// statistics; and a reading after every other record has gone since the
// last one (each record then found away from where the last listing had
// it), against one after nothing changed. Medians of nine.
// Usage: sh bench/records_cost.sh
#include <malloc.h>
#include <winhost.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/owned.h"
#include "packaged/packages.h"

namespace {

const char kUser[] = "S-1-5-21-1-2-3-1001";
const std::string kRecords = std::string(kUser) +
                             "\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                             "AppModel\\Repository\\Packages";

std::string Name(size_t i) { return "Vendor.App" + std::to_string(100000 + i) + "_1.0.0.0_x64__8wekyb3d8bbwe"; }

void PutRecord(size_t i, const std::string& folder) {
  OwnedKey key;
  const std::string path = kRecords + "\\" + Name(i);
  if (RegCreateKeyExA(HKEY_USERS, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "RegCreateKeyExA(%s) failed\n", path.c_str());
    std::exit(1);
  }
  RegSetValueExA(key.Get(), "PackageRootFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 DWORD(folder.size() + 1));
}

size_t InUse() { return mallinfo2().uordblks; }

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::string folder = "C:\\Users\\user\\" + std::string(1000 - 14, 'x');
  winhost::ResetAll();
  for (size_t i = 0; i < kMostPackageRecords; ++i) PutRecord(i, folder);
  size_t remembered = 0, bytes = 0;
  {
    const size_t before = InUse();
    RecordsRead known;
    UserPackages(kUser, &known);
    bytes = InUse() - before;
    remembered = known.records.size();
  }
  std::vector<double> same, half_gone;
  for (int round = 0; round < 9; ++round) {
    RecordsRead known;
    UserPackages(kUser, &known);
    double start = Seconds();
    UserPackages(kUser, &known);
    same.push_back(Seconds() - start);
    RecordsRead all = known;
    for (size_t i = 0; i < kMostPackageRecords; i += 2) RegDeleteTreeA(HKEY_USERS, (kRecords + "\\" + Name(i)).c_str());
    start = Seconds();
    UserPackages(kUser, &all);
    half_gone.push_back(Seconds() - start);
    for (size_t i = 0; i < kMostPackageRecords; i += 2) PutRecord(i, folder);
  }
  std::printf("%zu records naming folders of 1,000 characters outside every root: %zu remembered, %.1f KiB\n",
              kMostPackageRecords, remembered, bytes / 1024.0);
  std::printf("a reading: %.2f ms after nothing changed, %.2f ms after every other record went\n",
              Median(same) * 1000, Median(half_gone) * 1000);
  return 0;
}
