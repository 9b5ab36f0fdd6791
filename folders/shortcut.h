// What Windows starts for a shortcut (.lnk): its target and arguments as the
// shell's own shortcut interface reads them (IShellLinkW through
// IPersistFile, or IPersistStream over bytes already read), never a parser
// of ours: a Startup folder's file's command line, to match a list entry's.
#pragma once

#include <windows.h>

#include <string>

struct ShortcutCommand {
  bool read = false;     // the shell read the shortcut
  std::wstring command;  // empty when it names no file to start
  HRESULT error = S_OK;  // why it could not be read
};

// Reads the shortcut at `path` (a full path). The calling thread must have
// initialised COM (CoInitializeEx).
ShortcutCommand ReadShortcut(const std::wstring& path);
// The same from a shortcut's bytes, as read through a handle held open
// (folders/startup_folder.h): the file is not opened again by its path.
// Initialises COM on the calling thread for the call when it has not.
ShortcutCommand ReadShortcutBytes(const std::string& bytes);

// A target and its arguments as one command line, as a Run value holds
// one: the target quoted when it holds a blank, then a blank and the
// arguments when there are any.
std::wstring CommandLineOf(const std::wstring& target, const std::wstring& arguments);
