// A key opened into its owner (base/owned.h) by the open modes of the key
// holder (registry/rega.h), for code that returns or keeps a key, or must
// never leave one open behind an early return.
#pragma once

#include <windows.h>

#include "base/owned.h"
#include "registry/rega.h"

// Opens `path` below `root` (a real root: no name is resolved) by `mode`
// (OPEN_* bits, as REGA::OpenKey takes them) into `*key`, which is closed
// first. The registry's answer; `*key` holds nothing after a failure.
LSTATUS OpenOwnedKey(HKEY root, const char* path, unsigned mode, OwnedKey* key);
