#include "scan/settings_in_force.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "registry/rega.h"

namespace {

// The places a REG_MULTI_SZ value of an open key sets: 0 when it is
// missing; the Run key alone when it names no known word (or is of another
// type): a value set wrong never widens what is swept.
unsigned PlacesIn(HKEY key, const char* value) {
  const std::wstring name(value, value + std::strlen(value));
  DWORD type = REG_NONE;
  DWORD size = 0;
  const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return 0;
  if (status != ERROR_SUCCESS || type != REG_MULTI_SZ || size == 0) return kDefaultPlaces;
  std::wstring words(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&words[0]), &size) !=
      ERROR_SUCCESS) {
    return kDefaultPlaces;
  }
  words.resize(size / sizeof(wchar_t));
  const unsigned named = PlacesNamed(words);
  return named != 0 ? named : kDefaultPlaces;
}

// The mode a value of an open key sets: 1 audit, 0 enforce, -1 none
// (missing). Anything but the string "enforce" (another word, another type:
// a REG_DWORD 1) deletes nothing.
int ModeIn(HKEY key, const char* value) {
  const std::wstring name(value, value + std::strlen(value));
  wchar_t word[64] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof word - sizeof(wchar_t);
  const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(word), &size);
  if (status == ERROR_FILE_NOT_FOUND) return -1;
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ;
  return status == ERROR_SUCCESS && text && NamesMatchW(word, L"enforce") ? 0 : 1;
}

// What the settings key sets, each overridden by what the policy sets.
SettingsInForce ReadSetSettings(HKEY settings_root, const char* settings_path) {
  SettingsInForce in_force;
  REGA key;
  in_force.settings = key.OpenKey(settings_root, settings_path, OPEN_READONLY);
  in_force.settings_error = key.LastOpenError();
  if (in_force.settings) {
    if (const unsigned places = PlacesIn(key.Key(), kPlacesValue)) in_force.places = places;
    in_force.audit = ModeIn(key.Key(), kModeValue) == 1;
    // A REG_DWORD is unsigned; a negative number as text is no interval.
    in_force.milliseconds =
        static_cast<DWORD>(key.ReadIntegerA(kIntervalValue, static_cast<int32_t>(kDefaultInterval)));
    key.CloseKey();
  }
  in_force.policy = key.OpenKey(HKEY_LOCAL_MACHINE, kPolicyPath, kPolicyOpenMode);
  if (!in_force.policy) return in_force;
  if (const unsigned places = PlacesIn(key.Key(), kPolicyPlacesValue)) {
    in_force.places = places;
    in_force.places_from_policy = true;
  }
  const int mode = ModeIn(key.Key(), kPolicyModeValue);
  if (mode >= 0) {
    in_force.audit = mode == 1;
    in_force.mode_from_policy = true;
  }
  // A policy value that is no number leaves the settings' interval in force.
  const int32_t policy = key.ReadIntegerA(kPolicyIntervalValue, 0);
  if (policy == key.ReadIntegerA(kPolicyIntervalValue, -1)) {
    in_force.milliseconds = static_cast<DWORD>(policy);
    in_force.from_policy = true;
  }
  key.CloseKey();
  return in_force;
}

// However long an interval is set (or INFINITE), a day at the most: users'
// own Run keys are swept at least daily, and the events' window is never
// endless.
void TakeMaximum(SettingsInForce* in_force) {
  if (in_force->milliseconds <= kLongestInterval) return;
  in_force->milliseconds = kLongestInterval;
  in_force->over_maximum = true;
}

}  // namespace

SettingsInForce ReadSettingsInForce(HKEY settings_root, const char* settings_path) {
  SettingsInForce in_force = ReadSetSettings(settings_root, settings_path);
  TakeMaximum(&in_force);
  return in_force;
}

