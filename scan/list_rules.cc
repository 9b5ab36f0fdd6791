/*
 * Answers whether a list's exact entry or one of its patterns names an entry found at a place, and
 * carries each pattern list's stopping point from one scan to the next. ScopeBudgets makes one
 * ScopePatterns for a list and a set of variables, then charges, reads and gives it its turn, in
 * that order. Naming matches entries against the compiled patterns while the shared budget lasts
 * and notes the first position left unjudged. The destructor stores that position in a static map,
 * where the next scan's TakeTurns finds it. SayPatternsRefused reports afterwards what was refused
 * or cut short.
 */
#include "scan/list_rules.h"

#include <memory>
#include <new>

#include "record/log_text.h"
#include "record/record.h"
#include "registry/layout.h"
#include "registry/owned_key.h"
#include "scan/appearances.h"
#include "scan/lists_in_force.h"

std::string PatternListPath(const std::string& list_path) { return list_path + kPatternsSuffix; }

PlaceVariables ScopeVariables(const std::string& hive) {
  const PlaceVariables machine = ReadMachineVariables(HKEY_LOCAL_MACHINE);
  if (hive.empty()) return machine;
  return ReadUserVariables(machine, HKEY_LOCAL_MACHINE, HKEY_USERS, hive.c_str());
}

// Starts from an empty set of the same scope and copies over what has a value, so a variable unset
// in `all` stays unset. A variable added to the enumeration later is kept unless it is also named
// in `users_own`.
PlaceVariables MachineWrittenVariables(const PlaceVariables& all) {
  PlaceVariables kept = all.UserScope() ? PlaceVariables::ForUser(PlaceVariables()) : PlaceVariables();
  for (size_t i = 0; i < kVariableCount; ++i) {
    const Variable variable = static_cast<Variable>(i);
    const bool users_own = variable == Variable::kAppData || variable == Variable::kLocalAppData ||
                           variable == Variable::kUserName || variable == Variable::kHomeDrive ||
                           variable == Variable::kHomePath;
    if (users_own) continue;
    if (const std::wstring* value = all.Value(variable)) kept.Set(variable, *value);
  }
  return kept;
}

// The order of the tests matters: his_right() comes last, so it is called only when the two
// cheaper answers have not already settled the matter.
bool OnlyMachineWrittenSteer(const ListInForce& list, const std::function<UserRight()>& his_right) {
  return list.Owner() == nullptr && !list.MachineWide() && his_right().Denied();
}

Expansion ExpandForScope(std::wstring_view written, ScopeVariablesOnce* variables, ExpansionUse use) {
  static const PlaceVariables kNone;
  // Get() may read the registry, so it is called only for a text that holds a reference. The
  // static empty set stands in otherwise, and either way a reference is passed on without a copy.
  const bool needed = variables != nullptr && HoldsReference(written);
  return ExpandForPlace(written, needed ? variables->Get() : kNone, use);
}

bool ListedEntryNames(DWORD listed_type, std::wstring_view listed, ScopeVariablesOnce* variables, DWORD run_type,
                      std::wstring_view run) {
  // The exact comparison is case-sensitive and ignores run_type: a listed REG_SZ a.exe also names
  // a REG_EXPAND_SZ value reading a.exe, but not A.exe.
  if (listed_type != REG_EXPAND_SZ) return listed == run;
  return EntryWithVariablesMatches(ExpandForScope(listed, variables), listed, run_type, run);
}

bool ListedValueNames(const RegistryValue& listed, ScopeVariablesOnce* variables, const RegistryValue& standing) {
  return standing.IsCommandLine() && ListedEntryNames(listed.type, listed.Text(), variables, standing.type, standing.Text());
}

RefusedPattern::RefusedPattern(std::wstring_view whole_name, std::wstring_view whole_command, PatternVerdict why)
    : name(WholeCharactersAtMost(whole_name, kRefusedShown)),
      command(WholeCharactersAtMost(whole_command, kRefusedShown)),
      name_length(whole_name.size()),
      command_length(whole_command.size()),
      verdict(why) {}

