#include "record/record.h"

#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "record/events.h"
#include "record/deletion_log.h"
#include "record/log_text.h"
#include "registry/layout.h"

namespace {

// The kinds of event an entry can have, each with a window of its own: a
// deletion that follows an audit or an appearance of the same entry is
// still told.
enum EventKind { kDeletedEvent, kRefusedEvent, kAuditedEvent, kAppearedEvent, kEventKinds };

struct EventWindow {
  bool reported = false;  // it has had an event of this kind
  DWORD last_event = 0;
  unsigned long left_out = 0;
};

struct EntryRecord {
  bool failing = false;             // its last attempt was refused
  DWORD last_failure_line = 0;      // when its last refusal was recorded
  unsigned long unlogged = 0;       // refusals since then without a line
  EventWindow events[kEventKinds];
  bool attempted = false;           // in the scan under way
  bool audited = false;             // recorded in audit mode, and found at every scan since

  bool Quiet(DWORD now, DWORD window) const {
    for (const EventWindow& kind : events) {
      if (kind.reported && now - kind.last_event < window) return false;
    }
    return true;
  }
};

EventKind KindOf(const Attempt& attempt) {
  return attempt.audited ? kAuditedEvent : attempt.deleted ? kDeletedEvent : kRefusedEvent;
}


struct AccountRecord {
  DWORD start = 0;  // of its hour
  size_t line_bytes[2] = {};   // spent this hour: deletions, refusals
  size_t event_bytes[2] = {};
  unsigned long lines_left_out = 0;
  unsigned long events_left_out = 0;
};

// By label, then name; looked up without copying the name, which may be
// 16,383 characters.
// By name as the registry matches names: two lists that name one entry in
// different letter case are one entry of the record, its refusal or audit
// recorded once, its allowance spent once.
typedef std::map<std::wstring, EntryRecord, NamesLess> EntriesOfKey;

// Patterns refused and said: list, name, command, why; in the order said.
struct RefusalsSaid {
  typedef std::set<std::tuple<std::string, std::wstring, std::wstring, std::wstring>> Said;
  Said said;
  std::deque<Said::iterator> order;
  void Clear() {
    order.clear();
    said.clear();
  }
};

struct RecordState {
  DWORD window = 10000;
  std::map<std::string, EntriesOfKey, std::less<>> entries;
  std::map<std::string, AccountRecord> accounts;
  // By place: when its last 1602 was reported. Bounded by the places
  // covered; forgotten an hour after.
  std::map<std::string, DWORD, std::less<>> unreadable_said;
  // Patterns refused and said (RecordPatternRefused): the policy's and
  // administrators' lists' together, and each user's own apart.
  RefusalsSaid refused_patterns;
  std::map<std::string, RefusalsSaid> refused_patterns_of;
};

RecordState& State() {
  static RecordState state;
  return state;
}

EntryRecord& EntryOf(const char* label, std::wstring_view name) {
  auto key = State().entries.find(label);
  if (key == State().entries.end()) key = State().entries.emplace(label, EntriesOfKey()).first;
  auto entry = key->second.find(name);
  if (entry == key->second.end()) entry = key->second.emplace(name, EntryRecord()).first;
  return entry->second;
}

const Allowance& AllowanceOf(bool deleted) { return deleted ? kDeletedAllowance : kRefusedAllowance; }

void SayLeftOut(const std::string& account, const AccountRecord& record) {
  if (record.lines_left_out != 0) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    AppendLogLine(FormatLeftOutLine(now, account.c_str(), record.lines_left_out));
  }
  if (record.lines_left_out != 0 || record.events_left_out != 0) {
    ReportRecordLimited(account.c_str(), record.lines_left_out, record.events_left_out);
  }
}

// The account's record for this hour: one whose hour has ended says what it
// left out and starts a new one.
AccountRecord& AccountOf(const std::string& account, DWORD now) {
  auto found = State().accounts.find(account);
  if (found != State().accounts.end() && now - found->second.start < kRecordHour) return found->second;
  if (found != State().accounts.end()) SayLeftOut(account, found->second);
  AccountRecord& record = State().accounts[account];
  record = AccountRecord();
  record.start = now;
  return record;
}

