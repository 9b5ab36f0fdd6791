#include "tasks/task_path.h"

#include <windows.h>

#include <cwchar>

namespace {

bool SameLetters(const std::wstring& a, const wchar_t* b) {
  return CompareStringOrdinal(a.data(), int(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with or without an extension: the
// store's file of such a name would be a device.
bool IsDeviceName(const std::wstring& component) {
  const std::wstring stem = component.substr(0, component.find(L'.'));
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"}) {
    if (SameLetters(stem, device)) return true;
  }
  if (stem.size() == 4 && stem[3] >= L'1' && stem[3] <= L'9') {
    const std::wstring three = stem.substr(0, 3);
    if (SameLetters(three, L"COM") || SameLetters(three, L"LPT")) return true;
  }
  return false;
}

bool IsComponent(const std::wstring& component) {
  if (component.empty() || component.size() > 255 || component == L"." || component == L"..") return false;
  if (component.front() == L' ' || component.back() == L' ' || component.back() == L'.') return false;
  for (wchar_t c : component) {
    if (c < 0x20 || c == 0x7F || std::wcschr(L"<>:\"/|?*", c) != nullptr) return false;
  }
  return !IsDeviceName(component);
}

}  // namespace

TaskPathVerdict JudgeTaskPath(const std::wstring& path) {
  if (path.size() < 2 || path.size() > kLongestTaskPath || path[0] != L'\\') return TaskPathVerdict::kMalformed;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    if (!IsComponent(path.substr(at, end - at))) return TaskPathVerdict::kMalformed;
    at = end + 1;
  }
  const std::wstring system = L"\\Microsoft\\Windows\\";
  if (path.size() > system.size() && SameLetters(path.substr(0, system.size()), system.c_str())) {
    return TaskPathVerdict::kSystemTask;
  }
  return TaskPathVerdict::kAcceptable;
}

void SplitTaskPath(const std::wstring& path, std::wstring* folder, std::wstring* name) {
  const size_t last = path.rfind(L'\\');
  *folder = last == 0 ? L"\\" : path.substr(0, last);
  *name = path.substr(last + 1);
}
