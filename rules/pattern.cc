#include "rules/pattern.h"

#include <windows.h>

#include <algorithm>

namespace {

constexpr size_t kNone = std::wstring_view::npos;

void FoldInto(std::wstring_view text, std::wstring* folded) {
  folded->assign(text.data(), text.size());
  if (!folded->empty()) CharUpperBuffW(&(*folded)[0], DWORD(folded->size()));
}

// Units two texts share at their start, counted in `*steps`.
size_t CommonPrefix(std::wstring_view a, std::wstring_view b, uint64_t* steps) {
  const size_t most = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < most && a[i] == b[i]) ++i;
  *steps += i + 1;
  return i;
}

// a < b by code units, counted in `*steps`.
bool Less(std::wstring_view a, std::wstring_view b, uint64_t* steps) {
  const size_t i = CommonPrefix(a, b, steps);
  if (i == a.size() || i == b.size()) return a.size() < b.size();
  return a[i] < b[i];
}

}  // namespace

std::wstring FoldedText(std::wstring_view text) {
  std::wstring folded;
  FoldInto(text, &folded);
  return folded;
}

bool HoldsLiteral(std::wstring_view pattern) {
  return pattern.find_first_not_of(L"*?") != kNone;
}

PatternVerdict ClassifyPattern(std::wstring_view name_pattern, std::wstring_view command_pattern,
                               size_t position, const PatternLimits& limits) {
  if (position >= limits.most) return PatternVerdict::kTooMany;
  if (name_pattern.size() > limits.longest || command_pattern.size() > limits.longest) {
    return PatternVerdict::kTooLong;
  }
  if (!HoldsLiteral(name_pattern) && !HoldsLiteral(command_pattern)) return PatternVerdict::kAllWildcards;
  return PatternVerdict::kValid;
}

bool WildcardPattern::Compile(std::wstring_view pattern, size_t longest) {
  units_.clear();
  segments_.clear();
  failure_.clear();
  star_ = false;
  prefix_ = 0;
  suffix_ = 0;
  if (pattern.size() > longest) return false;
  // A run of `*` is one `*`.
  for (wchar_t c : pattern) {
    if (c == L'*' && !units_.empty() && units_.back() == L'*') continue;
    units_ += c;
  }
  FoldInto(std::wstring(units_), &units_);
  star_ = units_.find(L'*') != kNone;
  prefix_ = std::min(units_.find_first_of(L"*?"), units_.size());
  const size_t last_wildcard = units_.find_last_of(L"*?");
  suffix_ = last_wildcard == kNone ? units_.size() : units_.size() - last_wildcard - 1;
  size_t begin = 0;
  for (;;) {
    const size_t end = std::min(units_.find(L'*', begin), units_.size());
    const std::wstring_view text = std::wstring_view(units_).substr(begin, end - begin);
    segments_.push_back({begin, end - begin, text.find(L'?') != kNone});
    if (end == units_.size()) break;
    begin = end + 1;
  }
  // The failure function of each middle segment without `?`, at its units.
  failure_.assign(units_.size(), 0);
  for (size_t s = 1; s + 1 < segments_.size(); ++s) {
    const Segment& segment = segments_[s];
    if (segment.any) continue;
    const wchar_t* p = units_.data() + segment.begin;
    uint32_t* fail = failure_.data() + segment.begin;
    uint32_t k = 0;
    for (size_t q = 1; q < segment.length; ++q) {
      while (k > 0 && p[q] != p[k]) k = fail[k - 1];
      if (p[q] == p[k]) ++k;
      fail[q] = k;
    }
  }
  return true;
}

bool WildcardPattern::SegmentAt(const Segment& segment, std::wstring_view text, size_t at,
                                uint64_t* steps) const {
  const wchar_t* p = units_.data() + segment.begin;
  const wchar_t* t = text.data() + at;
  size_t j = 0;
  while (j < segment.length && (p[j] == L'?' || p[j] == t[j])) ++j;
  *steps += j + 1;
  return j == segment.length;
}

