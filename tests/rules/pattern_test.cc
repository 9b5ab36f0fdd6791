// The wildcard matcher: one table of patterns and texts (the benchmark's
// worst cases among them), checked against a plain dynamic-programming
// matcher and against the bound the header proves; the limits; the name
// index of a list; the budget.
#include "rules/pattern.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "registry/layout.h"

namespace {

// The plain definition, by dynamic programming over folded texts: slow,
// obviously right.
bool ReferenceMatch(const std::wstring& pattern, const std::wstring& text) {
  const std::wstring p = FoldedText(pattern);
  const std::wstring t = FoldedText(text);
  std::vector<std::vector<char>> can(p.size() + 1, std::vector<char>(t.size() + 1, 0));
  can[p.size()][t.size()] = 1;
  for (size_t i = p.size(); i-- > 0;) {
    for (size_t j = t.size() + 1; j-- > 0;) {
      if (p[i] == L'*') {
        can[i][j] = can[i + 1][j] || (j < t.size() && can[i][j + 1]);
      } else {
        can[i][j] = j < t.size() && (p[i] == L'?' || p[i] == t[j]) && can[i + 1][j + 1];
      }
    }
  }
  return can[0][0] != 0;
}

// The header's bound: 2|p| + 3n + n*Q + 1, Q the longest middle segment
// that holds a `?`.
uint64_t Bound(const std::wstring& pattern, size_t n) {
  size_t q = 0;
  const size_t first_star = pattern.find(L'*');
  const size_t last_star = pattern.rfind(L'*');
  if (first_star != std::wstring::npos) {
    for (size_t begin = first_star + 1; begin <= last_star;) {
      const size_t end = pattern.find(L'*', begin);
      const std::wstring segment = pattern.substr(begin, end - begin);
      if (segment.find(L'?') != std::wstring::npos) q = std::max(q, segment.size());
      begin = end + 1;
    }
  }
  return 2 * pattern.size() + 3 * uint64_t(n) + uint64_t(n) * q + 1;
}

MatchResult Match(const std::wstring& pattern, const std::wstring& text, MatchBudget* budget) {
  WildcardPattern compiled;
  EXPECT_TRUE(compiled.Compile(pattern, 1 << 20)) << "Compile";
  return compiled.Matches(FoldedText(text), budget);
}

struct Case {
  std::wstring pattern;
  std::wstring text;
  bool matches;
};

std::vector<Case> Table() {
  const std::wstring a16383(16383, L'a');
  const std::wstring a32767(32767, L'a');
  std::wstring many_stars;  // *a*a*...*b: 511 stars, the last literal missing
  for (int i = 0; i < 511; ++i) many_stars += L"*a";
  many_stars += L"*b";
  std::wstring long_any = L"*" + std::wstring(1020, L'a') + L"?b*";  // a `?` segment of 1,022
  std::wstring long_literal = L"*" + std::wstring(1021, L'a') + L"b*";
  return {
      // No wildcard: the whole text, letter case aside.
      {L"OneDrive", L"OneDrive", true},
      {L"ONEDRIVE", L"onedrive", true},
      {L"OneDrive", L"OneDrive ", false},
      {L"", L"", true},
      {L"", L"a", false},
      // `?` is exactly one.
      {L"a?c", L"abc", true},
      {L"a?c", L"ac", false},
      {L"a?c", L"abbc", false},
      {L"???", L"abc", true},
      {L"?", L"", false},
      {L"a?c", L"a?c", true},
      {L"a?c", L"a*c", true},
      // `*` is any run, none included.
      {L"*", L"", true},
      {L"*", L"anything at all", true},
      {L"a*", L"a", true},
      {L"*a", L"ba", true},
      {L"a*b", L"ab", true},
      {L"a*a", L"a", false},  // first and last never overlap
      {L"a*a", L"aa", true},
      {L"a*b*c", L"abc", true},
      {L"a*b*c", L"acb", false},
      {L"*ab*b", L"ab", false},
      {L"*ab*b", L"abb", true},
      {L"*b*b", L"bb", true},
      {L"*b*b", L"b", false},
      {L"**a**", L"xax", true},
      // Middle segments found leftmost, by Knuth-Morris-Pratt or with `?`.
      {L"*aab*", L"aaab", true},
      {L"*ababc*", L"ababababc", true},
      {L"*abab*c", L"abaababc", true},
      {L"*a?b*a?b*", L"axbaxb", true},
      {L"*a?b*a?b*", L"axbxb", false},
      {L"*aba*aba*", L"ababa", false},
      {L"*aba*aba*", L"abaaba", true},
      // Command lines, as Windows compares paths: letter case aside.
      {L"\"C:\\PROGRAM FILES\\*\\UPDATER.EXE\" *", L"\"c:\\program files\\Vendor\\Updater.exe\" /silent", true},
      {L"\"C:\\Program Files\\*\\Updater.exe\"", L"\"C:\\Program Files\\Vendor\\Updater.exe\" /silent", false},
      {L"*\\AppData\\Local\\Temp\\*.exe*", L"C:\\Users\\al\\AppData\\Local\\Temp\\x1.exe --run", true},
      // The benchmark's worst cases: long texts that hold every literal.
      {L"*" + std::wstring(1022, L'a') + L"*", a16383, true},
      {long_any, a16383, false},
      {long_literal, a32767, false},
      {many_stars, a16383, false},
      {many_stars.substr(0, many_stars.size() - 2) + L"*", a16383, true},
      {L"?*" + std::wstring(1000, L'?') + L"b", a16383, false},
  };
}

TEST(WildcardPattern, TableAgreesWithTheDefinitionWithinTheBound) {
  for (const Case& c : Table()) {
    const std::wstring shown = c.pattern.substr(0, 40) + L" / " + c.text.substr(0, 40);
    SCOPED_TRACE(std::string(shown.begin(), shown.end()));
    MatchBudget budget(uint64_t(1) << 40);
    const MatchResult result = Match(c.pattern, c.text, &budget);
    EXPECT_EQ(c.matches ? MatchResult::kMatch : MatchResult::kNoMatch, result);
    if (c.text.size() < 2000) {
      EXPECT_EQ(c.matches, ReferenceMatch(c.pattern, c.text)) << "the table itself";
    }
    const uint64_t spent = (uint64_t(1) << 40) - budget.Left();
    EXPECT_LE(spent, Bound(c.pattern, c.text.size())) << "steps past the proven bound";
    EXPECT_FALSE(budget.Spent());
  }
}

// Random patterns over a small alphabet, where greedy placement and the
// failure tables are most often wrong if they are wrong at all.
TEST(WildcardPattern, AgreesWithTheDefinitionOnRandomPatterns) {
  std::mt19937 random(33);
  const wchar_t pattern_units[] = L"aAb*?";
  const wchar_t text_units[] = L"aAbB";
  for (int round = 0; round < 20000; ++round) {
    std::wstring pattern, text;
    const int p = int(random() % 9), t = int(random() % 12);
    for (int i = 0; i < p; ++i) pattern += pattern_units[random() % 5];
    for (int i = 0; i < t; ++i) text += text_units[random() % 4];
    MatchBudget budget(uint64_t(1) << 40);
    const bool expected = ReferenceMatch(pattern, text);
    ASSERT_EQ(expected ? MatchResult::kMatch : MatchResult::kNoMatch, Match(pattern, text, &budget))
        << std::string(pattern.begin(), pattern.end()) << " / " << std::string(text.begin(), text.end());
    ASSERT_LE((uint64_t(1) << 40) - budget.Left(), Bound(pattern, text.size()));
  }
}

// Folding agrees with the names' rule for every code unit of the Basic
// Multilingual Plane: two units match as names exactly when they fold alike.
TEST(WildcardPattern, FoldsLetterCaseAsNamesMatch) {
  std::vector<wchar_t> units;
  for (unsigned u = 1; u < 0x10000; ++u) units.push_back(wchar_t(u));
  auto fold = [](wchar_t c) { return FoldedText(std::wstring(1, c))[0]; };
  for (wchar_t c : units) {
    const wchar_t folded = fold(c);
    ASSERT_EQ(CSTR_EQUAL, CompareStringOrdinal(&c, 1, &folded, 1, TRUE)) << "U+" << std::hex << unsigned(c);
  }
  std::stable_sort(units.begin(), units.end(), [](wchar_t a, wchar_t b) {
    return CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_LESS_THAN;
  });
  for (size_t i = 1; i < units.size(); ++i) {
    const bool names_match = CompareStringOrdinal(&units[i - 1], 1, &units[i], 1, TRUE) == CSTR_EQUAL;
    ASSERT_EQ(names_match, fold(units[i - 1]) == fold(units[i]))
        << "U+" << std::hex << unsigned(units[i - 1]) << " and U+" << unsigned(units[i]);
  }
}

#if defined(_WIN32)
// Beyond ASCII, as Windows maps letter case (the stand-in maps ASCII only).
TEST(WildcardPattern, MatchesLetterCaseAsideInEveryAlphabet) {
  MatchBudget budget;
  EXPECT_EQ(MatchResult::kMatch, Match(L"CAF\u00C9*", L"caf\u00e9.exe", &budget));
  EXPECT_EQ(MatchResult::kMatch, Match(L"*\u0416\u0418\u0412*", L"x\u0436\u0438\u0432y", &budget));
  EXPECT_EQ(MatchResult::kNoMatch, Match(L"CAFE*", L"caf\u00e9.exe", &budget));
  EXPECT_EQ(MatchResult::kMatch, Match(L"\uD55C?", L"\uD55C\uAE00", &budget));
}
#endif

TEST(PatternLimits, ClassifiesAsTheListsAllow) {
  const std::wstring longest(1024, L'a');
  const std::wstring too_long(1025, L'a');
  struct Row {
    std::wstring name, command;
    size_t position;
    PatternLimits limits;
    PatternVerdict verdict;
  };
  const Row rows[] = {
      {L"*", L"*", 0, kUserPatternLimits, PatternVerdict::kAllWildcards},
      {L"?*", L"", 0, kUserPatternLimits, PatternVerdict::kAllWildcards},
      {L"", L"", 0, kUserPatternLimits, PatternVerdict::kAllWildcards},
      {L"**??", L"?", 0, kUserPatternLimits, PatternVerdict::kAllWildcards},
      {L"a*", L"*", 0, kUserPatternLimits, PatternVerdict::kValid},
      {L"*", L"*x*", 0, kUserPatternLimits, PatternVerdict::kValid},
      {longest, L"*", 0, kUserPatternLimits, PatternVerdict::kValid},
      {L"*", longest, 0, kUserPatternLimits, PatternVerdict::kValid},
      {too_long, L"*", 0, kUserPatternLimits, PatternVerdict::kTooLong},
      {L"a", too_long, 0, kUserPatternLimits, PatternVerdict::kTooLong},
      {L"a", L"b", 255, kUserPatternLimits, PatternVerdict::kValid},
      {L"a", L"b", 256, kUserPatternLimits, PatternVerdict::kTooMany},
      {L"a", L"b", 4095, kPolicyPatternLimits, PatternVerdict::kValid},
      {L"a", L"b", 4096, kPolicyPatternLimits, PatternVerdict::kTooMany},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.verdict, ClassifyPattern(row.name, row.command, row.position, row.limits))
        << std::string(row.name.begin(), row.name.begin() + std::min<size_t>(row.name.size(), 20)) << " at "
        << row.position;
  }
}

