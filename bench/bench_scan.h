// What the scan benchmarks (bench/places_cost.cc, bench/startup_cost.cc)
// share: one whole scan with the places setting given.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

#include "bench/bench_entries.h"
#include "registry/layout.h"
#include "scan/scan_step.h"

// Seconds a whole scan takes with `places` (a REG_MULTI_SZ of `size` bytes)
// as the service's places setting.
inline double ScanWithPlaces(const wchar_t* places, DWORD size) {
  const std::wstring value(kPlacesValue, kPlacesValue + std::strlen(kPlacesValue));
  {
    const OwnedKey settings =
        CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kSettingsPath, kSettingsPath + std::strlen(kSettingsPath)));
    RegSetValueExW(settings.Get(), value.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(places), size);
  }
  const double start = BenchSeconds();
  Scan();
  return BenchSeconds() - start;
}
