// The event log of the stand-in: sources by name, and the events written,
// for the tests to read. Left out: remote servers, categories, user SIDs,
// and any store: events live until the next reset. Refused as Windows
// refuses: a string over 31,839 characters, and an event whose strings and
// data pass 64 KiB (the size of one event).
#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winhost.h"
#include "winhost_internal.h"

namespace {

struct EventLog {
  std::mutex mutex;
  std::map<HANDLE, std::string> sources;
  uintptr_t next_source = 0x7000;
  std::vector<winhost::ReportedEvent> events;
  bool source_fails = false;
  bool reports_fail = false;
};

EventLog& State() {
  static EventLog* log = new EventLog;
  return *log;
}

}  // namespace

HANDLE RegisterEventSourceA(LPCSTR, LPCSTR source) {
  EventLog& log = State();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.source_fails || source == nullptr) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(log.next_source += 4);
  log.sources[handle] = source;
  return handle;
}

BOOL DeregisterEventSource(HANDLE source) {
  EventLog& log = State();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.sources.erase(source) == 1;
}

BOOL ReportEventW(HANDLE source, WORD type, WORD, DWORD id, PSID, WORD count, DWORD data_size,
                  LPCWSTR* strings, LPVOID data) {
  EventLog& log = State();
  std::lock_guard<std::mutex> lock(log.mutex);
  auto found = log.sources.find(source);
  if (found == log.sources.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (log.reports_fail) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<std::wstring> texts;
  size_t bytes = data_size;
  for (WORD i = 0; i < count; ++i) {
    texts.emplace_back(strings[i]);
    bytes += (texts.back().size() + 1) * 2;
    if (texts.back().size() > 31839) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  if (bytes > 65536) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string raw = data_size == 0 ? std::string()
                                         : std::string(static_cast<const char*>(data), data_size);
  log.events.push_back({found->second, type, id, texts, raw});
  return TRUE;
}

namespace winhost {

std::vector<ReportedEvent> ReportedEvents() {
  EventLog& log = State();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.events;
}

void FailEventLog(bool source_fails, bool reports_fail) {
  EventLog& log = State();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.source_fails = source_fails;
  log.reports_fail = reports_fail;
}

void ResetEventLog() {
  EventLog& log = State();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.sources.clear();
  log.events.clear();
  log.source_fails = log.reports_fail = false;
}

}  // namespace winhost
