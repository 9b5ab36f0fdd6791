// Events, waits and the tick count of the stand-in. Time passes only in
// waits: a wait that runs out moves the tick count on by its limit at once,
// so a test sees every limit the code asked for without waiting it out.
//
// Left out: waiting for all handles at once, handles other than events, and
// alertable waits.
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "winhost.h"
#include "winhost_internal.h"

namespace {

struct Event {
  bool manual_reset;
  bool signalled;
};

struct Sync {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<HANDLE, Event> events;
  uintptr_t next_handle = 0x5000;
  DWORD ticks = 1000000;
  std::vector<DWORD> waits;
  std::function<void(DWORD)> wait_hook;
};

Sync& State() {
  static Sync* sync = new Sync;
  return *sync;
}

// Records the wait and runs the test's hook, outside the lock, on the
// waiting thread. Polls (a limit of 0) are not recorded.
void BeforeWait(DWORD limit) {
  if (limit == 0) return;
  std::function<void(DWORD)> hook;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().waits.push_back(limit);
    hook = State().wait_hook;
  }
  if (hook) hook(limit);
}

BOOL Signal(HANDLE handle, bool signalled) {
  Sync& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto found = s.events.find(handle);
  if (found == s.events.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  found->second.signalled = signalled;
  if (signalled) s.changed.notify_all();
  return TRUE;
}

}  // namespace

HANDLE CreateEventA(const void*, BOOL manual_reset, BOOL initial_state, LPCSTR) {
  Sync& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  HANDLE handle = reinterpret_cast<HANDLE>(s.next_handle);
  s.next_handle += 4;
  s.events[handle] = Event{manual_reset != FALSE, initial_state != FALSE};
  return handle;
}

BOOL SetEvent(HANDLE handle) { return Signal(handle, true); }

BOOL ResetEvent(HANDLE handle) { return Signal(handle, false); }

BOOL CloseHandle(HANDLE handle) {
  Sync& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.events.erase(handle) == 1) return TRUE;
  if (winhost::CloseToken(handle)) return TRUE;
  if (winhost::CloseFile(handle)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD limit) {
  if (wait_all || count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  BeforeWait(limit);
  Sync& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    for (DWORD i = 0; i < count; ++i) {
      auto found = s.events.find(handles[i]);
      if (found == s.events.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
      if (!found->second.signalled) continue;
      if (!found->second.manual_reset) found->second.signalled = false;
      return WAIT_OBJECT_0 + i;
    }
    if (limit != INFINITE) {
      s.ticks += limit;
      return WAIT_TIMEOUT;
    }
    s.changed.wait(lock);
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD limit) {
  return WaitForMultipleObjects(1, &handle, FALSE, limit);
}

DWORD GetTickCount() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().ticks;
}

void Sleep(DWORD milliseconds) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().ticks += milliseconds;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(intptr_t(-1)); }


namespace winhost {

void SetWaitHook(std::function<void(DWORD)> hook) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().wait_hook = std::move(hook);
}

void AdvanceTicks(DWORD milliseconds) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().ticks += milliseconds;
}

std::vector<DWORD> Waits() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().waits;
}

void ResetSync() {
  Sync& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.events.clear();
  s.waits.clear();
  s.wait_hook = nullptr;
}

}  // namespace winhost
