#include "rules/variables.h"

#include <algorithm>
#include <memory>

#include "base/owned.h"
#include "registry/layout.h"
#include "rules/pattern.h"

const KnownVariable kKnownVariables[kVariableCount] = {
    {L"USERPROFILE", true},
    {L"APPDATA", true},
    {L"LOCALAPPDATA", true},
    {L"USERNAME", true},
    {L"HOMEDRIVE", true},
    {L"HOMEPATH", true},
    {L"SystemRoot", false},
    {L"windir", false},
    {L"SystemDrive", false},
    {L"ProgramFiles", false},
    {L"ProgramFiles(x86)", false},
    {L"ProgramW6432", false},
    {L"CommonProgramFiles", false},
    {L"CommonProgramFiles(x86)", false},
    {L"ProgramData", false},
    {L"PUBLIC", false},
};

PlaceVariables PlaceVariables::ForUser(const PlaceVariables& machine) {
  PlaceVariables user;
  user.user_ = true;
  for (size_t i = 0; i < kVariableCount; ++i) {
    if (kKnownVariables[i].per_user || !machine.has_[i]) continue;
    user.has_[i] = true;
    user.values_[i] = machine.values_[i];
  }
  user.problems_ = machine.problems_;
  return user;
}

void PlaceVariables::Set(Variable variable, std::wstring value) {
  const size_t i = size_t(variable);
  has_[i] = !value.empty();
  values_[i] = std::move(value);
}

const std::wstring* PlaceVariables::Value(Variable variable) const {
  const size_t i = size_t(variable);
  return has_[i] ? &values_[i] : nullptr;
}

namespace {

constexpr size_t kLongestName = 64;

bool IsNameCharacter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_' ||
         c == L'(' || c == L')';
}

// The length of the reference's name when a reference begins at text[at]
// (a `%`), else 0.
size_t ReferenceAt(std::wstring_view text, size_t at) {
  size_t end = at + 1;
  while (end < text.size() && end - at - 1 < kLongestName + 1 && IsNameCharacter(text[end])) ++end;
  const size_t length = end - at - 1;
  if (length == 0 || length > kLongestName || end >= text.size() || text[end] != L'%') return 0;
  return length;
}

// The known variable of that name (letter case aside), or kVariableCount.
size_t KnownNamed(std::wstring_view name) {
  for (size_t i = 0; i < kVariableCount; ++i) {
    if (CompareStringOrdinal(name.data(), int(name.size()), kKnownVariables[i].name, -1, TRUE) == CSTR_EQUAL) {
      return i;
    }
  }
  return kVariableCount;
}

}  // namespace

bool HoldsReference(std::wstring_view text) {
  for (size_t at = text.find(L'%'); at != std::wstring_view::npos; at = text.find(L'%', at + 1)) {
    if (ReferenceAt(text, at) != 0) return true;
  }
  return false;
}

Expansion ExpandForPlace(std::wstring_view written, const PlaceVariables& variables, ExpansionUse use) {
  Expansion result;
  auto nothing = [&result](ExpansionOutcome outcome, std::wstring_view name) {
    result.outcome = outcome;
    result.text.clear();
    result.variable.assign(name.data(), name.size());
    return result;
  };
  for (size_t at = 0; at < written.size();) {
    const size_t length = written[at] == L'%' ? ReferenceAt(written, at) : 0;
    if (length == 0) {
      result.text += written[at++];
    } else {
      const std::wstring_view name = written.substr(at + 1, length);
      const size_t known = KnownNamed(name);
      if (known == kVariableCount) return nothing(ExpansionOutcome::kUnknownVariable, name);
      if (kKnownVariables[known].per_user && !variables.UserScope()) {
        return nothing(ExpansionOutcome::kUserVariableInMachinePlace, name);
      }
      const std::wstring* value = variables.Value(Variable(known));
      if (value == nullptr) return nothing(ExpansionOutcome::kVariableMissing, name);
      if (use == ExpansionUse::kPattern && value->find_first_of(L"*?") != std::wstring::npos) {
        return nothing(ExpansionOutcome::kWildcardInValue, name);
      }
      // Taken as text: a value is never expanded again.
      result.text += *value;
      at += length + 2;
    }
    if (result.text.size() > kLongestExpansion) return nothing(ExpansionOutcome::kTooLong, L"");
  }
  return result;
}

bool EntryWithVariablesMatches(const Expansion& expanded, std::wstring_view written, DWORD run_type,
                               std::wstring_view run_command) {
  // As written: the exact rule of every list entry, whatever the types.
  if (run_command == written) return true;
  (void)run_type;
  return expanded.Expanded() && run_command == expanded.text;
}

namespace {

// Reads below one root, noting what fails.
class Reader {
 public:
  Reader(HKEY root, PlaceVariables* variables) : root_(root), variables_(variables) {}

  // Opens root\path to read values, in the 64-bit view; false when it is
  // missing or cannot be opened (which is noted).
  bool Open(const std::string& path) {
    path_ = path;
    const LSTATUS status =
        RegOpenKeyExA(root_, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key_.Receive());
    if (status == ERROR_SUCCESS) return true;
    key_.Reset();
    if (status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
      variables_->AddProblem({"RegOpenKeyExA", path, status});
    }
    return false;
  }

