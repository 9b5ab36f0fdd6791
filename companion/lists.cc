#include "companion/lists.h"

#include <algorithm>
#include <cstring>

#include "registry/layout.h"
#include "registry/rega.h"

namespace {

// A value's data and type as the registry holds them.
struct Value {
  bool found = false;
  DWORD type = REG_NONE;
  std::string bytes;

  // The command line as the service compares it: up to the first NUL.
  std::string Text() const { return std::string(bytes.c_str()); }
  bool SameAs(const Value& other) const { return type == other.type && bytes == other.bytes; }
};

Value ReadValue(HKEY key, const char* name) {
  Value value;
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
    return value;
  }
  std::string bytes(size, '\0');
  if (RegQueryValueExA(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(&bytes[0]),
                       &size) != ERROR_SUCCESS) {
    return value;
  }
  bytes.resize(size);
  value.found = true;
  value.bytes = bytes;
  return value;
}

LSTATUS WriteValue(HKEY key, const char* name, const Value& value) {
  return RegSetValueExA(key, name, 0, value.type, reinterpret_cast<const BYTE*>(value.bytes.data()),
                        static_cast<DWORD>(value.bytes.size()));
}

std::string ListPath(ListKind list) {
  return std::string(kSettingsPath) + "\\" + (list == ListKind::kMachine ? kMachineList : kUserList);
}

// The Run keys a list is enforced against: the machine-wide one in each
// view, or the user's own.
struct RunKey {
  HKEY root;
  unsigned view_mode;
};
std::vector<RunKey> RunKeysOf(ListKind list) {
  if (list == ListKind::kUser) return {{HKEY_CURRENT_USER, 0}};
  MachineRunView views[2];
  std::vector<RunKey> keys;
  for (int i = 0, count = MachineRunViews(views); i < count; ++i) {
    keys.push_back({HKEY_LOCAL_MACHINE, views[i].view_mode});
  }
  return keys;
}

// The Run entry `name` in each of the list's Run keys that holds one.
std::vector<Value> RunValuesOf(ListKind list, const char* name) {
  std::vector<Value> values;
  for (const RunKey& key : RunKeysOf(list)) {
    REGA run;
    if (!run.OpenKey(key.root, kRunPath, OPEN_READONLY | key.view_mode)) continue;
    Value value = ReadValue(run.Key(), name);
    run.CloseKey();
    if (value.found) values.push_back(value);
  }
  return values;
}

EntryState StateOf(ListKind list, const std::string& name, const Value& listed) {
  const std::vector<Value> current = RunValuesOf(list, name.c_str());
  for (const Value& value : current) {
    // An empty Run value is never deleted: it counts as another command line.
    if (!value.bytes.empty() &&
        CommandLinesMatch(reinterpret_cast<const BYTE*>(listed.bytes.data()),
                          static_cast<DWORD>(listed.bytes.size()), value.Text().c_str())) {
      return EntryState::kPresent;
    }
  }
  return current.empty() ? EntryState::kAbsent : EntryState::kDiffers;
}

// Every value of an open key: names and data.
std::vector<std::pair<std::string, Value>> AllValues(HKEY key) {
  std::vector<std::pair<std::string, Value>> values;
  DWORD longest_name = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longest_name, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return values;
  }
  // Characters, not bytes: a double-byte character takes two.
  std::vector<char> name(2 * longest_name + 2);
  for (DWORD index = 0;; ++index) {
    DWORD size = static_cast<DWORD>(name.size());
    if (RegEnumValueA(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    values.emplace_back(std::string(name.data(), size), ReadValue(key, name.data()));
  }
  return values;
}

// The name as the list stores it, for `name` in any letter case.
std::string StoredName(HKEY list, const char* name) {
  for (const auto& value : AllValues(list)) {
    if (NamesMatch(value.first.c_str(), name)) return value.first;
  }
  return name;
}

ListChange WriteFailure(LSTATUS status) {
  return status == ERROR_ACCESS_DENIED ? ListChange::kDenied : ListChange::kFailed;
}

ChangeResult Record(ListKind list, const char* name, const Value& value) {
  ChangeResult result{ListChange::kAdded};
  REGA settings;
  if (!settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_READONLY)) {
    if (!settings.OpenKey(HKEY_CURRENT_USER, kSettingsPath, OPEN_CREATE)) return {ListChange::kDenied};
    result.settings_created = true;
  }
  settings.CloseKey();
  REGA key;
  if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_CREATE)) {
    result.change = ListChange::kDenied;
    return result;
  }
  const Value existing = ReadValue(key.Key(), name);
  if (existing.found && existing.SameAs(value)) {
    result.change = ListChange::kAlreadyListed;
  } else if (LSTATUS status = WriteValue(key.Key(), StoredName(key.Key(), name).c_str(), value)) {
    result.change = WriteFailure(status);
  } else {
    result.change = existing.found ? ListChange::kReplaced : ListChange::kAdded;
  }
  key.CloseKey();
  return result;
}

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

