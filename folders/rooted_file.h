// Files read whole from inside a folder the system owns (a root): the task
// store, a package root. What lies below the root is named by input a user
// can shape (a task's path, a package record's folder), so nothing here
// follows a reparse point or leaves the root, whatever the name says:
//
//  - the root is opened once and must resolve to itself (no reparse point
//    at it or above it); its final path is the reference for every file;
//  - a relative name is plain components only: no "." or "..", no drive,
//    stream (":"), wildcard or device name, no trailing dot or blank, no
//    control character;
//  - each folder on the way is opened without following a reparse point,
//    refused when it is one, and held (without sharing deletion, so it
//    cannot be renamed or replaced) until the file is read;
//  - the file itself is opened without following a reparse point, sharing
//    reading only (nothing can change it while it is read), and taken only
//    when it is a plain file with one link, no longer than the cap, whose
//    final path is exactly the root's final path and the relative name;
//  - it is read through that one handle, whole, in one pass.
//
// A refusal names the call that failed and its error (or the check that
// refused), once: the caller reports it as an entry it cannot judge.
//
// Builds on the host stand-in too, whose symbolic links stand for
// junctions and symbolic links, so that its hostile cases run there.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/owned.h"

// Why a file below a root was not read.
enum class RootedRefusal {
  kNone,
  kBadName,       // the relative name is not plain components
  kGone,          // not there (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND)
  kDenied,        // the service's rights do not reach it
  kReparsePoint,  // it, or a folder on the way, is a junction, link or mount point
  kLinked,        // more than one name (a hard link)
  kNotAFile,      // a folder, or a folder on the way is not one
  kOutside,       // its final path is not the root's and its name
  kTooLarge,      // longer than the cap
  kUnreadable,    // any other failure of the named call
};

struct RootedResult {
  RootedRefusal refusal = RootedRefusal::kNone;
  const char* call = nullptr;  // the call that failed, or the check that refused
  DWORD error = ERROR_SUCCESS;
  bool Read() const { return refusal == RootedRefusal::kNone; }
  // "CreateFileW: error 5 (denied)", for the record's one line about it.
  std::wstring Describe() const;
};

// Whether `relative` is plain components separated by backslashes (see the
// contract above); empty is not.
bool IsPlainRelativeName(const std::wstring& relative);
// Whether `name` is one plain component: a name that opens and creates a
// file of that name directly in its folder (no separator or other
// character Windows refuses or reads as a path, no "." or "..", no device
// name, no trailing dot or blank, which Windows drops). The quarantine and
// the task paths judge names by it too.
bool IsPlainFileName(const std::wstring& name);

// One entry of a folder below the root, as the folder lists it (no file
// opened): enough to tell that it changed since it was last read.
struct RootedEntry {
  std::wstring name;
  bool folder = false;
  bool reparse_point = false;  // never entered nor read
  unsigned long long size = 0;
  FILETIME written = {};
};

// How a root's paths are opened: as this process sees them, or as the
// 64-bit system's own (kNative): for a 32-bit program on 64-bit Windows,
// %SystemRoot%\System32 is redirected to SysWOW64 (and its alias Sysnative
// resolves to a final path that is not its name, which the checks refuse),
// so each call that opens a path (CreateFileW, FindFirstFileExW, nothing
// that loads a library) runs with the thread's redirection off, turned back
// before it returns, on every path; elsewhere kNative is kOwn.
enum class RootView { kOwn, kNative };

// Runs `open` as `view` says: for kNative in a 32-bit process on 64-bit
// Windows (IsWow64Process), with the calling thread's file system
// redirection off (Wow64DisableWow64FsRedirection) and reverted
// (Wow64RevertWow64FsRedirection) once it returns. `open` must only name
// paths to calls that open them: no library loaded, no COM. The failure of
// any of the three is the result, naming it.
RootedResult InView(RootView view, const std::function<RootedResult()>& open);

class FileRoot {
 public:
  FileRoot() = default;
  FileRoot(const FileRoot&) = delete;
  FileRoot& operator=(const FileRoot&) = delete;

  // Opens the root folder at `path` (a full path; a trailing separator is
  // dropped). Refused when missing, not a folder, or reached through a
  // reparse point anywhere in its path (kReparsePoint, or kOutside when its
  // final path is another).
  RootedResult Open(const std::wstring& path, RootView view = RootView::kOwn);
  const std::wstring& Path() const { return path_; }
  // The full path of `relative` below the root, as Path() names the root.
  std::wstring PathOf(const std::wstring& relative) const;

  // Reads the file at `relative` whole into `*bytes`, at most `most` bytes
  // (one more is kTooLarge). `*bytes` is empty on a refusal.
  RootedResult ReadWhole(const std::wstring& relative, size_t most, std::string* bytes) const;

  // The owner of the file or folder at `relative` (its security
  // descriptor's, as its SID's text: "S-1-5-21-..."), opened as ReadWhole opens a
  // file (the folders on the way checked, the entry itself not followed
  // when it is a reparse point), for reading its security only.
  // `*links` (when given): how many names the entry has; the owner of an
  // entry of several is its file's, whoever made the other names.
  RootedResult OwnerOf(const std::wstring& relative, std::string* owner, DWORD* links = nullptr) const;

  // Calls `visit` with each entry of the folder `relative` ("" for the root
  // itself), "." and ".." left out, in the order the folder lists them.
  // The folder is checked as ReadWhole checks the folders on its way
  // (no reparse point, final path). Stops after `most` entries with
  // kTooLarge (call "entries").
  RootedResult List(const std::wstring& relative, size_t most,
                    const std::function<void(const RootedEntry& entry)>& visit) const;

 private:
  // Opens each folder of `components` from the root down, checks it and
  // holds it in `*held`.
  RootedResult OpenFolders(const std::vector<std::wstring>& components, std::vector<OwnedHandle>* held) const;

  OwnedHandle root_;
  RootView view_ = RootView::kOwn;
  std::wstring path_;
  std::wstring final_path_;  // as Windows resolves it, without a trailing separator
};

// The deepest a relative name may go below a root (its components): a
// deeper one is kBadName.
inline constexpr size_t kDeepestRootedName = 16;