namespace {

std::wstring UpToNul(const BYTE* data, DWORD size) { return CommandLineText(data, size); }

// A text into a digest, with its length, so that no two sequences of texts
// run together alike.
void AddText(Fnv* fnv, std::wstring_view text) {
  // Without the length, "ab" then "c" would feed the same bytes as "a" then "bc"; with it the
  // first begins with 2 and the second with 1.
  const uint64_t size = text.size();
  fnv->Add(&size, sizeof size);
  fnv->Add(text.data(), text.size() * sizeof(wchar_t));
}

}  // namespace

void ScopePatterns::Read(HKEY root, const std::string& list_path, unsigned mode, bool policy,
                         ScopeVariablesOnce* variables) {
  OwnedKey key;
  // A list that cannot be opened leaves identity_ empty, and TakeTurns then keeps no turn for it.
  if (OpenOwnedKey(root, PatternListPath(list_path).c_str(), mode, &key) != ERROR_SUCCESS) return;
  ReadFrom(key.Get(), policy, variables);
  // Must come out the same at every scan, or the kept turn is not found. The root enters as its
  // handle's number, which is constant for predefined keys such as HKEY_USERS.
  identity_ = std::to_string(uintptr_t(root)) + "|" + std::to_string(mode) + "|" + PatternListPath(list_path);
}

ScopeBudgets::ScopeBudgets(std::string hive) : hive_(std::move(hive)) {}
// Destroying patterns_ is what stores the turns, so one scan's budgets must be gone before the
// next scan of the scope asks for its patterns. patterns_ is declared last and so goes first,
// while the budgets it points to still exist.
ScopeBudgets::~ScopeBudgets() = default;

namespace {

// Each list's turn in each scope, by scope and list (ScopePatterns::
// Identity): the place and position its next scan begins at. Bounded by
// the lists and scopes in force; past kMostTurns (hives gone, lists
// rewritten) it starts over, every list from its start.
typedef std::map<std::pair<std::string, std::string>, std::pair<std::string, size_t>> Turns;
constexpr size_t kMostTurns = 16384;
Turns& KeptTurns() {
  static Turns turns;
  return turns;
}

}  // namespace

void ForgetPatternTurns() { KeptTurns().clear(); }

// Call after Read, which sets identity_, and before the first Naming with a place. With no turn
// kept, reached_ stays true and judging begins at the first entry.
void ScopePatterns::TakeTurns(const std::string& hive, const std::string& steering) {
  if (identity_.empty()) return;
  turns_ = true;
  hive_ = hive;
  steering_ = steering;
  const auto kept = KeptTurns().find({hive_ + "|" + steering_, identity_});
  if (kept == KeptTurns().end()) return;
  resume_place_ = kept->second.first;
  resume_position_ = kept->second.second;
  reached_ = false;
}

ScopePatterns::~ScopePatterns() {
  if (!turns_) return;
  const std::pair<std::string, std::string> key(hive_ + "|" + steering_, identity_);
  // No stop means the budget lasted, or the kept place never came up. Either way the old turn is
  // dropped, so a place that has vanished cannot hold the list back for good.
  if (!stopped_) {
    KeptTurns().erase(key);
    return;
  }
  // With 16384 turns held, the map is emptied and then holds just this one.
  if (KeptTurns().size() >= kMostTurns) KeptTurns().clear();
  KeptTurns()[key] = {stop_place_, stop_position_};
}

void ScopePatterns::StopAt(const std::string& place, size_t position) {
  // The first stop wins: a later one would make the next scan skip the unjudged entries between
  // the two.
  if (stopped_) return;
  stopped_ = true;
  stop_place_ = place;
  stop_position_ = position;
}

bool ScopePatterns::Waits(const std::string& place) {
  // Once the kept place is seen, reached_ stays true, so the places asked after it are judged too.
  // This relies on places being asked in the same order from scan to scan.
  if (!reached_ && place == resume_place_) reached_ = true;
  return !reached_;
}

// The position is the count already asked of the place: 0 for one not begun, 3 after three
// entries.
void ScopePatterns::Unread(const std::string& place) { StopAt(place, positions_[place]); }

