// A Startup folder as a place of the lists: its entries (the files directly
// in it), each one's command line, and a file opened to be moved.
//
// A user's folder and everything below his profile are his: he can make any
// of it a junction, a symbolic link or a mount point, and hard-link any file
// he can read into it. So nothing here follows a reparse point where it
// acts: the folder is opened and its final path read once; each file is
// opened without following a reparse point, and only a plain file with one
// link whose final path lies directly in that folder is ever taken. What a
// file is judged by (its command line, its bytes) is read through the one
// handle that deletes it, held without sharing writing or deletion, so that
// nothing can be swapped between the look and the move.
//
// The caller chooses whose rights these act with: in a user's own folder,
// his (ImpersonateLoggedOnUser), never the local system account's.
#pragma once

#include <windows.h>

#include "base/owned.h"

#include <cstddef>
#include <functional>
#include <string>

// The common Startup folder (FOLDERID_CommonStartup) when `token` is null,
// else the Startup folder of the user whose token it is, where his own
// profile says it is (a redirected folder included), as the shell's known
// folders tell it. Empty, with `*error`, when it cannot be told.
std::wstring StartupFolderPath(HANDLE token, DWORD* error);

// Whether a file of a Startup folder is read as a shortcut (.lnk, letter
// case aside): its command line is then its target and arguments.
bool IsShortcutName(const std::wstring& name);

// A file's name that is never an entry: the folder's own desktop.ini.
bool IsFolderSettingsName(const std::wstring& name);

// Why a listed file of a folder was not moved.
enum class FileRefusal {
  kNone,
  kGone,          // no longer there (taken as nothing to do)
  kDenied,        // the rights it is acted with do not reach it
  kReparsePoint,  // a junction, a symbolic link or a mount point
  kLinked,        // more than one name (a hard link): its other names would keep it
  kOutside,       // its final path is not directly in the folder
  kNotAFile,      // a folder now
  kUnreadable,
  kInUse,         // another program holds it without sharing (a running program, a reader): for now
};

// One file of the folder, held open: by the handle it was judged through.
class FolderFile {
 public:
  FolderFile() = default;
  FolderFile(const FolderFile&) = delete;
  FolderFile& operator=(const FolderFile&) = delete;

  HANDLE Handle() const { return handle_.Get(); }
  // Whether it was opened with the right to delete it.
  bool Removable() const { return removable_; }
  const BY_HANDLE_FILE_INFORMATION& Information() const { return information_; }
  long long Size() const;

  // Its bytes from the start, at most `most` of them; false when they
  // cannot be read or there are more.
  bool ReadAll(size_t most, std::string* bytes) const;
  // Deletes it through its handle (a read-only attribute cleared first):
  // whatever is at its path now is left alone. False, with the error set,
  // when it stays.
  bool Remove();

 private:
  friend class StartupFolder;
  OwnedHandle handle_;
  bool removable_ = false;
  BY_HANDLE_FILE_INFORMATION information_ = {};
};

class StartupFolder {
 public:
  StartupFolder() = default;
  StartupFolder(const StartupFolder&) = delete;
  StartupFolder& operator=(const StartupFolder&) = delete;

  // Opens the folder at `path` (a full path) to look in. False when it is
  // missing (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND), cannot be opened,
  // or is reached through a reparse point anywhere in its path (its final
  // path is another: ERROR_CANT_RESOLVE_FILENAME); Error() says which.
  // `owner`, a user's folder, his token: also false, kNotOnLocalFixedVolume,
  // where the path is not on a local fixed volume, decided before anything
  // is opened, or where its final path is not, checked again after the
  // open; his shortcuts are expanded for him (folders/shortcut.h). Null: the
  // common folder, the machine's. The token stays the caller's, and must
  // outlive this.
  bool Open(const std::wstring& path, HANDLE owner = nullptr);
  DWORD Error() const { return error_; }
  const std::wstring& Path() const { return path_; }
  // The full path of the entry `name`, as Path() names the folder.
  std::wstring EntryPath(const std::wstring& name) const { return path_ + L"\\" + name; }
  // Whether the final path of the open file `handle` lies directly in
  // this folder, as Windows resolved it at Open.
  bool HoldsDirectly(HANDLE handle) const;

  // Calls `visit` with the name of each entry (a file directly in the
  // folder, desktop.ini never), as it stands, listed through the handle
  // Open checked (never by its path again, which could lead elsewhere by
  // now). False when the folder could not be read to its end (Error()).
  bool EachEntry(const std::function<void(const std::wstring& name)>& visit);
  // The same, with what the folder lists of each entry (no file opened).
  struct Listed {
    std::wstring name;
    unsigned long long size;
    long long written;  // last write time, which anyone who may write the file can set
    long long changed;  // change time: moved by any write, and by setting the write time
    long long id;       // the file's identity on its volume: another file, another id
  };
  bool EachEntryListed(const std::function<void(const Listed& entry)>& visit);

  // Opens the entry `name` without following a reparse point: with the
  // rights to read and delete it, sharing reading only, or, where those
  // are denied, to read it only (Removable() false); a folder of that name
  // (".", "..", a subfolder) is kNotAFile. kNone when it is a
  // plain file with one link directly in this folder; otherwise why not,
  // and `*file` is closed.
  FileRefusal OpenEntry(const std::wstring& name, FolderFile* file);

  // The command line Windows starts for the entry `name`, opened as
  // `file`: a shortcut's target and arguments (as the shell reads them from
  // the file's own bytes, expanded for the folder's owner), any other
  // file's full path. Empty when a
  // shortcut cannot be read or starts no file.
  std::wstring CommandOf(const std::wstring& name, const FolderFile& file) const;

 private:
  OwnedHandle handle_;
  std::wstring path_;
  std::wstring final_path_;  // as Windows resolves it, without a trailing separator
  HANDLE owner_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

// Why a user's folder is not looked in: it does not lie on a local fixed
// volume (OnLocalFixedVolume).
inline constexpr DWORD kNotOnLocalFixedVolume = ERROR_NOT_SUPPORTED;

// Whether the full path `path` lies on a local fixed volume, told from its
// text and the drive type of its root alone, so that nothing that could wait
// on another machine is opened: a path of two leading separators (UNC,
// "\\?\UNC\...", WebDAV's "\\server@SSL\...", a device's) never does; a
// drive's path does where GetDriveTypeW of its root says DRIVE_FIXED. A
// user sets where his Startup folder is: one on a server he runs would stall
// the service's one scan thread.
bool OnLocalFixedVolume(const std::wstring& path);

// The longest shortcut read for its command line: one longer starts nothing
// a list names.
inline constexpr size_t kLongestShortcut = 1024 * 1024;

// The full path Windows names a handle's file by, from the system's own
// resolution (reparse points resolved), without the "\\?\" prefix; empty
// when it cannot be told.
std::wstring FinalPathOf(HANDLE handle);
