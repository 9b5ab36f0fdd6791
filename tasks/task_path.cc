#include "tasks/task_path.h"

#include <windows.h>

#include <cwchar>

#include "folders/rooted_file.h"

namespace {

bool SameLetters(const std::wstring& a, const wchar_t* b) {
  return CompareStringOrdinal(a.data(), int(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// A component of a task's path: a plain file name (the store holds the task
// as a file of that name), with no blank at its start either.
bool IsComponent(const std::wstring& component) {
  return IsPlainFileName(component) && component.front() != L' ';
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
