#include "tasks/task_store.h"

#include <algorithm>
#include <cstdint>
#include <map>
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
  Walk(const FileRoot& root, const std::function<void(const StoredTask& task)>& each, StoreOwners* known)
      : store(root), visit(each), owners_known(known) {}
  const FileRoot& store;
  const std::function<void(const StoredTask& task)>& visit;
  StoreOwners* owners_known;
  size_t listed = 0;
  // What the walk spent: each owner it read and each entry it let through
  // (a definition to read, a folder to enter), at most
  // kMostStoreEntriesAWalk; an entry held back by its owner's allowance
  // costs only its listing. Past the budget, what would cost more is held
  // back; the next walk reads owners from where this one stopped (`resume`,
  // a listing position), so that no place of the store is behind the
  // budget at every walk.
  size_t cost = 0;
  size_t resume = 0;
  size_t stopped_at = 0;
  bool spent = false;
  // Something was not entered or not read: the walk did not see the
  // whole store.
  bool partial = false;
  // Once more entries are listed than one owner may have, each counts
  // against its owner's allowance (by the owner's SID; those whose owner
  // cannot be read share one). Until then none can be past it,
  // and no owner is read: `unowned` holds what was let through meanwhile,
  // charged to its owners when the count passes the allowance.
  bool by_owner = false;
  std::vector<std::pair<std::wstring, RootedEntry>> unowned;
  // Each owner's entries listed so far, and of them let through.
  struct Charged {
    size_t listed = 0;
    size_t let = 0;
  };
  std::map<std::string, Charged> owners;
  size_t held_back = 0;
  // Whether one more thing fits in the budget at listing position
  // `position`; charged when so.
  bool Afford(size_t position) {
    if (!spent && cost >= kMostStoreEntriesAWalk) {
      spent = true;
      stopped_at = position;
    }
    if (spent) return false;
    ++cost;
    return true;
  }
};

// Whether the owner of the entry `relative` is known without reading it:
// as an earlier walk read it while the entry is unchanged.
bool KnownOwner(Walk& walk, const std::wstring& relative, const RootedEntry& entry, std::string* owner) {
  return walk.owners_known != nullptr && walk.owners_known->Known(relative, entry, owner);
}

// The owner of the entry `relative`, read now (charged by the caller).
std::string ReadOwner(Walk& walk, const std::wstring& relative, const RootedEntry& entry) {
  std::string owner;
  // An owner that could not be read now (the folders on the way could not
  // be opened, say) is read again once the retry interval has passed.
  DWORD links = 0;
  if (!walk.store.OwnerOf(relative, &owner, &links).Read()) {
    if (walk.owners_known != nullptr) walk.owners_known->KeepUnread(relative, entry);
    return std::string();
  }
  // A file (never a folder: the stand-in counts a folder's "." names) of
  // several names is charged to nobody's own allowance: its
  // owner is the file's (a machine-owned task file, say), whoever linked it
  // here, so it shares the allowance of those whose owner is not known
  // (and ReadWhole refuses it all the same).
  if (!entry.folder && links > 1) owner.clear();
  if (walk.owners_known != nullptr) walk.owners_known->Keep(relative, entry, owner);
  return owner;
}

// An owner's folders and files are charged apart, each with his allowance:
// a window of his files that moved on never holds back the folder an
// administrator's task is in, nor a window of his folders his files.
std::string Bucket(const std::string& owner, const RootedEntry& entry) {
  return owner + (entry.folder ? '/' : '.');
}

// Whether the entry `relative` is within its owner's allowance (charged to
// it when so).
bool Allowed(Walk& walk, const std::wstring& relative, const RootedEntry& entry) {
  const size_t position = walk.listed++;
  if (walk.owners_known != nullptr) walk.owners_known->Seen(relative);
  // While an owner's window has moved on (his entries were past his
  // allowance at the last walk), every entry is charged from the first.
  const bool windows = walk.owners_known != nullptr && walk.owners_known->Windowed();
  if (!walk.by_owner && !windows && walk.listed <= kMostStoreEntriesAnOwner) {
    if (!walk.Afford(position)) {
      ++walk.held_back;
      walk.partial = true;
      return false;
    }
    walk.unowned.emplace_back(relative, entry);
    return true;
  }
  if (!walk.by_owner) {
    walk.by_owner = true;
    // Let through already, each in its owner's window or not.
    for (const auto& earlier : walk.unowned) {
      std::string owner;
      if (!KnownOwner(walk, earlier.first, earlier.second, &owner)) {
        ++walk.cost;
        owner = ReadOwner(walk, earlier.first, earlier.second);
      }
      Walk::Charged& charged = walk.owners[Bucket(owner, earlier.second)];
      ++charged.listed;
      ++charged.let;
    }
    walk.unowned.clear();
    walk.unowned.shrink_to_fit();
  }
  std::string read;
  if (!KnownOwner(walk, relative, entry, &read)) {
    // Before where the last walk's budget ran out, owners are not read:
    // those past it have their turn first.
    if (position < walk.resume || !walk.Afford(position)) {
      ++walk.held_back;
      walk.partial = true;
      return false;
    }
    read = ReadOwner(walk, relative, entry);
  }
  const std::string owner = Bucket(read, entry);
  Walk::Charged& charged = walk.owners[owner];
  const size_t index = charged.listed++;
  // An owner's window: his entries from where the last walk's ended (in
  // listing order), at most his allowance; those before or after it are
  // held back this walk, and judged in one of the next ones.
  const size_t start = walk.owners_known != nullptr ? walk.owners_known->WindowStart(owner) : 0;
  if (index < start || charged.let >= kMostStoreEntriesAnOwner || !walk.Afford(position)) {
    ++walk.held_back;
    if (entry.folder) walk.partial = true;
    return false;
  }
  ++charged.let;
  return true;
}