  // The text of a string value of the open key (up to its first NUL), with
  // its type; false when it is missing, of another type, too long for any
  // expansion, or cannot be read (which is noted).
  bool Text(const wchar_t* name, std::wstring* text, DWORD* type) {
    if (!key_) return false;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key_.Get(), name, nullptr, type, nullptr, &size);
    // A value that changes between the two reads is read once more.
    for (int attempt = 0; attempt < 2 && status == ERROR_SUCCESS; ++attempt) {
      if ((*type != REG_SZ && *type != REG_EXPAND_SZ) || size > (kLongestExpansion + 1) * sizeof(WCHAR)) {
        return false;
      }
      std::unique_ptr<BYTE[]> data(new BYTE[size + sizeof(WCHAR)]());
      DWORD got = size;
      status = RegQueryValueExW(key_.Get(), name, nullptr, type, data.get(), &got);
      if (status == ERROR_SUCCESS) {
        if (*type != REG_SZ && *type != REG_EXPAND_SZ) return false;
        *text = CommandLineText(data.get(), got);
        return true;
      }
      if (status == ERROR_MORE_DATA) {
        status = RegQueryValueExW(key_.Get(), name, nullptr, type, nullptr, &size);
      }
    }
    // Still growing after two reads: taken as unreadable.
    if (status == ERROR_SUCCESS) status = ERROR_MORE_DATA;
    if (status != ERROR_FILE_NOT_FOUND) {
      std::string shown;
      for (const wchar_t* c = name; *c != L'\0'; ++c) shown += char(*c);
      variables_->AddProblem({"RegQueryValueExW", path_ + "\\" + shown, status});
    }
    return false;
  }

 private:
  HKEY root_;
  PlaceVariables* variables_;
  std::string path_;
  OwnedKey key_;
};

