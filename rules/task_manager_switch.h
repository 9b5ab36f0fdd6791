// Task Manager's own switch: Task Manager and Settings turn a start-up
// entry off without deleting it, by a value of the entry's name in
// ...\CurrentVersion\Explorer\StartupApproved\<list> of the machine or of
// the user: a 12-byte REG_BINARY whose first byte is odd when it is off.
// This reads it, for `gatewick list` and `entries` to show an entry that is
// off there ("off in Task Manager"); it never writes.
//
// Which list serves which place:
//   the machine's Run key in the 64-bit view (the only view of 32-bit
//     Windows) and a user's Run key: Run;
//   the machine's Run key in the 32-bit view (Software\Wow6432Node): Run32;
//   the Startup folders, the common one and a user's (entries named by
//     their file names): StartupFolder;
//   RunOnce and Policies\Explorer\Run: none (Task Manager has no switch for
//     them; nothing there is off).
// The machine's lists are read in the 64-bit view wherever there are two,
// where Task Manager keeps them.
#pragma once

#include <windows.h>

#include <string>

#include "registry/layout.h"

inline constexpr char kStartupApprovedPath[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved";
// The list's subkey below kStartupApprovedPath ("Run", "Run32",
// "StartupFolder"); null for kNone.
const char* SwitchListKey(SwitchList list);

// The list of a machine-wide place seen in the view `view_mode` (OPEN_VIEW_*
// bits, as in MachineRunView and PlaceKey; 0 for the process's own view).
SwitchList MachineSwitchList(const StartPlace& place, unsigned view_mode);
// The list of a user's own place.
SwitchList UserSwitchList(const StartPlace& place);

// Whether a switch value's type and bytes say "off": REG_BINARY of exactly
// 12 bytes whose first byte is odd. Any other type or size says nothing.
bool SwitchSaysOff(DWORD type, const BYTE* data, DWORD size);

struct SwitchReading {
  bool off = false;
  // With a failure (anything but a missing key or value): the call and its
  // error; `off` is false then.
  const char* call = nullptr;
  LSTATUS error = ERROR_SUCCESS;
  bool Failed() const { return call != nullptr; }
};

// Whether the entry `name` is turned off in the list `list`: below
// root\hive (a user: HKEY_USERS and his SID) or below root itself when hive
// is null (the machine: HKEY_LOCAL_MACHINE; a test gives a key that stands
// for either). Value names match as the registry matches them (letter case
// aside); a name holding U+0000 names no value. Read only.
SwitchReading ReadTaskManagerSwitch(HKEY root, const char* hive, SwitchList list, const std::wstring& name);
