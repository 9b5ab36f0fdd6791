// The last lines of the service's log, reaching back into the older log,
// read as a reader the service admits (sharing writing and deletion) in
// bounded memory, and exact across a rotation that happens meanwhile.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

// Writes the last `lines` lines (a last line without its line break counts)
// of the log at `path`, and of path + ".1" before it when the log holds
// fewer, through `write`, oldest first, byte for byte. ERROR_SUCCESS, or
// why the log could not be opened. `between_opens` (tests) runs after the
// log and the older log are opened, before their pairing is checked.
DWORD WriteLogTail(const std::wstring& path, unsigned long long lines,
                   const std::function<void(const char*, size_t)>& write,
                   const std::function<void()>& between_opens = nullptr);
