// Benchmark, not a test: a whole scan with N listed entries present in each
// machine-wide place, with the Run key alone covered and with all three,
// against what the two extra places cannot cost less than: their bare
// registry calls (a read and a deletion an entry) and one write a line. Run
// under Wine by bench/sweep_cost.sh; prints the medians.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "registry/layout.h"
#include "registry/rega.h"
#include "scan/record.h"
#include "scan/scan.h"

namespace {

const wchar_t kCommand[] = L"\"C:\\Program Files\\Bench\\bench.exe\" /background";

std::wstring Wide(const char* text) { return std::wstring(text, text + strlen(text)); }
std::wstring Name(int i) { return L"BenchEntry" + std::to_wstring(i); }

HKEY Create(HKEY root, const std::wstring& path, REGSAM view = 0) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "RegCreateKeyExW failed\n");
    std::exit(1);
  }
  return key;
}

void Fill(HKEY key, int count) {
  for (int i = 0; i < count; ++i) {
    RegSetValueExW(key, Name(i).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kCommand), sizeof kCommand);
  }
}

// The keys of `places`, each in every view that has its own.
std::vector<HKEY> CreatePlaces(unsigned places) {
  std::vector<HKEY> keys;
  for (const PlaceKey& place : MachinePlaceKeys(places)) {
    keys.push_back(Create(place.root, Wide(place.path.c_str()), RegistryViewAccess(place.view_mode)));
  }
  return keys;
}

void FillPlaces(int count) {
  for (HKEY key : CreatePlaces(kAllPlaces)) {
    Fill(key, count);
    RegCloseKey(key);
  }
}

double Now() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return double(counter.QuadPart) / double(frequency.QuadPart);
}

double ScanWith(const wchar_t* places, DWORD size) {
  HKEY settings = Create(HKEY_CURRENT_USER, Wide(kSettingsPath));
  RegSetValueExW(settings, Wide(kPlacesValue).c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(places), size);
  RegCloseKey(settings);
  const double start = Now();
  Scan();
  return Now() - start;
}

// The two extra places' unavoidable work: each of their keys (RunOnce in
// each view, the Policies key both views share) opened and closed, a read
// and a deletion an entry, and a line.
double Bare(int count, HANDLE file) {
  const std::string line = "2026/12/14  8:00:00 BenchEntry0(HKEY_LOCAL_MACHINE - runonce) - \x8D\xED\x8F\x9C\r\n";
  for (HKEY key : CreatePlaces(kAllPlaces & ~1u)) {
    Fill(key, count);
    RegCloseKey(key);
  }
  const double start = Now();
  BYTE data[512];
  for (HKEY key : CreatePlaces(kAllPlaces & ~1u)) {
    for (int i = 0; i < count; ++i) {
      DWORD size = sizeof data;
      if (RegQueryValueExW(key, Name(i).c_str(), nullptr, nullptr, data, &size) != ERROR_SUCCESS) continue;
      RegDeleteValueW(key, Name(i).c_str());
      DWORD written = 0;
      WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    }
    RegCloseKey(key);
  }
  return Now() - start;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  HKEY list = Create(HKEY_CURRENT_USER, Wide(kSettingsPath) + L"\\lrun");
  Fill(list, count);
  RegCloseKey(list);
  HANDLE file = CreateFileW(L"bare.log", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  OpenRecord();
  const wchar_t run_only[] = L"run\0";
  const wchar_t all[] = L"run\0runonce\0policies\0";
  std::vector<double> one, three, bare;
  for (int round = 0; round < 9; ++round) {
    FillPlaces(count);
    one.push_back(ScanWith(run_only, sizeof run_only));
    FillPlaces(count);
    three.push_back(ScanWith(all, sizeof all));
    bare.push_back(Bare(count, file));
  }
  CloseRecord();
  CloseHandle(file);
  const double extra = Median(three) - Median(one);
  std::printf("%d entries a place: run alone %.1f ms, all three %.1f ms; the two extra places %.1f ms "
              "against their bare calls %.1f ms (%.2f)\n",
              count, Median(one) * 1000, Median(three) * 1000, extra * 1000, Median(bare) * 1000,
              extra / Median(bare));
  return 0;
}
