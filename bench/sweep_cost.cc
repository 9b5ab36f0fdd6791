// Benchmark, not a test: the sweep of N listed entries, all present, against
// the bare registry calls it cannot do without plus one write per line to a
// file held open (a read of each Run value, its deletion, a line). Run under
// Wine by bench/sweep_cost.sh; prints the median of several rounds of each
// and their ratio.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_entries.h"
#include "registry/rega.h"
#include "record/record.h"
#include "scan/scan_cycle.h"
#include "scan/sweep.h"

namespace {

const wchar_t kList[] = L"Software\\GatewickBench\\lrun";
const wchar_t kRun[] = L"Software\\GatewickBench\\run";

double Sweep(HKEY list, int count) {
  REGA run;
  if (!run.OpenKey(HKEY_CURRENT_USER, "Software\\GatewickBench\\run", OPEN_CREATE | OPEN_VALUES)) {
    std::fprintf(stderr, "the Run key would not open\n");
    std::exit(1);
  }
  FillBenchEntries(run.Key(), count);
  const double start = BenchSeconds();
  SweepRunKey(list, run, "HKEY_LOCAL_MACHINE - run");
  const double took = BenchSeconds() - start;
  run.CloseKey();
  return took;
}

// What any sweep must do: read each listed entry, read the Run value, delete
// it, write a line.
double Bare(HKEY list, int count, HANDLE file) {
  const OwnedKey run = CreateBenchKey(HKEY_CURRENT_USER, kRun);
  FillBenchEntries(run.Get(), count);
  const std::string line = "2026/12/14  8:00:00 BenchEntry0(HKEY_LOCAL_MACHINE - run) - \x8D\xED\x8F\x9C\r\n";
  const double start = BenchSeconds();
  wchar_t name[64];
  BYTE listed[512], current[512];
  for (DWORD index = 0;; ++index) {
    DWORD name_size = 64, listed_size = sizeof listed;
    if (RegEnumValueW(list, index, name, &name_size, nullptr, nullptr, listed, &listed_size) != ERROR_SUCCESS) break;
    DWORD current_size = sizeof current;
    if (RegQueryValueExW(run.Get(), name, nullptr, nullptr, current, &current_size) != ERROR_SUCCESS) continue;
    RegDeleteValueW(run.Get(), name);
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
  }
  return BenchSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = 9;
  std::vector<double> sweep, bare;
  {
    const OwnedKey list = CreateBenchKey(HKEY_CURRENT_USER, kList);
    FillBenchEntries(list.Get(), count);
    const OwnedHandle file(CreateFileW(L"bare.log", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    OpenScanning();
    for (int round = 0; round < rounds; ++round) {
      sweep.push_back(Sweep(list.Get(), count));
      bare.push_back(Bare(list.Get(), count, file.Get()));
    }
    CloseScanning();
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\GatewickBench");
  std::printf("%d entries: sweep %.1f ms, bare calls and one write a line %.1f ms, ratio %.2f\n", count,
              Median(sweep) * 1000, Median(bare) * 1000, Median(sweep) / Median(bare));
  return 0;
}
