// Benchmark, not a test: what flooding users cost the record in a day, on
// the host stand-in's clock (a simulated day passes in minutes). Scans every
// 10 s (the default interval) for 24 h, with five hostile standard users at
// once, each of them, at every scan:
//   - 1,000 listed entries whose names are 16,383 characters beyond the code
//     page, in a Run key that denies the service: 1,000 refused deletions;
//   - a program that writes 100 listed entries back: 100 deletions;
//   - 1,000 new values with 48 KiB of data in his own Run key and 1,000 in
//     his RunOnce: 2,000 appearances.
// An administrator deletes an entry at 08:00, the start of the day.
// Figures: each user's share of the log and of the events, in bytes (an
// event counted as the Application log stores it, record/events.h), and
// whether the administrator's line is still in gatewick.log or
// gatewick.log.1, and his event in a 20 MB Application log, at the end.
//
// Usage: sh bench/record_flood.sh [HOURS]   (a shorter day: HOURS simulated)
#include <unistd.h>
#include <winhost.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "registry/layout.h"
#include "record/events.h"
#include "record/record.h"
#include "scan/scan_cycle.h"

namespace {

const char kAdmin[] = "S-1-5-21-1-2-3-500";
const int kUsers = 5;
const size_t kApplicationLog = 20 * 1000 * 1000;

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

size_t EventBytes(const winhost::ReportedEvent& event) {
  size_t bytes = kEventRecordBytes + event.data.size();
  for (const std::wstring& text : event.strings) bytes += 2 * (text.size() + 1);
  return bytes;
}

struct User {
  std::string sid, run, once;
};

}  // namespace

int main(int argc, char** argv) {
  const int hours = argc > 1 ? std::atoi(argv[1]) : 24;
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("gatewick-record-flood-" + std::to_string(getpid()))).string();
  winhost::ResetAll();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  winhost::SetModulePath(dir + "/gatewicksrv.exe");
  OpenScanning();
  SetEventWindow(10000);

  std::vector<std::wstring> denied, written;
  for (int i = 0; i < 1000; ++i) denied.push_back(std::to_wstring(i) + std::wstring(16383 - std::to_wstring(i).size(), L'\uD55C'));
  for (int i = 0; i < 100; ++i) written.push_back(L"Writer" + std::to_wstring(i));
  const std::wstring big_command(24 * 1024, L'c');  // 48 KiB of data
  std::vector<User> users;
  for (int u = 0; u < kUsers; ++u) {
    const std::string sid = "S-1-5-21-1-2-3-" + std::to_string(1001 + u);
    users.push_back({sid, UserPlaceLabel(sid.c_str(), kStartPlaces[0]), UserPlaceLabel(sid.c_str(), kStartPlaces[1])});
  }

  RecordAttempt({L"AdminsMorningEntry", L"C:\\a.exe", kMachineRunLabel, kAdmin, nullptr, true});
  for (int scan = 0; scan < hours * 360; ++scan) {
    BeginScanRecord();
    for (const User& user : users) {
      const char* sid = user.sid.c_str();
      for (const std::wstring& name : denied) RecordAttempt({name, L"C:\\x.exe", user.run.c_str(), sid, sid, false});
      for (const std::wstring& name : written) RecordAttempt({name, L"C:\\w.exe", user.run.c_str(), sid, sid, true});
      for (const std::string* label : {&user.run, &user.once}) {
        for (int i = 0; i < 1000; ++i) {
          const std::wstring name = L"New" + std::to_wstring(scan) + L"-" + std::to_wstring(i);
          RecordAppearance(name, big_command.c_str(), label->c_str(), sid);
        }
      }
    }
    EndScanRecord(true);
    winhost::AdvanceTicks(10000);
  }
  CloseScanning();

  // The log: each user's lines by his SID in their label or left-out line.
  const std::string log = Read(dir + "/gatewick.log"), older = Read(dir + "/gatewick.log.1");
  std::map<std::string, size_t> log_bytes;
  std::istringstream lines(older + log);
  for (std::string line; std::getline(lines, line);) {
    for (const User& user : users) {
      if (line.find(user.sid) != std::string::npos) log_bytes[user.sid] += line.size() + 1;
    }
  }
  // The events: each user's by his SID in their strings; what a 20 MB
  // Application log keeps is its newest 20 MB.
  std::map<std::string, size_t> event_bytes;
  const std::vector<winhost::ReportedEvent> events = winhost::ReportedEvents();
  size_t kept = 0;
  bool admin_event = false;
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    const size_t bytes = EventBytes(*it);
    kept += bytes;
    for (const User& user : users) {
      for (const std::wstring& text : it->strings) {
        if (text.find(std::wstring(user.sid.begin(), user.sid.end())) != std::wstring::npos) {
          event_bytes[user.sid] += bytes;
          break;
        }
      }
    }
    if (kept <= kApplicationLog && !it->strings.empty() && it->strings[0] == L"AdminsMorningEntry") admin_event = true;
  }
  std::printf("%d simulated hours\n%-22s %14s %14s\n", hours, "user", "log bytes", "event bytes");
  for (const User& user : users) {
    std::printf("%-22s %14zu %14zu\n", user.sid.c_str(), log_bytes[user.sid], event_bytes[user.sid]);
  }
  std::printf("log files: %zu bytes; events: %zu bytes in all\n", log.size() + older.size(), kept);
  std::printf("administrator's 08:00 line: %s; his event in a 20 MB Application log: %s\n",
              (older + log).find("AdminsMorningEntry") != std::string::npos ? "kept" : "LOST",
              admin_event ? "kept" : "LOST");
  std::filesystem::remove_all(dir);
  return 0;
}