size_t WildcardPattern::Find(const Segment& segment, std::wstring_view text, size_t from, size_t to,
                             uint64_t most, uint64_t* steps) const {
  const size_t m = segment.length;
  const wchar_t* p = units_.data() + segment.begin;
  const wchar_t* t = text.data();
  uint64_t taken = 1;
  size_t found = kNone;
  if (to < from || to - from < m) {
    // Too short a window: nothing to search.
  } else if (segment.any) {
    for (size_t s = from; s + m <= to; ++s) {
      size_t j = 0;
      while (j < m && (p[j] == L'?' || p[j] == t[s + j])) ++j;
      taken += j + 1;
      if (taken > most) break;
      if (j == m) {
        found = s;
        break;
      }
    }
  } else {
    const uint32_t* fail = failure_.data() + segment.begin;
    size_t q = 0;
    for (size_t s = from; s < to; ++s) {
      while (q > 0 && p[q] != t[s]) {
        q = fail[q - 1];
        ++taken;
      }
      if (p[q] == t[s]) ++q;
      ++taken;
      if (q == m) {
        found = s + 1 - m;
        break;
      }
    }
  }
  *steps = taken;
  return taken > most ? kNone : found;
}

MatchResult WildcardPattern::Matches(std::wstring_view text, MatchBudget* budget) const {
  if (budget->Spent()) return MatchResult::kNotJudged;
  const size_t n = text.size();
  if (!star_) {
    if (n != units_.size()) return budget->Take(1) ? MatchResult::kNoMatch : MatchResult::kNotJudged;
    uint64_t steps = 0;
    const bool same = SegmentAt(segments_.front(), text, 0, &steps);
    if (!budget->Take(steps)) return MatchResult::kNotJudged;
    return same ? MatchResult::kMatch : MatchResult::kNoMatch;
  }
  const Segment& first = segments_.front();
  const Segment& last = segments_.back();
  if (n < first.length + last.length) {
    return budget->Take(1) ? MatchResult::kNoMatch : MatchResult::kNotJudged;
  }
  // The anchored ends first: they reject most texts in a few steps.
  uint64_t steps = 0;
  const bool ends = SegmentAt(last, text, n - last.length, &steps) && SegmentAt(first, text, 0, &steps);
  if (!budget->Take(steps)) return MatchResult::kNotJudged;
  if (!ends) return MatchResult::kNoMatch;
  size_t from = first.length;
  const size_t to = n - last.length;
  for (size_t s = 1; s + 1 < segments_.size(); ++s) {
    uint64_t steps = 0;
    const size_t at = Find(segments_[s], text, from, to, budget->Left(), &steps);
    if (!budget->Take(steps)) return MatchResult::kNotJudged;
    if (at == kNone) return MatchResult::kNoMatch;
    from = at + segments_[s].length;
  }
  return MatchResult::kMatch;
}

PatternVerdict PatternList::Add(std::wstring_view name_pattern, std::wstring_view command_pattern, size_t tag) {
  const PatternVerdict verdict = ClassifyPattern(name_pattern, command_pattern, offered_++, limits_);
  if (verdict != PatternVerdict::kValid) return verdict;
  Entry entry;
  entry.tag = tag;
  // Both fit: ClassifyPattern held them to the same limit.
  entry.name.Compile(name_pattern, limits_.longest);
  entry.command.Compile(command_pattern, limits_.longest);
  const uint32_t index = uint32_t(patterns_.size());
  if (!entry.name.LiteralPrefix().empty()) {
    prefixes_.Insert(std::wstring(entry.name.LiteralPrefix()), index);
  } else if (!entry.name.LiteralSuffix().empty()) {
    const std::wstring_view suffix = entry.name.LiteralSuffix();
    suffixes_.Insert(std::wstring(suffix.rbegin(), suffix.rend()), index);
  } else {
    unindexed_.push_back(index);
  }
  patterns_.push_back(std::move(entry));
  return verdict;
}

