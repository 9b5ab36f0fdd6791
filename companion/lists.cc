#include "companion/lists.h"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <utility>

#include "registry/layout.h"
#include "registry/rega.h"
#include "scan/log_text.h"
#include "scan/scan.h"

namespace {

// A value as the registry holds it: its name as stored, type and bytes.
struct Value {
  bool found = false;
  std::wstring name;
  DWORD type = REG_NONE;
  std::string bytes;

  // Whether the service takes it for a command line (registry/layout.h).
  bool IsCommandLine() const { return IsCommandLineValue(type, DWORD(bytes.size())); }
  // The command line as the service compares it: up to the first NUL.
  std::wstring Text() const {
    return CommandLineText(reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
  }
  bool SameData(const Value& other) const { return type == other.type && bytes == other.bytes; }
  bool SameCommand(const Value& other) const {
    return WideCommandLinesMatch(reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()),
                                 reinterpret_cast<const BYTE*>(other.bytes.data()),
                                 DWORD(other.bytes.size()));
  }
};

// The value `name` of an open key, its name as given.
Value ReadValue(HKEY key, const std::wstring& name) {
  Value value;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
    return value;
  }
  std::string bytes(size, '\0');
  if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type,
                       reinterpret_cast<BYTE*>(&bytes[0]), &size) != ERROR_SUCCESS) {
    return value;
  }
  bytes.resize(size);
  value.found = true;
  value.name = name;
  value.bytes = bytes;
  return value;
}

// Exactly the bytes the value holds: the set call adds a NUL to string data
// when a NUL follows it in the buffer (Windows and Wine alike), so none does.
LSTATUS WriteValue(HKEY key, const Value& value) {
  const std::string buffer = value.bytes + "xx";
  return RegSetValueExW(key, value.name.c_str(), 0, value.type,
                        reinterpret_cast<const BYTE*>(buffer.data()),
                        static_cast<DWORD>(value.bytes.size()));
}

// The name of every value of an open key, as stored.
std::vector<std::wstring> ValueNames(HKEY key) {
  std::vector<std::wstring> names;
  DWORD longest = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return names;
  }
  std::vector<wchar_t> name(longest + 1);
  for (DWORD index = 0;; ++index) {
    DWORD size = static_cast<DWORD>(name.size());
    if (RegEnumValueW(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name.data(), size);
  }
  return names;
}

// The value whose name matches `name` as the registry matches names, with
// its name as stored; not found when there is none.
Value FindValue(HKEY key, const std::wstring& name) {
  Value value = ReadValue(key, name);
  if (!value.found) return value;
  for (const std::wstring& stored : ValueNames(key)) {
    if (NamesMatchW(stored.c_str(), name.c_str())) {
      value.name = stored;
      break;
    }
  }
  return value;
}

std::string ListPath(ListKind list) {
  return std::string(kSettingsPath) + "\\" + (list == ListKind::kMachine ? kMachineList : kUserList);
}

// The keys a list is enforced against: each covered place, machine-wide in
// each view (the process's own first), or the user's own.
std::vector<PlaceKey> RunKeysOf(ListKind list, unsigned places) {
  if (list == ListKind::kUser) return UserPlaceKeys(places, HKEY_CURRENT_USER, nullptr, "HKEY_CURRENT_USER");
  return MachinePlaceKeys(places);
}

// A place's name in a listing: its label without the scope ("runonce (32-bit)").
std::string PlaceWord(const PlaceKey& key) {
  const size_t scope = key.label.find(" - ");
  return scope == std::string::npos ? key.label : key.label.substr(scope + 3);
}

// The entry `name` in each of the list's keys that holds one, and where.
struct Standing {
  Value value;
  std::string place;
};
std::vector<Standing> StandingIn(ListKind list, const std::wstring& name, unsigned places) {
  std::vector<Standing> standing;
  for (const PlaceKey& key : RunKeysOf(list, places)) {
    REGA run;
    if (!run.OpenKey(key.root, key.path.c_str(), OPEN_READONLY | key.view_mode)) continue;
    Value value = FindValue(run.Key(), name);
    run.CloseKey();
    if (value.found) standing.push_back({value, PlaceWord(key)});
  }
  return standing;
}

std::vector<Value> RunValuesOf(ListKind list, const std::wstring& name, unsigned places = kDefaultPlaces) {
  std::vector<Value> values;
  for (Standing& entry : StandingIn(list, name, places)) values.push_back(std::move(entry.value));
  return values;
}