const DecidingRule* ScopePatterns::Naming(std::wstring_view name, std::wstring_view command,
                                          const std::string& place) {
  if (list_.Size() == 0) return nullptr;
  // Counted before any return below, so that a position means the same entry at the next scan even
  // when this one is not judged.
  const size_t at = positions_[place]++;
  // With a turn kept at position 5 of a place, its entries 0 to 4 are passed by and the sixth is
  // the first judged.
  if (Waits(place) || (place == resume_place_ && at < resume_position_)) {
    ++unjudged_;
    return nullptr;
  }
  if (Budget()->Spent()) {
    StopAt(place, at);
    ++unjudged_;
    return nullptr;
  }
  const PatternList::Found found = list_.FindMatch(name, command, Budget());
  // With two entries judged before it, a spend at position 7 keeps 7, and the next scan tries that
  // entry first. If it then spends the budget as the first judged, 8 is kept.
  if (Budget()->Spent()) {
    spent_here_ = true;
    spent_in_ = place;
    // Spent by this one alone (the first judged): passed over, or it would
    // stop every scan where it is.
    StopAt(place, judged_ == 0 ? at + 1 : at);
    ++unjudged_;
  }
  ++judged_;
  // The tag is the rule's index in rules_. The pointer is good while this object lives and is not
  // read again.
  return found.result == MatchResult::kMatch ? &rules_[found.tag] : nullptr;
}

MatchBudget* ScopeBudgets::For(const ListInForce& list) {
  const auto found = by_requester_.find(list.requester);
  // A second ask gets the same budget with what is left of it, not a full one.
  if (found != by_requester_.end()) return &found->second;
  const uint64_t steps = list.requester.empty() ? kPatternStepsPerOwnerScan : kPatternStepsPerUserScan;
  return &by_requester_.emplace(list.requester, MatchBudget(steps)).first->second;
}

ScopePatterns* ScopeBudgets::PatternsOf(const ListInForce& list, ScopeVariablesOnce* variables) {
  // Keyed by the list's address, so the ListInForce must stay where it is while these budgets
  // live. A list found missing is kept as well, and not opened again this scan.
  std::unique_ptr<ScopePatterns>& patterns = patterns_[{&list, variables}];
  if (!patterns) {
    patterns.reset(new ScopePatterns);
    patterns->ChargeTo(For(list));
    patterns->Read(list.root, list.path, list.mode, list.requester.empty(), variables);
    patterns->TakeTurns(hive_);
  }
  return patterns.get();
}

void ScopePatterns::ReadFrom(HKEY patterns, bool policy, ScopeVariablesOnce* variables) {
  list_ = PatternList(policy ? kPolicyPatternLimits : kUserPatternLimits);
  Fnv fnv;
  fnv.Add(&policy, sizeof policy);
  // Whatever the end, the digest is of what was kept.
  struct Sealed {
    // Writes the digest on every way out, the early returns included. It is declared after fnv and
    // therefore destroyed before it.
    Fnv* fnv;
    uint64_t* digest;
    ~Sealed() { *digest = fnv->Value(); }
  } sealed{&fnv, &digest_};
  DWORD count = 0, longest_name = 0, longest_data = 0;
  if (RegQueryInfoKeyW(patterns, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest_name,
                       &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
    return;
  }
  std::unique_ptr<wchar_t[]> name(new (std::nothrow) wchar_t[longest_name + 1]);
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[longest_data + 2]);
  if (!name || !data) return;
  size_t beyond = 0;
  for (DWORD index = 0; index < count; ++index) {
    // Reset for each value, because RegEnumValueW overwrites both sizes with those of the value it
    // read.
    DWORD name_size = longest_name + 1, data_size = longest_data, type = REG_NONE;
    // A value grown past the key's figures since: read at the next scan.
    if (RegEnumValueW(patterns, index, name.get(), &name_size, nullptr, &type, data.get(), &data_size) !=
        ERROR_SUCCESS) {
      break;
    }
    const std::wstring name_pattern(name.get(), name_size);
    // Only a command-line pattern is one: any other type names nothing.
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    const std::wstring written = UpToNul(data.get(), data_size);
    std::wstring command = written;
    std::wstring expanded;
    // Matching uses the expanded text, while the rule keeps the written one for the record.
    // `expanded` stays empty when expansion changed nothing, as for a text without references.
    if (type == REG_EXPAND_SZ) {
      const Expansion expansion = ExpandForScope(written, variables, ExpansionUse::kPattern);
      if (!expansion.Expanded()) {
        // Matches nothing here; still counted, so that the same entries are
        // beyond the limit in every place.
        list_.Skip();
        AddText(&fnv, L"");
        continue;
      }
      command = expansion.text;
      if (command != written) expanded = command;
    }
    // The tag is the index the rule will get if it is pushed below. Refused entries push nothing:
    // for valid, refused, valid the tags are 0, 1, 1, and the second 1 is the one in use.
    const PatternVerdict verdict = list_.Add(name_pattern, command, rules_.size());
    AddText(&fnv, name_pattern);
    AddText(&fnv, command);
    fnv.Add(&verdict, sizeof verdict);
    if (verdict == PatternVerdict::kValid) {
      rules_.push_back({name_pattern, written, expanded, true});
    } else if (verdict == PatternVerdict::kTooMany) {
      // Said once for all of them.
      if (beyond++ == 0) refused_.emplace_back(name_pattern, written, verdict);
    } else {
      refused_.emplace_back(name_pattern, written, verdict);
    }
  }
}

