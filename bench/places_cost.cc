// Benchmark, not a test: a whole scan with N listed entries present in each
// machine-wide place, with the Run key alone covered and with all three,
// against what the two extra places cannot cost less than: their bare
// registry calls (a read and a deletion an entry) and one write a line. Run
// under Wine by bench/sweep_cost.sh; prints the medians.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_entries.h"
#include "bench/bench_scan.h"
#include "registry/layout.h"
#include "registry/rega.h"
#include "record/record.h"
#include "scan/scan_cycle.h"

namespace {

std::wstring Wide(const char* text) { return std::wstring(text, text + strlen(text)); }

// The keys of `places`, each in every view that has its own.
std::vector<OwnedKey> CreatePlaces(unsigned places) {
  std::vector<OwnedKey> keys;
  for (const PlaceKey& place : MachinePlaceKeys(places)) {
    keys.push_back(CreateBenchKey(place.root, Wide(place.path.c_str()), RegistryViewAccess(place.view_mode)));
  }
  return keys;
}

void FillPlaces(int count) {
  for (const OwnedKey& key : CreatePlaces(kAllPlaces)) FillBenchEntries(key.Get(), count);
}

// The two extra places' unavoidable work: each of their keys (RunOnce in
// each view, the Policies key both views share) opened and closed, a read
// and a deletion an entry, and a line.
double Bare(int count, HANDLE file) {
  const std::string line = "2026/12/14  8:00:00 BenchEntry0(HKEY_LOCAL_MACHINE - runonce) - \x8D\xED\x8F\x9C\r\n";
  for (const OwnedKey& key : CreatePlaces(kAllPlaces & ~1u)) FillBenchEntries(key.Get(), count);
  const double start = BenchSeconds();
  BYTE data[512];
  for (const OwnedKey& key : CreatePlaces(kAllPlaces & ~1u)) {
    for (int i = 0; i < count; ++i) {
      DWORD size = sizeof data;
      if (RegQueryValueExW(key.Get(), BenchName(i).c_str(), nullptr, nullptr, data, &size) != ERROR_SUCCESS) continue;
      RegDeleteValueW(key.Get(), BenchName(i).c_str());
      DWORD written = 0;
      WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    }
  }
  return BenchSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  FillBenchEntries(CreateBenchKey(HKEY_CURRENT_USER, Wide(kSettingsPath) + L"\\lrun").Get(), count);
  const OwnedHandle file(CreateFileW(L"bare.log", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  OpenScanning();
  const wchar_t run_only[] = L"run\0";
  const wchar_t all[] = L"run\0runonce\0policies\0";
  std::vector<double> one, three, bare;
  for (int round = 0; round < 9; ++round) {
    FillPlaces(count);
    one.push_back(ScanWithPlaces(run_only, sizeof run_only));
    FillPlaces(count);
    three.push_back(ScanWithPlaces(all, sizeof all));
    bare.push_back(Bare(count, file.Get()));
  }
  CloseScanning();
  const double extra = Median(three) - Median(one);
  std::printf("%d entries a place: run alone %.1f ms, all three %.1f ms; the two extra places %.1f ms "
              "against their bare calls %.1f ms (%.2f)\n",
              count, Median(one) * 1000, Median(three) * 1000, extra * 1000, Median(bare) * 1000,
              extra / Median(bare));
  return 0;
}
