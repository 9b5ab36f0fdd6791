#include "rules/task_manager_switch.h"

#include <string>

#include "base/owned.h"
#include "registry/rega.h"

const char* SwitchListKey(SwitchList list) {
  switch (list) {
    case SwitchList::kRun:
      return "Run";
    case SwitchList::kRun32:
      return "Run32";
    case SwitchList::kStartupFolder:
      return "StartupFolder";
    case SwitchList::kNone:
      break;
  }
  return nullptr;
}

namespace {

// Whether a view is the 32-bit one of a system with two.
bool ThirtyTwoBitViewOfTwo(unsigned view_mode) {
#if defined(_WIN64)
  return (view_mode & OPEN_VIEW_32) != 0;
#else
  if ((view_mode & OPEN_VIEW_64) != 0) return false;
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

}  // namespace

SwitchList MachineSwitchList(const StartPlace& place, unsigned view_mode) {
  if (place.switch_list != SwitchList::kRun) return place.switch_list;
  return ThirtyTwoBitViewOfTwo(view_mode) ? SwitchList::kRun32 : SwitchList::kRun;
}

SwitchList UserSwitchList(const StartPlace& place) { return place.switch_list; }

bool SwitchSaysOff(DWORD type, const BYTE* data, DWORD size) {
  return type == REG_BINARY && size == 12 && (data[0] & 1) != 0;
}

SwitchReading ReadTaskManagerSwitch(HKEY root, const char* hive, SwitchList list, const std::wstring& name) {
  SwitchReading reading;
  const char* key_name = SwitchListKey(list);
  if (key_name == nullptr || name.find(L'\0') != std::wstring::npos) return reading;
  std::string path = std::string(kStartupApprovedPath) + "\\" + key_name;
  if (hive != nullptr) path = std::string(hive) + "\\" + path;
  OwnedKey key;
  LSTATUS status = RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Receive());
  if (status != ERROR_SUCCESS) {
    key.Reset();
    if (status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
      reading.call = "RegOpenKeyExA";
      reading.error = status;
    }
    return reading;
  }
  // One byte more than a switch holds: a longer value reads as too long.
  BYTE data[13] = {};
  DWORD size = sizeof data;
  DWORD type = REG_NONE;
  status = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, data, &size);
  if (status == ERROR_SUCCESS) {
    reading.off = SwitchSaysOff(type, data, size);
  } else if (status != ERROR_FILE_NOT_FOUND && status != ERROR_MORE_DATA) {
    reading.call = "RegQueryValueExW";
    reading.error = status;
  }
  return reading;
}