void AppendPadded(std::string& out, const std::string& text, size_t width) {
  out += text;
  out.append(width > text.size() ? width - text.size() : 0, ' ');
  out += "  ";
}

}  // namespace

const char* ListWord(ListKind kind) { return kind == ListKind::kMachine ? "machine" : "user"; }

const char* StateWord(EntryState state) {
  switch (state) {
    case EntryState::kPresent:
      return "present";
    case EntryState::kDiffers:
      return "differs";
    default:
      return "absent";
  }
}

std::vector<ListedEntry> ReadLists() {
  std::vector<ListedEntry> entries;
  for (ListKind list : {ListKind::kMachine, ListKind::kUser}) {
    REGA key;
    if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_READONLY)) continue;
    for (const auto& value : AllValues(key.Key())) {
      entries.push_back(
          {list, value.first, value.second.Text(), StateOf(list, value.first, value.second)});
    }
    key.CloseKey();
  }
  return entries;
}

std::string ListsAsCsv(const std::vector<ListedEntry>& entries) {
  std::string out = "list,name,command,state\r\n";
  for (const ListedEntry& entry : entries) {
    out += ListWord(entry.list);
    out += ',';
    AppendCsvField(out, entry.name);
    out += ',';
    AppendCsvField(out, entry.command);
    out += ',';
    out += StateWord(entry.state);
    out += "\r\n";
  }
  return out;
}

std::string ListsAsTable(const std::vector<ListedEntry>& entries) {
  const std::string headers[] = {"一覧", "状態", "名前", "コマンドライン"};
  size_t widths[3] = {headers[0].size(), headers[1].size(), headers[2].size()};
  for (const ListedEntry& entry : entries) {
    widths[0] = std::max(widths[0], std::strlen(ListWord(entry.list)));
    widths[1] = std::max(widths[1], std::strlen(StateWord(entry.state)));
    widths[2] = std::max(widths[2], entry.name.size());
  }
  std::string out;
  for (int i = 0; i < 3; ++i) AppendPadded(out, headers[i], widths[i]);
  out += headers[3] + "\n";
  for (const ListedEntry& entry : entries) {
    AppendPadded(out, ListWord(entry.list), widths[0]);
    AppendPadded(out, StateWord(entry.state), widths[1]);
    AppendPadded(out, entry.name, widths[2]);
    out += entry.command + "\n";
  }
  return out;
}

ChangeResult BlockFromRun(ListKind list, const char* name) {
  const std::vector<Value> current = RunValuesOf(list, name);
  if (current.empty()) return {ListChange::kNotInRun};
  for (const Value& value : current) {
    if (value.Text() != current.front().Text()) return {ListChange::kViewsDiffer};
  }
  return Record(list, name, current.front());
}

ChangeResult BlockCommand(ListKind list, const char* name, const char* command) {
  Value value;
  value.found = true;
  value.type = REG_SZ;
  value.bytes.assign(command, std::strlen(command) + 1);
  return Record(list, name, value);
}

ChangeResult Unblock(ListKind list, const char* name) {
  REGA key;
  if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_READONLY)) {
    return {ListChange::kNotListed};
  }
  const bool listed = ReadValue(key.Key(), name).found;
  key.CloseKey();
  if (!listed) return {ListChange::kNotListed};
  if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), 0)) return {ListChange::kDenied};
  const LSTATUS status = RegDeleteValueA(key.Key(), name);
  key.CloseKey();
  return {status == ERROR_SUCCESS ? ListChange::kRemoved : WriteFailure(status)};
}

ChangeResult Restore(ListKind list, const char* name) {
  REGA key;
  if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_READONLY)) {
    return {ListChange::kNotListed};
  }
  const Value entry = ReadValue(key.Key(), name);
  const std::string stored = StoredName(key.Key(), name);
  key.CloseKey();
  if (!entry.found) return {ListChange::kNotListed};
  // First make sure the Run key takes the entry: a refusal changes nothing.
  REGA run;
  HKEY root = list == ListKind::kMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  if (!run.OpenKey(root, kRunPath, OPEN_CREATE)) return {ListChange::kRunDenied};
  // Out of the list before it is back in the Run key: the service, which
  // reacts to the Run key at once, must not find both.
  ChangeResult result{ListChange::kRestored};
  if (!key.OpenKey(HKEY_CURRENT_USER, ListPath(list).c_str(), 0)) {
    result.change = ListChange::kDenied;
  } else if (LSTATUS status = RegDeleteValueA(key.Key(), stored.c_str())) {
    result.change = WriteFailure(status);
  } else if (WriteValue(run.Key(), stored.c_str(), entry) != ERROR_SUCCESS) {
    // Put it back where it was: nothing is lost.
    WriteValue(key.Key(), stored.c_str(), entry);
    result.change = ListChange::kFailed;
  }
  if (key.Key() != nullptr) key.CloseKey();
  run.CloseKey();
  return result;
}
