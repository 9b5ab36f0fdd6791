#include "tasks/task_store.h"

#include <vector>

#include "registry/layout.h"

namespace {

RootedResult Refusal(RootedRefusal refusal, const char* call, DWORD error) {
  RootedResult result;
  result.refusal = refusal;
  result.call = call;
  result.error = error;
  return result;
}

struct Walk {
  const FileRoot& store;
  const std::function<void(const StoredTask& task)>& visit;
  size_t listed = 0;
};

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() ? name : folder + L"\\" + name;
}

// Lists the folder `relative` (depth components below the store), and the
// folders below it, one at a time once it is listed.
RootedResult WalkFolder(Walk& walk, const std::wstring& relative, size_t depth) {
  std::vector<RootedEntry> folders;
  const RootedResult listed = walk.store.List(relative, kMostStoreEntries - walk.listed, [&](const RootedEntry& entry) {
    ++walk.listed;
    // The system's own tasks: never listed, so never read.
    if (depth == 1 && entry.folder && NamesMatchW(entry.name.c_str(), L"Windows") &&
        NamesMatchW(relative.c_str(), L"Microsoft")) {
      return;
    }
    StoredTask task;
    task.relative = Joined(relative, entry.name);
    task.path = L"\\" + task.relative;
    task.entry = entry;
    if (entry.reparse_point) {
      task.refused = Refusal(RootedRefusal::kReparsePoint, "store entry attributes", ERROR_CANT_RESOLVE_FILENAME);
    } else if (!IsPlainRelativeName(task.relative)) {
      task.refused = Refusal(RootedRefusal::kBadName, "name", ERROR_INVALID_NAME);
    } else if (entry.folder) {
      folders.push_back(entry);
      return;
    }
    walk.visit(task);
  });
  if (listed.refusal == RootedRefusal::kTooLarge) return listed;
  if (!listed.Read()) {
    if (relative.empty()) return listed;
    // A folder that could not be listed: one place not judged.
    StoredTask task;
    task.relative = relative;
    task.path = L"\\" + relative;
    task.entry.folder = true;
    task.refused = listed;
    walk.visit(task);
    return RootedResult();
  }
  for (const RootedEntry& folder : folders) {
    const RootedResult below = WalkFolder(walk, Joined(relative, folder.name), depth + 1);
    if (!below.Read()) return below;
  }
  return RootedResult();
}

}  // namespace

bool IsSystemTaskPath(const std::wstring& path) {
  static const wchar_t kSystemFolder[] = L"\\Microsoft\\Windows\\";
  const size_t length = sizeof kSystemFolder / sizeof kSystemFolder[0] - 1;
  return path.size() > length && NamesMatchW(path.substr(0, length).c_str(), kSystemFolder);
}

RootedResult EachStoredTask(const FileRoot& store, const std::function<void(const StoredTask& task)>& visit) {
  Walk walk{store, visit};
  return WalkFolder(walk, std::wstring(), 0);
}
