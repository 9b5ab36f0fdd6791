// What Windows starts for a shortcut (.lnk): its target and arguments as the
// shell's own shortcut interface reads them (IShellLinkW through
// IPersistFile, or IPersistStream over bytes already read), never a parser
// of ours: a Startup folder's file's command line, to match a list entry's.
//
// Read as stored, then expanded for whom Windows starts it: the target's
// environment-variable form where the shortcut holds one (EXP_SZ_LINK_SIG),
// else its raw path (SLGP_RAWPATH), never the path the reading process's
// shell resolves (which, in a 32-bit process, file-system redirection makes
// "Program Files (x86)"); target and arguments expanded by Windows' own
// expansion for the owner's token (ExpandEnvironmentStringsForUserW), the
// machine's for a null token (the common folder). %ProgramFiles% and
// %CommonProgramFiles% are taken as the 64-bit ones where the system has
// them (%ProgramW6432%, %CommonProgramW6432%), as the 64-bit shell that
// starts the shortcut expands them. The service and the companion read a
// shortcut only through this.
#pragma once

#include <windows.h>

#include <string>

struct ShortcutCommand {
  bool read = false;     // the shell read the shortcut
  std::wstring command;  // empty when it names no file to start
  HRESULT error = S_OK;  // why it could not be read
};

// Reads the shortcut at `path` (a full path), expanded for `owner` (a
// user's token; null: the machine's). The calling thread must have
// initialised COM (CoInitializeEx).
ShortcutCommand ReadShortcut(const std::wstring& path, HANDLE owner = nullptr);
// The same from a shortcut's bytes, as read through a handle held open
// (folders/startup_folder.h): the file is not opened again by its path.
// Initialises COM on the calling thread for the call when it has not.
ShortcutCommand ReadShortcutBytes(const std::string& bytes, HANDLE owner = nullptr);

// `text` with its environment variables expanded for `owner` as above;
// false when it cannot be.
bool ExpandForOwner(HANDLE owner, const std::wstring& text, std::wstring* expanded);

// A target and its arguments as one command line, as a Run value holds
// one: the target quoted when it holds a blank, then a blank and the
// arguments when there are any.
std::wstring CommandLineOf(const std::wstring& target, const std::wstring& arguments);
