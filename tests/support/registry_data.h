// Putting and checking registry data in tests, through Win32 calls only, so
// that the same helpers serve the host stand-in and Wine's registry. Every
// call is checked: a failure names the call, what was expected and what came
// back, reported at the line of the test that called the helper.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/owned.h"

// The caller's place, taken by default arguments.
struct Here {
  explicit Here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) : file(file), line(line) {}
  const char* file;
  int line;
};

// True when `got` is `expected`; otherwise a failure at the caller's line.
inline bool Win32Returned(const std::string& call, LSTATUS expected, LSTATUS got, const Here& at) {
  if (got == expected) return true;
  ADD_FAILURE_AT(at.file, at.line) << call << ": expected " << expected << ", got " << got;
  return false;
}

// An open handle, closed by its owner; null after a failed open.
class TestKey {
 public:
  // Opens root\path (the empty path: a new handle to an open key `root`).
  // With `create`, a missing key is made.
  TestKey(HKEY root, const std::string& path, REGSAM access, bool create, const Here& at) {
    LSTATUS status =
        create ? RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, access, nullptr, key_.Receive(), nullptr)
               : RegOpenKeyExA(root, path.c_str(), 0, access, key_.Receive());
    if (!Win32Returned(std::string(create ? "RegCreateKeyExA(" : "RegOpenKeyExA(") + path + ")",
                       ERROR_SUCCESS, status, at)) {
      key_.Detach();  // a refused call gave nothing to close
    }
  }
  HKEY Get() const { return key_.Get(); }
  explicit operator bool() const { return key_.Get() != nullptr; }

 private:
  OwnedKey key_;
};

// Sets a value on an open key, data as given (no terminator added).
inline void SetValue(HKEY key, const char* name, DWORD type, const std::string& bytes,
                     Here at = Here()) {
  Win32Returned(std::string("RegSetValueExA(") + name + ")", ERROR_SUCCESS,
                RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<DWORD>(bytes.size())),
                at);
}

// The registry's Unicode calls, for names and text that the ANSI code page
// cannot hold: the same checks, the name shown as its ANSI form.
inline std::string Shown(const std::wstring& name) {
  std::string shown;
  for (wchar_t c : name) shown += (c > 0 && c < 0x80) ? char(c) : '?';
  return shown;
}

// Exactly these bytes: the set call adds a NUL to string data when a NUL
// follows it in the buffer, so none does here.
inline void SetWideValue(HKEY key, const std::wstring& name, DWORD type, const std::string& bytes,
                         Here at = Here()) {
  const std::string buffer = bytes + "xx";
  Win32Returned("RegSetValueExW(" + Shown(name) + ")", ERROR_SUCCESS,
                RegSetValueExW(key, name.c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(buffer.data()),
                               static_cast<DWORD>(bytes.size())),
                at);
}

// A wide string stored with its terminator, as tools write REG_SZ.
inline void SetWideString(HKEY key, const std::wstring& name, const std::wstring& text,
                          Here at = Here()) {
  SetWideValue(key, name, REG_SZ,
               std::string(reinterpret_cast<const char*>(text.c_str()),
                           (text.size() + 1) * sizeof(wchar_t)),
               at);
}

// The value names of an open key as the Unicode enumeration gives them, sorted.
inline std::vector<std::wstring> WideValueNames(HKEY key, Here at = Here()) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD size = 16384;
    LSTATUS status = RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (!Win32Returned("RegEnumValueW", ERROR_SUCCESS, status, at)) break;
    names.emplace_back(name, size);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A string stored with its terminator, as tools write REG_SZ.
inline void SetString(HKEY key, const char* name, const std::string& text, Here at = Here()) {
  SetValue(key, name, REG_SZ, std::string(text.c_str(), text.size() + 1), at);
}

// Creates root\path (and what is missing above it).
inline void PutKey(HKEY root, const std::string& path, Here at = Here()) {
  TestKey key(root, path, KEY_ALL_ACCESS, true, at);
}

inline void PutBytes(HKEY root, const std::string& path, const char* name, DWORD type,
                     const std::string& bytes, Here at = Here()) {
  TestKey key(root, path, KEY_ALL_ACCESS, true, at);
  if (key) SetValue(key.Get(), name, type, bytes, at);
}

inline void PutString(HKEY root, const std::string& path, const char* name,
                      const std::string& text, Here at = Here()) {
  PutBytes(root, path, name, REG_SZ, std::string(text.c_str(), text.size() + 1), at);
}

// Removes root\path and everything below it; a missing key is no failure.
inline void DeleteTree(HKEY root, const std::string& path, Here at = Here()) {
  LSTATUS status = RegDeleteTreeA(root, path.c_str());
  if (status != ERROR_FILE_NOT_FOUND) Win32Returned("RegDeleteTreeA(" + path + ")", 0, status, at);
}

