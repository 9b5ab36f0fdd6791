// Known folders and COM of the stand-in (shlobj.h).
#include <shlobj.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winhost.h"
#include "winhost_internal.h"

// Serves the Startup folders a test has set, and answers COM calls without making objects.
// SetKnownFolder stores a path under a user's SID, SHGetKnownFolderPath looks it up by the token's
// user and hands out a copy for CoTaskMemFree, and ResetShell empties the table. One mutex guards
// the table.
const KNOWNFOLDERID FOLDERID_Startup = {0xB97D20BB, 0xF46A, 0x4C97, {0xBA, 0x10, 0x5E, 0x36, 0x08, 0x43, 0x08, 0x54}};
const KNOWNFOLDERID FOLDERID_CommonStartup = {0x82A5EA35, 0xD9CD, 0x47C5,
                                              {0x96, 0x29, 0xE1, 0x5D, 0x2F, 0x71, 0x4E, 0x6E}};
const CLSID CLSID_ShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IShellLinkW = {0x000214F9, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IShellLinkDataList = {0x45E2B4AE, 0xB1C3, 0x11D0, {0xB9, 0x2F, 0x00, 0xA0, 0xC9, 0x03, 0x12, 0xE1}};
const IID IID_IPersistStream = {0x00000109, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

struct KnownFolders {
  std::mutex mutex;
  std::map<std::string, std::wstring> by_user;  // "" for the common folder
};

KnownFolders& State() {
  static KnownFolders* folders = new KnownFolders;
  return *folders;
}

// Comparing bytes works because GUID's members, 4 + 2 + 2 + 8 bytes, leave no padding.
bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE token, PWSTR* path) {
  *path = nullptr;
  std::string user;
  if (token != nullptr) {
    std::vector<winhost::IdentitySid> identity;
    if (!winhost::TokenIdentity(token, &identity)) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    // Relies on TokenIdentity putting the user's own SID first, ahead of any groups.
    user = identity[0].sid;
  }
  // A token allows only Startup, a null token only the common folder; a mismatch gives E_FAIL,
  // while a folder not set gives ERROR_FILE_NOT_FOUND below.
  if (!Same(id, user.empty() ? FOLDERID_CommonStartup : FOLDERID_Startup)) return E_FAIL;
  std::lock_guard<std::mutex> lock(State().mutex);
  const auto found = State().by_user.find(user);
  if (found == State().by_user.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *path = new wchar_t[found->second.size() + 1];
  std::wcscpy(*path, found->second.c_str());
  return S_OK;
}

// The array delete and the cast match the new wchar_t[] in SHGetKnownFolderPath; memory allocated
// another way must not come here.
void CoTaskMemFree(void* memory) { delete[] static_cast<wchar_t*>(memory); }

HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }

void CoUninitialize() {}

HRESULT CoCreateInstance(REFCLSID, IUnknown*, DWORD, REFIID, void** object) {
  *object = nullptr;
  return REGDB_E_CLASSNOTREG;
}

IStream* SHCreateMemStream(const BYTE*, UINT) { return nullptr; }

namespace winhost {

void SetKnownFolder(const std::string& user_sid, const std::wstring& path) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // Erasing makes the folder not found, where storing the empty path would make the lookup
  // succeed.
  if (path.empty()) {
    State().by_user.erase(user_sid);
  } else {
    State().by_user[user_sid] = path;
  }
}

void ResetShell() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().by_user.clear();
}

}  // namespace winhost
