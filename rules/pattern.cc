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
  if (pattern.size() > longest) return false;
  // A run of `*` is one `*`.
  for (wchar_t c : pattern) {
    if (c == L'*' && !units_.empty() && units_.back() == L'*') continue;
    units_ += c;
  }
  FoldInto(std::wstring(units_), &units_);
  star_ = units_.find(L'*') != kNone;
  prefix_ = std::min(units_.find_first_of(L"*?"), units_.size());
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

bool WildcardPattern::SegmentAt(const Segment& segment, std::wstring_view text, size_t at) const {
  const wchar_t* p = units_.data() + segment.begin;
  const wchar_t* t = text.data() + at;
  for (size_t j = 0; j < segment.length; ++j) {
    if (p[j] != L'?' && p[j] != t[j]) return false;
  }
  return true;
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
    if (!budget->Take(n + 1)) return MatchResult::kNotJudged;
    return SegmentAt(segments_.front(), text, 0) ? MatchResult::kMatch : MatchResult::kNoMatch;
  }
  const Segment& first = segments_.front();
  const Segment& last = segments_.back();
  if (n < first.length + last.length) {
    return budget->Take(1) ? MatchResult::kNoMatch : MatchResult::kNotJudged;
  }
  if (!budget->Take(first.length + last.length + 1)) return MatchResult::kNotJudged;
  if (!SegmentAt(first, text, 0) || !SegmentAt(last, text, n - last.length)) return MatchResult::kNoMatch;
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
  if (entry.name.LiteralPrefix().empty()) {
    unprefixed_.push_back(index);
  } else {
    Prefixed prefixed = {std::wstring(entry.name.LiteralPrefix()), index};
    uint64_t ignored = 0;
    const auto at = std::upper_bound(prefixed_.begin(), prefixed_.end(), prefixed,
                                     [&ignored](const Prefixed& a, const Prefixed& b) {
                                       return Less(a.prefix, b.prefix, &ignored) ||
                                              (a.prefix == b.prefix && a.index < b.index);
                                     });
    longest_prefix_ = std::max(longest_prefix_, prefixed.prefix.size());
    prefixed_.insert(at, std::move(prefixed));
  }
  patterns_.push_back(std::move(entry));
  return verdict;
}

bool PatternList::Candidates(std::wstring_view folded_name, std::vector<uint32_t>* found,
                             MatchBudget* budget) const {
  found->clear();
  // Only a prefix of the name's first longest_prefix_ units can be a
  // pattern's prefix, and the order of prefixes against the name is the
  // same as against that much of it.
  std::wstring_view limit = folded_name.substr(0, longest_prefix_);
  size_t end = prefixed_.size();
  uint64_t steps = 0;
  auto upper = [&steps, this](size_t end, std::wstring_view limit) {
    return size_t(std::upper_bound(prefixed_.begin(), prefixed_.begin() + end, limit,
                                   [&steps](std::wstring_view a, const Prefixed& b) {
                                     return Less(a, b.prefix, &steps);
                                   }) -
                  prefixed_.begin());
  };
  end = upper(end, limit);
  // Every prefix before `end` is at most `limit`; each that is a prefix of
  // it is a candidate, and the first one that is not shows how much of the
  // limit can still begin one (their common prefix): the limit shrinks.
  while (end > 0) {
    if (steps > budget->Left()) break;
    const Prefixed& at = prefixed_[end - 1];
    const size_t common = CommonPrefix(at.prefix, limit, &steps);
    if (common == at.prefix.size()) {
      found->push_back(at.index);
      --end;
    } else {
      limit = limit.substr(0, common);
      end = upper(end - 1, limit);
    }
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
  while (a < prefixed.size() || b < unprefixed_.size()) {
    uint32_t index;
    if (b == unprefixed_.size() || (a < prefixed.size() && prefixed[a] < unprefixed_[b])) {
      index = prefixed[a++];
    } else {
      index = unprefixed_[b++];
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
