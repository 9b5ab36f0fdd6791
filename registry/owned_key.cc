#include "registry/owned_key.h"

LSTATUS OpenOwnedKey(HKEY root, const char* path, unsigned mode, OwnedKey* key) {
  key->Reset();
  const REGSAM view = RegistryViewAccess(mode);
  // As the key holder: a created key gets full access unless only values
  // were asked for, whatever OPEN_READONLY says.
  const REGSAM rules = (mode & OPEN_RULES) ? READ_CONTROL : 0;
  const REGSAM create_access =
      ((mode & OPEN_VALUES) ? KEY_QUERY_VALUE | KEY_SET_VALUE : KEY_ALL_ACCESS) | view | rules;
  REGSAM access = (mode & OPEN_QUERY)      ? KEY_QUERY_VALUE | view
                  : (mode & OPEN_READONLY) ? KEY_READ | view
                                           : create_access;
  access |= rules;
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
