#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "registry/layout.h"
#include "record/digest.h"
#include "record/record.h"
#include "scan/list_entries.h"
#include "scan/sweep.h"

namespace {

void Record(EntrySet* entries, const char* label, const wchar_t* name) {
  if (entries != nullptr) entries->insert({label, name});
}

void Attempted(const ListEntries& entry, const char* label, const char* requester,
               const char* account, bool deleted, bool audited = false) {
  const std::wstring command = entry.Command();
  const DecidingRule rule = entry.Rule();
  RecordAttempt({entry.NameView(), command.c_str(), label, requester, account, deleted, audited, &rule});
}

// A value of a place that a pattern of the list names.
struct PatternHit {
  std::wstring name;
  std::wstring command;
  std::string data;  // its bytes, for the look at what appears
  const DecidingRule* rule;
};

// Places where a pattern list's last pass named nothing, by place label and
// pattern list (ScopePatterns::Identity): the list as compiled then
// (ScopePatterns::Digest) and the SHA-256 of the place's values as that
// pass judged them (ValuesDigest). While both stay so, the place holds
// nothing the list names, and its values are not matched again for it.
// Neither the key's last write time nor anything else its owner may set
// back stands for its contents: the values are read at every scan, only
// the matching is spared. Only a pass that judged every value of the place
// and named none is kept: what names something is matched at every scan (a
// refusal is attempted again). Bounded by the places and lists in force;
// past kMostPatternPasses (hives gone, lists rewritten) it starts over.
struct PatternPass {
  uint64_t digest;
  std::string values;
};
typedef std::map<std::pair<std::string, std::string>, PatternPass> PatternPasses;
constexpr size_t kMostPatternPasses = 16384;
PatternPasses& Passes() {
  static PatternPasses passes;
  return passes;
}

// A value into a digest of a place's values: its name, type and data, each
// with its length, so that no two sequences of values run together alike.
void AddValue(Sha256* sha, const wchar_t* name, DWORD name_size, DWORD type, const BYTE* data, DWORD data_size) {
  const uint64_t sizes[] = {name_size, type, data_size};
  sha->Add(sizes, sizeof sizes);
  sha->Add(name, name_size * sizeof(wchar_t));
  sha->Add(data, data_size);
}

// A digest Windows gave: all zeros (no hash object) stands for no contents.
bool Given(const std::string& hex) { return hex.find_first_not_of('0') != std::string::npos; }

// The SHA-256 of every value of `place` in the order enumerated, into
// `*hex`; false when one could not be read (then nothing is spared).
bool ValuesDigest(HKEY place, DWORD values, wchar_t* name, DWORD longest_name, BYTE* data, DWORD longest_data,
                  ScanInterrupted interrupted, std::string* hex, bool* stop) {
  Sha256 sha;
  for (DWORD index = 0; index < values; ++index) {
    if (interrupted != nullptr && interrupted()) {
      *stop = true;
      return false;
    }
    DWORD name_size = longest_name + 1, data_size = longest_data, type = REG_NONE;
    const LSTATUS status = RegEnumValueW(place, index, name, &name_size, nullptr, &type, data, &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return false;
    AddValue(&sha, name, name_size, type, data, data_size);
  }
  *hex = sha.Hex();
  return Given(*hex);
}

// The values of `place` that the list's patterns name and its exact
// entries do not (those are swept as entries), into `*hits`, at most
// kMostHitBytes of names and command lines a place a scan: the rest waits
// for the next, and the patterns are told (ScopePatterns::HitsCut), for
// the caller to say so once. A place whose values are as they were at a
// pass of the same list that named nothing there (PatternPasses) is read
// but not matched; none is read once the budget is spent.
// False when `interrupted` said so.
constexpr size_t kMostHitBytes = 1024 * 1024;
bool PatternHits(ListEntries& entries, HKEY place, const char* label, ScopePatterns* patterns,
                 ScanInterrupted interrupted, std::vector<PatternHit>* hits) {
  const std::string place_label(label);
  DWORD values = 0, longest_name = 0, longest_data = 0;
  if (RegQueryInfoKeyW(place, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest_name,
                       &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
    return true;
  }
  // A spent budget judges nothing: the place is not even read, and the
  // next scan begins here. Nor is a place before the list's turn.
  if (patterns->Spent()) {
    patterns->Unread(place_label);
    return true;
  }
  if (patterns->Waits(place_label)) return true;
  std::unique_ptr<wchar_t[]> name(new (std::nothrow) wchar_t[longest_name + 1]);
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[longest_data + 2]);
  if (!name || !data) return true;
  const bool known = !patterns->Identity().empty();
  const std::pair<std::string, std::string> pass_key(known ? label : "", known ? patterns->Identity() : "");
  if (known) {
    const auto pass = Passes().find(pass_key);
    if (pass != Passes().end()) {
      std::string now;
      bool stop = false;
      const bool read = ValuesDigest(place, values, name.get(), longest_name, data.get(), longest_data, interrupted,
                                     &now, &stop);
      if (stop) return false;
      if (read && pass->second.digest == patterns->Digest() && pass->second.values == now) return true;
      Passes().erase(pass);
    }
  }
  // The digest of exactly the values this pass judges, so that a pass kept
  // stands for what was matched, whatever was written meanwhile.
  Sha256 judged;
  size_t bytes = 0;
  const size_t unjudged = patterns->Unjudged();
  // Whether every value was judged and none named.
  bool none = true;
  for (DWORD index = 0; index < values; ++index) {
    if (interrupted != nullptr && interrupted()) return false;
    DWORD name_size = longest_name + 1, data_size = longest_data, type = REG_NONE;
    const LSTATUS status = RegEnumValueW(place, index, name.get(), &name_size, nullptr, &type, data.get(), &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // Grown past the figures since they were read: seen at the next scan.
    if (status != ERROR_SUCCESS) {
      none = false;
      continue;
    }
    if (known) AddValue(&judged, name.get(), name_size, type, data.get(), data_size);
    if (!IsCommandLineValue(type, data_size)) continue;
    const std::wstring value(name.get(), name_size);
    // A name holding U+0000 names no value the registry's calls can reach.
    if (std::wstring_view(name.get()).size() != name_size) continue;
    const std::wstring command = CommandLineText(data.get(), data_size);
    const DecidingRule* rule = patterns->Naming(value, command, place_label);
    if (patterns->Unjudged() != unjudged) none = false;
    if (rule == nullptr) continue;
    none = false;
    if (entries.Load(value) && entries.MatchesIn(place)) continue;
    bytes += (value.size() + command.size()) * sizeof(wchar_t);
    if (bytes > kMostHitBytes) {
      patterns->HitsCut();
      return true;
    }
    hits->push_back({value, command, std::string(reinterpret_cast<const char*>(data.get()), data_size), rule});
  }
  // Kept only when nothing was left unjudged (a spent budget names
  // nothing).
  if (known && none && !patterns->Spent()) {
    std::string hex = judged.Hex();
    if (!Given(hex)) return true;
    if (Passes().size() >= kMostPatternPasses) Passes().clear();
    Passes()[pass_key] = {patterns->Digest(), std::move(hex)};
  }
  return true;
}

// One value a pattern names, swept as a listed entry would be.
void SweepHit(const PatternHit& hit, const SweptPlace& place, const SweepOptions& options) {
  bool deleted = false;
  const bool audited = options.audit && place.writable;
  if (place.writable && !options.audit) deleted = RegDeleteValueW(place.key, hit.name.c_str()) == ERROR_SUCCESS;
  RecordAttempt({hit.name, hit.command.c_str(), place.label, options.requester, options.account, deleted, audited,
                 hit.rule});
  if (!deleted) Record(options.refused, place.label, hit.name.c_str());
}

// One listed entry against one place: deleted (or audited) where the place
// is writable and holds it; refused where it is open for reading only and
// holds it, or cannot be read at all.
void SweepEntry(ListEntries& entry, const SweptPlace& place, const SweepOptions& options) {
  if (place.key != nullptr && !entry.MatchesIn(place.key)) return;
  if (!place.writable || options.audit) {
    // Where it could only fail, audit mode records the refusal it would be.
    Attempted(entry, place.label, options.requester, options.account, false, options.audit && place.writable);
    Record(options.refused, place.label, entry.Name());
    return;
  }
  const bool deleted = RegDeleteValueW(place.key, entry.Name()) == ERROR_SUCCESS;
  Attempted(entry, place.label, options.requester, options.account, deleted);
  if (!deleted) Record(options.refused, place.label, entry.Name());
}

// How many values a place holds and its longest name; false when that
// cannot be told (the list is then read whole).
bool PlaceFigures(HKEY place, DWORD* values, DWORD* longest_name) {
  return RegQueryInfoKeyW(place, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, values, longest_name, nullptr,
                          nullptr, nullptr) == ERROR_SUCCESS;
}

// The names of the values of `place` (`values` of them, the longest
// `longest_name` characters) that hold the command line of the list entry
// of their name, into `*matched`: the place read, each value looked up in
// the list. False when that cannot be done within kMostMatchedBytes of
// names, or fails, or `interrupted` says so (`*stop`).
constexpr size_t kMostMatchedBytes = 1024 * 1024;
bool MatchedInPlace(ListEntries& entries, HKEY place, DWORD values, DWORD longest_name, ScanInterrupted interrupted,
                    std::set<std::wstring, NamesLess>* matched, bool* stop) {
  std::unique_ptr<wchar_t[]> name(new (std::nothrow) wchar_t[longest_name + 1]);
  if (!name) return false;
  size_t bytes = 0;
  for (DWORD index = 0; index < values; ++index) {
    if (interrupted != nullptr && interrupted()) {
      *stop = true;
      return false;
    }
    DWORD size = longest_name + 1;
    const LSTATUS status = RegEnumValueW(place, index, name.get(), &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return false;
    const std::wstring value(name.get(), size);
    if (!entries.Load(value) || !entries.MatchesIn(place)) continue;
    bytes += value.size() * sizeof(wchar_t);
    if (bytes > kMostMatchedBytes) return false;
    matched->insert(value);
  }
  return true;
}

// Calls `visit(entries)` for each list entry that `place` may hold: every
// entry of the list, or, when the place holds fewer values than the list
// entries, those whose command line a value of the place holds, found by
// looking each value up in the list (then the list is read only when one
// does, to take each entry as listed). So a list of 20,000 entries against
// a Run key of ten values costs ten lookups a scan, not 20,000 reads.
// A place that could not be opened (a null key: every listed entry is a
// refusal) has the list read whole. False when `interrupted` ended it.
template <typename Visit>
bool EachCandidate(ListEntries& entries, const SweptPlace& place, ScanInterrupted interrupted, Visit visit) {
  const HKEY key = place.key;
  std::set<std::wstring, NamesLess> matched;
  bool stop = false;
  DWORD values = 0, longest_name = 0;
  const bool by_place = key != nullptr && PlaceFigures(key, &values, &longest_name) && values < entries.Count() &&
                        MatchedInPlace(entries, key, values, longest_name, interrupted, &matched, &stop);
  if (stop) return false;
  if (by_place && matched.empty()) return true;
  for (DWORD index = 0;; ++index) {
    if (interrupted != nullptr && interrupted()) return false;
    if (!entries.Read(index)) return true;
    if (!by_place || matched.count(entries.NameView()) != 0) visit(entries);
  }
}

}  // namespace

void ForgetPatternPasses() { Passes().clear(); }

bool ListedNames::Add(std::wstring_view name, const BYTE* data, DWORD size, bool owners) {
  const size_t bytes = name.size() * sizeof(wchar_t) + size;
  const std::string listed(reinterpret_cast<const char*>(data), size);
  // Read once for each place: kept once.
  const auto same = entries_.equal_range(std::wstring(name));
  for (auto it = same.first; it != same.second; ++it) {
    if (it->first == name && it->second.data == listed && it->second.owners == owners) return true;
  }
  if (bytes > kMostListedBytes - bytes_) return false;
  bytes_ += bytes;
  entries_.emplace(std::wstring(name), ListedData{listed, owners});
  return true;
}

bool SweepPlaces(HKEY blocklist, const SweptPlace* places, size_t count, const SweepOptions& options) {
  ListEntries entries(blocklist, options.variables);
  for (size_t i = 0; i < count; ++i) {
    const bool completed = blocklist == nullptr || EachCandidate(entries, places[i], options.interrupted, [&](ListEntries& entry) {
      if (options.named != nullptr) entry.AddTo(options.named, options.owners);
      SweepEntry(entry, places[i], options);
    });
    if (!completed) return false;
    if (options.patterns == nullptr || options.patterns->Empty() || places[i].key == nullptr) continue;
    std::vector<PatternHit> hits;
    if (!PatternHits(entries, places[i].key, places[i].label, options.patterns, options.interrupted, &hits)) {
      return false;
    }
    for (const PatternHit& hit : hits) {
      // What a pattern names is named, for the look at what appears.
      if (options.named != nullptr) {
        options.named->Add(hit.name, reinterpret_cast<const BYTE*>(hit.data.data()), DWORD(hit.data.size()),
                           options.owners);
      }
      SweepHit(hit, places[i], options);
    }
  }
  return true;
}

bool SweepRunKey(HKEY blocklist, REGA& run, const char* label, ScanInterrupted interrupted,
                 EntrySet* refused, const char* requester, const char* account, bool audit) {
  const SweptPlace place{run.Key(), label, true};
  return SweepPlaces(blocklist, &place, 1, {interrupted, refused, requester, account, audit});
}

bool ListedEntriesPresent(HKEY blocklist, const SweptPlace* places, size_t count, EntrySet* present,
                          ScanInterrupted interrupted, ScopeVariablesOnce* variables, ScopePatterns* patterns) {
  ListEntries entries(blocklist, variables);
  for (size_t i = 0; i < count; ++i) {
    if (places[i].key == nullptr) continue;
    const bool completed = blocklist == nullptr || EachCandidate(entries, places[i], interrupted, [&](ListEntries& entry) {
      if (entry.MatchesIn(places[i].key)) Record(present, places[i].label, entry.Name());
    });
    if (!completed) return false;
    if (patterns == nullptr || patterns->Empty()) continue;
    std::vector<PatternHit> hits;
    if (!PatternHits(entries, places[i].key, places[i].label, patterns, interrupted, &hits)) return false;
    for (const PatternHit& hit : hits) Record(present, places[i].label, hit.name.c_str());
  }
  return true;
}
