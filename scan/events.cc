/*
 * Writes the service's events to the Windows event log, thinning repeated deletion attempts.
 * ReportAttempt asks TakeTurn whether this label and name may have an event now; attempts inside
 * the window are only counted, and the next event carries that count. One static state, which no
 * lock guards, holds the source handle, the window and the counts. Until OpenEventSource has
 * succeeded, reports are dropped silently.
 */
#include "scan/events.h"

#include <map>
#include <string>
#include <utility>

#include "registry/layout.h"
#include "resources/events.h"

namespace {

// The version the start and stop events name, the project's.
const wchar_t kVersion[] = L"" GATEWICK_VERSION;

// Who asked for the deletion when it was the machine policy.
const wchar_t kPolicyRequester[] = L"policy";

struct Burst {
  DWORD last_reported;  // tick count
  unsigned long left_out;
};

struct EventState {
  HANDLE source = nullptr;
  DWORD window = 10000;
  bool settings_failing = false;
  std::map<std::pair<std::string, std::wstring>, Burst> bursts;
};

EventState& State() {
  static EventState state;
  return state;
}

// With -1 the length counts the NUL: "ab" gives 3, cut to 2 at the end. A failed conversion (0)
// and empty text (1) both come back empty.
std::wstring Widened(const char* text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 1) return std::wstring();
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
  wide.resize(size_t(length - 1));
  return wide;
}

void Report(WORD type, DWORD id, const wchar_t* const* strings, WORD count) {
  if (State().source == nullptr) return;
  ReportEventW(State().source, type, 0, id, nullptr, count, 0, const_cast<LPCWSTR*>(strings), nullptr);
}

// Whether this attempt gets an event, and how many were left out before it.
bool TakeTurn(const char* label, const wchar_t* name, unsigned long* left_out) {
  EventState& state = State();
  const DWORD now = GetTickCount();
  auto found = state.bursts.find({label, name});
  // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFF00 to 0x100 is 512 ms. The
  // window runs from the last event, not the last attempt, so steady retries cannot silence an
  // entry for good. With 10000, attempts at 0, 3000, 9000 and 10000 ms give events at 0 and 10000,
  // the second with 2 left out.
  if (found != state.bursts.end() && now - found->second.last_reported < state.window) {
    ++found->second.left_out;
    return false;
  }
  *left_out = found == state.bursts.end() ? 0 : found->second.left_out;
  state.bursts[{label, name}] = Burst{now, 0};
  return true;
}

}  // namespace

void OpenEventSource() {
  CloseEventSource();
  State().source = RegisterEventSourceA(nullptr, kEventSource);
  State().bursts.clear();
  State().settings_failing = false;
}

void CloseEventSource() {
  if (State().source != nullptr) DeregisterEventSource(State().source);
  State().source = nullptr;
}

void SetEventWindow(DWORD milliseconds) {
  EventState& state = State();
  state.window = milliseconds;
  // Entries quiet for a whole window with nothing left out are forgotten,
  // so that the record stays as small as the lists.
  const DWORD now = GetTickCount();
  for (auto it = state.bursts.begin(); it != state.bursts.end();) {
    // An entry with omissions stays, however old, because its count is still owed to the next
    // event.
    const bool quiet = now - it->second.last_reported >= state.window && it->second.left_out == 0;
    it = quiet ? state.bursts.erase(it) : std::next(it);
  }
}

void ReportServiceStarted() {
  const wchar_t* strings[] = {kVersion};
  Report(EVENTLOG_INFORMATION_TYPE, MSG_SERVICE_STARTED, strings, 1);
}

void ReportServiceStopped() {
  const wchar_t* strings[] = {kVersion};
  Report(EVENTLOG_INFORMATION_TYPE, MSG_SERVICE_STOPPED, strings, 1);
}

void ReportAttempt(const wchar_t* name, const wchar_t* command, const char* label,
                   const char* requester, bool deleted) {
  unsigned long left_out = 0;
  // The source is tested first, so that an attempt nobody could see reported does not use up the
  // window.
  if (State().source == nullptr || !TakeTurn(label, name, &left_out)) return;
  const std::wstring wide_label = Widened(label);
  const std::wstring who = requester != nullptr ? Widened(requester) : kPolicyRequester;
  const std::wstring count = std::to_wstring(left_out);
  const wchar_t* strings[] = {name, command, wide_label.c_str(), who.c_str(), count.c_str()};
  if (deleted) {
    // The fifth string, the count, is passed only with the message that follows omissions.
    Report(EVENTLOG_INFORMATION_TYPE, left_out != 0 ? MSG_DELETED_AFTER_OMISSIONS : MSG_DELETED,
           strings, left_out != 0 ? 5 : 4);
  } else {
    Report(EVENTLOG_WARNING_TYPE, left_out != 0 ? MSG_DELETE_FAILED_AFTER_OMISSIONS : MSG_DELETE_FAILED,
           strings, left_out != 0 ? 5 : 4);
  }
}

void ReportSettingsUnreadable(const char* path, LSTATUS error) {
  // One event per run of failures: the flag holds until ReportSettingsReadable or OpenEventSource
  // clears it.
  if (State().settings_failing) return;
  State().settings_failing = true;
  const std::wstring wide_path = Widened(path);
  const std::wstring code = std::to_wstring(error);
  const wchar_t* strings[] = {wide_path.c_str(), code.c_str()};
  Report(EVENTLOG_WARNING_TYPE, MSG_SETTINGS_UNREADABLE, strings, 2);
}

void ReportSettingsReadable() { State().settings_failing = false; }
