#include "companion/rules.h"

#include <vector>

#include "registry/layout.h"
#include "registry/owned_key.h"
#include "registry/values.h"
#include "scan/list_rules.h"

namespace {

std::string Utf8Of(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], size, nullptr, nullptr);
  return bytes;
}

std::string ListName(ListKind list) { return list == ListKind::kMachine ? kMachineList : kUserList; }
std::string ListPath(ListKind list) { return std::string(kSettingsPath) + "\\" + ListName(list); }
std::string PatternsPath(ListKind list) { return PatternListPath(ListPath(list)); }

ListChange Failure(LSTATUS status) {
  return status == ERROR_ACCESS_DENIED ? ListChange::kDenied : ListChange::kFailed;
}

RegistryValue TextValue(const std::wstring& name, DWORD type, const std::wstring& text) {
  RegistryValue value;
  value.found = true;
  value.name = name;
  value.type = type;
  value.bytes.assign(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
  return value;
}

}  // namespace

PatternChange BlockPattern(ListKind list, const std::wstring& name_pattern, const std::wstring& command_pattern) {
  PatternChange change;
  OwnedKey key;
  const LSTATUS opened = OpenOwnedKey(HKEY_CURRENT_USER, PatternsPath(list).c_str(), OPEN_CREATE, &key);
  if (opened != ERROR_SUCCESS) {
    change.change = Failure(opened);
    return change;
  }
  const RegistryValue existing = FindValue(key.Get(), name_pattern);
  DWORD count = 0;
  if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    return change;
  }
  // Where the service would take it: after the others, or in its own place.
  const PatternVerdict verdict =
      ClassifyPattern(name_pattern, command_pattern, existing.found ? 0 : count, kUserPatternLimits);
  if (verdict != PatternVerdict::kValid) {
    change.refused = verdict;
    return change;
  }
  const RegistryValue value =
      TextValue(name_pattern, HoldsReference(command_pattern) ? REG_EXPAND_SZ : REG_SZ, command_pattern);
  if (existing.found && existing.name == value.name && existing.SameData(value)) {
    change.change = ListChange::kAlreadyListed;
    return change;
  }
  LSTATUS status = ERROR_SUCCESS;
  if (existing.found && existing.name != value.name) status = RegDeleteValueW(key.Get(), existing.name.c_str());
  if (status == ERROR_SUCCESS) status = WriteValue(key.Get(), value);
  change.change = status != ERROR_SUCCESS ? Failure(status) : existing.found ? ListChange::kReplaced : ListChange::kAdded;
  return change;
}

PatternChange UnblockPattern(ListKind list, const std::wstring& name_pattern) {
  PatternChange change;
  OwnedKey key;
  const LSTATUS opened = OpenOwnedKey(HKEY_CURRENT_USER, PatternsPath(list).c_str(), OPEN_VALUES, &key);
  if (opened == ERROR_FILE_NOT_FOUND) {
    change.change = ListChange::kNotListed;
    return change;
  }
  if (opened != ERROR_SUCCESS) {
    change.change = Failure(opened);
    return change;
  }
  const RegistryValue existing = FindValue(key.Get(), name_pattern);
  if (!existing.found) {
    change.change = ListChange::kNotListed;
    return change;
  }
  const LSTATUS status = RegDeleteValueW(key.Get(), existing.name.c_str());
  change.change = status == ERROR_SUCCESS ? ListChange::kRemoved : Failure(status);
  return change;
}

MadeGeneral MakeListedGeneral(ListKind list, const std::wstring& name, const std::string& user_sid) {
  MadeGeneral made;
  if (user_sid.empty()) return made;
  OwnedKey key;
  made.error = OpenOwnedKey(HKEY_CURRENT_USER, ListPath(list).c_str(), OPEN_VALUES, &key);
  if (made.error != ERROR_SUCCESS) return made;
  const RegistryValue listed = FindValue(key.Get(), name);
  if (!listed.found || !listed.IsCommandLine()) return made;
  const Generalization general = GeneralForEveryUser(listed.Text(), ScopeVariables(user_sid));
  made.outcome = general.outcome;
  if (general.outcome != GeneralOutcome::kGeneral) return made;
  made.written = general.text;
  made.replaced = general.replaced;
  made.error = WriteValue(key.Get(), TextValue(listed.name, REG_EXPAND_SZ, general.text));
  return made;
}