TEST(PatternList, RefusesWildcardsOnlyAndWhatLiesBeyondTheLimits) {
  PatternList list(kUserPatternLimits);
  EXPECT_EQ(PatternVerdict::kAllWildcards, list.Add(L"*", L"*", 0));
  EXPECT_EQ(PatternVerdict::kAllWildcards, list.Add(L"?*", L"**", 1));
  for (size_t i = 2; i < 256; ++i) EXPECT_EQ(PatternVerdict::kValid, list.Add(L"x" + std::to_wstring(i), L"*", i));
  EXPECT_EQ(PatternVerdict::kTooMany, list.Add(L"anything", L"*", 256));
  EXPECT_EQ(254u, list.Size());
  // An entry skipped in one place still counts toward the limit.
  PatternList skipping(kUserPatternLimits);
  for (size_t i = 0; i < 256; ++i) skipping.Skip();
  EXPECT_EQ(PatternVerdict::kTooMany, skipping.Add(L"x", L"*", 256));
  MatchBudget budget;
  // Nothing matches every entry, and the refused ones match nothing.
  EXPECT_EQ(MatchResult::kNoMatch, list.FindMatch(L"anything", L"C:\\x.exe", &budget).result);
  EXPECT_EQ(MatchResult::kNoMatch, list.FindMatch(L"OneDrive", L"C:\\x.exe", &budget).result);
  EXPECT_EQ(MatchResult::kMatch, list.FindMatch(L"X17", L"C:\\x.exe", &budget).result);
}

