#include "scan/appearances.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "folders/startup_folder.h"
#include "scan/logon_tokens.h"
#include "registry/layout.h"
#include "registry/rega.h"
#include "registry/values.h"
#include "record/events.h"
#include "record/record.h"

namespace {

// One entry of a place as remembered: digests of its name (exactly as
// stored) and of its type and data; 16 bytes, however long the name.
struct Remembered {
  uint64_t name;
  uint64_t value;
  bool operator<(const Remembered& other) const { return name < other.name; }
};

// What is known of one place: its entries, sorted by name digest, at most
// kMostRememberedAPlace of them, and what was said of it.
struct PlaceMemory {
  std::vector<Remembered> entries;
  // The key's last write time when it was last read whole; 0: read it.
  uint64_t last_write = 0;
  bool pending = false;  // an appearance there waits to be told
  bool too_large_said = false;
  bool unreadable_said = false;
};

std::map<std::string, PlaceMemory>& Places() {
  static std::map<std::string, PlaceMemory> places;
  return places;
}

// FNV-1a: enough to tell that an entry changed, not to name it.
class Fnv {
 public:
  void Add(const void* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) hash_ = (hash_ ^ static_cast<const BYTE*>(bytes)[i]) * 1099511628211ull;
  }
  uint64_t Value() const { return hash_; }

 private:
  uint64_t hash_ = 1469598103934665603ull;
};

uint64_t ValueDigest(DWORD type, const BYTE* data, DWORD size) {
  Fnv fnv;
  fnv.Add(&type, sizeof type);
  fnv.Add(data, size);
  return fnv.Value();
}

uint64_t NameDigest(const std::wstring& name) {
  Fnv fnv;
  for (wchar_t c : name) {
    const uint16_t unit = static_cast<uint16_t>(c);
    fnv.Add(&unit, sizeof unit);
  }
  return fnv.Value();
}

// The remembered entry of that name digest, or null.
const Remembered* Find(const std::vector<Remembered>& entries, uint64_t name) {
  const auto found = std::lower_bound(entries.begin(), entries.end(), Remembered{name, 0});
  return found != entries.end() && found->name == name ? &*found : nullptr;
}


// Whether a list names this value, command line and all: only then is it
// the lists' business (the sweep deletes it, or records why not). A list
// that names it with another command line is no reason to keep quiet.
bool Listed(const ListedNames& named, bool owner_reaches, const std::wstring& name, DWORD type, const BYTE* data,
            DWORD size) {
  if (!IsCommandLineValue(type, size)) return false;
  const auto range = named.Entries().equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.owners && !owner_reaches) continue;
    const std::string& listed = it->second.data;
    if (WideCommandLinesMatch(reinterpret_cast<const BYTE*>(listed.data()), DWORD(listed.size()), data, size)) {
      return true;
    }
  }
  return false;
}

// What a place's key says of itself before it is read.
struct KeyFigures {
  DWORD longest_name = 0;
  DWORD longest_data = 0;
  uint64_t last_write = 0;
};
bool ReadFigures(HKEY key, KeyFigures* figures) {
  FILETIME written = {};
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &figures->longest_name,
                       &figures->longest_data, nullptr, &written) != ERROR_SUCCESS) {
    return false;
  }
  figures->last_write = (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  return true;
}

// Calls `visit(name, type, data, size)` for each value of an open key, until
// it returns false. False when the reading ended early: a value that grew
// past the key's figures, or any other failure.
template <typename Visit>
bool EachValue(HKEY key, const KeyFigures& figures, Visit visit) {
  std::unique_ptr<wchar_t[]> name(new (std::nothrow) wchar_t[figures.longest_name + 1]);
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[figures.longest_data + 1]);
  if (!name || !data) return false;
  for (DWORD index = 0;; ++index) {
    DWORD name_size = figures.longest_name + 1, data_size = figures.longest_data, type = REG_NONE;
    const LSTATUS status = RegEnumValueW(key, index, name.get(), &name_size, nullptr, &type, data.get(), &data_size);
    if (status == ERROR_NO_MORE_ITEMS) return true;
    if (status != ERROR_SUCCESS) return false;
    if (!visit(std::wstring(name.get(), name_size), type, data.get(), data_size)) return true;
  }
}

// Adds to `now` the remembered entries it lacks: what a read that did not
// see the whole key cannot have seen go.
void KeepUnseen(const std::vector<Remembered>& remembered, std::vector<Remembered>* now) {
  std::sort(now->begin(), now->end());
  std::vector<Remembered> unseen;
  for (const Remembered& entry : remembered) {
    if (Find(*now, entry.name) == nullptr && now->size() + unseen.size() < kMostRememberedAPlace) {
      unseen.push_back(entry);
    }
  }
  now->insert(now->end(), unseen.begin(), unseen.end());
}

std::set<std::string>& Seen() {
  static std::set<std::string> seen;
  return seen;
}

}  // namespace

void BeginObserving() { Seen().clear(); }

void EndObserving(bool completed) {
  if (completed) {
    for (auto it = Places().begin(); it != Places().end();) {
      it = Seen().count(it->first) == 0 ? Places().erase(it) : std::next(it);
    }
  }
  Seen().clear();
}

