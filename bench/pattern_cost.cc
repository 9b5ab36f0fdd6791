// Benchmark, not a test: what patterns cost (rules/pattern.h).
//
// 1. The worst one user can write: his list at its limits (256 patterns of
//    1,024 characters, crafted so that no name index or literal helps:
//    each begins with `*`, and the texts hold every literal), against his
//    Run key of 64 entries with 16,383-character names and 32,767-character
//    command lines, under his scan's budget; and the time of one step, with
//    the bound the limits give a pair and the whole list without a budget.
// 2. A policy list of 1,000 patterns against 1,000 entries, against 1,000
//    exact entries' comparison (each Run entry looked up by name among the
//    listed ones, as the sweep's ListedNames keeps them, and its command
//    line compared exactly).
//
// Usage: bash bench/pattern_cost.sh (under Wine, the product's compiler and
// options).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "registry/layout.h"
#include "rules/pattern.h"

namespace {

double Seconds() {
  LARGE_INTEGER frequency, count;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  return double(count.QuadPart) / double(frequency.QuadPart);
}

// The median of five runs of `run`, in milliseconds.
template <typename Run>
double MedianMs(Run run) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const double start = Seconds();
    run();
    times.push_back((Seconds() - start) * 1000.0);
  }
  std::sort(times.begin(), times.end());
  return times[2];
}

struct Entry {
  std::wstring name;
  std::wstring command;
};

volatile size_t sink = 0;

void WorstUser() {
  std::vector<Entry> run_key(64, Entry{std::wstring(16383, L'a'), std::wstring(32767, L'a')});
  struct Shape {
    const char* what;
    std::wstring pattern;
  };
  // Many stars, and the last literal missing: every segment is searched.
  std::wstring stars;
  while (stars.size() + 5 <= 1024) stars += L"*a";
  stars += L"*b*";
  const Shape shapes[] = {
      {"a `?` segment of 1,022 (*a..a?b*)", L"*" + std::wstring(1020, L'a') + L"?b*"},
      {"511 stars (*a*a...*a*b*)", stars},
      {"a literal segment of 1,022 (*a..ab*)", L"*" + std::wstring(1021, L'a') + L"b*"},
  };
  std::printf("== the worst one user can write: 256 patterns of 1,024 characters, 64 entries of\n"
              "   16,383-character names and 32,767-character command lines\n");
  for (const Shape& shape : shapes) {
    PatternList list(kUserPatternLimits);
    for (size_t i = 0; i < kUserPatternLimits.most; ++i) list.Add(shape.pattern, shape.pattern, i);
    // One pair, unbudgeted: the time of a step.
    WildcardPattern one;
    one.Compile(shape.pattern, kUserPatternLimits.longest);
    const std::wstring folded = FoldedText(run_key[0].command);
    uint64_t steps = 0;
    const double pair_ms = MedianMs([&] {
      MatchBudget unlimited(~uint64_t(0));
      sink += size_t(one.Matches(folded, &unlimited));
      steps = ~uint64_t(0) - unlimited.Left();
    });
    const double ns_per_step = pair_ms * 1e6 / double(steps);
    // The whole list against the whole key, under one owner's budget.
    size_t judged = 0;
    bool spent = false;
    const double scan_ms = MedianMs([&] {
      MatchBudget budget;
      judged = 0;
      for (const Entry& entry : run_key) {
        const PatternList::Found found = list.FindMatch(entry.name, entry.command, &budget);
        if (found.result == MatchResult::kNotJudged) break;
        ++judged;
      }
      spent = budget.Spent();
    });
    // Without a budget: every pair (name and command line) at the steps one
    // pair of this shape takes against a command line.
    const double unbudgeted_ms = double(steps) * 2 * 256 * 64 * ns_per_step / 1e6;
    std::printf("%-40s one pair %10llu steps %8.2f ms (%.2f ns a step)\n", shape.what,
                (unsigned long long)steps, pair_ms, ns_per_step);
    std::printf("%-40s scan under the budget (%llu steps): %6.2f ms, %zu of 64 entries judged%s\n", "",
                (unsigned long long)kPatternStepsPerOwnerScan, scan_ms, judged,
                spent ? ", budget spent" : "");
    std::printf("%-40s without a budget it would take about %.0f ms\n", "", unbudgeted_ms);
  }
  const double bound = 2.0 * 1024 + 3.0 * 32767 + 32767.0 * 1022 + 1;
  std::printf("bound of one pair by the limits: 2|p| + 3n + n*Q + 1 = %.0f steps;\n"
              "bound of a scan: the budget, %llu steps\n",
              bound, (unsigned long long)kPatternStepsPerOwnerScan);
}

void PolicyList() {
  std::vector<Entry> entries;
  for (int i = 0; i < 1000; ++i) {
    wchar_t name[64], command[128];
    swprintf(name, 64, L"Vendor%03d Updater", i);
    swprintf(command, 128, L"\"C:\\Program Files\\Vendor%03d\\updater.exe\" /background", i);
    entries.push_back({name, command});
  }
  std::multimap<std::wstring, std::wstring, NamesLess> exact;
  for (const Entry& entry : entries) exact.emplace(entry.name, entry.command);
  size_t matched = 0;
  const double exact_ms = MedianMs([&] {
    matched = 0;
    for (const Entry& entry : entries) {
      const auto range = exact.equal_range(entry.name);
      for (auto at = range.first; at != range.second; ++at) {
        if (WideCommandLinesMatch(reinterpret_cast<const BYTE*>(at->second.c_str()),
                                  DWORD(at->second.size() * sizeof(wchar_t)),
                                  reinterpret_cast<const BYTE*>(entry.command.c_str()),
                                  DWORD(entry.command.size() * sizeof(wchar_t)))) {
          ++matched;
          break;
        }
      }
    }
  });
  std::printf("== a policy list of 1,000 against 1,000 entries (all named)\n");
  std::printf("1,000 exact entries:                          %7.3f ms (%zu matched)\n", exact_ms, matched);
  struct Shape {
    const char* what;
    const wchar_t* name;
    const wchar_t* command;
  };
  const Shape shapes[] = {
      {"patterns with a literal name prefix", L"Vendor%03d*", L"\"C:\\Program Files\\Vendor%03d\\*.exe\" *"},
      {"patterns with no literal name prefix", L"*Vendor%03d Updater", L"*\\Vendor%03d\\*.exe\" *"},
      {"patterns with neither (*Vendor123*)", L"*Vendor%03d*", L"*\\Vendor%03d\\*.exe\" *"},
  };
  for (const Shape& shape : shapes) {
    PatternList list(kPolicyPatternLimits);
    for (int i = 0; i < 1000; ++i) {
      wchar_t name[64], command[128];
      swprintf(name, 64, shape.name, i);
      swprintf(command, 128, shape.command, i);
      list.Add(name, command, size_t(i));
    }
    uint64_t steps = 0;
    const double ms = MedianMs([&] {
      MatchBudget budget(~uint64_t(0));
      matched = 0;
      for (const Entry& entry : entries) {
        matched += list.FindMatch(entry.name, entry.command, &budget).result == MatchResult::kMatch;
      }
      steps = ~uint64_t(0) - budget.Left();
    });
    std::printf("1,000 %-40s %7.3f ms (%zu matched): %.2f times the exact entries', %llu steps of a budget\n",
                shape.what, ms, matched, ms / exact_ms, (unsigned long long)steps);
  }
}

}  // namespace

int main() {
  WorstUser();
  PolicyList();
  return 0;
}