TEST(PatternList, NamePatternsMatchLetterCaseAside) {
  PatternList list(kUserPatternLimits);
  ASSERT_EQ(PatternVerdict::kValid, list.Add(L"ONEDRIVE*", L"*\\ONEDRIVE.EXE\" /BACKGROUND", 7));
  MatchBudget budget;
  const PatternList::Found found =
      list.FindMatch(L"OneDrive Setup", L"\"C:\\Users\\al\\AppData\\Local\\OneDrive.exe\" /background", &budget);
  EXPECT_EQ(MatchResult::kMatch, found.result);
  EXPECT_EQ(7u, found.tag);
  EXPECT_EQ(MatchResult::kNoMatch,
            list.FindMatch(L"OneDriv", L"\"C:\\OneDrive.exe\" /background", &budget).result);
}

// The name index gives the same answer as trying every pattern, and the
// first pattern added wins.
TEST(PatternList, IndexFindsWhatEveryPatternWouldFind) {
  std::mt19937 random(3333);
  const wchar_t units[] = L"abAB*?";
  std::vector<std::pair<std::wstring, std::wstring>> patterns;
  PatternList list(kPolicyPatternLimits);
  for (size_t i = 0; patterns.size() < 300; ++i) {
    std::wstring name, command;
    for (int k = int(random() % 6); k >= 0; --k) name += units[random() % 6];
    for (int k = int(random() % 3); k >= 0; --k) command += units[random() % 6];
    if (list.Add(name, command, patterns.size()) == PatternVerdict::kValid) patterns.emplace_back(name, command);
  }
  for (int round = 0; round < 3000; ++round) {
    std::wstring name, command;
    for (int k = int(random() % 8); k > 0; --k) name += L"abAB"[random() % 4];
    for (int k = int(random() % 3); k > 0; --k) command += L"abAB"[random() % 4];
    size_t expected = patterns.size();
    for (size_t i = 0; i < patterns.size() && expected == patterns.size(); ++i) {
      if (ReferenceMatch(patterns[i].first, name) && ReferenceMatch(patterns[i].second, command)) expected = i;
    }
    MatchBudget budget;
    const PatternList::Found found = list.FindMatch(name, command, &budget);
    if (expected == patterns.size()) {
      ASSERT_EQ(MatchResult::kNoMatch, found.result) << std::string(name.begin(), name.end());
    } else {
      ASSERT_EQ(MatchResult::kMatch, found.result) << std::string(name.begin(), name.end());
      ASSERT_EQ(expected, found.tag) << std::string(name.begin(), name.end());
    }
  }
}

