// Wildcard patterns of list entries: a value-name pattern and a
// command-line pattern, in which `*` stands for any run of characters (none
// included) and `?` for exactly one; nothing else is special, and there is
// no escape. Both match letter case aside, by the system's own case mapping
// (as NamesMatchW matches names and as Windows compares paths): every text
// is folded once (FoldedText) and the matcher compares folded code units.
// A command-line pattern written with variables (REG_EXPAND_SZ) is expanded
// for the place first (rules/variables.h, ExpandForPlace with
// ExpansionUse::kPattern), and compiled from its expansion.
//
// A user's patterns are input to the service: he may write long patterns
// with many `*` and `?` and long names and command lines against them. What
// they can cost a scan is bounded three ways:
//
// 1. The matcher's bound. A pattern is cut at its `*`s into segments (runs
//    of literal characters and `?`): a first one anchored at the start of
//    the text, a last one anchored at its end, and the middle ones. Without
//    a `*` the pattern is one segment anchored at both ends: one comparison
//    of each of the text's units, or none when the lengths differ. With
//    one, the first and last segments are compared in place (|F| + |L|
//    units), and each middle segment S_i is searched for, leftmost, in the
//    text after the previous one's match and before the last segment.
//    Leftmost is enough: of all the places where S_i can go, the leftmost
//    leaves the longest text to the segments after it, so if any placement
//    of S_1..S_k matches, the greedy one does (by exchange, segment by
//    segment). Each search begins where the previous match ended, so the
//    windows the searches read are disjoint and their lengths w_i add up to
//    at most the text's length n. A segment with no `?` is searched with
//    Knuth-Morris-Pratt: at most 1 + 2*w_i steps (each text unit is read
//    once forward, and each fall-back along the failure table undoes one
//    forward step). One holding a `?` is searched naively: at most
//    1 + (w_i - |S_i| + 1) * (|S_i| + 1) steps (each start tried, then at
//    most |S_i| units compared). The anchored segments cost
//    |F| + |L| + 1, and there are at most |p| searches. In all, with Q the
//    longest middle segment holding a `?` (0 if none):
//        steps <= 2|p| + 3n + n*Q + 1.
//    Patterns without `?` in their middle segments are linear. A step is one
//    comparison of two code units, or one start tried.
// 2. Limits (PatternLimits): a pattern's length, and the number of patterns
//    a list may hold; an entry beyond them is refused (ClassifyPattern),
//    which the caller says once. With a user's limits (|p| <= 1,024) and
//    the longest texts the sweep reads (a value name of 16,383 characters,
//    a command line taken up to 32,767), one pair costs at most
//    2*1,024 + 3*32,767 + 32,767*1,022 + 1 < 3.4e7 steps; the benchmark
//    (bench/pattern_cost.sh) measures the time of a step.
// 3. A budget (MatchBudget) of steps for one owner of lists in one scan
//    (kPatternStepsPerUserScan for a user, kPatternStepsPerOwnerScan for the
//    policy's lists in each scope), shared by all his lists in every kind of
//    place (scan/list_rules.h, ScopeBudgets): his Run key's size is his
//    own to choose, so no limit on patterns alone bounds patterns times
//    entries. Every match is charged what it
//    costs; once the budget is spent, every further match answers
//    kNotJudged, which the caller takes as no match (a pattern never
//    matches what it was not shown to match) and says once. The budget
//    bounds the whole: at most the budget's steps, plus the
//    folding of each entry's name and command line, a scan. The name
//    index's look-ups (PatternList) are charged too.
//
// `?` is one code unit: a character beyond the Basic Multilingual Plane
// (two units on Windows) takes `??`.
//
// A pattern whose name and command line both hold no literal character
// (only `*` and `?`, or nothing) names no entry and is never applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text in the system's upper case, code unit by code unit (CharUpperBuffW):
// what the matcher compares. Patterns fold their own.
std::wstring FoldedText(std::wstring_view text);

struct PatternLimits {
  size_t longest;  // code units of a name pattern or a command-line pattern
  size_t most;     // patterns of one list
};
// A user's list: 256 patterns of up to 1,024 characters, far beyond what a
// hand-written list holds, and a worst case the budget still covers.
inline constexpr PatternLimits kUserPatternLimits = {1024, 256};
// The machine policy's list, written by administrators: more patterns,
// the same length.
inline constexpr PatternLimits kPolicyPatternLimits = {1024, 4096};

// The steps one budget holds. A scan gives each user's places two: one for
// all his own lists against every kind of his places
// (kPatternStepsPerUserScan), and one for the policy's lists against them
// (so that his own patterns never spend the policy's, and the policy's
// spent in his places is spent in his only). At the dearest step the
// benchmark measured (bench/pattern_cost.sh: 0.8 ns) they are at most about
// 7 ms and 13 ms, 20 ms in all of the 50 ms one user may cost a scan. A
// step of a typical entry against a typical pattern is a few dozen of
// them, so a budget is spent only by texts and patterns written to spend
// it; the policy's is the larger, for a list of 1,000 patterns that the
// name index cannot narrow (some 1e7 steps against 1,000 entries).
inline constexpr uint64_t kPatternStepsPerOwnerScan = uint64_t(1) << 24;
inline constexpr uint64_t kPatternStepsPerUserScan = kPatternStepsPerOwnerScan / 2;

// What a list entry's patterns are taken for.
enum class PatternVerdict {
  kValid,
  kAllWildcards,  // neither the name nor the command line holds a literal character: refused
  kTooLong,       // the name or the command line is longer than the limit: refused
  kTooMany,       // beyond the number of patterns a list may hold: refused
};
// The verdict on the list's entry at `position` (0 for the first).
PatternVerdict ClassifyPattern(std::wstring_view name_pattern, std::wstring_view command_pattern,
                               size_t position, const PatternLimits& limits);
