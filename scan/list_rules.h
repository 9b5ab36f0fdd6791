// The one answer to "does a rule of this list name this entry, and which":
// the list's exact entries (a command line written as REG_SZ, compared
// exactly; one written as REG_EXPAND_SZ, expanded for the place first,
// rules/variables.h) and the patterns of its sibling pattern list
// (rules/pattern.h). Every kind's sweep, the look at what appears, the
// verdicts and the companion ask through these functions; a new kind of
// place calls ListedEntryNames for each entry a list names by name, and
// ScopePatterns::Naming for each entry of its places.
//
// A pattern list sits beside its list, named kPatternsSuffix after it
// ("lrun_patterns" beside "lrun"), below the same key: it is read through
// the very ListInForce of its sibling (same root, same open mode, same
// requester and hive), so it reaches exactly the places and the owners'
// rights its sibling reaches, by construction.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/record.h"
#include "registry/layout.h"
#include "registry/values.h"
#include "rules/pattern.h"
#include "rules/variables.h"
#include "scan/user_rights.h"

struct ListInForce;

// The pattern list's key path beside a list's (`path`\..\lrun_patterns).
std::string PatternListPath(const std::string& list_path);

// The variables of one scope, read once for a scan: the machine's
// (`hive` empty) or the user `hive`'s (the machine's and his own).
PlaceVariables ScopeVariables(const std::string& hive);

// A scope's variables, read at the first entry that holds a reference (a
// scan whose lists hold none reads nothing for them), then kept for the
// scan.
class ScopeVariablesOnce {
 public:
  explicit ScopeVariablesOnce(std::string hive) : hive_(std::move(hive)) {}
  // Variables given as they are (tests, the companion's own scope).
  explicit ScopeVariablesOnce(PlaceVariables given) : read_(true), variables_(std::move(given)) {}
  const PlaceVariables& Get() {
    if (!read_) variables_ = ScopeVariables(hive_);
    read_ = true;
    return variables_;
  }

 private:
  std::string hive_;
  bool read_ = false;
  PlaceVariables variables_;
};

// Of a user's variables, those the machine itself wrote (his profile's
// path, from the profile list) beside the machine's: his shell folders and
// his Volatile Environment are his to write, and may steer an entry only
// in places he may change himself.
PlaceVariables MachineWrittenVariables(const PlaceVariables& all);

// Whether only MachineWrittenVariables steer `list` (its entries written
// with variables, its patterns) in one place of its scope: so for
// another's list (the policy's) in a user's place whose rules deny him
// deleting values (a key his organisation locked), which his own variables
// must not aim it into. His own list never reaches such a place; where his
// rights cannot be told, his variables stand. `his_right`, the place's
// owner's right to delete values there, is asked only for another's list in
// a user's place. The sweep and the verdicts decide it by this alone.
bool OnlyMachineWrittenSteer(const ListInForce& list, const std::function<UserRight()>& his_right);

// `written` (REG_EXPAND_SZ) expanded for the scope `variables` (null:
// none known), reading them only when it holds a reference.
Expansion ExpandForScope(std::wstring_view written, ScopeVariablesOnce* variables,
                         ExpansionUse use = ExpansionUse::kCommandLine);

// Whether a list's exact entry, of type `listed_type` and command line
// `listed` (up to its first NUL), names a Run value of type `run_type` and
// command line `run` (up to its first NUL) in a place of scope
// `variables`: REG_EXPAND_SZ entries by EntryWithVariablesMatches, every
// other type compared exactly. Null `variables`: no value is known (only
// an entry without references, or a REG_EXPAND_SZ value written alike,
// matches).
bool ListedEntryNames(DWORD listed_type, std::wstring_view listed, ScopeVariablesOnce* variables,
                      DWORD run_type, std::wstring_view run);

// The same for whole values (registry/values.h): whether the list entry
// `listed` names `standing`, a command line (the companion and the
// verdicts ask through this).
bool ListedValueNames(const RegistryValue& listed, ScopeVariablesOnce* variables, const RegistryValue& standing);

