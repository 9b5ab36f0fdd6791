// What the sweep benchmarks (bench/sweep_cost.cc, bench/places_cost.cc)
// share: the entries they list and fill Run keys with, and their clock.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/owned.h"

inline constexpr wchar_t kBenchCommand[] = L"\"C:\\Program Files\\Bench\\bench.exe\" /background";

inline std::wstring BenchName(int i) { return L"BenchEntry" + std::to_wstring(i); }

// Opens (creating) root\path in `view`, or ends the benchmark.
inline OwnedKey CreateBenchKey(HKEY root, const std::wstring& path, REGSAM view = 0) {
  OwnedKey key;
  const LSTATUS status =
      RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, key.Receive(), nullptr);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "RegCreateKeyExW: expected 0, got %ld\n", long(status));
    std::exit(1);
  }
  return key;
}

// Entries BenchEntry0 .. BenchEntry<count - 1>, each kBenchCommand.
inline void FillBenchEntries(HKEY key, int count) {
  for (int i = 0; i < count; ++i) {
    RegSetValueExW(key, BenchName(i).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kBenchCommand),
                   sizeof kBenchCommand);
  }
}

// Seconds on the performance counter.
inline double BenchSeconds() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return double(counter.QuadPart) / double(frequency.QuadPart);
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