// Whether a refusal gets a line now; `*unlogged` is how many it follows.
bool RefusalRecorded(EntryRecord& entry, DWORD now, unsigned long* unlogged) {
  if (entry.failing && now - entry.last_failure_line < kRecordHour) {
    ++entry.unlogged;
    return false;
  }
  *unlogged = entry.unlogged;
  entry.unlogged = 0;
  entry.failing = true;
  entry.last_failure_line = now;
  return true;
}

// `account`: null where no allowance applies. False when it was left out.
bool Event(const Attempt& attempt, EventKind kind, EntryRecord& entry, AccountRecord* account, DWORD now) {
  EventWindow& window = entry.events[kind];
  if (window.reported && now - window.last_event < State().window) {
    ++window.left_out;
    return false;
  }
  const bool as_deleted = attempt.deleted || attempt.audited;
  if (account != nullptr) {
    size_t& used = account->event_bytes[as_deleted ? 0 : 1];
    const size_t allowed = AllowanceOf(as_deleted).event_bytes;
    // Spent already: the event is not even put together.
    const bool spent = used >= allowed;
    const size_t bytes =
        spent                    ? 0
        : kind == kAppearedEvent ? AppearanceEventBytes(attempt.name, attempt.command, attempt.label)
                                 : AttemptEventBytes(attempt.name, attempt.command, attempt.label,
                                                     attempt.requester, window.left_out, attempt.rule);
    if (spent || used + bytes > allowed) {
      // Past the allowance nothing more of the kind until the hour ends.
      used = allowed;
      ++account->events_left_out;
      ++window.left_out;
      return false;
    }
    used += bytes;
  }
  if (kind == kAppearedEvent) {
    ReportAppearance(attempt.name, attempt.command, attempt.label);
  } else {
    ReportAttempt(attempt.name, attempt.command, attempt.label, attempt.requester, attempt.deleted,
                  window.left_out, attempt.audited, attempt.turned_off, attempt.rule);
  }
  window.reported = true;
  window.last_event = now;
  window.left_out = 0;
  return true;
}

}  // namespace

void RecordAttempt(const Attempt& attempt) {
  const DWORD now = GetTickCount();
  EntryRecord& entry = EntryOf(attempt.label, attempt.name);
  entry.attempted = true;
  unsigned long unlogged = 0;
  if (attempt.audited) {
    if (entry.audited) return;
  } else if (attempt.deleted) {
    entry.failing = false;
    entry.unlogged = 0;
    entry.audited = false;
  } else if (!RefusalRecorded(entry, now, &unlogged)) {
    ++entry.events[kRefusedEvent].left_out;
    return;
  }
  // An audited attempt counts as the deletion it stands for.
  const bool as_deleted = attempt.deleted || attempt.audited;
  SYSTEMTIME time;
  GetLocalTime(&time);
  const char* status = attempt.audited   ? kStatusAudited
                       : !attempt.deleted ? kStatusDeleteFailed
                       : attempt.turned_off ? kStatusTurnedOff
                                            : kStatusDeleted;
  AccountRecord* account = attempt.account != nullptr ? &AccountOf(attempt.account, now) : nullptr;
  size_t* used = account != nullptr ? &account->line_bytes[as_deleted ? 0 : 1] : nullptr;
  const size_t allowed = AllowanceOf(as_deleted).line_bytes;
  // Spent already: the line is not even put together.
  const bool spent = used != nullptr && *used >= allowed;
  const std::string line = spent ? std::string() : FormatLogLine(time, attempt.name, attempt.label, status, unlogged);
  if (used != nullptr) {
    if (spent || *used + line.size() > allowed) {
      // Past the allowance nothing more of the kind until the hour ends.
      *used = allowed;
      ++account->lines_left_out;
      ++account->events_left_out;
      ++entry.events[KindOf(attempt)].left_out;
      if (!as_deleted) entry.unlogged = unlogged + 1;
      return;
    }
    *used += line.size();
  }
  AppendLogLine(line);
  // Audited once its record is written: one left out by an allowance is
  // tried again at the next scan, never silently taken as told.
  if (attempt.audited) entry.audited = true;
  Event(attempt, KindOf(attempt), entry, account, now);
}