// How the listed entry stands in the covered places: present in any that
// holds its command line, else differs in any that holds its name. `where`
// gets each place that holds the name, with its own state.
EntryState StateOf(ListKind list, const Value& listed, unsigned places, std::string* where) {
  EntryState state = EntryState::kAbsent;
  for (const Standing& entry : StandingIn(list, listed.name, places)) {
    // What the service does not take for a command line is never deleted.
    const bool present = entry.value.IsCommandLine() && listed.SameCommand(entry.value);
    if (!where->empty()) *where += "; ";
    *where += entry.place + ": " + (present ? "present" : "differs");
    if (present) {
      state = EntryState::kPresent;
    } else if (state == EntryState::kAbsent) {
      state = EntryState::kDiffers;
    }
  }
  return state;
}

// Why the service keeps a present entry of this list; empty when it will
// delete it.
const char* InactiveReason(ListKind list, const Enforcement& enforcement) {
  if (!enforcement.settings) return "service settings key missing";
  if (list == ListKind::kMachine && !enforcement.administrator) return "not an administrator";
  if (enforcement.audit) return "audit mode";
  return "";
}

ListChange WriteFailure(LSTATUS status) {
  return status == ERROR_ACCESS_DENIED ? ListChange::kDenied : ListChange::kFailed;
}

ChangeResult Record(ListKind list, const Value& value) {
  ChangeResult result{ListChange::kAdded};
  result.name = value.name;
  REGA settings;
  if (!settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_READONLY)) {
    if (!settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_CREATE)) {
      result.change = ListChange::kDenied;
      return result;
    }
    result.settings_created = true;
  }
  settings.CloseKey();
  REGA key;
  if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_CREATE)) {
    result.change = ListChange::kDenied;
    return result;
  }
  const Value existing = FindValue(key.Key(), value.name);
  if (existing.found && existing.name == value.name && existing.SameData(value)) {
    result.change = ListChange::kAlreadyListed;
  } else {
    // Another letter case is another name as stored: the old one goes, so
    // that the list holds the name exactly as given.
    LSTATUS status = ERROR_SUCCESS;
    if (existing.found && existing.name != value.name) {
      status = RegDeleteValueW(key.Key(), existing.name.c_str());
    }
    if (status == ERROR_SUCCESS) status = WriteValue(key.Key(), value);
    result.change = status != ERROR_SUCCESS ? WriteFailure(status)
                    : existing.found        ? ListChange::kReplaced
                                            : ListChange::kAdded;
  }
  key.CloseKey();
  return result;
}

// Who else would have the service delete `entry` from the list's Run key:
// the machine policy ("policy"), or, for the machine-wide key, another
// user's machine list that the service enforces (his SID). Empty: nobody
// the companion can see.
std::string ListedElsewhere(ListKind list, const Value& entry, const Enforcement& enforcement) {
  const std::string policy_list =
      std::string(kPolicyPath) + "\\" + (list == ListKind::kMachine ? kMachineList : kUserList);
  REGA key;
  if (key.OpenKey(HKEY_LOCAL_MACHINE, policy_list.c_str(), kPolicyOpenMode)) {
    const Value listed = ReadValue(key.Key(), entry.name);
    key.CloseKey();
    if (listed.found && listed.SameCommand(entry)) return "policy";
  }
  if (list != ListKind::kMachine || !enforcement.settings) return "";
  // Other users' hives are theirs: what cannot be read is not known.
  char hive[260];
  for (DWORD index = 0;; ++index) {
    DWORD size = sizeof hive;
    if (RegEnumKeyExA(HKEY_USERS, index, hive, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return "";
    }
    if (!IsUserHive(hive) || enforcement.user_sid == hive) continue;
    const std::string path = std::string(hive) + "\\" + ListPath(ListKind::kMachine);
    if (!key.OpenKey(HKEY_USERS, path.c_str(), OPEN_READONLY)) continue;
    const Value listed = ReadValue(key.Key(), entry.name);
    key.CloseKey();
    if (listed.found && listed.SameCommand(entry) && IsLocalAdministrator(hive)) return hive;
  }
}

// The list entry `name`, its name as stored.
Value FindListed(ListKind list, const std::wstring& name) {
  REGA key;
  if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_READONLY)) return Value();
  Value entry = FindValue(key.Key(), name);
  key.CloseKey();
  return entry;
}

// Takes the entry out of the list, or with `put_back` puts it back.
LSTATUS ChangeList(ListKind list, const Value& entry, bool put_back) {
  REGA key;
  if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), 0)) return key.LastOpenError();
  const LSTATUS status =
      put_back ? WriteValue(key.Key(), entry) : RegDeleteValueW(key.Key(), entry.name.c_str());
  key.CloseKey();
  return status;
}

