// A scratch key for one test under HKEY_CURRENT_USER\Software\GatewickTests,
// emptied when made and deleted afterwards. Speaks only Win32, so it serves
// the host stand-in and Wine's registry alike.
#pragma once

#include <windows.h>

#include <string>

#include "base/owned.h"
#include "support/registry_data.h"

class ScratchKey {
 public:
  explicit ScratchKey(const std::string& name, Here at = Here())
      : path_("Software\\GatewickTests\\" + name) {
    DeleteTree(HKEY_CURRENT_USER, path_, at);
    Win32Returned("RegCreateKeyExA(" + path_ + ")", ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, key_.Receive(), nullptr),
                  at);
  }
  ~ScratchKey() {
    key_.Reset();
    DeleteTree(HKEY_CURRENT_USER, path_);
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  HKEY Key() const { return key_.Get(); }
  // Path below HKEY_CURRENT_USER.
  const std::string& Path() const { return path_; }
  std::string SubPath(const std::string& sub) const { return path_ + "\\" + sub; }

  // An open full-access handle to a subkey, created when missing; the caller
  // owns it (an OwnedKey holds it).
  HKEY CreateSub(const std::string& sub, Here at = Here()) const {
    HKEY key = nullptr;
    Win32Returned("RegCreateKeyExA(" + sub + ")", ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_CURRENT_USER, SubPath(sub).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  at);
    return key;
  }

 private:
  std::string path_;
  OwnedKey key_;
};
