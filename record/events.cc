#include "record/events.h"
#include "record/record.h"

#include <string>
#include <vector>

#include "base/owned.h"
#include "registry/layout.h"
#include "resources/events.h"
#include "record/log_text.h"

namespace {

// The version the start and stop events name, the project's.
const wchar_t kVersion[] = L"" GATEWICK_VERSION;

// Who asked for the deletion when it was the machine policy.
const wchar_t kPolicyRequester[] = L"policy";

struct EventState {
  OwnedEventSource source;
  bool settings_failing = false;
};

EventState& State() {
  static EventState state;
  return state;
}

// The service's own ASCII texts (labels, SIDs, paths).
std::wstring Widened(const char* text) {
  std::wstring wide;
  // Through unsigned char, so that a byte above 0x7F is not sign-extended into another character.
  for (; *text != '\0'; ++text) wide += wchar_t(static_cast<unsigned char>(*text));
  return wide;
}

void Report(WORD type, DWORD id, const wchar_t* const* strings, WORD count,
            const std::string& data = std::string()) {
  if (!State().source) return;
  ReportEventW(State().source.Get(), type, 0, id, nullptr, count, DWORD(data.size()),
               const_cast<LPCWSTR*>(strings), data.empty() ? nullptr : const_cast<char*>(data.data()));
}

void AppendUnit(std::string& data, uint32_t unit) {
  data += char(unit & 0xFF);
  data += char(unit >> 8);
}

// UTF-16LE units of `text` and its U+0000, as far as kEventDataMost allows.
void AppendUtf16(std::string& data, std::wstring_view text) {
  for (wchar_t c : text) {
    const uint32_t code = static_cast<uint32_t>(c);
    const size_t units = code > 0xFFFF ? 2 : 1;
    // A character that needs two units goes in whole or not at all: at 49150 bytes its four would
    // make 49154, over the 49152 allowed, so the text ends there, without its U+0000.
    if (data.size() + 2 * units > kEventDataMost) return;
    if (units == 2) {
      AppendUnit(data, 0xD800 + ((code - 0x10000) >> 10));
      AppendUnit(data, 0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      AppendUnit(data, code);
    }
  }
  if (data.size() + 2 <= kEventDataMost) AppendUnit(data, 0);
}

}  // namespace

void OpenEventSource() {
  State().source.Reset(RegisterEventSourceA(nullptr, kEventSource));
  State().settings_failing = false;
}

void CloseEventSource() { State().source.Reset(); }

void ReportServiceStarted() {
  const wchar_t* strings[] = {kVersion};
  Report(EVENTLOG_INFORMATION_TYPE, MSG_SERVICE_STARTED, strings, 1);
}

void ReportServiceStopped() {
  const wchar_t* strings[] = {kVersion};
  Report(EVENTLOG_INFORMATION_TYPE, MSG_SERVICE_STOPPED, strings, 1);
}

namespace {

// An event about one entry: its strings as shown, and its exact name and
// command line as data.
struct EntryEvent {
  std::vector<std::wstring> strings;
  std::string data;

