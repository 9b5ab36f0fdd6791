#include "registry/owned_key.h"

LSTATUS OpenOwnedKey(HKEY root, const char* path, unsigned mode, OwnedKey* key) {
  key->Reset();
  const ModeAccess rights = AccessForMode(mode);
  const REGSAM access = rights.open;
  const REGSAM create_access = rights.create;
  HKEY opened = nullptr;
  LSTATUS status = RegOpenKeyExA(root, path, 0, access, &opened);
  if (status != ERROR_SUCCESS && (mode & OPEN_CREATE)) {
    opened = nullptr;
    status = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, create_access, nullptr, &opened,
                             nullptr);
  }
  if (status == ERROR_SUCCESS) key->Reset(opened);
  return status;
}
