// Test controls of the host stand-in: fill and inspect the in-memory
// registry, deny access, fix the clock and the module path, watch sleeps and
// message boxes, and play the service control manager.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace winhost {

// --- registry ---------------------------------------------------------------

// Empties the registry and invalidates every open handle, leaving the bare
// roots. HKEY_CURRENT_USER is the hive HKEY_USERS\S-1-5-18, as for a service
// that runs as the local system account.
void ResetRegistry();

enum Denial : unsigned {
  kDenyOpen = 1,         // every open or create of the key fails
  kDenyWriteOpen = 2,    // opens asking for more than KEY_READ fail
  kDenyValueDelete = 4,  // RegDeleteValueA fails
};
// Makes the existing key root\path answer ERROR_ACCESS_DENIED as `denials`
// says; 0 lifts the denials. Returns false when the key does not exist.
bool DenyKeyAccess(HKEY root, const char* path, unsigned denials);

// True when root\path exists; `exact_name` receives the last component as
// stored (its letter case as created).
bool KeyExists(HKEY root, const char* path, std::string* exact_name = nullptr);

// Number of handles (not predefined roots) open now.
int OpenHandleCount();

// --- kernel32 and user32 ----------------------------------------------------

// An empty path restores the real executable's path.
void SetModulePath(const std::string& path);
// The clock GetLocalTime reads; ResetClock goes back to the real local time.
void SetClock(const SYSTEMTIME& time);
void ResetClock();

// Every Sleep is recorded and returns at once. A test can react to a sleep
// (to send a service control, say) through the hook, which runs on the
// sleeping thread.
void SetSleepHook(std::function<void(DWORD)> hook);
std::vector<DWORD> Sleeps();
void ClearSleeps();

struct MessageBoxCall {
  std::string text;
  std::string caption;
  UINT type;
};
std::vector<MessageBoxCall> MessageBoxes();
void ClearMessageBoxes();

// Puts everything above back as a new process would find it.
void ResetAll();

}  // namespace winhost
