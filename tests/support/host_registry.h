// Host-only helpers for filling and reading the stand-in's registry.
#pragma once

#include <windows.h>
#include <winhost.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

// Puts keys and NUL-terminated strings into the registry, checks for values, and gives a test its
// own directory. Each registry helper opens and closes its own handle, so calls share only the
// registry's contents; the writers create a missing key, while the check creates nothing.
inline void PutString(HKEY root, const std::string& path, const char* name, const char* text) {
  HKEY key = nullptr;
  RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  // The length counts the terminating NUL, as REG_SZ data should: "abc" is stored as 4 bytes.
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
}

inline void PutKey(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegCloseKey(key);
}

inline bool HasValue(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // With no type, data or size asked for, the query tests existence alone, so a value of any type
  // or length counts.
  bool found = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found;
}

// A fresh directory for the executable (and so the log) of one test.
class TempDirectory {
 public:
  TempDirectory() {
    // A writable array, because mkdtemp replaces the six X's in place.
    char pattern[] = "/tmp/gatewick-test-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~TempDirectory() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Relative to whichever root the caller passes, hence no leading backslash.
inline const char kSettings[] = "Software\\Hollowfen\\Tvark7\\CurrentVersion";
inline const char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\run";
