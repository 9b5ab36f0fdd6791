#include "scan/appearances.h"

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "registry/layout.h"
#include "registry/rega.h"
#include "scan/record.h"

namespace {

// Name to a digest of type and data, for one place.
typedef std::map<std::wstring, uint64_t> Snapshot;

std::map<std::string, Snapshot>& Places() {
  static std::map<std::string, Snapshot> places;
  return places;
}

// FNV-1a: enough to tell that an entry changed, not to name it.
uint64_t Digest(DWORD type, const BYTE* data, DWORD size) {
  uint64_t hash = 1469598103934665603ull;
  auto add = [&hash](BYTE byte) { hash = (hash ^ byte) * 1099511628211ull; };
  for (int i = 0; i < 4; ++i) add(static_cast<BYTE>(type >> (8 * i)));
  for (DWORD i = 0; i < size; ++i) add(data[i]);
  return hash;
}

// Names as the registry matches them, letter case aside.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  }
};
// What the lists in force of one scope name: each name with its listed data.
typedef std::multimap<std::wstring, std::string, NameLess> Names;

// Whether a list names this value, command line and all: only then is it
// the lists' business (the sweep deletes it, or records why not). A list
// that names it with another command line is no reason to keep quiet.
bool Listed(const Names& named, const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
  if (!IsCommandLineValue(type, size)) return false;
  const auto range = named.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    const std::string& listed = it->second;
    if (WideCommandLinesMatch(reinterpret_cast<const BYTE*>(listed.data()), DWORD(listed.size()), data, size)) {
      return true;
    }
  }
  return false;
}

// Calls `visit(name, type, data, size)` for each value of an open key.
template <typename Visit>
void EachValue(HKEY key, Visit visit) {
  DWORD longest_name = 0, longest_data = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest_name,
                       &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
    return;
  }
  std::unique_ptr<wchar_t[]> name(new (std::nothrow) wchar_t[longest_name + 1]);
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[longest_data + 1]);
  if (!name || !data) return;
  for (DWORD index = 0;; ++index) {
    DWORD name_size = longest_name + 1, data_size = longest_data, type = REG_NONE;
    if (RegEnumValueW(key, index, name.get(), &name_size, nullptr, &type, data.get(), &data_size) !=
        ERROR_SUCCESS) {
      return;
    }
    visit(std::wstring(name.get(), name_size), type, data.get(), data_size);
  }
}

// The entries a list holds (none when it cannot be read).
void AddNames(const ListInForce& list, Names* names) {
  REGA key;
  if (!key.OpenKey(list.root, list.path.c_str(), list.mode)) return;
  EachValue(key.Key(), [names](const std::wstring& name, DWORD, const BYTE* data, DWORD size) {
    names->emplace(name, std::string(reinterpret_cast<const char*>(data), size));
  });
  key.CloseKey();
}

// One place: what appeared or changed since its last look, unless a list
// names it. A place that cannot be read keeps what it had.
void Observe(HKEY root, const std::string& path, unsigned view_mode, const std::string& label,
             const Names& named, const char* account, std::set<std::string>* seen) {
  REGA key;
  const bool opened = key.OpenKey(root, path.c_str(), OPEN_QUERY | view_mode);
  if (!opened && key.LastOpenError() != ERROR_FILE_NOT_FOUND) {
    if (Places().count(label) != 0) seen->insert(label);
    return;
  }
  const bool first = Places().count(label) == 0;
  Snapshot& before = Places()[label];
  Snapshot now;
  if (opened) {
    EachValue(key.Key(), [&](const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
      const uint64_t digest = Digest(type, data, size);
      now[name] = digest;
      auto found = before.find(name);
      if (first || (found != before.end() && found->second == digest) || Listed(named, name, type, data, size)) {
        return;
      }
      const std::wstring command = CommandLineText(data, size);
      RecordAppearance(name.c_str(), command.c_str(), label.c_str(), account);
    });
    key.CloseKey();
  }
  before = std::move(now);
  seen->insert(label);
}

}  // namespace

void ObservePlaces(unsigned places, const std::vector<ListInForce>& lists) {
  // The names every list in force holds, by scope: machine-wide, or a hive.
  std::map<std::string, Names> named;
  for (const ListInForce& list : lists) AddNames(list, &named[list.hive]);
  std::set<std::string> seen;
  for (const PlaceKey& key : MachinePlaceKeys(places)) {
    Observe(key.root, key.path, key.view_mode, key.label, named[""], nullptr, &seen);
  }
  for (const std::string& hive : LoadedUserHives()) {
    for (const PlaceKey& key : UserPlaceKeys(places, HKEY_USERS, hive.c_str(), hive.c_str())) {
      Observe(key.root, key.path, key.view_mode, key.label, named[hive], hive.c_str(), &seen);
    }
  }
  // Hives gone and places no longer covered are forgotten.
  for (auto it = Places().begin(); it != Places().end();) {
    it = seen.count(it->first) == 0 ? Places().erase(it) : std::next(it);
  }
}

void ForgetPlaces() { Places().clear(); }

size_t RememberedPlaceEntries() {
  size_t count = 0;
  for (const auto& place : Places()) count += place.second.size();
  return count;
}
