// Where the service moves a listed file of a Startup folder: a folder
// "quarantine" beside the log, which only the local system account and
// administrators can open (its rules set explicitly and protected, never
// inherited from a folder users can write; set again on one that exists).
// Each file kept is two files named by the time it was kept: its bytes
// ("<id>.data") and what it takes to put it back exactly ("<id>.about":
// its name, its folder, its place, its owner, its command line, times and
// attributes). An item is whole once its ".about" is written. Nothing a
// user names goes into a path here: ids are the service's own.
//
// Bounded: a file larger than kLargestKept is not taken (it stays where it
// is, a refusal); the quarantine holds at most kQuarantineBytes and
// kQuarantineItems, of which one account (the user whose own folder the
// files came from) at most kAccountBytes and kAccountItems. To make room,
// that account's oldest items go first, then the oldest of all; each one let
// go is said to the caller, for the log. Like the log, it survives upgrades
// and the package's removal.
#pragma once

#include <windows.h>

#include <cstddef>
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
  long long size = 0;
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

  // Keeps a copy of `file`, read through its handle, as `about` says
  // (its id is chosen here), making room first; `*dropped` gets the items
  // let go. False, with `*error`, when it is not kept (too large:
  // ERROR_FILE_TOO_LARGE): the file must then stay where it is.
  bool Keep(QuarantinedFile about, const FolderFile& file, std::vector<QuarantinedFile>* dropped,
            DWORD* error) const;

  // The whole items, oldest first. False, with `*error`, when the folder
  // cannot be read (a user's companion cannot: ERROR_ACCESS_DENIED).
  bool Items(std::vector<QuarantinedFile>* items, DWORD* error) const;

  // Puts `item` back where it stood: a new file (never over one of that
  // name: ERROR_FILE_EXISTS) with its bytes, times and attributes; then the
  // item is removed. False, with `*error`, when it is not back.
  bool Restore(const QuarantinedFile& item, DWORD* error) const;

  // Removes an item's files.
  bool Drop(const QuarantinedFile& item) const;

 private:
  std::wstring PathOf(const std::wstring& id, const wchar_t* kind) const;
  bool MakeRoom(const QuarantinedFile& about, std::vector<QuarantinedFile>* dropped, DWORD* error) const;

  std::wstring folder_;
  QuarantineLimits limits_;
};

// The ".about" text of an item and back: "key=value" lines, values with
// control characters and backslashes written \xNN, text in UTF-8.
std::string AboutText(const QuarantinedFile& item);
bool ParseAbout(const std::string& text, QuarantinedFile* item);
