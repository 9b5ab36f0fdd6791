// Whole registry values as a program that shows, copies or restores them
// needs them: the name as stored, the type and the exact bytes, through the
// registry's Unicode calls. The sweep reads values its own way (one buffer
// sized once); these are for reading a few, or a listing. And the keys they
// are read from, opened into an owner with the rights asked for: the key
// holder REGA stays the sweep's.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/owned.h"
#include "registry/layout.h"

// A key opened, or the registry's answer why not.
struct OpenedKey {
  OwnedKey key;
  LSTATUS status = ERROR_SUCCESS;

  explicit operator bool() const { return status == ERROR_SUCCESS; }
  HKEY Get() const { return key.Get(); }
};
// root\path with `access` (KEY_WOW64_* bits choose the view).
OpenedKey OpenRegistryKey(HKEY root, const std::string& path, REGSAM access);
// The same, the key created with `access` when it cannot be opened; the
// answer is then the creation's.
OpenedKey CreateRegistryKey(HKEY root, const std::string& path, REGSAM access);

struct RegistryValue {
  bool found = false;
  std::wstring name;
  DWORD type = REG_NONE;
  std::string bytes;

  // Whether the service takes it for a command line (registry/layout.h).
  bool IsCommandLine() const { return IsCommandLineValue(type, DWORD(bytes.size())); }
  // The command line as the service compares it: up to the first NUL.
  std::wstring Text() const {
    return CommandLineText(reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
  }
  bool SameData(const RegistryValue& other) const { return type == other.type && bytes == other.bytes; }
  // By the service's rule for command lines, this being the listed one.
  bool SameCommand(const RegistryValue& other) const {
    return WideCommandLinesMatch(reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()),
                                 reinterpret_cast<const BYTE*>(other.bytes.data()),
                                 DWORD(other.bytes.size()));
  }
  // Whether the service, with this as a list entry, deletes `standing`: a
  // command line, and the same one.
  bool Deletes(const RegistryValue& standing) const { return standing.IsCommandLine() && SameCommand(standing); }
};

// A REG_SZ value of `name` holding `command` and its NUL: a list entry
// recorded from a command line, or a file of a Startup folder as the lists
// judge it.
RegistryValue CommandValue(const std::wstring& name, const std::wstring& command);

// The value `name` of an open key (KEY_QUERY_VALUE), its name as given; not
// found when it is missing or cannot be read.
RegistryValue ReadValue(HKEY key, const std::wstring& name);
// The value whose name matches `name` as the registry matches names, with
// its name as stored.
RegistryValue FindValue(HKEY key, const std::wstring& name);
// The name of every value of an open key, as stored, in the registry's order.
std::vector<std::wstring> ValueNames(HKEY key);
// Every value of an open key, whole.
std::vector<RegistryValue> AllValues(HKEY key);
// Writes exactly the value's bytes: the set call adds a NUL to string data
// when a NUL follows it in the buffer (Windows and Wine alike), so none does.
LSTATUS WriteValue(HKEY key, const RegistryValue& value);