// A place that cannot be read keeps what it had, and says so once; one that
// holds more than kMostRememberedAPlace entries keeps the first of them, and
// says so once, and is read no further. A key that has not been written
// since it was last read whole is not read again; one that changed while it
// was read keeps what it did not see, so that an entry that stands still is
// never taken for gone and then new.
void ObservePlace(HKEY key, LSTATUS open_error, const std::string& label, const ListedNames& named,
                  bool owner_reaches, const char* account) {
  const bool first = Places().count(label) == 0;
  PlaceMemory& memory = Places()[label];
  Seen().insert(label);
  if (key == nullptr && open_error != ERROR_FILE_NOT_FOUND) {
    if (!memory.unreadable_said) RecordPlaceUnreadable(label.c_str(), open_error, account);
    memory.unreadable_said = true;
    return;
  }
  memory.unreadable_said = false;
  KeyFigures before;
  if (key != nullptr && !ReadFigures(key, &before)) return;
  if (key != nullptr && !first && !memory.pending && before.last_write != 0 && before.last_write == memory.last_write) {
    return;
  }
  std::vector<Remembered> now;
  bool too_large = false, pending = false, whole = true;
  if (key != nullptr) {
    whole = EachValue(key, before, [&](const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
      if (now.size() >= kMostRememberedAPlace) {
        too_large = true;
        return false;
      }
      const Remembered entry{NameDigest(name), ValueDigest(type, data, size)};
      const Remembered* found = Find(memory.entries, entry.name);
      if (first || (found != nullptr && found->value == entry.value) ||
          Listed(named, owner_reaches, name, type, data, size)) {
        now.push_back(entry);
        return true;
      }
      const std::wstring command = CommandLineText(data, size);
      if (RecordAppearance(name, command.c_str(), label.c_str(), account)) {
        now.push_back(entry);
        return true;
      }
      // Not told yet (its window, an allowance): it is offered again at the
      // next look, never taken as seen.
      pending = true;
      if (found != nullptr) now.push_back(*found);
      return true;
    });
    KeyFigures after;
    whole = whole && ReadFigures(key, &after) && after.last_write == before.last_write;
  }
  if (too_large && !memory.too_large_said) ReportPlaceTooLarge(label.c_str(), kMostRememberedAPlace);
  memory.too_large_said = too_large;
  if (!whole) KeepUnseen(memory.entries, &now);
  std::sort(now.begin(), now.end());
  now.shrink_to_fit();
  memory.entries = std::move(now);
  memory.last_write = whole ? before.last_write : 0;
  memory.pending = pending;
}

void ObserveFolder(StartupFolder* folder, DWORD open_error, const std::string& label, const ListedNames& named,
                   const char* account, ActingAs* acting) {
  const bool first = Places().count(label) == 0;
  PlaceMemory& memory = Places()[label];
  Seen().insert(label);
  if (folder == nullptr) {
    if (open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND) {
      memory.entries.clear();
      return;
    }
    const AsItself itself(acting);
    if (!memory.unreadable_said) RecordPlaceUnreadable(label.c_str(), LSTATUS(open_error), account);
    memory.unreadable_said = true;
    return;
  }
  memory.unreadable_said = false;
  std::vector<Remembered> now;
  bool too_large = false, pending = false;
  const bool whole = folder->EachEntryStamped([&](const std::wstring& name, unsigned long long size,
                                                  const FILETIME& written) {
    if (now.size() >= kMostRememberedAPlace) {
      too_large = true;
      return;
    }
    Fnv stamp;
    stamp.Add(&size, sizeof size);
    stamp.Add(&written, sizeof written);
    const Remembered entry{NameDigest(name), stamp.Value()};
    const Remembered* found = Find(memory.entries, entry.name);
    if (first || (found != nullptr && found->value == entry.value)) {
      now.push_back(entry);
      return;
    }
    FolderFile file;
    const FileRefusal refusal = folder->OpenEntry(name, &file);
    std::wstring command;
    if (refusal == FileRefusal::kNone) {
      // Parsed as the service itself (scan/startup_sweep.h).
      const AsItself itself(acting);
      command = folder->CommandOf(name, file);
    }
    const std::string bytes = CommandValue(name, command).bytes;
    const auto told = [&] {
      const AsItself itself(acting);
      return RecordAppearance(name, command.c_str(), label.c_str(), account);
    };
    if (refusal == FileRefusal::kGone ||
        Listed(named, true, name, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size())) || told()) {
      if (refusal != FileRefusal::kGone) now.push_back(entry);
      return;
    }
    pending = true;
    if (found != nullptr) now.push_back(*found);
  });
  if (too_large && !memory.too_large_said) {
    const AsItself itself(acting);
    ReportPlaceTooLarge(label.c_str(), kMostRememberedAPlace);
  }
  memory.too_large_said = too_large;
  if (!whole) KeepUnseen(memory.entries, &now);
  std::sort(now.begin(), now.end());
  now.shrink_to_fit();
  memory.entries = std::move(now);
  memory.pending = pending;
}

void ForgetPlaces() {
  Places().clear();
  Seen().clear();
}

size_t RememberedPlaceEntries() {
  size_t count = 0;
  for (const auto& place : Places()) count += place.second.entries.size();
  return count;
}
