#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "registry/layout.h"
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
  RecordAttempt({entry.NameView(), command.c_str(), label, requester, account, deleted, audited});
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
  ListEntries entries(blocklist);
  for (size_t i = 0; i < count; ++i) {
    const bool completed = EachCandidate(entries, places[i], options.interrupted, [&](ListEntries& entry) {
      if (options.named != nullptr) entry.AddTo(options.named, options.owners);
      SweepEntry(entry, places[i], options);
    });
    if (!completed) return false;
  }
  return true;
}

bool SweepRunKey(HKEY blocklist, REGA& run, const char* label, ScanInterrupted interrupted,
                 EntrySet* refused, const char* requester, const char* account, bool audit) {
  const SweptPlace place{run.Key(), label, true};
  return SweepPlaces(blocklist, &place, 1, {interrupted, refused, requester, account, audit});
}

bool ListedEntriesPresent(HKEY blocklist, const SweptPlace* places, size_t count, EntrySet* present,
                          ScanInterrupted interrupted) {
  ListEntries entries(blocklist);
  for (size_t i = 0; i < count; ++i) {
    if (places[i].key == nullptr) continue;
    const bool completed = EachCandidate(entries, places[i], interrupted, [&](ListEntries& entry) {
      if (entry.MatchesIn(places[i].key)) Record(present, places[i].label, entry.Name());
    });
    if (!completed) return false;
  }
  return true;
}