// Why a pattern list's entry is never applied: its name and command line
// cut to kRefusedShown code units (one more than any pattern kept may
// hold, so that what is said shows it too long), as said, and the length
// of each whole. So what a scan holds of a list's refusals, and the record
// of them, is bounded in bytes, whatever lengths its writer chose.
inline constexpr size_t kRefusedShown = kRefusalHeld;
struct RefusedPattern {
  RefusedPattern(std::wstring_view whole_name, std::wstring_view whole_command, PatternVerdict why);
  std::wstring name;
  std::wstring command;
  size_t name_length;
  size_t command_length;
  PatternVerdict verdict;
};

class ScopePatterns;

// The match budgets of one scope's scan (rules/pattern.h): one for each
// owner of lists, shared by every list of his and every kind of place, so
// that what a user's patterns cost a scan is one budget however many lists
// and kinds he reaches; and one for the policy's lists, of this scope
// only, so that a user whose huge entries spend it in his places leaves
// the policy's patterns judged in everybody else's. And each list's
// patterns, read and compiled once for the scope's variables, for every
// kind. Made anew for each scope of each scan.
//
// Where a budget runs out, the scope's next scan takes each list charged
// to it up where it stopped (ScopePatterns, its turn): so no entry one
// user's places hold, however dear the entries before it, waits more than
// a bounded number of scans to be judged.
class ScopeBudgets {
 public:
  // `hive`: the scope's (empty for the machine's), naming where each
  // list's turn is kept.
  explicit ScopeBudgets(std::string hive = std::string());
  ~ScopeBudgets();
  ScopeBudgets(const ScopeBudgets&) = delete;
  ScopeBudgets& operator=(const ScopeBudgets&) = delete;

  // The budget of the list's owner (its requester, kPatternStepsPerUserScan;
  // the policy's for none, kPatternStepsPerOwnerScan).
  MatchBudget* For(const ListInForce& list);
  const std::string& Hive() const { return hive_; }
  // The list's patterns for the scope, compiled for `variables` (the
  // scope's, which outlive this: never a short-lived one, whose address
  // another could take), read at the first ask and charged to its owner's
  // budget.
  ScopePatterns* PatternsOf(const ListInForce& list, ScopeVariablesOnce* variables);

 private:
  std::string hive_;
  std::map<std::string, MatchBudget> by_requester_;  // nodes stay put
  std::map<std::pair<const ListInForce*, ScopeVariablesOnce*>, std::unique_ptr<ScopePatterns>> patterns_;
};

// One list's patterns for one scope: read once, compiled once, matched
// against every entry of the scope's places of one kind, charged to one
// budget (rules/pattern.h): its own, or the owner's (ChargeTo).
//
// Its turn: asked with a place (Naming's `place`, a place label), each
// entry is at a position, the place and the count of entries of that
// place asked before it this scan. Where the budget runs out, the first
// position not judged is kept for the list in its scope (TakeTurns); the
// next scan judges nothing before it (no place before that place, no
// entry of that place before that count) and goes on from there; a scan
// that ends with the budget left, or never reaches the kept place, lets
// the next begin at the start. An entry whose matching alone spends the
// whole budget is passed over, said as the spend is.
class ScopePatterns {
 public:
  ScopePatterns() : list_(kUserPatternLimits) {}
  // Keeps the turn (TakeTurns).
  ~ScopePatterns();
  // Reads the pattern list beside `list` below `root` with `mode` (REGA
  // open mode) and compiles it for `variables`; the policy's list
  // (`policy`) has the policy's limits. Entries refused are kept in
  // Refused() for the caller to say once (RecordPatternsRefused). A list
  // that is missing holds nothing.
  void Read(HKEY root, const std::string& list_path, unsigned mode, bool policy, ScopeVariablesOnce* variables);
  // The same for a list key already open (tests, the companion).
  void ReadFrom(HKEY patterns, bool policy, ScopeVariablesOnce* variables);
  // Its matches charged to `budget` (the caller's, which outlives it)
  // instead of a budget of its own.
  void ChargeTo(MatchBudget* budget) { shared_ = budget; }

