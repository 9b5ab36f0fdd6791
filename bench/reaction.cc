// Reaction time of the running service: writes a listed entry to the
// machine-wide Run key and times how long it stays, COUNT times, a little
// over a second apart (the service scans at most once a second).
//
//   reaction NAME DATA COUNT    prints one time a line, then median and maximum
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return 1000.0 * double(count.QuadPart) / double(frequency.QuadPart);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: reaction NAME DATA COUNT\n");
    return 2;
  }
  const char* name = argv[1];
  const char* data = argv[2];
  const int count = std::atoi(argv[3]);
  HKEY run = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRun, 0, KEY_ALL_ACCESS, &run) != ERROR_SUCCESS) {
    std::fprintf(stderr, "reaction: cannot open the Run key\n");
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    Sleep(1100);
    const double start = Now();
    if (RegSetValueExA(run, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                       DWORD(std::strlen(data) + 1)) != ERROR_SUCCESS) {
      std::fprintf(stderr, "reaction: cannot write the entry\n");
      return 1;
    }
    while (RegQueryValueExA(run, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      if (Now() - start > 30000) {
        std::fprintf(stderr, "reaction: the entry stayed for 30 s\n");
        return 1;
      }
      Sleep(1);
    }
    times.push_back(Now() - start);
    std::printf("trial %2d: %7.1f ms\n", i + 1, times.back());
  }
  RegCloseKey(run);
  std::sort(times.begin(), times.end());
  const double median = times.size() % 2 ? times[times.size() / 2]
                                         : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::printf("median %.1f ms, maximum %.1f ms over %d trials\n", median, times.back(), count);
  return 0;
}