// UTF-16 text as UTF-8, exactly; a lone surrogate, which UTF-8 cannot hold,
// is written \uD800 as the code page form writes what it cannot hold:
// never replaced, so that two names never look alike.
std::string Utf8(const std::wstring& text) { return CodePageEscaped(text, CP_UTF8, false); }

void AppendCsvField(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Display width of text in the ANSI code page, where a double-byte
// character takes two columns; in UTF-8, one column a character.
size_t Columns(const std::string& text, TextForm form) {
  if (form == TextForm::kAnsi) return text.size();
  size_t columns = 0;
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  return columns;
}

void AppendPadded(std::string& out, const std::string& text, size_t width, TextForm form) {
  out += text;
  const size_t columns = Columns(text, form);
  out.append(width > columns ? width - columns : 0, ' ');
  out += "  ";
}

// Text for a table cell: one line, whatever the registry holds.
std::string Cell(const std::wstring& text, TextForm form) {
  if (form == TextForm::kAnsi) return AnsiEscaped(text, true);
  std::string out;
  for (char c : Utf8(text)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += AnsiEscaped(std::wstring(1, wchar_t(c)), true);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

const char* ListWord(ListKind kind) { return kind == ListKind::kMachine ? "machine" : "user"; }

const char* StateWord(EntryState state) {
  switch (state) {
    case EntryState::kPresent:
      return "present";
    case EntryState::kInactive:
      return "inactive";
    case EntryState::kDiffers:
      return "differs";
    default:
      return "absent";
  }
}

std::vector<ListedEntry> ReadLists(const Enforcement& enforcement) {
  std::vector<ListedEntry> entries;
  for (ListKind list : {ListKind::kMachine, ListKind::kUser}) {
    REGA key;
    if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_READONLY)) continue;
    for (const std::wstring& name : ValueNames(key.Key())) {
      const Value value = ReadValue(key.Key(), name);
      std::string where;
      EntryState state = StateOf(list, value, enforcement.places, &where);
      const char* reason = InactiveReason(list, enforcement);
      if (state == EntryState::kPresent && *reason != '\0') {
        state = EntryState::kInactive;
      } else {
        reason = "";
      }
      entries.push_back({list, name, value.Text(), state, reason, where});
    }
    key.CloseKey();
  }
  return entries;
}

std::string InTextForm(const std::wstring& text, TextForm form) {
  return form == TextForm::kUtf8 ? Utf8(text) : AnsiEscaped(text, false);
}

std::string ListsAsCsv(const std::vector<ListedEntry>& entries, TextForm form) {
  std::string out = "list,name,command,state,reason,places\r\n";
  for (const ListedEntry& entry : entries) {
    out += ListWord(entry.list);
    out += ',';
    AppendCsvField(out, InTextForm(entry.name, form));
    out += ',';
    AppendCsvField(out, InTextForm(entry.command, form));
    out += ',';
    out += StateWord(entry.state);
    out += ',';
    out += entry.reason;
    out += ',';
    AppendCsvField(out, entry.places);
    out += "\r\n";
  }
  return out;
}

std::string ListsAsTable(const std::vector<ListedEntry>& entries, TextForm form) {
  // The program's own texts: code page 932 bytes, or their UTF-8.
  const std::string headers[] = {
      form == TextForm::kAnsi ? "一覧" : Utf8(L"一覧"),
      form == TextForm::kAnsi ? "状態" : Utf8(L"状態"),
      form == TextForm::kAnsi ? "場所" : Utf8(L"場所"),
      form == TextForm::kAnsi ? "名前" : Utf8(L"名前"),
      form == TextForm::kAnsi ? "コマンドライン" : Utf8(L"コマンドライン")};
  const int kPadded = 4;
  std::vector<std::string> names;
  size_t widths[kPadded];
  for (int i = 0; i < kPadded; ++i) widths[i] = Columns(headers[i], form);
  for (const ListedEntry& entry : entries) {
    names.push_back(Cell(entry.name, form));
    widths[0] = std::max(widths[0], std::strlen(ListWord(entry.list)));
    widths[1] = std::max(widths[1], std::strlen(StateWord(entry.state)));
    widths[2] = std::max(widths[2], entry.places.size());
    widths[3] = std::max(widths[3], Columns(names.back(), form));
  }
  std::string out;
  for (int i = 0; i < kPadded; ++i) AppendPadded(out, headers[i], widths[i], form);
  out += headers[kPadded] + "\r\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const ListedEntry& entry = entries[i];
    AppendPadded(out, ListWord(entry.list), widths[0], form);
    AppendPadded(out, StateWord(entry.state), widths[1], form);
    AppendPadded(out, entry.places, widths[2], form);
    AppendPadded(out, names[i], widths[3], form);
    out += Cell(entry.command, form);
    if (*entry.reason != '\0') out += std::string("  (") + entry.reason + ")";
    out += "\r\n";
  }
  return out;
}

