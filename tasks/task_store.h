// The task store's definition files (one per registered task, below
// %SystemRoot%\System32\Tasks, in folders as the Task Scheduler's folders
// are) as the tasks they stand for, by the path the Task Scheduler names
// each task by ("\Folder\Name").
//
// A user can register tasks of his own, and so choose names in the store;
// by the store's rules (Authenticated Users may create files and folders in
// System32\Tasks and in every folder below it, CREATOR OWNER has full
// control of what he creates) he can also drop files and make folders
// there directly, as many as he likes. So the walk never enters a folder
// that is a reparse point, never goes deeper than a relative name may
// (folders/rooted_file.h), and checks each folder it enters as the rooted
// reader does (no reparse point, its final path); and it bounds what it
// lets through by owner: at most kMostStoreEntriesAnOwner files and as
// many folders of each owner (the owner of its security descriptor; what a
// user creates is his; a file of several names is charged to the shared
// allowance of those whose owner cannot be read, since its owner is the
// file's, whoever linked it). The others of that owner are held back (a
// folder held back is not entered) and counted, for the caller to say
// once; the next walk lets through his next ones (a window that moves on,
// StoreOwners), so none is held back for more than a few walks. No walk
// spends more than kMostStoreEntriesAWalk (owners read, entries let
// through). The files the Task
// Scheduler writes for the tasks registered through it may all have one
// owner, a user's and the administrators' alike: only the moving window
// keeps his from hiding theirs for good. While the store holds no more
// entries than one owner may, no owner is read. A file is only listed
// here; it is read, and checked again, by FileRoot::ReadWhole.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "folders/rooted_file.h"

// What the walk found at one place of the store.
struct StoredTask {
  std::wstring path;      // as the Task Scheduler names the task: "\Folder\Name"
  std::wstring relative;  // below the store: "Folder\Name"
  RootedEntry entry;      // as its folder lists it (size and time: whether it changed)
  // kNone for a definition file to read. Otherwise why it is not read (a
  // file or folder that is a reparse point, a name that is not plain, a
  // folder too deep or that could not be listed, with its call): an entry
  // that cannot be judged, said once by the caller.
  RootedResult refused;
};

// The most entries (files and folders) of one owner the walk lets through;
// Windows 11 holds a few hundred in all.
// The longest a definition in the store is read (a task's XML is far
// shorter).
inline constexpr size_t kLongestTaskDefinition = 1024 * 1024;
inline constexpr size_t kMostStoreEntriesAnOwner = 10000;

// Whether the task path `path` lies under \Microsoft\Windows\ (letter case
// aside): the system's own tasks, never entries.
bool IsSystemTaskPath(const std::wstring& path);

// The owners one walk read, for the next: an entry's owner is read again
// only when its folder lists it with another size or write time (an owner
// changes only by an administrator's hand: a user can give nobody else
// what he creates; the listing says neither change time nor file identity,
// so an entry replaced with the same size and time keeps its owner). One
// that could not be read (a user's DACL may deny the service READ_CONTROL)
// is remembered so too, as unread (the allowance of those whose owner is
// not known), and read again at most once each kOwnerRetryMilliseconds
// (by GetTickCount, past its wrap too). At most kMostRememberedOwners
// of them, as many as a walk lists. Forgotten when a whole walk did not
// see them.
inline constexpr size_t kMostRememberedOwners = 4 * kMostStoreEntriesAnOwner;
inline constexpr DWORD kOwnerRetryMilliseconds = 60 * 1000;
// What one walk spends, in all: each owner it reads (not remembered) and
// each entry it lets through (a definition to read, a folder to enter);
// an entry held back by its owner's allowance costs only its listing. Past
// it, what would cost more is held back, and the next walk reads owners
// from the listing position where this one stopped (then from the first
// again), so that a user's flood early in the store hides nothing behind
// it for good. Every folder let through is listed whole.
inline constexpr size_t kMostStoreEntriesAWalk = kMostRememberedOwners;
class StoreOwners {
 public:
  bool Known(const std::wstring& relative, const RootedEntry& entry, std::string* owner) const;
  void Keep(const std::wstring& relative, const RootedEntry& entry, const std::string& owner);
  // Its owner could not be read now.
  void KeepUnread(const std::wstring& relative, const RootedEntry& entry);
  void Seen(const std::wstring& relative);
  // After a walk: those it did not see go, when it was whole.
  void Forget(bool whole);
  size_t Size() const { return known_.size(); }
  // Where the owner `owner`'s window of entries starts at this walk (0:
  // his first), and the next walk's windows: one for each owner past his
  // allowance, so at most kMostStoreEntriesAWalk / kMostStoreEntriesAnOwner.
  size_t WindowStart(const std::string& owner) const {
    const auto found = windows_.find(owner);
    return found == windows_.end() ? 0 : found->second;
  }
  void Windows(std::map<std::string, size_t> starts) { windows_ = std::move(starts); }
  bool Windowed() const { return !windows_.empty(); }
  // The listing position the next walk reads owners from (Walk::resume).
  size_t Resume() const { return resume_; }
  void Resume(size_t position) { resume_ = position; }

 private:
  struct Remembered {
    RootedEntry entry;  // its size and write time, as listed then
    std::string owner;
    bool seen = false;
    bool unread = false;
    DWORD unread_at = 0;  // GetTickCount's
  };
  std::map<std::wstring, Remembered> known_;
  std::map<std::string, size_t> windows_;
  size_t resume_ = 0;
};

// Calls `visit` for each file of the store below `store` and for each
// place not entered, the system's own folder \Microsoft\Windows left out
// (never listed), within each owner's allowance; `*held_back` (when given)
// is the number of entries held back beyond it; `owners` (when given)
// the owners an earlier walk read, kept up to date. Refused when the store
// itself cannot be listed.
RootedResult EachStoredTask(const FileRoot& store, const std::function<void(const StoredTask& task)>& visit,
                            size_t* held_back = nullptr, StoreOwners* owners = nullptr);