void RecordPlaceHeldBack(const char* label, const char* requester, const char* account, unsigned long held_back) {
  const DWORD now = GetTickCount();
  // Kept beside the place's entries under a name no entry can have (a
  // control character), one a list.
  std::wstring key(1, L'\x1');
  if (requester != nullptr) key.append(requester, requester + std::char_traits<char>::length(requester));
  EntryRecord& entry = EntryOf(label, key);
  entry.attempted = true;
  unsigned long unlogged = 0;
  if (!RefusalRecorded(entry, now, &unlogged)) return;
  SYSTEMTIME time;
  GetLocalTime(&time);
  const std::string line = FormatPlaceUnreadableLine(time, label, held_back);
  if (account != nullptr) {
    AccountRecord& charged = AccountOf(account, now);
    size_t& used = charged.line_bytes[1];
    if (used + line.size() > kRefusedAllowance.line_bytes) {
      used = kRefusedAllowance.line_bytes;
      ++charged.lines_left_out;
      return;
    }
    used += line.size();
  }
  AppendLogLine(line);
}

void RecordQuarantineDropped(std::wstring_view name, const char* label, const char* account) {
  const DWORD now = GetTickCount();
  SYSTEMTIME time;
  GetLocalTime(&time);
  const std::string line = FormatLogLine(time, name, label, kStatusQuarantineDropped);
  if (account != nullptr) {
    AccountRecord& charged = AccountOf(account, now);
    size_t& used = charged.line_bytes[0];
    if (used + line.size() > kDeletedAllowance.line_bytes) {
      used = kDeletedAllowance.line_bytes;
      ++charged.lines_left_out;
      return;
    }
    used += line.size();
  }
  AppendLogLine(line);
}

void RecordPatternRefused(std::wstring_view name, const wchar_t* command, const char* list, const wchar_t* why,
                          const char* account) {
  RefusalsSaid& memory = account != nullptr ? State().refused_patterns_of[account] : State().refused_patterns;
  // The policy's: the first kMostPatternRefusals, then nothing more. A
  // user's own: his oldest forgotten, so that rewriting his list keeps
  // what he holds bounded, silences nobody else, and says what he writes
  // now (charged to his allowance, which bounds what saying again costs).
  if (account == nullptr && memory.said.size() >= kMostPatternRefusals) return;
  const std::wstring_view whole_command(command);
  const auto inserted = memory.said.insert({list, std::wstring(WholeCharactersAtMost(name, kRefusalHeld)),
                                            std::wstring(WholeCharactersAtMost(whole_command, kRefusalHeld)), why});
  if (!inserted.second) return;
  memory.order.push_back(inserted.first);
  if (account != nullptr && memory.said.size() > kMostPatternRefusalsOfAccount) {
    memory.said.erase(memory.order.front());
    memory.order.pop_front();
  }
  SYSTEMTIME time;
  GetLocalTime(&time);
  const std::string line = FormatLogLine(time, name, list, kStatusPatternRefused);
  if (account == nullptr) {
    AppendLogLine(line);
    ReportPatternRefused(name, command, list, why);
    return;
  }
  AccountRecord& charged = AccountOf(account, GetTickCount());
  size_t& lines = charged.line_bytes[1];
  if (lines >= kRefusedAllowance.line_bytes || lines + line.size() > kRefusedAllowance.line_bytes) {
    // Past his allowance: counted, said at the end of his hour, and not
    // said again (it was refused once).
    lines = kRefusedAllowance.line_bytes;
    ++charged.lines_left_out;
    ++charged.events_left_out;
    return;
  }
  lines += line.size();
  AppendLogLine(line);
  size_t& events = charged.event_bytes[1];
  const size_t bytes = events >= kRefusedAllowance.event_bytes ? 0 : PatternRefusedEventBytes(name, command, list, why);
  if (events >= kRefusedAllowance.event_bytes || events + bytes > kRefusedAllowance.event_bytes) {
    events = kRefusedAllowance.event_bytes;
    ++charged.events_left_out;
    return;
  }
  events += bytes;
  ReportPatternRefused(name, command, list, why);
}