ChangeResult BlockFromRun(ListKind list, const std::wstring& name, unsigned places) {
  const std::vector<Value> current = RunValuesOf(list, name, places);
  if (current.empty()) return {ListChange::kNotInRun};
  for (const Value& value : current) {
    if (!value.SameCommand(current.front())) return {ListChange::kViewsDiffer};
  }
  // An empty command line is listed only as it stands in the Run key, and
  // never from data the service would not take for one.
  const bool empty = current.front().Text().empty();
  if (empty && !current.front().IsCommandLine()) return {ListChange::kNoCommandLine};
  ChangeResult result = Record(list, current.front());
  result.empty_command = empty;
  return result;
}

ChangeResult BlockCommand(ListKind list, const std::wstring& name, const std::wstring& command) {
  Value value;
  value.found = true;
  value.name = name;
  value.type = REG_SZ;
  value.bytes.assign(reinterpret_cast<const char*>(command.c_str()),
                     (command.size() + 1) * sizeof(wchar_t));
  return Record(list, value);
}

ChangeResult Unblock(ListKind list, const std::wstring& name) {
  const Value entry = FindListed(list, name);
  if (!entry.found) return {ListChange::kNotListed};
  const LSTATUS status = ChangeList(list, entry, false);
  ChangeResult result{status == ERROR_SUCCESS ? ListChange::kRemoved : WriteFailure(status)};
  result.name = entry.name;
  return result;
}

ChangeResult Restore(ListKind list, const std::wstring& name, const Enforcement& enforcement,
                     size_t place) {
  const StartPlace& target = kStartPlaces[place < std::size(kStartPlaces) ? place : 0];
  const Value entry = FindListed(list, name);
  if (!entry.found) return {ListChange::kNotListed};
  ChangeResult result{ListChange::kRestored};
  result.name = entry.name;
  // What stands in the Run key (either view) is never overwritten.
  for (const Value& standing : RunValuesOf(list, entry.name, enforcement.places | target.bit)) {
    if (!standing.SameData(entry)) {
      result.change = ListChange::kRunHoldsOther;
      result.standing = standing.Text();
      return result;
    }
    result.change = ListChange::kAlreadyInRun;
  }
  if (result.change == ListChange::kAlreadyInRun) {
    const LSTATUS status = ChangeList(list, entry, false);
    if (status != ERROR_SUCCESS) result.change = WriteFailure(status);
    return result;
  }
  result.listed_by = ListedElsewhere(list, entry, enforcement);
  if (!result.listed_by.empty()) {
    result.change = ListChange::kStillListed;
    return result;
  }
  // First make sure both keys take the change: a refusal changes nothing,
  // and creates nothing.
  REGA listed;
  if (!listed.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), 0)) {
    result.change = WriteFailure(listed.LastOpenError());
    return result;
  }
  listed.CloseKey();
  REGA run;
  HKEY root = list == ListKind::kMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  if (!run.OpenKey(root, target.path, OPEN_CREATE | OPEN_VALUES)) {
    result.change = run.LastOpenError() == ERROR_ACCESS_DENIED ? ListChange::kRunDenied
                                                               : ListChange::kFailed;
    return result;
  }
  // Out of the list before it is back in the Run key: the service, which
  // reacts to the Run key at once, must not find both.
  if (LSTATUS status = ChangeList(list, entry, false)) {
    result.change = WriteFailure(status);
  } else if (LSTATUS status = WriteValue(run.Key(), entry)) {
    // Put it back where it was: nothing is lost, or the user is told.
    const bool put_back = ChangeList(list, entry, true) == ERROR_SUCCESS;
    result.change = !put_back                         ? ListChange::kLost
                    : status == ERROR_ACCESS_DENIED   ? ListChange::kRunDenied
                                                      : ListChange::kFailed;
    if (!put_back) {
      result.standing = entry.Text();
      result.lost_type = entry.type;
      result.lost_bytes = entry.bytes;
    }
  }
  run.CloseKey();
  return result;
}

