// Where the service moves a listed file of a Startup folder: a folder
// "quarantine" beside the log, which only the local system account and
// administrators can open (its rules set explicitly and protected, never
// inherited from a folder users can write; set again on one that exists).
// Each file kept is two files named by the time it was kept: its bytes
// ("<id>.data") and what it takes to put it back exactly ("<id>.about":
// its name, its folder, its place, its owner, its command line, times and
// attributes). Nothing a user names goes into a path here: ids are the
// service's own.
//
// An item exists only for a file that has gone. A move is three steps, so
// that the copy is written as the service while the file is deleted with
// the rights the caller acts with: Begin writes the bytes and the record
// beside them under a name that is no item yet ("<id>.part"); the caller
// deletes the file through its handle; Complete then makes room and makes
// the item whole, or, when the file stays, Abandon removes the copy. A
// file that stays is never a copy, and room is made only for a file that
// went. A copy left pending (the service stopped between the steps) is
// made whole the next time the service reads the quarantine: its file may
// be gone, and what was kept is never lost.
//
// Bounded: a file larger than kLargestKept is not taken (it stays where it
// is, a refusal); the quarantine holds at most kQuarantineBytes and
// kQuarantineItems, of which one account (the user whose own folder the
// files came from) at most kAccountBytes and kAccountItems. An item's
// bytes are what it takes on disk, its ".about" included, as the files
// stand (never as a record states them). To make room, that account's
// oldest items go first, then the oldest of all; each one let go is said
// to the caller, for the log. Like the log, it survives upgrades and the
// package's removal.
//
// One Quarantine reads the quarantine's index once (at the first move it
// makes) and keeps it up to date with its own moves and drops: a sweep of
// one scope uses one, so a scan that moves nothing reads nothing, and one
// that moves N files reads each item once, not N times.
//
// A record is read strictly: a field that is not exactly as this program
// writes it (a number with anything but digits, or too large; an escape
// that is not \xNN or a lone surrogate's \uXXXX; a name that is no plain
// file name: a separator, a device name, "..") makes the whole item
// unreadable, and it is neither listed nor put back.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class FolderFile;

struct QuarantineLimits {
  long long largest;  // kLargestKept
  long long bytes;    // kQuarantineBytes
  size_t items;       // kQuarantineItems
  long long account_bytes;
  size_t account_items;
};
inline constexpr long long kLargestKept = 8LL * 1024 * 1024;
inline constexpr long long kQuarantineBytes = 64LL * 1024 * 1024;
inline constexpr size_t kQuarantineItems = 4096;
inline constexpr long long kAccountBytes = 16LL * 1024 * 1024;
inline constexpr size_t kAccountItems = 1024;
inline constexpr QuarantineLimits kQuarantineLimits = {kLargestKept, kQuarantineBytes, kQuarantineItems,
                                                       kAccountBytes, kAccountItems};

struct QuarantinedFile {
  std::wstring id;      // the item's own name in the quarantine
  std::wstring name;    // the file's name as it stood
  std::wstring folder;  // the folder it stood in
  std::string label;    // its place's log label
  std::string account;  // the user whose own folder it was; empty: the common folder
  std::wstring command;
  DWORD attributes = 0;
  FILETIME created = {}, accessed = {}, written = {};
  long long size = 0;       // its bytes, as the record states them
  long long footprint = 0;  // what the item takes: its ".data" and ".about" as they stand
  // A kept task definition's security (SDDL), for registering it again as
  // it was; empty: none kept (a file's item, or an item kept before its
  // task's security was), and its record has no such field.
  std::wstring security;
  // Who a kept task definition runs as, as the Task Scheduler answered when
  // it was kept ("account|logon type"): registered again only while the
  // kept bytes still name it. Empty: none (a file's item, or a task's kept
  // before it was recorded, which is never registered again).
  std::wstring runs_as;
};

// A copy written by Quarantine::Begin that is no item yet: Complete or
// Abandon ends it.
struct PendingItem {
  QuarantinedFile about;
  bool open = false;
};

class Quarantine {
 public:
  // The quarantine folder at `folder` (a full path).
  explicit Quarantine(std::wstring folder, const QuarantineLimits& limits = kQuarantineLimits)
      : folder_(std::move(folder)), limits_(limits) {}

  // "quarantine" in the folder of the log at `log_path`.
  static std::wstring Beside(const std::wstring& log_path);

  // Creates the folder with its rules, or sets them on the folder that
  // exists. False, with `*error`, when there is no such folder to keep
  // files in (a reparse point there is refused: ERROR_CANT_RESOLVE_FILENAME).
  bool Prepare(DWORD* error) const;