  bool Empty() const { return list_.Size() == 0; }
  const std::vector<RefusedPattern>& Refused() const { return refused_; }
  // Whether the budget ran out on some entry, this list's or another's
  // sharing it.
  bool Spent() const { return Budget()->Spent(); }
  // The hits of a place past what a sweep keeps (scan/sweep.h): said once
  // by the caller, and the rest left for the next scan.
  void HitsCut() { hits_cut_ = true; }
  bool WereHitsCut() const { return hits_cut_; }
  // What it was compiled to, as a digest of every kept pattern (names and
  // command lines as expanded for the scope) and every refusal: two reads
  // with the same digest match the same entries.
  uint64_t Digest() const { return digest_; }
  // Which list it is, as Read read it (its root, path and open mode);
  // empty when read from a key given (ReadFrom).
  const std::string& Identity() const { return identity_; }

  // The first pattern whose name pattern matches `name` and whose command
  // pattern matches `command`; null when none does (or the budget is spent).
  const DecidingRule* Naming(std::wstring_view name, std::wstring_view command);
  // The same for the next entry of `place` in its turn: null, and counted
  // as not judged (Unjudged), before the list's turn or once the budget is
  // spent.
  const DecidingRule* Naming(std::wstring_view name, std::wstring_view command, const std::string& place);
  // Whether `place` comes before the list's turn this scan (nothing of it
  // judged); asking marks the kept place reached.
  bool Waits(const std::string& place);
  // A place not read since the budget is spent: where the next scan
  // begins, if nothing before it stopped.
  void Unread(const std::string& place);
  // How many entries asked with a place were not judged.
  size_t Unjudged() const { return unjudged_; }
  // Keeps the list's turn in `hive`'s scope between scans (a list that
  // Read read, made by ScopeBudgets; `steering` tells apart the same
  // list compiled for other variables, ScopeRules and the sweep's
  // OnlyMachineWrittenSteer); without it, every scan judges from the start.
  void TakeTurns(const std::string& hive, const std::string& steering = std::string());
  // The scope, and whether the budget ran out on an entry of this list's
  // (not merely spent by another's sharing it), and of which place (empty
  // when asked without one).
  const std::string& ScopeHive() const { return hive_; }
  bool SpentHere() const { return spent_here_; }
  const std::string& SpentIn() const { return spent_in_; }

 private:
  void StopAt(const std::string& place, size_t position);


  const MatchBudget* Budget() const { return shared_ != nullptr ? shared_ : &budget_; }
  MatchBudget* Budget() { return shared_ != nullptr ? shared_ : &budget_; }

  PatternList list_;
  MatchBudget budget_;
  MatchBudget* shared_ = nullptr;
  bool hits_cut_ = false;
  uint64_t digest_ = 0;
  std::string identity_;
  std::vector<DecidingRule> rules_;  // by tag
  std::vector<RefusedPattern> refused_;
  // The turn (see above).
  bool turns_ = false;
  std::string hive_;
  std::string steering_;
  std::string resume_place_;
  size_t resume_position_ = 0;
  bool reached_ = true;
  std::map<std::string, size_t> positions_;
  std::string stop_place_;
  size_t stop_position_ = 0;
  bool stopped_ = false;
  size_t judged_ = 0;
  size_t unjudged_ = 0;
  bool spent_here_ = false;
  std::string spent_in_;
};

// Forgets every list's turn (ScopePatterns): every scope's next scan
// judges from the start. At the service's start and stop.
void ForgetPatternTurns();

// Says once (a log line and an event, record/record.h) each pattern of the
// list `list_text` refused, that the budget ran out when it did, and that
// a place held more hits than a sweep keeps. `account`: the user whose own
// list it is (ListInForce::Account), whose allowance for refusals it is
// charged to; null for the policy's and administrators' lists.
void SayPatternsRefused(const std::string& list_text, const ScopePatterns& patterns, const char* account);