namespace {

// What the service will do with one entry of a place of `list`'s scope.
struct Verdict {
  std::string listed_by;
  std::string action = "none";
};

void Join(std::string& words, const char* word) {
  if (!words.empty()) words += "+";
  words += word;
}

Verdict VerdictOf(ListKind scope, const Value& entry, const Enforcement& enforcement) {
  Verdict verdict;
  const bool command = entry.IsCommandLine();
  bool applies = false, withheld = false, differs = false;
  const char* withheld_reason = "kept: not an administrator";
  auto weigh = [&](const Value& listed, bool enforced, const char* why_not) {
    if (!listed.found) return;
    if (!command || !listed.SameCommand(entry)) {
      differs = true;
    } else if (enforced) {
      applies = true;
    } else {
      withheld = true;
      withheld_reason = why_not;
    }
  };
  const Value own = FindListed(scope, entry.name);
  if (own.found) Join(verdict.listed_by, ListWord(scope));
  weigh(own, enforcement.settings && (scope == ListKind::kUser || enforcement.administrator),
        !enforcement.settings ? "kept: service settings key missing" : "kept: not an administrator");
  REGA policy;
  const std::string policy_list = std::string(kPolicyPath) + "\\" + (scope == ListKind::kMachine ? kMachineList : kUserList);
  if (policy.OpenKey(HKEY_LOCAL_MACHINE, policy_list.c_str(), kPolicyOpenMode)) {
    const Value listed = ReadValue(policy.Key(), entry.name);
    policy.CloseKey();
    if (listed.found) Join(verdict.listed_by, "policy");
    weigh(listed, true, "");
  }
  if (applies) {
    verdict.action = enforcement.audit ? "audit" : "delete";
  } else if (withheld) {
    verdict.action = withheld_reason;
  } else if (differs) {
    verdict.action = "kept: differs";
  }
  return verdict;
}

}  // namespace

std::vector<PlacedEntry> ReadEntries(const Enforcement& enforcement) {
  std::vector<PlacedEntry> entries;
  for (ListKind scope : {ListKind::kMachine, ListKind::kUser}) {
    for (const PlaceKey& key : RunKeysOf(scope, enforcement.places)) {
      REGA place;
      if (!place.OpenKey(key.root, key.path.c_str(), OPEN_READONLY | key.view_mode)) continue;
      for (const std::wstring& name : ValueNames(place.Key())) {
        const Value value = ReadValue(place.Key(), name);
        const Verdict verdict = VerdictOf(scope, value, enforcement);
        entries.push_back({key.label, name, value.Text(), verdict.listed_by, verdict.action});
      }
      place.CloseKey();
    }
  }
  return entries;
}

bool AnyToDelete(const std::vector<PlacedEntry>& entries) {
  for (const PlacedEntry& entry : entries) {
    if (entry.action == "delete") return true;
  }
  return false;
}

std::string EntriesAsCsv(const std::vector<PlacedEntry>& entries, TextForm form) {
  std::string out = "place,name,command,listed_by,action\r\n";
  for (const PlacedEntry& entry : entries) {
    AppendCsvField(out, entry.place);
    out += ',';
    AppendCsvField(out, InTextForm(entry.name, form));
    out += ',';
    AppendCsvField(out, InTextForm(entry.command, form));
    out += ',' + entry.listed_by + ',';
    AppendCsvField(out, entry.action);
    out += "\r\n";
  }
  return out;
}

std::string EntriesAsTable(const std::vector<PlacedEntry>& entries, TextForm form) {
  const std::string headers[] = {"place", "action", "listed_by", "name", "command"};
  size_t widths[4] = {headers[0].size(), headers[1].size(), headers[2].size(), headers[3].size()};
  std::vector<std::string> names;
  for (const PlacedEntry& entry : entries) {
    names.push_back(Cell(entry.name, form));
    widths[0] = std::max(widths[0], entry.place.size());
    widths[1] = std::max(widths[1], entry.action.size());
    widths[2] = std::max(widths[2], entry.listed_by.size());
    widths[3] = std::max(widths[3], Columns(names.back(), form));
  }
  std::string out;
  for (int i = 0; i < 4; ++i) AppendPadded(out, headers[i], widths[i], form);
  out += headers[4] + "\r\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    AppendPadded(out, entries[i].place, widths[0], form);
    AppendPadded(out, entries[i].action, widths[1], form);
    AppendPadded(out, entries[i].listed_by, widths[2], form);
    AppendPadded(out, names[i], widths[3], form);
    out += Cell(entries[i].command, form) + "\r\n";
  }
  return out;
}