  // Writes a copy of `file`, read through its handle, as `about` says (its
  // id chosen here), as a pending item. False, with `*error`, when there is
  // no copy (too large: ERROR_FILE_TOO_LARGE): the file must then stay.
  bool Begin(const QuarantinedFile& about, const FolderFile& file, PendingItem* pending, DWORD* error) const;
  // Begin with what writes the bytes (`about.size` of them) into the new
  // data file.
  bool BeginWith(const QuarantinedFile& about, const std::function<bool(HANDLE data)>& write, PendingItem* pending,
                 DWORD* error) const;
  // Once the file has gone: makes room for the pending item (`*dropped`
  // gets the items let go) and makes it whole. Its file has gone, so it is
  // made whole even when room cannot be made (the bounds are met again at
  // the next one). False, with `*error`, when it is still pending (it is
  // made whole at the next read of the quarantine).
  bool Complete(PendingItem* pending, std::vector<QuarantinedFile>* dropped, DWORD* error) const;
  // When the file stays: removes the pending copy. False, with the error
  // set, when a file of it stays.
  bool Abandon(PendingItem* pending) const;
  // Begin and Complete at once: a copy of a file that the caller leaves
  // where it is.
  bool Keep(QuarantinedFile about, const FolderFile& file, std::vector<QuarantinedFile>* dropped,
            DWORD* error) const;

  // Whether an item may be named `name`: a plain file name (no separator,
  // device name, "..", trailing dot or blank; at most 255 characters), as
  // a record read back must hold.
  static bool TakesName(const std::wstring& name);

  // Keeps `bytes` that stand for what is no file, left where it is (what a
  // packaged app's startup task's state was, a scheduled task's
  // definition), as an item `about` says, under the same bounds, as Keep
  // keeps a file's. False, with `*error`, when it is not kept.
  bool KeepBytes(QuarantinedFile about, const std::string& bytes, std::vector<QuarantinedFile>* dropped,
                 DWORD* error) const;
  // An item's kept bytes, when they are exactly as many as its record
  // states and at most `most` (ERROR_FILE_CORRUPT otherwise).
  bool ReadBytes(const QuarantinedFile& item, size_t most, std::string* bytes, DWORD* error) const;

  // The whole items, oldest first. False, with `*error`, when the folder
  // cannot be read (a user's companion cannot: ERROR_ACCESS_DENIED).
  bool Items(std::vector<QuarantinedFile>* items, DWORD* error) const;
  // The newest whole item kept from `account`'s place `label` that `names`
  // takes (what a restore puts back). False when there is none, or, with
  // `*error` set, when the folder cannot be read.
  bool Newest(const std::string& account, const std::string& label,
              const std::function<bool(const QuarantinedFile&)>& names, QuarantinedFile* found, DWORD* error) const;

  // Puts `item` back where it stood: a new file (never over one of that
  // name: ERROR_FILE_EXISTS) with its bytes, times and attributes; then the
  // item is removed, both its files. False, with `*error`, when it is not
  // back: a name that is no plain file name (ERROR_INVALID_NAME) or data
  // whose size is not the one its record states (ERROR_FILE_CORRUPT) are
  // refused before anything is created, and the item is kept. True with
  // `*error` set when the file is back and a file of the item stays.
  bool Restore(const QuarantinedFile& item, DWORD* error) const;

  // Removes an item's files (its ".about" first: it is no item then). An
  // item already gone counts as removed.
  bool Drop(const QuarantinedFile& item) const;

 private:
  std::wstring PathOf(const std::wstring& id, const wchar_t* kind) const;
  // The items as the folder holds them; with `repair`, a pending copy is
  // made whole and bytes without a record are removed (the service's own
  // read, never the companion's).
  bool ReadItems(bool repair, std::vector<QuarantinedFile>* items, DWORD* error) const;
  bool MakeRoom(const QuarantinedFile& about, std::vector<QuarantinedFile>* dropped, DWORD* error) const;

  std::wstring folder_;
  QuarantineLimits limits_;
  // The index: read once, then kept up to date by this object's own moves
  // and drops. Mutable: it is what the folder holds, cached.
  mutable bool indexed_ = false;
  mutable std::vector<QuarantinedFile> index_;
};

// The ".about" text of an item and back: "key=value" lines, values with
// control characters and backslashes written \xNN, text in UTF-8, a lone
// surrogate (which UTF-8 cannot hold) written \uXXXX, so that a name comes
// back exactly. ParseAbout takes only what AboutText writes.
std::string AboutText(const QuarantinedFile& item);
bool ParseAbout(const std::string& text, QuarantinedFile* item);
