// Benchmark, not a test, under Wine: what the rules cost the service's
// sweep itself (scan/sweep.h through scan/list_rules.h), in process CPU
// time, with the registry's own calls included:
// - the worst one user can write: 256 patterns of 1,024 characters built to
//   cost the most (a long `?` segment after a leading `*`, which the name
//   index cannot narrow), against his largest Run key (64 entries of
//   16,383-character names and 32,767-character command lines that none
//   matches), under one owner's budget (rules/pattern.h);
//   and the same list through four places as a scan sweeps it through each
//   kind of place (his Run key standing in for every kind): its patterns
//   read once for the scope, all charged to his one budget;
// - a policy list of 1,000 patterns against 1,000 entries, all named, beside
//   1,000 exact entries against the same entries;
// - the same policy list against a Run key of 1,000 entries it names none
//   of, at the scans after the first, the key unchanged.
// Run by bench/rules_scan.sh; prints the median of several rounds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_entries.h"
#include "registry/layout.h"
#include "registry/rega.h"
#include "scan/lists_in_force.h"
#include "scan/list_rules.h"
#include "scan/scan_cycle.h"
#include "scan/sweep.h"

namespace {

const wchar_t kRoot[] = L"Software\\GatewickRulesBench";

// User and kernel time of this process, in seconds.
double CpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    std::fprintf(stderr, "GetProcessTimes failed: %lu\n", GetLastError());
    std::exit(1);
  }
  auto seconds = [](const FILETIME& t) {
    return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

void Put(HKEY key, const std::wstring& name, const std::wstring& text) {
  const LSTATUS status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                        DWORD((text.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "RegSetValueExW failed: %ld\n", long(status));
    std::exit(1);
  }
}

// The sweep of one list (its exact entries `list`, its patterns read from
// `patterns`) through one place, in CPU milliseconds; `audit`: nothing
// deleted.
double SweepCpuMs(HKEY list, HKEY patterns_key, HKEY place, bool policy, bool audit, bool* spent) {
  ScopeVariablesOnce variables{PlaceVariables()};
  const double start = CpuSeconds();
  ScopePatterns patterns;
  if (patterns_key != nullptr) patterns.ReadFrom(patterns_key, policy, &variables);
  const SweptPlace swept{place, "HKEY_LOCAL_MACHINE - run", true};
  SweepOptions options;
  options.audit = audit;
  options.variables = &variables;
  options.patterns = patterns_key != nullptr ? &patterns : nullptr;
  SweepPlaces(list, &swept, 1, options);
  const double took = (CpuSeconds() - start) * 1000;
  if (spent != nullptr) *spent = patterns.Spent();
  return took;
}

void WorstUser() {
  const OwnedKey run = CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\worst_run");
  const OwnedKey list = CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\crun");
  const OwnedKey patterns = CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\crun_patterns");
  for (int i = 0; i < 64; ++i) {
    wchar_t tag[8];
    swprintf(tag, 8, L"%03d", i);
    Put(run.Get(), std::wstring(16383 - 3, L'a') + tag, std::wstring(32767 - 1, L'a'));
  }
  for (int i = 0; i < 256; ++i) {
    wchar_t tag[8];
    swprintf(tag, 8, L"%03d", i);
    // A middle segment of 1,020 holding a `?`: searched by trying each start.
    const std::wstring pattern = L"*" + std::wstring(1014, L'a') + L"?b" + tag + L"*";
    Put(patterns.Get(), pattern, pattern);
  }
  std::vector<double> times;
  bool spent = false;
  for (int round = 0; round < 5; ++round) times.push_back(SweepCpuMs(list.Get(), patterns.Get(), run.Get(), false, true, &spent));
  std::printf("== the worst one user can write: 256 patterns of 1,024 characters against 64 entries of\n"
              "   16,383-character names and 32,767-character command lines\n");
  std::printf("sweep of his list through his Run key: %.1f ms of CPU (median of 5)%s\n", Median(times),
              spent ? ", the budget spent" : "");
  std::vector<double> bare;
  for (int round = 0; round < 5; ++round) bare.push_back(SweepCpuMs(list.Get(), nullptr, run.Get(), false, true, nullptr));
  std::printf("the same sweep without patterns (the key read, nothing matched): %.1f ms\n", Median(bare));
  // His list through four places, as a scan sweeps it through each kind:
  // its patterns read for the scope, charged to his one budget.
  ListInForce his{HKEY_CURRENT_USER, "Software\\GatewickRulesBench\\crun", OPEN_READONLY, "S-1-5-21-1-1-1-1001",
                  "S-1-5-21-1-1-1-1001", false};
  std::vector<double> kinds;
  for (int round = 0; round < 5; ++round) {
    ScopeVariablesOnce variables{PlaceVariables()};
    ScopeBudgets budgets;  // one budget
    const double start = CpuSeconds();
    for (int kind = 0; kind < 4; ++kind) {
      ScopePatterns* each = budgets.PatternsOf(his, &variables);  // one budget
      // base: ScopePatterns read;
      // base: read.Read(his.root, his.path, his.mode, false, &variables);
      // base: ScopePatterns* each = &read;
      const SweptPlace swept{run.Get(), "S-1-5-21-1-1-1-1001 - run", true};
      SweepOptions options;
      options.audit = true;
      options.variables = &variables;
      options.patterns = each;
      SweepPlaces(list.Get(), &swept, 1, options);
    }
    kinds.push_back((CpuSeconds() - start) * 1000);
  }
  double sum = 0;
  for (double each : kinds) sum += each;
  std::printf("his list through four places, as through the four kinds: %.1f ms of CPU (mean of 5)\n",
              sum / kinds.size());
  std::printf("bound of the matching: his budget, %llu steps a scan\n",
              (unsigned long long)kPatternStepsPerUserScan);
}

void Fill(HKEY run, int count) {
  for (int i = 0; i < count; ++i) {
    wchar_t name[64], command[128];
    swprintf(name, 64, L"Vendor%03d Updater_%08X", i, unsigned(i) * 2654435761u);
    swprintf(command, 128, L"\"C:\\Program Files\\Vendor%03d\\updater.exe\" /background", i);
    Put(run, name, command);
  }
}

void PolicyList() {
  const OwnedKey exact = CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\lrun");
  const OwnedKey empty = CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\empty");
  const OwnedKey patterns = CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\lrun_patterns");
  for (int i = 0; i < 1000; ++i) {
    wchar_t name[64], command[128];
    swprintf(name, 64, L"Vendor%03d Updater_%08X", i, unsigned(i) * 2654435761u);
    swprintf(command, 128, L"\"C:\\Program Files\\Vendor%03d\\updater.exe\" /background", i);
    Put(exact.Get(), name, command);
    swprintf(name, 64, L"Vendor%03d Updater_*", i);
    swprintf(command, 128, L"*\\Vendor%03d\\updater.exe\" /background", i);
    Put(patterns.Get(), name, command);
  }
  std::vector<double> by_exact, by_patterns;
  for (int round = 0; round < 7; ++round) {
    {
      const OwnedKey run = CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\run");
      Fill(run.Get(), 1000);
      by_exact.push_back(SweepCpuMs(exact.Get(), nullptr, run.Get(), true, false, nullptr));
    }
    {
      const OwnedKey run = CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\run");
      Fill(run.Get(), 1000);
      by_patterns.push_back(SweepCpuMs(empty.Get(), patterns.Get(), run.Get(), true, false, nullptr));
    }
  }
  std::printf("== a policy list against 1,000 entries, all deleted, each logged (median of 7)\n");
  std::printf("1,000 exact entries:   %.1f ms of CPU\n", Median(by_exact));
  std::printf("1,000 patterns:        %.1f ms of CPU, %.2f times the exact entries'\n", Median(by_patterns),
              Median(by_patterns) / Median(by_exact));
}

// The policy's 1,000 patterns against a Run key of 1,000 entries it names
// none of (each name has a candidate, no command line matches), the key
// and the list unchanged between the sweeps.
void PolicyUnchanged() {
  const OwnedKey patterns = CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\prun_patterns");
  const OwnedKey empty = CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\pempty");
  const OwnedKey run = CreateBenchKey(HKEY_CURRENT_USER, std::wstring(kRoot) + L"\\prun_place");
  for (int i = 0; i < 1000; ++i) {
    wchar_t name[64], command[128];
    swprintf(name, 64, L"Vendor%03d Updater_*", i);
    swprintf(command, 128, L"*\\Other%03d\\updater.exe\" /background", i);
    Put(patterns.Get(), name, command);
  }
  Fill(run.Get(), 1000);
  // Past the clock's ticks: the key's last write lies well before the sweeps.
  Sleep(2500);
  std::vector<double> times;
  double first = 0;
  for (int round = 0; round < 8; ++round) {
    ScopeVariablesOnce variables{PlaceVariables()};
    // The list is read at every scan; the place only when it must be.
    const double start = CpuSeconds();
    ScopePatterns read;
    read.Read(HKEY_CURRENT_USER, "Software\\GatewickRulesBench\\prun", OPEN_READONLY, true, &variables);
    const SweptPlace swept{run.Get(), "HKEY_LOCAL_MACHINE - run (unchanged)", true};
    SweepOptions options;
    options.variables = &variables;
    options.patterns = &read;
    SweepPlaces(empty.Get(), &swept, 1, options);
    const double took = (CpuSeconds() - start) * 1000;
    if (round == 0) {
      first = took;
    } else {
      times.push_back(took);
    }
  }
  std::printf("== the same 1,000 patterns against an unchanged Run key of 1,000 entries they name none of\n");
  std::printf("first sweep:                 %.1f ms of CPU\n", first);
  double sum = 0;
  for (double each : times) sum += each;
  std::printf("each sweep after (mean of 7): %.1f ms of CPU\n", sum / times.size());
}

}  // namespace

int main() {
  OpenScanning();
  WorstUser();
  PolicyList();
  PolicyUnchanged();
  CloseScanning();
  RegDeleteTreeW(HKEY_CURRENT_USER, kRoot);
  return 0;
}