  EntryEvent(std::wstring_view name, const wchar_t* command, const char* label) {
    strings = {EventName(std::wstring(name)), EventCommand(command), Widened(label)};
    AppendUtf16(data, name);
    AppendUtf16(data, command);
  }
  // The attempt's fields: who asked, and how many attempts had no event.
  EntryEvent& Attempt(const char* requester, unsigned long left_out) {
    strings.push_back(requester != nullptr ? Widened(requester) : kPolicyRequester);
    if (left_out != 0) strings.push_back(std::to_wstring(left_out));
    return *this;
  }
  // The rule that decided it, as written and expanded, escaped and
  // shortened as names and command lines are.
  EntryEvent& Rule(const DecidingRule* rule) {
    if (rule == nullptr) return *this;
    std::wstring text = rule->pattern ? L"パターン " : L"一覧の項目 ";
    text += EventName(rule->name) + L" = " + EventCommand(rule->written);
    if (!rule->expanded.empty()) text += L" (展開: " + EventCommand(rule->expanded) + L")";
    strings.push_back(std::move(text));
    return *this;
  }
  size_t Bytes() const {
    size_t bytes = kEventRecordBytes + data.size();
    for (const std::wstring& text : strings) bytes += (text.size() + 1) * sizeof(uint16_t);
    return bytes;
  }
  void Report(WORD type, DWORD id) const {
    std::vector<const wchar_t*> pointers;
    for (const std::wstring& text : strings) pointers.push_back(text.c_str());
    ::Report(type, id, pointers.data(), WORD(pointers.size()), data);
  }
};

}  // namespace

void ReportAttempt(std::wstring_view name, const wchar_t* command, const char* label,
                   const char* requester, bool deleted, unsigned long left_out, bool audited, bool turned_off,
                   const DecidingRule* rule) {
  if (!State().source) return;
  if (audited) {
    EntryEvent(name, command, label).Attempt(requester, 0).Rule(rule).Report(EVENTLOG_INFORMATION_TYPE, MSG_AUDITED);
  } else if (deleted && turned_off) {
    EntryEvent(name, command, label)
        .Attempt(requester, left_out)
        .Rule(rule)
        .Report(EVENTLOG_INFORMATION_TYPE, left_out != 0 ? MSG_TURNED_OFF_AFTER_OMISSIONS : MSG_TURNED_OFF);
  } else if (deleted) {
    EntryEvent(name, command, label)
        .Attempt(requester, left_out)
        .Rule(rule)
        .Report(EVENTLOG_INFORMATION_TYPE, left_out != 0 ? MSG_DELETED_AFTER_OMISSIONS : MSG_DELETED);
  } else {
    EntryEvent(name, command, label)
        .Attempt(requester, left_out)
        .Rule(rule)
        .Report(EVENTLOG_WARNING_TYPE, left_out != 0 ? MSG_DELETE_FAILED_AFTER_OMISSIONS : MSG_DELETE_FAILED);
  }
}

void ReportAppearance(std::wstring_view name, const wchar_t* command, const char* label) {
  if (!State().source) return;
  EntryEvent(name, command, label).Report(EVENTLOG_INFORMATION_TYPE, MSG_APPEARED);
}

size_t AttemptEventBytes(std::wstring_view name, const wchar_t* command, const char* label,
                         const char* requester, unsigned long left_out, const DecidingRule* rule) {
  return EntryEvent(name, command, label).Attempt(requester, left_out).Rule(rule).Bytes();
}

size_t AppearanceEventBytes(std::wstring_view name, const wchar_t* command, const char* label) {
  return EntryEvent(name, command, label).Bytes();
}

void ReportPatternRefused(std::wstring_view name, const wchar_t* command, const char* list, const wchar_t* why) {
  if (!State().source) return;
  EntryEvent event(name, command, list);
  event.strings.push_back(why);
  event.Report(EVENTLOG_WARNING_TYPE, MSG_PATTERN_REFUSED);
}

size_t PatternRefusedEventBytes(std::wstring_view name, const wchar_t* command, const char* list, const wchar_t* why) {
  EntryEvent event(name, command, list);
  event.strings.push_back(why);
  return event.Bytes();
}

void ReportPlaceTooLarge(const char* label, size_t most) {
  const std::wstring place = Widened(label);
  const std::wstring count = std::to_wstring(most);
  // Only pointers are stored here; the named strings above keep the text alive until Report
  // returns.
  const wchar_t* strings[] = {place.c_str(), count.c_str()};
  Report(EVENTLOG_WARNING_TYPE, MSG_PLACE_TOO_LARGE, strings, 2);
}

namespace {

// Event 1602's strings: the place and the error.
struct PlaceUnreadableEvent {
  std::wstring place, code;
  PlaceUnreadableEvent(const char* label, LSTATUS error) : place(Widened(label)), code(std::to_wstring(error)) {}
  size_t Bytes() const { return kEventRecordBytes + (place.size() + 1 + code.size() + 1) * sizeof(uint16_t); }
};

}  // namespace

void ReportPlaceUnreadable(const char* label, LSTATUS error) {
  const PlaceUnreadableEvent event(label, error);
  const wchar_t* strings[] = {event.place.c_str(), event.code.c_str()};
  Report(EVENTLOG_WARNING_TYPE, MSG_PLACE_UNREADABLE, strings, 2);
}

size_t PlaceUnreadableEventBytes(const char* label, LSTATUS error) {
  return PlaceUnreadableEvent(label, error).Bytes();
}

void ReportRecordLimited(const char* account, unsigned long lines, unsigned long events) {
  const std::wstring who = Widened(account);
  const std::wstring line_count = std::to_wstring(lines);
  const std::wstring event_count = std::to_wstring(events);
  const wchar_t* strings[] = {who.c_str(), line_count.c_str(), event_count.c_str()};
  Report(EVENTLOG_WARNING_TYPE, MSG_RECORD_LIMITED, strings, 3);
}

void ReportLogUnwritable(DWORD error) {
  const std::wstring code = std::to_wstring(error);
  const wchar_t* strings[] = {code.c_str()};
  Report(EVENTLOG_ERROR_TYPE, MSG_LOG_UNWRITABLE, strings, 1);
}

void ReportLogWritable(unsigned long lost) {
  const std::wstring count = std::to_wstring(lost);
  const wchar_t* strings[] = {count.c_str()};
  Report(EVENTLOG_WARNING_TYPE, MSG_LOG_WRITABLE, strings, 1);
}

void ReportLogLockedRenewed(DWORD error, const std::wstring& locked_log) {
  const std::wstring code = std::to_wstring(error);
  const wchar_t* strings[] = {code.c_str(), locked_log.c_str()};
  Report(EVENTLOG_WARNING_TYPE, MSG_LOG_LOCKED_RENEWED, strings, 2);
}

void ReportSettingsUnreadable(const char* path, LSTATUS error) {
  if (State().settings_failing) return;
  // Set even when no source is open, so a failure met then stays unreported until the settings are
  // read again or the source is opened.
  State().settings_failing = true;
  const std::wstring wide_path = Widened(path);
  const std::wstring code = std::to_wstring(error);
  const wchar_t* strings[] = {wide_path.c_str(), code.c_str()};
  Report(EVENTLOG_WARNING_TYPE, MSG_SETTINGS_UNREADABLE, strings, 2);
}

// Writes no event; it only lets the next failure be reported.
void ReportSettingsReadable() { State().settings_failing = false; }