bool RecordAppearance(std::wstring_view name, const wchar_t* command, const char* label,
                      const char* account) {
  const DWORD now = GetTickCount();
  EntryRecord& entry = EntryOf(label, name);
  entry.attempted = true;
  AccountRecord* charged = account != nullptr ? &AccountOf(account, now) : nullptr;
  return Event({name, command, label, nullptr, account, true}, kAppearedEvent, entry, charged, now);
}

void RecordPlaceUnreadable(const char* label, LSTATUS error, const char* account) {
  const DWORD now = GetTickCount();
  const auto said = State().unreadable_said.find(label);
  if (said != State().unreadable_said.end() && now - said->second < kRecordHour) return;
  if (account != nullptr) {
    AccountRecord& charged = AccountOf(account, now);
    size_t& used = charged.event_bytes[1];
    const size_t allowed = kRefusedAllowance.event_bytes;
    // Spent already: the event is not even put together.
    const size_t bytes = used >= allowed ? 0 : PlaceUnreadableEventBytes(label, error);
    if (used >= allowed || used + bytes > allowed) {
      used = allowed;
      ++charged.events_left_out;
      return;
    }
    used += bytes;
  }
  ReportPlaceUnreadable(label, error);
  State().unreadable_said[label] = now;
}

void SetEventWindow(DWORD milliseconds) { State().window = milliseconds; }

void BeginScanRecord() {
  const DWORD now = GetTickCount();
  auto& accounts = State().accounts;
  for (auto it = accounts.begin(); it != accounts.end();) {
    if (now - it->second.start < kRecordHour) {
      ++it;
      continue;
    }
    SayLeftOut(it->first, it->second);
    it = accounts.erase(it);
  }
  auto& said = State().unreadable_said;
  for (auto it = said.begin(); it != said.end();) {
    it = now - it->second < kRecordHour ? std::next(it) : said.erase(it);
  }
}

void EndScanRecord(bool completed) {
  if (!completed) return;
  const DWORD now = GetTickCount();
  for (auto key = State().entries.begin(); key != State().entries.end();) {
    EntriesOfKey& entries = key->second;
    for (auto it = entries.begin(); it != entries.end();) {
      EntryRecord& entry = it->second;
      // Not found: its appearance has ended.
      if (!entry.attempted) entry.audited = false;
      if (!entry.attempted && entry.Quiet(now, State().window)) {
        it = entries.erase(it);
        continue;
      }
      entry.attempted = false;
      ++it;
    }
    key = entries.empty() ? State().entries.erase(key) : std::next(key);
  }
}

size_t RememberedEntries() {
  size_t count = 0;
  for (const auto& key : State().entries) count += key.second.size();
  return count;
}

size_t RememberedPatternRefusals(const char* account) {
  if (account == nullptr) return State().refused_patterns.said.size();
  const auto found = State().refused_patterns_of.find(account);
  return found == State().refused_patterns_of.end() ? 0 : found->second.said.size();
}

size_t RememberedPatternRefusalUnits(const char* account) {
  const RefusalsSaid* memory = &State().refused_patterns;
  if (account != nullptr) {
    const auto found = State().refused_patterns_of.find(account);
    if (found == State().refused_patterns_of.end()) return 0;
    memory = &found->second;
  }
  size_t units = 0;
  for (const auto& said : memory->said) {
    units += std::get<0>(said).size() + std::get<1>(said).size() + std::get<2>(said).size() + std::get<3>(said).size();
  }
  return units;
}

void OpenRecord() {
  State().entries.clear();
  State().refused_patterns.Clear();
  State().refused_patterns_of.clear();
  State().accounts.clear();
  State().unreadable_said.clear();
  OpenDeletionLog();
  OpenEventSource();
  ReportServiceStarted();
}

void CloseRecord() {
  for (const auto& account : State().accounts) SayLeftOut(account.first, account.second);
  State().accounts.clear();
  State().entries.clear();
  State().unreadable_said.clear();
  State().refused_patterns.Clear();
  State().refused_patterns_of.clear();
  ReportServiceStopped();
  CloseEventSource();
  CloseDeletionLog();
}