constexpr char kWindowsNtPath[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kWindowsPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char kProfileListPath[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr char kExplorerPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";

// A value read for `variable`: a REG_EXPAND_SZ expanded with what `scope`
// holds so far (a value with a reference that cannot be expanded there has
// none); a REG_SZ as it is.
void SetRead(Reader* reader, const wchar_t* name, Variable variable, PlaceVariables* scope) {
  std::wstring text;
  DWORD type = REG_NONE;
  if (!reader->Text(name, &text, &type)) return;
  if (type == REG_EXPAND_SZ) {
    const Expansion expanded = ExpandForPlace(text, *scope);
    if (!expanded.Expanded()) return;
    text = expanded.text;
  }
  scope->Set(variable, std::move(text));
}

}  // namespace

PlaceVariables ReadMachineVariables(HKEY machine) {
  PlaceVariables variables;
  Reader reader(machine, &variables);
  if (reader.Open(kWindowsNtPath)) {
    SetRead(&reader, L"SystemRoot", Variable::kSystemRoot, &variables);
    if (const std::wstring* root = variables.Value(Variable::kSystemRoot)) {
      variables.Set(Variable::kWindir, *root);
      const bool drive = root->size() >= 2 && (*root)[1] == L':' &&
                         ((((*root)[0] | 0x20) >= L'a') && (((*root)[0] | 0x20) <= L'z'));
      if (drive) variables.Set(Variable::kSystemDrive, root->substr(0, 2));
    }
  }
  if (reader.Open(kWindowsPath)) {
    SetRead(&reader, L"ProgramFilesDir", Variable::kProgramFiles, &variables);
    SetRead(&reader, L"ProgramFilesDir (x86)", Variable::kProgramFilesX86, &variables);
    SetRead(&reader, L"ProgramW6432Dir", Variable::kProgramW6432, &variables);
    SetRead(&reader, L"CommonFilesDir", Variable::kCommonProgramFiles, &variables);
    SetRead(&reader, L"CommonFilesDir (x86)", Variable::kCommonProgramFilesX86, &variables);
  }
  if (reader.Open(kProfileListPath)) {
    SetRead(&reader, L"ProgramData", Variable::kProgramData, &variables);
    SetRead(&reader, L"Public", Variable::kPublic, &variables);
  }
  return variables;
}

PlaceVariables ReadUserVariables(const PlaceVariables& machine_variables, HKEY machine, HKEY users,
                                 const char* sid) {
  PlaceVariables variables = PlaceVariables::ForUser(machine_variables);
  // His profile's path, which the system writes, expanded with the
  // machine's values only.
  {
    Reader reader(machine, &variables);
    if (reader.Open(std::string(kProfileListPath) + "\\" + sid)) {
      std::wstring text;
      DWORD type = REG_NONE;
      if (reader.Text(L"ProfileImagePath", &text, &type)) {
        if (type == REG_EXPAND_SZ) {
          const Expansion expanded = ExpandForPlace(text, machine_variables);
          text = expanded.Expanded() ? expanded.text : std::wstring();
        }
        variables.Set(Variable::kUserProfile, std::move(text));
      }
    }
  }
  Reader hive(users, &variables);
  if (hive.Open(std::string(sid) + "\\Volatile Environment")) {
    std::wstring text;
    DWORD type = REG_NONE;
    // His own text: taken as it is, never expanded.
    if (hive.Text(L"USERNAME", &text, &type)) variables.Set(Variable::kUserName, text);
    if (hive.Text(L"HOMEDRIVE", &text, &type)) variables.Set(Variable::kHomeDrive, text);
    if (hive.Text(L"HOMEPATH", &text, &type)) variables.Set(Variable::kHomePath, text);
  }
  // His folders: User Shell Folders, expanded with what is known so far
  // (his profile, name and home; not the folders themselves), else Shell
  // Folders.
  const PlaceVariables known = variables;
  struct Folder {
    const wchar_t* name;
    Variable variable;
  };
  const Folder folders[] = {{L"AppData", Variable::kAppData}, {L"Local AppData", Variable::kLocalAppData}};
  if (hive.Open(std::string(sid) + "\\" + kExplorerPath + "\\User Shell Folders")) {
    for (const Folder& folder : folders) {
      std::wstring text;
      DWORD type = REG_NONE;
      if (!hive.Text(folder.name, &text, &type)) continue;
      const Expansion expanded = ExpandForPlace(text, known);
      if (expanded.Expanded()) variables.Set(folder.variable, expanded.text);
    }
  }
  if (hive.Open(std::string(sid) + "\\" + kExplorerPath + "\\Shell Folders")) {
    for (const Folder& folder : folders) {
      if (variables.Value(folder.variable) != nullptr) continue;
      std::wstring text;
      DWORD type = REG_NONE;
      if (!hive.Text(folder.name, &text, &type)) continue;
      if (type == REG_EXPAND_SZ) {
        const Expansion expanded = ExpandForPlace(text, known);
        if (!expanded.Expanded()) continue;
        text = expanded.text;
      }
      variables.Set(folder.variable, std::move(text));
    }
  }
  return variables;
}

namespace {

bool PathStartsAfter(wchar_t c) {
  return c == L'"' || c == L'\'' || c == L' ' || c == L'\t' || c == L'=' || c == L',' || c == L';';
}
bool PathBoundary(wchar_t c) {
  return c == L'\\' || c == L'/' || c == L'"' || c == L'\'' || c == L' ' || c == L'\t' || c == L',' ||
         c == L';';
}
bool FullPath(std::wstring_view path) {
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return true;
  return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
}

}  // namespace

Generalization GeneralForEveryUser(std::wstring_view command, const PlaceVariables& user) {
  Generalization result;
  if (!user.UserScope() || user.Value(Variable::kUserProfile) == nullptr) {
    result.outcome = GeneralOutcome::kNoProfile;
    return result;
  }
  if (HoldsReference(command)) {
    result.outcome = GeneralOutcome::kReference;
    return result;
  }
  struct Folder {
    std::wstring path;
    std::wstring folded;
    std::wstring reference;
  };
  std::vector<Folder> folders;
  for (Variable variable : {Variable::kLocalAppData, Variable::kAppData, Variable::kUserProfile}) {
    const std::wstring* value = user.Value(variable);
    if (value == nullptr) continue;
    // A value ending in a backslash is never followed by a path boundary:
    // a shorter folder serves, as the expansion could not give the line
    // back through it.
    const std::wstring_view path(*value);
    if (!FullPath(path)) continue;
    folders.push_back({std::wstring(path), FoldedText(path),
                       std::wstring(L"%") + kKnownVariables[size_t(variable)].name + L"%"});
  }
  // The longest first: a folder inside another is replaced whole.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const Folder& a, const Folder& b) { return a.folded.size() > b.folded.size(); });
  const std::wstring folded = FoldedText(command);
  for (size_t at = 0; at < command.size();) {
    const Folder* replaced = nullptr;
    if (at == 0 || PathStartsAfter(command[at - 1])) {
      for (const Folder& folder : folders) {
        const size_t end = at + folder.folded.size();
        if (end > command.size() || folded.compare(at, folder.folded.size(), folder.folded) != 0) continue;
        if (end < command.size() && !PathBoundary(command[end])) continue;
        replaced = &folder;
        break;
      }
    }
    if (replaced == nullptr) {
      result.text += command[at++];
    } else {
      // Command lines compare exactly: an entry whose variable gives the
      // folder as his profile spells it would not name this line.
      if (command.compare(at, replaced->path.size(), replaced->path) != 0) {
        result.outcome = GeneralOutcome::kFolderCase;
        result.text.clear();
        result.replaced = 0;
        return result;
      }
      result.text += replaced->reference;
      at += replaced->folded.size();
      ++result.replaced;
    }
  }
  // The entry will be read back by ExpandForPlace: it must name this very
  // line for this user.
  const Expansion back = ExpandForPlace(result.text, user);
  if (!back.Expanded() || back.text != command) {
    result.outcome = GeneralOutcome::kNotReversible;
    result.text.clear();
    result.replaced = 0;
  }
  return result;
}