// Takes no turn and counts no position. spent_here_ is set only when this very call uses up the
// budget, so a list that finds it already spent is not blamed.
const DecidingRule* ScopePatterns::Naming(std::wstring_view name, std::wstring_view command) {
  if (list_.Size() == 0) return nullptr;
  const bool spent = Budget()->Spent();
  const PatternList::Found found = list_.FindMatch(name, command, Budget());
  if (!spent && Budget()->Spent()) spent_here_ = true;
  return found.result == MatchResult::kMatch ? &rules_[found.tag] : nullptr;
}

namespace {

// Without a default label, a compiler can warn when a new verdict has no text here.
const wchar_t* Why(PatternVerdict verdict) {
  switch (verdict) {
    case PatternVerdict::kAllWildcards:
      return L"ワイルドカードのみ";
    case PatternVerdict::kTooLong:
      return L"長さの上限超過";
    case PatternVerdict::kTooMany:
      return L"件数の上限超過";
    case PatternVerdict::kValid:
      break;
  }
  return L"";
}

}  // namespace

void SayPatternsRefused(const std::string& list_text, const ScopePatterns& patterns, const char* account) {
  for (const RefusedPattern& refused : patterns.Refused()) {
    std::wstring why = Why(refused.verdict);
    // A text cut says how long it was whole.
    if (refused.name_length > refused.name.size() || refused.command_length > refused.command.size()) {
      why += L"（" + std::to_wstring(refused.name_length) + L"/" + std::to_wstring(refused.command_length) + L" 文字）";
    }
    RecordPatternRefused(refused.name, refused.command.c_str(), list_text.c_str(), why.c_str(), account);
  }
  // ScopeHive is set by TakeTurns alone, so a policy list read from a given key, like one in the
  // machine's scope, is charged to nobody.
  if (patterns.SpentHere()) {
    // Charged to the user whose place spent it, naming the place: the
    // policy's spent in his places is his doing, said once a place.
    const char* spender = account != nullptr ? account : patterns.ScopeHive().empty() ? nullptr : patterns.ScopeHive().c_str();
    std::wstring why = L"走査あたりの照合の上限到達";
    // The label is widened char by char, which suits ASCII labels only.
    if (!patterns.SpentIn().empty()) why += L"（" + std::wstring(patterns.SpentIn().begin(), patterns.SpentIn().end()) + L"）";
    RecordPatternRefused(L"", L"", list_text.c_str(), why.c_str(), spender);
  }
  // Charged to `account` even in a user's scope, unlike the spend above: for the policy's list it
  // stays null.
  if (patterns.WereHitsCut()) {
    RecordPatternRefused(L"", L"", list_text.c_str(), L"一か所の一致の保持上限到達", account);
  }
}