std::vector<ListedPattern> ReadPatternLists(const Enforcement& enforcement, const PlacedEntries& placed) {
  std::vector<ListedPattern> patterns;
  for (ListKind list : {ListKind::kMachine, ListKind::kUser}) {
    OwnedKey key;
    if (OpenOwnedKey(HKEY_CURRENT_USER, PatternsPath(list).c_str(), OPEN_READONLY, &key) != ERROR_SUCCESS) continue;
    ScopeVariablesOnce variables(list == ListKind::kUser ? enforcement.user_sid : std::string());
    size_t position = 0;
    for (const RegistryValue& value : AllValues(key.Get())) {
      if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) continue;
      ListedPattern pattern;
      pattern.list = list;
      pattern.name = value.name;
      pattern.command = value.Text();
      std::wstring matched = pattern.command;
      if (value.type == REG_EXPAND_SZ) {
        const Expansion expansion = ExpandForScope(pattern.command, &variables, ExpansionUse::kPattern);
        pattern.unexpanded = !expansion.Expanded();
        if (expansion.Expanded() && expansion.text != pattern.command) pattern.expanded = expansion.text;
        if (expansion.Expanded()) matched = expansion.text;
      }
      pattern.refused = ClassifyPattern(pattern.name, matched, position++, kUserPatternLimits);
      for (const PlacedEntry& entry : placed.entries) {
        if (entry.rule.pattern && entry.rule.name == pattern.name && entry.listed_by.find(ListWord(list)) != std::string::npos) {
          pattern.names.push_back(entry.place + ": " + Utf8Of(entry.name));
        }
      }
      patterns.push_back(std::move(pattern));
    }
  }
  return patterns;
}

std::string PatternsAsLines(const std::vector<ListedPattern>& patterns) {
  std::string lines;
  for (const ListedPattern& pattern : patterns) {
    lines += std::string("pattern ") + ListWord(pattern.list) + "  " + Utf8Of(pattern.name) + " = " +
             Utf8Of(pattern.command);
    if (!pattern.expanded.empty()) lines += " -> " + Utf8Of(pattern.expanded);
    switch (pattern.refused) {
      case PatternVerdict::kAllWildcards:
        lines += "  refused: only wildcards";
        break;
      case PatternVerdict::kTooLong:
        lines += "  refused: too long";
        break;
      case PatternVerdict::kTooMany:
        lines += "  refused: beyond the number a list may hold";
        break;
      case PatternVerdict::kValid:
        if (pattern.unexpanded) {
          lines += "  matches nothing here: its variables do not expand";
        } else if (pattern.names.empty()) {
          lines += "  matches nothing now";
        } else {
          lines += "  matches:";
          for (const std::string& name : pattern.names) lines += " " + name + ";";
          lines.pop_back();
        }
        break;
    }
    lines += "\r\n";
  }
  return lines;
}

namespace {

// One argument as the C runtime reads it back, quoted; `%` doubled for a
// batch file.
std::wstring Quoted(const std::wstring& text) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    if (c == L'%') quoted += L'%';
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// A line as cmd.exe reads it from a batch file: it flips its quoting at
// every quote mark, whatever the backslashes before it say to the C
// runtime, and outside its quoting `&`, `|`, `<`, `>`, `^`, `(` and `)`
// would start another command. Each of them that cmd would see outside its
// quoting is escaped with `^`, which cmd takes away before `reg` reads it.
std::wstring ForBatchLine(const std::wstring& line) {
  std::wstring escaped;
  bool quoted = false;
  for (wchar_t c : line) {
    if (c == L'"') quoted = !quoted;
    if (!quoted && std::wstring(L"&|<>^()").find(c) != std::wstring::npos) escaped += L'^';
    escaped += c;
  }
  return escaped;
}

// Whether a batch line can carry `text` at all: a line break or another
// control character cannot be written into one.
bool FitsABatchLine(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c < 0x20) return false;
  }
  return true;
}

}  // namespace

std::string ListsAsRegLines() {
  std::string lines;
  for (ListKind list : {ListKind::kMachine, ListKind::kUser}) {
    for (bool patterns : {false, true}) {
      OwnedKey key;
      const std::string path = patterns ? PatternsPath(list) : ListPath(list);
      if (OpenOwnedKey(HKEY_CURRENT_USER, path.c_str(), OPEN_READONLY, &key) != ERROR_SUCCESS) continue;
      const std::string target = std::string("HKLM\\") + kPolicyPath + "\\" + ListName(list) +
                                 (patterns ? kPatternsSuffix : "");
      for (const RegistryValue& value : AllValues(key.Get())) {
        // Only what the service takes for a command line, up to its NUL.
        if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) continue;
        if (!FitsABatchLine(value.name) || !FitsABatchLine(value.Text())) {
          lines += "rem 改行または制御文字を含む項目を 1 件省略しました (" + std::string(ListName(list)) +
                   (patterns ? kPatternsSuffix : "") + ")\r\n";
          continue;
        }
        const std::wstring named = value.name.empty() ? L" /ve" : L" /v " + Quoted(value.name);
        const std::wstring line = L"reg add " + Quoted(std::wstring(target.begin(), target.end())) + named + L" /t " +
                                  (value.type == REG_EXPAND_SZ ? L"REG_EXPAND_SZ" : L"REG_SZ") + L" /d " +
                                  Quoted(value.Text()) + L" /f";
        lines += Utf8Of(ForBatchLine(line)) + "\r\n";
      }
    }
  }
  return lines;
}
