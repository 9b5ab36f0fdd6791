// The deletion log as one file the service holds open for its whole life.
//
// Held with the rights to append and to delete (rename), sharing reading and
// deletion only: nobody else can write it, and nobody can open it without
// sharing writing and deletion, so no reader can keep a line out or hold up
// a rotation. The older log (gatewick.log.1) is held the same way, so that
// it can always be replaced. Rotation goes through the held files: when a
// line would take the log past kLogLimit, the older log is renamed aside and
// deleted, the log becomes the older log, and a new log is opened. If that
// fails anyway, lines go on into the log up to twice the limit, and are lost
// after that (the disk comes first).
//
// An administrator may rename or delete the log while it is held (to
// archive it): before each line the log's name is checked to lead to the
// held file still, and when it does not, the held file is let go (keeping
// every line written to it) and the line starts a new log at the path. The
// check opens the path only when a name in the log's folder has changed
// since the last one (a change notification on the folder says so): a
// hundred lines a scan cost no hundred opens.
// A line cut short by a failed write is ended before the next one, so that
// two lines never fuse.
//
// A log that a lock keeps every line out of (a reader who locked a range of
// it while an older version let users open it keeps his handle, and his
// lock, across the upgrade: the new access rules do not take them back) is
// moved aside under a name of its own, "gatewick.log.locked-YYYYMMDD-HHMMSS"
// (its lines and the lock go with it), and the next line starts a new log at
// the path, as after a rename.
//
// Belongs to one thread; no lock.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "base/owned.h"

// The size past which the log is rotated: the line that would pass it goes
// to a new gatewick.log.
inline constexpr long long kLogLimit = 4LL * 1024 * 1024;

class LogFile {
 public:
  // `path`: the log's full path; nothing is opened yet.
  explicit LogFile(std::wstring path) : path_(std::move(path)) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens the log (created when missing) and the older log, when they are
  // not open. False when the log cannot be opened; `*error` says why.
  bool Open(DWORD* error);
  // Appends the bytes of one line (its CR LF included), opening the log
  // first when it is not open. False when the line is lost; `*error` then
  // says why.
  bool Append(const std::string& line, DWORD* error);
  // True when the held log was renamed or deleted since the last line: it
  // is let go, and the next Append starts a new log at the path.
  bool LetGoOfMovedLog();
  // After an Append refused by a lock (ERROR_LOCK_VIOLATION): the held log
  // is renamed to `*aside` (the file's name, in its folder, from `now`) and
  // let go, and the next Append starts a new log at the path. False, with
  // `*error`, when no name could be given it: the log stays as it was.
  bool MoveLockedAside(const SYSTEMTIME& now, std::wstring* aside, DWORD* error);
  // Lets go of both files; the next Append opens them again.
  void Close();
  // The watch on the log's folder, handed over (none is held after).
  OwnedChangeNotification TakeFolderWatch() { return std::move(folder_changes_); }
  bool IsOpen() const { return current_.Valid(); }

 private:
  // Makes room for `size` more bytes; false when the line must be lost.
  bool MakeRoom(size_t size, DWORD* error);
  bool Rotate(DWORD* error);
  bool NameLeadsToHeld() const;
  void WatchFolder();
  // False when no name in the log's folder has changed since the last call.
  bool FolderMayHaveChanged();

  std::wstring path_;
  OwnedHandle current_;
  OwnedHandle older_;
  long long size_ = 0;
  unsigned rotations_ = 0;
  bool cut_short_ = false;  // the last line was written in part
  OwnedChangeNotification folder_changes_;  // names changed in the log's folder
};

// "gatewick.log" in the directory of the wide module path; empty when the
// path names no file.
std::wstring LogPathBeside(const std::wstring& module_path);
// The running executable's full path from the Unicode call (any folder, any
// alphabet, long paths included); empty when it cannot be told.
std::wstring ThisProgramPath();
// The log path beside it; empty when it cannot be told.
std::wstring LogPathOfThisProgram();