void PatternList::Index::Insert(std::wstring key, uint32_t index) {
  uint64_t ignored = 0;
  // After every equal key: the indexes of one key stay in the order added.
  const auto at = std::upper_bound(keys.begin(), keys.end(), key, [&ignored](const std::wstring& a, const Keyed& b) {
    return Less(a, b.key, &ignored);
  });
  longest = std::max(longest, key.size());
  keys.insert(at, Keyed{std::move(key), index});
}

void PatternList::Index::Find(std::wstring_view text, std::vector<uint32_t>* found, uint64_t most,
                              uint64_t* steps) const {
  // Only a prefix of the text's first `longest` units can be a key, and
  // the order of keys against the text is the same as against that much
  // of it.
  std::wstring_view limit = text.substr(0, longest);
  auto upper = [steps, this](size_t end, std::wstring_view limit) {
    return size_t(std::upper_bound(keys.begin(), keys.begin() + end, limit,
                                   [steps](std::wstring_view a, const Keyed& b) { return Less(a, b.key, steps); }) -
                  keys.begin());
  };
  size_t end = upper(keys.size(), limit);
  // Every key before `end` is at most `limit`; each that is a prefix of it
  // is a candidate, and the first one that is not shows how much of the
  // limit can still begin one (their common prefix): the limit shrinks.
  while (end > 0 && *steps <= most) {
    const Keyed& at = keys[end - 1];
    const size_t common = CommonPrefix(at.key, limit, steps);
    if (common == at.key.size()) {
      found->push_back(at.index);
      --end;
    } else {
      limit = limit.substr(0, common);
      end = upper(end - 1, limit);
    }
  }
}

bool PatternList::Candidates(std::wstring_view folded_name, std::vector<uint32_t>* found,
                             MatchBudget* budget) const {
  found->clear();
  uint64_t steps = 0;
  prefixes_.Find(folded_name, found, budget->Left(), &steps);
  if (!suffixes_.keys.empty()) {
    thread_local std::wstring reversed;
    const std::wstring_view tail = folded_name.substr(folded_name.size() - std::min(folded_name.size(), suffixes_.longest));
    reversed.assign(tail.rbegin(), tail.rend());
    steps += tail.size();
    suffixes_.Find(reversed, found, budget->Left(), &steps);
  }
  if (!budget->Take(steps)) return false;
  std::sort(found->begin(), found->end());
  return true;
}

PatternList::Found PatternList::FindMatch(std::wstring_view name, std::wstring_view command,
                                          MatchBudget* budget) const {
  Found result;
  if (budget->Spent()) {
    result.result = MatchResult::kNotJudged;
    return result;
  }
  // Buffers kept between calls: one sweep folds many texts.
  thread_local std::wstring folded_name;
  thread_local std::wstring folded_command;
  thread_local std::vector<uint32_t> prefixed;
  FoldInto(name, &folded_name);
  if (!Candidates(folded_name, &prefixed, budget)) {
    result.result = MatchResult::kNotJudged;
    return result;
  }
  bool command_folded = false;
  // The candidates in the order added: both sorted lists, merged.
  size_t a = 0, b = 0;
  while (a < prefixed.size() || b < unindexed_.size()) {
    uint32_t index;
    if (b == unindexed_.size() || (a < prefixed.size() && prefixed[a] < unindexed_[b])) {
      index = prefixed[a++];
    } else {
      index = unindexed_[b++];
    }
    const Entry& entry = patterns_[index];
    const MatchResult by_name = entry.name.Matches(folded_name, budget);
    if (by_name == MatchResult::kNotJudged) {
      result.result = by_name;
      return result;
    }
    if (by_name == MatchResult::kNoMatch) continue;
    if (!command_folded) {
      FoldInto(command, &folded_command);
      command_folded = true;
    }
    const MatchResult by_command = entry.command.Matches(folded_command, budget);
    if (by_command == MatchResult::kNotJudged) {
      result.result = by_command;
      return result;
    }
    if (by_command == MatchResult::kMatch) {
      result.result = MatchResult::kMatch;
      result.tag = entry.tag;
      return result;
    }
  }
  return result;
}