TEST(MatchBudget, ASpentBudgetJudgesNothingAndSaysSo) {
  // The worst pair of the table costs more than a small budget.
  const std::wstring text(16383, L'a');
  const std::wstring pattern = L"*" + std::wstring(1020, L'a') + L"?b*";
  MatchBudget small(100000);
  EXPECT_EQ(MatchResult::kNotJudged, Match(pattern, text, &small));
  EXPECT_TRUE(small.Spent());
  EXPECT_EQ(0u, small.Left());
  // Once spent, even the cheapest match is not judged.
  EXPECT_EQ(MatchResult::kNotJudged, Match(L"a", L"a", &small));

  PatternList list(kUserPatternLimits);
  ASSERT_EQ(PatternVerdict::kValid, list.Add(pattern, L"*", 0));
  ASSERT_EQ(PatternVerdict::kValid, list.Add(L"*", L"C:\\x.exe", 1));
  MatchBudget for_list(100000);
  EXPECT_EQ(MatchResult::kNotJudged, list.FindMatch(text, L"C:\\x.exe", &for_list).result);
  EXPECT_TRUE(for_list.Spent());

  // Enough budget: judged, and what it cost was taken.
  MatchBudget enough;
  EXPECT_EQ(MatchResult::kMatch, list.FindMatch(text, L"C:\\x.exe", &enough).result);
  EXPECT_FALSE(enough.Spent());
  EXPECT_GT(kPatternStepsPerOwnerScan - enough.Left(), uint64_t(1000000));
}

TEST(MatchBudget, TakesExactlyWhatIsLeft) {
  MatchBudget budget(10);
  EXPECT_TRUE(budget.Take(10));
  EXPECT_FALSE(budget.Spent());
  EXPECT_FALSE(budget.Take(1));
  EXPECT_TRUE(budget.Spent());
}

}  // namespace
