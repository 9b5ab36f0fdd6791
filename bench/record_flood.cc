// Benchmark, not a test: what a flooding user costs the record in a day, on
// the host stand-in's clock (a simulated day passes in seconds). Scans every
// 10 s (the default interval) for 24 h:
//   denied     one user lists 1,000 entries whose names are 16,383
//              characters beyond the code page, in a Run key that denies
//              the service: every scan, 1,000 refused deletions;
//   writeback  another user's program writes 100 listed entries back to
//              his own Run key: every scan, 100 deletions;
//   both       both at once, after an administrator's deletion at 08:00.
// For each: log bytes and lines, events, and (both) whether the
// administrator's line is still in gatewick.log or gatewick.log.1.
//
// Usage: bash bench/record_flood.sh
#include <winhost.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "registry/layout.h"
#include "scan/events.h"
#include "scan/record.h"
#include "scan/scan.h"

namespace {

const char kDenier[] = "S-1-5-21-1-2-3-1001";
const char kWriter[] = "S-1-5-21-1-2-3-1002";
const char kAdmin[] = "S-1-5-21-1-2-3-500";

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

struct Figures {
  size_t bytes = 0;
  size_t lines = 0;
  size_t events = 0;
  bool admin_line = false;
};

Figures Day(const std::string& dir, bool denied, bool writeback) {
  winhost::ResetAll();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  winhost::SetModulePath(dir + "/gatewicksrv.exe");
  OpenRecord();
  SetEventWindow(10000);
  std::vector<std::wstring> denied_names, written_names;
  for (int i = 0; i < 1000; ++i) {
    denied_names.push_back(std::to_wstring(i) + std::wstring(16383 - std::to_wstring(i).size(), L'\uD55C'));
  }
  for (int i = 0; i < 100; ++i) written_names.push_back(L"Writer" + std::to_wstring(i));
  const std::string denier_label = UserPlaceLabel(kDenier, kStartPlaces[0]);
  const std::string writer_label = UserPlaceLabel(kWriter, kStartPlaces[0]);
  RecordAttempt({L"AdminsMorningEntry", L"C:\\a.exe", kMachineRunLabel, kAdmin, kAdmin, true});
  for (int scan = 0; scan < 24 * 360; ++scan) {
    BeginScanRecord();
    if (denied) {
      for (const std::wstring& name : denied_names) {
        RecordAttempt({name.c_str(), L"C:\\x.exe", denier_label.c_str(), kDenier, kDenier, false});
      }
    }
    if (writeback) {
      for (const std::wstring& name : written_names) {
        RecordAttempt({name.c_str(), L"C:\\w.exe", writer_label.c_str(), kWriter, kWriter, true});
      }
    }
    EndScanRecord(true);
    winhost::AdvanceTicks(10000);
  }
  CloseRecord();
  Figures figures;
  const std::string log = Read(dir + "/gatewick.log"), older = Read(dir + "/gatewick.log.1");
  figures.bytes = log.size() + older.size();
  for (char c : log + older) figures.lines += c == '\n';
  // Each event is counted; the start and stop are not the flood's.
  figures.events = winhost::ReportedEvents().size() - 2;
  figures.admin_line = (log + older).find("AdminsMorningEntry") != std::string::npos;
  return figures;
}

}  // namespace

int main() {
  const std::string dir = (std::filesystem::temp_directory_path() / "gatewick-record-flood").string();
  struct Scenario {
    const char* name;
    bool denied, writeback;
  } scenarios[] = {{"denied", true, false}, {"writeback", false, true}, {"both", true, true}};
  std::printf("%-10s %12s %10s %8s %s\n", "scenario", "log bytes", "lines", "events", "admin's line");
  for (const Scenario& s : scenarios) {
    const Figures f = Day(dir, s.denied, s.writeback);
    std::printf("%-10s %12zu %10zu %8zu %s\n", s.name, f.bytes, f.lines, f.events,
                f.admin_line ? "kept" : "LOST");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