inline void DeleteValue(HKEY root, const std::string& path, const char* name, Here at = Here()) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExA(root, path.c_str(), 0, KEY_SET_VALUE, &key);
  if (!Win32Returned("RegOpenKeyExA(" + path + ")", ERROR_SUCCESS, status, at)) return;
  status = RegDeleteValueA(key, name);
  RegCloseKey(key);
  Win32Returned("RegDeleteValueA(" + path + ", " + name + ")", ERROR_SUCCESS, status, at);
}
inline bool KeyExists(HKEY root, const std::string& path, Here at = Here()) {
  OwnedKey key;
  LSTATUS status = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.Receive());
  if (status == ERROR_SUCCESS) return true;
  key.Detach();  // a refused call gave nothing to close
  if (status == ERROR_FILE_NOT_FOUND) return false;
  Win32Returned("RegOpenKeyExA(" + path + ")", ERROR_SUCCESS, status, at);
  return false;
}

// False when the value or its key is missing.
inline bool HasValue(HKEY root, const std::string& path, const char* name, Here at = Here()) {
  if (!KeyExists(root, path, at)) return false;
  TestKey key(root, path, KEY_READ, false, at);
  LSTATUS status = RegQueryValueExA(key.Get(), name, nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  return Win32Returned(std::string("RegQueryValueExA(") + name + ")", ERROR_SUCCESS, status, at);
}

// The value's data and type; a failure when it is missing.
inline std::string ValueBytes(HKEY root, const std::string& path, const char* name,
                              DWORD* type = nullptr, Here at = Here()) {
  TestKey key(root, path, KEY_READ, false, at);
  if (!key) return "<no key>";
  BYTE data[4096];
  DWORD size = sizeof data;
  DWORD got_type = REG_NONE;
  if (!Win32Returned(std::string("RegQueryValueExA(") + name + ")", ERROR_SUCCESS,
                     RegQueryValueExA(key.Get(), name, nullptr, &got_type, data, &size), at)) {
    return "<no value>";
  }
  if (type != nullptr) *type = got_type;
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The names an enumeration call gives for root\path, sorted: Windows
// enumerates values in the order they were set, Wine in name order.
template <typename Enumerate>
std::vector<std::string> EnumeratedNames(HKEY root, const std::string& path, const char* call,
                                         Enumerate enumerate, const Here& at) {
  TestKey key(root, path, KEY_READ, false, at);
  std::vector<std::string> names;
  for (DWORD i = 0; key; ++i) {
    char name[512];
    DWORD size = sizeof name;
    LSTATUS status = enumerate(key.Get(), i, name, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (!Win32Returned(call, ERROR_SUCCESS, status, at)) break;
    names.emplace_back(name, size);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> ValueNames(HKEY root, const std::string& path, Here at = Here()) {
  return EnumeratedNames(root, path, "RegEnumValueA",
                         [](HKEY key, DWORD i, char* name, DWORD* size) {
                           return RegEnumValueA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
                         },
                         at);
}

// Names in the letter case they were created with.
inline std::vector<std::string> SubkeyNames(HKEY root, const std::string& path, Here at = Here()) {
  return EnumeratedNames(root, path, "RegEnumKeyExA",
                         [](HKEY key, DWORD i, char* name, DWORD* size) {
                           return RegEnumKeyExA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
                         },
                         at);
}

inline void PutWideValue(HKEY root, const std::string& path, const std::wstring& name, DWORD type,
                         const std::string& bytes, Here at = Here()) {
  TestKey key(root, path, KEY_ALL_ACCESS, true, at);
  if (key) SetWideValue(key.Get(), name, type, bytes, at);
}

// A value's data and type as the Unicode calls read it; "<no value>" when
// it is missing (no failure: absence is what some tests look for).
inline std::string WideValueBytes(HKEY root, const std::string& path, const std::wstring& name,
                                  DWORD* type = nullptr, Here at = Here()) {
  TestKey key(root, path, KEY_READ, false, at);
  if (!key) return "<no key>";
  DWORD size = 0;
  DWORD got_type = REG_NONE;
  LSTATUS status = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &got_type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return "<no value>";
  if (!Win32Returned("RegQueryValueExW(" + Shown(name) + ")", ERROR_SUCCESS, status, at)) return "<error>";
  std::string data(size, '\0');
  Win32Returned("RegQueryValueExW(" + Shown(name) + ")", ERROR_SUCCESS,
                RegQueryValueExW(key.Get(), name.c_str(), nullptr, &got_type,
                                 reinterpret_cast<BYTE*>(&data[0]), &size),
                at);
  data.resize(size);
  if (type != nullptr) *type = got_type;
  return data;
}

inline std::vector<std::wstring> WideValueNames(HKEY root, const std::string& path, Here at = Here()) {
  if (!KeyExists(root, path, at)) return {};
  TestKey key(root, path, KEY_READ, false, at);
  return WideValueNames(key.Get(), at);
}
