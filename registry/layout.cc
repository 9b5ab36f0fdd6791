#include "registry/layout.h"

#include <cstring>

namespace {

// Bytes of `data` before its first NUL character.
DWORD TextBytes(const BYTE* data, DWORD size) {
  DWORD at = 0;
  // Steps by whole characters, so a zero high byte next to a zero low byte of the following
  // character is not taken for a NUL. Without a NUL an odd last byte still counts: 5 bytes give 5.
  for (; at + sizeof(WCHAR) <= size; at += sizeof(WCHAR)) {
    bool nul = true;
    for (DWORD i = 0; i < sizeof(WCHAR); ++i) nul = nul && data[at + i] == 0;
    if (nul) return at;
  }
  return size;
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

bool WideCommandLinesMatch(const BYTE* listed, DWORD listed_size, const BYTE* current,
                           DWORD current_size) {
  const DWORD length = TextBytes(listed, listed_size);
  // The equal lengths must come first: they keep memcmp inside both buffers.
  return length == TextBytes(current, current_size) && std::memcmp(listed, current, length) == 0;
}

bool IsCommandLineValue(DWORD type, DWORD size) {
  return (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0;
}

std::wstring CommandLineText(const BYTE* data, DWORD size) {
  std::wstring text(TextBytes(data, size) / sizeof(WCHAR), L'\0');
  if (!text.empty()) std::memcpy(&text[0], data, text.size() * sizeof(WCHAR));
  return text;
}

bool IsUserHive(const char* name) {
  static const char kClassesSuffix[] = "_Classes";
  const size_t length = std::strlen(name);
  const size_t suffix = sizeof kClassesSuffix - 1;
  // Tested before the prefixes, because a classes hive starts with the same SID as its user's hive
  // and would pass them.
  if (length >= suffix && lstrcmpiA(name + length - suffix, kClassesSuffix) == 0) return false;
  return StartsWith(name, "S-1-5-21-") || StartsWith(name, "S-1-12-1-");
}

bool NamesMatchW(const wchar_t* a, const wchar_t* b) {
  return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

bool NamesLess::operator()(std::wstring_view a, std::wstring_view b) const {
  // The lengths are passed because a view need not end in a NUL.
  return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_LESS_THAN;
}

namespace {

// Whether this process sees one view of two: a 64-bit build always does,
// a 32-bit one when it runs on 64-bit Windows.
bool SystemHasTwoViews() {
#if defined(_WIN64)
  return true;
#else
  BOOL wow64 = FALSE;
  // A failed query counts as one view.
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

}  // namespace

int MachineRunViews(MachineRunView views[2]) {
  views[0] = {0, "", true};
  if (!SystemHasTwoViews()) return 1;
#if defined(_WIN64)
  views[1] = {OPEN_VIEW_32, " (32-bit)", false};
#else
  views[1] = {OPEN_VIEW_64, " (64-bit)", false};
#endif
  return 2;
}

std::string MachinePlaceLabel(const StartPlace& place, const MachineRunView& view) {
  return std::string("HKEY_LOCAL_MACHINE - ") + place.label + view.suffix;
}

std::string UserPlaceLabel(const char* sid, const StartPlace& place) {
  return std::string(sid) + " - " + place.label;
}

std::vector<PlaceKey> MachinePlaceKeys(unsigned places) {
  MachineRunView views[2];
  const int count = MachineRunViews(views);
  std::vector<PlaceKey> keys;
  for (const StartPlace& place : kStartPlaces) {
    if ((places & place.bit) == 0 || place.kind != RegistryValues) continue;
    for (int i = 0; i < (place.shared ? 1 : count); ++i) {
      keys.push_back({&place, HKEY_LOCAL_MACHINE, place.path, views[i].view_mode,
                      MachinePlaceLabel(place, views[i]), views[i].own});
    }
  }
  return keys;
}

std::vector<PlaceKey> UserPlaceKeys(unsigned places, HKEY root, const char* hive, const char* owner) {
  std::vector<PlaceKey> keys;
  for (const StartPlace& place : kStartPlaces) {
    if ((places & place.bit) == 0 || place.kind != RegistryValues) continue;
    const std::string path = hive == nullptr ? place.path : std::string(hive) + "\\" + place.path;
    keys.push_back({&place, root, path, 0, UserPlaceLabel(owner, place), true});
  }
  return keys;
}

unsigned PlacesNamed(const std::wstring& multi_sz) {
  unsigned places = 0;
  // "run\0runonce\0" is cut at 3 and 11 into two words, giving 1 | 2 = 3. Unknown words add
  // nothing.
  for (size_t at = 0; at < multi_sz.size();) {
    size_t end = multi_sz.find(L'\0', at);
    // The last word may lack its NUL; it then runs to the end of the string.
    if (end == std::wstring::npos) end = multi_sz.size();
    const std::wstring word = multi_sz.substr(at, end - at);
    for (const StartPlace& place : kStartPlaces) {
      const std::wstring known(place.word, place.word + std::strlen(place.word));
      if (!word.empty() && NamesMatchW(word.c_str(), known.c_str())) places |= place.bit;
    }
    at = end + 1;
  }
  return places;
}