// Whether a pattern holds a character that is neither `*` nor `?`.
bool HoldsLiteral(std::wstring_view pattern);

// Steps a scan may still spend on one owner's places.
class MatchBudget {
 public:
  explicit MatchBudget(uint64_t steps = kPatternStepsPerOwnerScan) : left_(steps) {}
  uint64_t Left() const { return left_; }
  // Whether a match was cut short: the caller says so once.
  bool Spent() const { return spent_; }
  // Takes `steps`; when fewer are left, takes what is left, marks the
  // budget spent and answers false.
  bool Take(uint64_t steps) {
    if (steps > left_) {
      left_ = 0;
      spent_ = true;
      return false;
    }
    left_ -= steps;
    return true;
  }

 private:
  uint64_t left_;
  bool spent_ = false;
};

enum class MatchResult {
  kNoMatch,
  kMatch,
  kNotJudged,  // the budget ran out: taken as no match
};

// One compiled pattern.
class WildcardPattern {
 public:
  // Compiles `pattern` (folded here). False, and nothing compiled, when it
  // is longer than `longest`.
  bool Compile(std::wstring_view pattern, size_t longest);

  // Whether the folded text (FoldedText) matches, charging `budget`.
  MatchResult Matches(std::wstring_view folded_text, MatchBudget* budget) const;

  // The folded characters before its first `*` or `?`: every text it
  // matches begins with them.
  std::wstring_view LiteralPrefix() const { return std::wstring_view(units_).substr(0, prefix_); }
  // The folded characters after its last `*` or `?`: every text it
  // matches ends with them.
  std::wstring_view LiteralSuffix() const {
    return std::wstring_view(units_).substr(units_.size() - suffix_);
  }
  size_t Length() const { return units_.size(); }

 private:
  struct Segment {
    size_t begin;
    size_t length;
    bool any;  // holds a `?`
  };
  // Whether the segment is at text[at...]; adds the steps taken to `*steps`.
  bool SegmentAt(const Segment& segment, std::wstring_view text, size_t at, uint64_t* steps) const;
  // Leftmost start of a middle segment in text[from, to), or npos; adds the
  // steps taken to `*steps`, stopping once they would pass `most`.
  size_t Find(const Segment& segment, std::wstring_view text, size_t from, size_t to, uint64_t most,
              uint64_t* steps) const;

  std::wstring units_;        // folded
  bool star_ = false;         // holds a `*`
  size_t prefix_ = 0;         // literal units before the first wildcard
  size_t suffix_ = 0;         // literal units after the last wildcard
  std::vector<Segment> segments_;  // first, middles, last (with a `*`); the whole (without)
  std::vector<uint32_t> failure_;  // Knuth-Morris-Pratt table, by unit, for middle segments without `?`
};

// One list's patterns, compiled for one place's scope, with an index on
// their names' literal prefixes (or, for a name beginning with a wildcard,
// its literal suffix), so that an entry is tried only against the patterns
// whose prefix begins its name or whose suffix ends it, and those with
// neither.
class PatternList {
 public:
  explicit PatternList(const PatternLimits& limits) : limits_(limits) {}

  // Takes the list's next entry: its name pattern and its command-line
  // pattern (expanded for the place when written with variables). Only a
  // kValid one is kept; `tag` is the caller's, given back by FindMatch.
  // The limit on a pattern's length holds for it as it is matched (its
  // expansion).
  PatternVerdict Add(std::wstring_view name_pattern, std::wstring_view command_pattern, size_t tag);
  // Counts the list's next entry without keeping it: one that matches
  // nothing in this place (its variables did not expand here). It still
  // counts toward the number a list may hold, so that the same entries are
  // beyond the limit in every place.
  void Skip() { ++offered_; }
  size_t Size() const { return patterns_.size(); }

  struct Found {
    MatchResult result = MatchResult::kNoMatch;
    size_t tag = 0;  // with kMatch: the first kept pattern, in the order added, that matches
  };
  // The first pattern whose name pattern matches `name` and whose
  // command-line pattern matches `command` (a Run value's name as stored
  // and its command line as CommandLineText gives it; folded here, once
  // each). The caller takes only a Run value that IsCommandLineValue.
  // kNotJudged: the budget ran out, taken as no match.
  Found FindMatch(std::wstring_view name, std::wstring_view command, MatchBudget* budget) const;

 private:
  struct Entry {
    WildcardPattern name;
    WildcardPattern command;
    size_t tag;
  };
  // Patterns by a literal key: their names' prefixes, or the reverse of
  // their suffixes.
  struct Index {
    struct Keyed {
      std::wstring key;  // folded
      uint32_t index;
    };
    std::vector<Keyed> keys;  // sorted by key, then index
    size_t longest = 0;
    void Insert(std::wstring key, uint32_t index);
    // Adds to `*found` every index whose key begins `text`, counting the
    // steps, and stopping once they pass `most`.
    void Find(std::wstring_view text, std::vector<uint32_t>* found, uint64_t most, uint64_t* steps) const;
  };
  // The prefixed patterns whose prefix begins the name, by index; false
  // when the budget ran out finding them.
  bool Candidates(std::wstring_view folded_name, std::vector<uint32_t>* found, MatchBudget* budget) const;

  PatternLimits limits_;
  size_t offered_ = 0;
  std::vector<Entry> patterns_;
  Index prefixes_;                  // names with a literal prefix
  Index suffixes_;                  // the others with a literal suffix
  std::vector<uint32_t> unindexed_;  // neither, in the order added
};
