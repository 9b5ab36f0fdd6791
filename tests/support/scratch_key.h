// A scratch key for one test under HKEY_CURRENT_USER\Software\GatewickTests,
// emptied when made and deleted afterwards. Speaks only Win32, so it serves
// the host stand-in and Wine's registry alike.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class ScratchKey {
 public:
  explicit ScratchKey(const std::string& name) : path_("Software\\GatewickTests\\" + name) {
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key_, nullptr);
  }
  ~ScratchKey() {
    RegCloseKey(key_);
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  HKEY Key() const { return key_; }
  // Path below HKEY_CURRENT_USER.
  const std::string& Path() const { return path_; }
  std::string SubPath(const std::string& sub) const { return path_ + "\\" + sub; }

  // Data as given, no terminator added.
  static void SetBytes(HKEY key, const char* name, DWORD type, const std::string& bytes) {
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
  }
  // A string stored with its terminator, as tools write REG_SZ.
  static void SetString(HKEY key, const char* name, const std::string& text) {
    SetBytes(key, name, REG_SZ, std::string(text.c_str(), text.size() + 1));
  }
  static bool HasValue(HKEY key, const char* name) {
    return RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
  static std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[512];
      DWORD size = sizeof name;
      if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr)) break;
      names.emplace_back(name, size);
    }
    return names;
  }

  // An open full-access handle to a subkey, created when missing; the caller
  // closes it.
  HKEY CreateSub(const std::string& sub) const {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, SubPath(sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    return key;
  }

 private:
  std::string path_;
  HKEY key_ = nullptr;
};
