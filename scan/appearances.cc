#include "scan/appearances.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "scan/list_rules.h"
#include "scan/logon_tokens.h"
#include "registry/layout.h"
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

// An appearance read and not told yet (its window, an allowance): what was
// read of it, by the stamp it had, so that it is not opened and read again
// at every look while it waits.
struct Untold {
  uint64_t stamp;
  DWORD type;
  std::string data;
  std::wstring command;
  size_t Bytes() const { return sizeof(Untold) + data.size() + command.size() * sizeof(wchar_t); }
};
// The bytes of what waits to be told that a place keeps at most: beyond,
// an entry is read again at its next look.
constexpr size_t kMostUntoldBytes = 1024 * 1024;

// What is known of one place: its entries, sorted by name digest, at most
// kMostRememberedAPlace of them, and what was said of it.
struct PlaceMemory {
  std::vector<Remembered> entries;
  std::map<uint64_t, Untold> untold;  // by name digest
  // The place's stamp when it was last read whole; 0: read it.
  uint64_t last_write = 0;
  bool pending = false;  // an appearance there waits to be told
  bool too_large_said = false;
  bool unreadable_said = false;
};

std::map<std::string, PlaceMemory>& Places() {
  static std::map<std::string, PlaceMemory> places;
  return places;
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
// says so once, and is read no further. A place whose stamp has not changed
// since it was last read whole is not read again; one that changed while it
// was read keeps what it did not see, so that an entry that stands still is
// never taken for gone and then new.
void ObservePlace(AppearingPlace& place, const std::string& label, const ListedNames& named, bool owner_reaches,
                  const char* account) {
  const bool first = Places().count(label) == 0;
  PlaceMemory& memory = Places()[label];
  Seen().insert(label);
  const DWORD open_error = place.OpenError();
  const bool missing = open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND;
  if (open_error != ERROR_SUCCESS && !missing) {
    const AsItself itself(place.Acting());
    if (!memory.unreadable_said) RecordPlaceUnreadable(label.c_str(), LSTATUS(open_error), account);
    memory.unreadable_said = true;
    return;
  }
  memory.unreadable_said = false;
  uint64_t before = 0;
  if (!missing && !place.PlaceStamp(&before)) return;
  if (!missing && !first && !memory.pending && before != 0 && before == memory.last_write) return;
  std::vector<Remembered> now;
  std::map<uint64_t, Untold> untold;
  size_t untold_bytes = 0;
  bool too_large = false, pending = false, whole = true;
  if (!missing) {
    whole = place.Enumerate([&](AppearingEntry& entry) {
      if (now.size() >= kMostRememberedAPlace) {
        too_large = true;
        return false;
      }
      const Remembered remembered{NameDigest(entry.Name()), entry.Stamp()};
      const Remembered* found = Find(memory.entries, remembered.name);
      if (first || (found != nullptr && found->value == remembered.value)) {
        now.push_back(remembered);
        return true;
      }
      Untold read;
      const auto waiting = memory.untold.find(remembered.name);
      if (waiting != memory.untold.end() && waiting->second.stamp == remembered.value) {
        // Read at an earlier look and unchanged since: not opened again.
        read = std::move(waiting->second);
      } else {
        DWORD type = REG_NONE, size = 0;
        const BYTE* data = nullptr;
        // Gone meanwhile: nothing to tell.
        if (!entry.Read(&type, &data, &size, &read.command)) return true;
        read.stamp = remembered.value;
        read.type = type;
        read.data.assign(reinterpret_cast<const char*>(data), size);
      }
      const auto told = [&] {
        const AsItself itself(place.Acting());
        return RecordAppearance(entry.Name(), read.command.c_str(), label.c_str(), account);
      };
      if (Listed(named, owner_reaches, entry.Name(), read.type, reinterpret_cast<const BYTE*>(read.data.data()),
                 DWORD(read.data.size())) ||
          told()) {
        now.push_back(remembered);
        return true;
      }
      // Not told yet (its window, an allowance): it is offered again at the
      // next look, never taken as seen, from what was read now.
      pending = true;
      if (found != nullptr) now.push_back(*found);
      if (untold_bytes + read.Bytes() <= kMostUntoldBytes) {
        untold_bytes += read.Bytes();
        untold.emplace(remembered.name, std::move(read));
      }
      return true;
    });
    whole = whole && place.StillStamped(before);
  }
  if (too_large && !memory.too_large_said) {
    const AsItself itself(place.Acting());
    ReportPlaceTooLarge(label.c_str(), kMostRememberedAPlace);
  }
  memory.too_large_said = too_large;
  if (!whole) KeepUnseen(memory.entries, &now);
  std::sort(now.begin(), now.end());
  now.shrink_to_fit();
  memory.entries = std::move(now);
  memory.last_write = whole ? before : 0;
  memory.pending = pending;
  // What waits and was not seen now is gone, or changed: read it anew.
  memory.untold = std::move(untold);
}

void ForgetPlaces() {
  Places().clear();
  Seen().clear();
  ForgetPatternPasses();
  ForgetPatternTurns();
}

size_t RememberedPlaceEntries() {
  size_t count = 0;
  for (const auto& place : Places()) count += place.second.entries.size();
  return count;
}