bool SameEntry(const RootedEntry& a, const RootedEntry& b) {
  return a.folder == b.folder && a.size == b.size && a.written.dwLowDateTime == b.written.dwLowDateTime &&
         a.written.dwHighDateTime == b.written.dwHighDateTime;
}

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() ? name : folder + L"\\" + name;
}

// Lists the folder `relative` (depth components below the store), and the
// folders below it, one at a time once it is listed.
RootedResult WalkFolder(Walk& walk, const std::wstring& relative, size_t depth) {
  std::vector<RootedEntry> folders;
  // Listed whole: what the walk spends is bounded where it reads (Allowed).
  const RootedResult listed = walk.store.List(relative, SIZE_MAX, [&](const RootedEntry& entry) {
    // The system's own tasks: never listed, so never read.
    if (depth == 1 && entry.folder && NamesMatchW(entry.name.c_str(), L"Windows") &&
        NamesMatchW(relative.c_str(), L"Microsoft")) {
      return;
    }
    StoredTask task;
    task.relative = Joined(relative, entry.name);
    // An entry whose owner cannot be read (a name that is not plain, say)
    // shares one allowance with the others like it.
    if (!Allowed(walk, task.relative, entry)) return;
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

bool StoreOwners::Known(const std::wstring& relative, const RootedEntry& entry, std::string* owner) const {
  const auto found = known_.find(relative);
  if (found == known_.end() || !SameEntry(found->second.entry, entry)) return false;
  if (found->second.unread && GetTickCount() - found->second.unread_at >= kOwnerRetryMilliseconds) return false;
  *owner = found->second.owner;
  return true;
}

void StoreOwners::Keep(const std::wstring& relative, const RootedEntry& entry, const std::string& owner) {
  const auto found = known_.find(relative);
  if (found == known_.end() && known_.size() >= kMostRememberedOwners) return;
  Remembered& kept = known_[relative];
  kept.entry = entry;
  kept.entry.name.clear();
  kept.owner = owner;
  kept.seen = true;
  kept.unread = false;
}

void StoreOwners::KeepUnread(const std::wstring& relative, const RootedEntry& entry) {
  Keep(relative, entry, std::string());
  const auto found = known_.find(relative);
  if (found == known_.end()) return;
  found->second.unread = true;
  found->second.unread_at = GetTickCount();
}

void StoreOwners::Seen(const std::wstring& relative) {
  const auto found = known_.find(relative);
  if (found != known_.end()) found->second.seen = true;
}

void StoreOwners::Forget(bool whole) {
  for (auto it = known_.begin(); it != known_.end();) {
    it = whole && !it->second.seen ? known_.erase(it) : std::next(it);
  }
  for (auto& known : known_) known.second.seen = false;
}

RootedResult EachStoredTask(const FileRoot& store, const std::function<void(const StoredTask& task)>& visit,
                           size_t* held_back, StoreOwners* owners) {
  Walk walk(store, visit, owners);
  if (owners != nullptr) walk.resume = owners->Resume();
  const RootedResult walked = WalkFolder(walk, std::wstring(), 0);
  if (held_back != nullptr) *held_back = walk.held_back;
  if (owners != nullptr) {
    // What a whole walk did not see is gone from the store.
    owners->Forget(walked.Read() && !walk.partial && !walk.spent);
    // The next walk reads owners from where this one's budget ran out, or
    // from the first once it ran out nowhere (or before its own start).
    owners->Resume(walk.spent ? std::max(walk.stopped_at, walk.resume) : 0);
    // An owner past his allowance: the next walk's window starts after
    // this one's, and again from his first entry once it passed his last.
    std::map<std::string, size_t> starts;
    for (const auto& charged : walk.owners) {
      const size_t next = owners->WindowStart(charged.first) + kMostStoreEntriesAnOwner;
      if (charged.second.listed > kMostStoreEntriesAnOwner && next < charged.second.listed) {
        starts[charged.first] = next;
      }
    }
    owners->Windows(std::move(starts));
  }
  return walked;
}
