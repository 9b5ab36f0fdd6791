#include "scan/startup_sweep.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "folders/quarantine.h"
#include "folders/startup_folder.h"
#include "record/log_file.h"
#include "record/record.h"
#include "registry/layout.h"
#include "registry/rega.h"
#include "scan/appearances.h"
#include "scan/list_entries.h"
#include "scan/logon_tokens.h"
#include "scan/user_rights.h"

namespace {

// One list of the scope, open, with its entries.
struct OpenList {
  const ListInForce* list;
  std::unique_ptr<REGA> key;
  std::unique_ptr<ListEntries> entries;
};

struct FolderScope {
  std::string label;
  std::string account;  // the folder's owner; empty for the common folder
  ActingAs* acting;
  const SweepOptions* options;
  const Quarantine* quarantine;  // one for the scope: its index read once
};

SweepOptions OptionsFor(const ListInForce& list, const SweepOptions& options) {
  SweepOptions own = options;
  own.requester = list.Requester();
  own.account = list.Account();
  own.owners = list.Owner() != nullptr;
  return own;
}

void Attempted(const ListEntries& entry, const FolderScope& scope, const SweepOptions& options, bool deleted,
               bool audited = false) {
  const std::wstring command = entry.Command();
  // The record is the service's: a user may not open the log.
  const AsItself itself(scope.acting);
  RecordAttempt({entry.NameView(), command.c_str(), scope.label.c_str(), options.requester, options.account, deleted,
                 audited});
  if (!deleted && options.refused != nullptr) options.refused->insert({scope.label, std::wstring(entry.NameView())});
}

// Moves `file` (judged listed) to the quarantine: its copy written as the
// service, then the file deleted through its own handle.
bool MoveToQuarantine(const std::wstring& name, const StartupFolder& folder, FolderFile* file,
                      const std::wstring& command, const FolderScope& scope) {
  QuarantinedFile about;
  about.name = name;
  about.folder = folder.Path();
  about.label = scope.label;
  about.account = scope.account;
  about.command = command;
  about.attributes = file->Information().dwFileAttributes;
  about.created = file->Information().ftCreationTime;
  about.accessed = file->Information().ftLastAccessTime;
  about.written = file->Information().ftLastWriteTime;
  PendingItem pending;
  DWORD error = ERROR_SUCCESS;
  {
    const AsItself itself(scope.acting);
    if (!scope.quarantine->Begin(about, *file, &pending, &error)) return false;
  }
  // Deleted through the handle opened with the rights acted with.
  const bool removed = file->Remove();
  const AsItself itself(scope.acting);
  // A file that stays is a refusal, never a copy.
  if (!removed) {
    scope.quarantine->Abandon(&pending);
    return false;
  }
  // It has gone: a move, its copy whole now or at the next read of the
  // quarantine; room is made for it only now.
  std::vector<QuarantinedFile> dropped;
  scope.quarantine->Complete(&pending, &dropped, &error);
  for (const QuarantinedFile& item : dropped) {
    RecordQuarantineDropped(item.name, item.label.c_str(), item.account.empty() ? nullptr : item.account.c_str());
  }
  return true;
}

// The command line of an entry opened as `file` with `refusal`: a plain
// file's read through its handle (a shortcut's parsed by the shell's object
// as the service itself, never with classes a user may have registered for
// himself), any other file's path; empty when it cannot be told (a
// shortcut that is no plain file of the folder is not read).
std::wstring JudgedCommand(const StartupFolder& folder, const std::wstring& name, const FolderFile& file,
                           FileRefusal refusal, ActingAs* acting) {
  if (refusal != FileRefusal::kNone) return IsShortcutName(name) ? std::wstring() : folder.EntryPath(name);
  const AsItself itself(acting);
  return folder.CommandOf(name, file);
}

// One listed entry found by name in the folder.
void SweepFile(const std::wstring& name, ListEntries& entry, StartupFolder& folder, const FolderScope& scope,
               const SweepOptions& options) {
  FolderFile file;
  const FileRefusal refusal = folder.OpenEntry(name, &file);
  if (refusal == FileRefusal::kGone) return;
  // A shortcut is judged by its own bytes; what is not a plain file of the
  // folder is not read, and its name alone makes it a refusal.
  const bool plain = refusal == FileRefusal::kNone;
  if (plain || !IsShortcutName(name)) {
    const std::wstring command = JudgedCommand(folder, name, file, refusal, scope.acting);
    if (command.empty() || command != entry.Command()) return;
  }
  if (!plain || !file.Removable()) {
    Attempted(entry, scope, options, false, false);
    return;
  }
  if (options.audit) {
    Attempted(entry, scope, options, false, true);
    return;
  }
  Attempted(entry, scope, options, MoveToQuarantine(name, folder, &file, entry.Command(), scope));
}

// Each listed entry a refusal: the folder exists and cannot be looked in.
bool RefuseEvery(std::vector<OpenList>& lists, const FolderScope& scope) {
  for (OpenList& open : lists) {
    const SweepOptions options = OptionsFor(*open.list, *scope.options);
    for (DWORD index = 0;; ++index) {
      if (options.interrupted != nullptr && options.interrupted()) return false;
      if (!open.entries->Read(index)) break;
      if (options.named != nullptr) open.entries->AddTo(options.named, options.owners);
      Attempted(*open.entries, scope, options, false);
    }
  }
  return true;
}

}  // namespace

std::string StartupLabel(const std::string& hive) {
  if (hive.empty()) return kMachineStartupLabel;
  for (const StartPlace& place : kStartPlaces) {
    if (place.bit == kStartupPlace) return UserPlaceLabel(hive.c_str(), place);
  }
  return hive;
}

bool SweepStartupFolder(const std::string& hive, const std::vector<const ListInForce*>& lists, UserRights* rights,
                        const SweepOptions& options) {
  HANDLE token = nullptr;
  if (!hive.empty()) {
    token = rights->ActingToken(hive);
    if (token == nullptr) return true;
  }
  std::vector<OpenList> open;
  for (const ListInForce* list : lists) {
    std::unique_ptr<REGA> key(new REGA);
    // A list that is missing reaches nothing.
    if (!key->OpenKey(list->root, list->path.c_str(), list->mode)) continue;
    std::unique_ptr<ListEntries> entries(new ListEntries(key->Key()));
    open.push_back({list, std::move(key), std::move(entries)});
  }
  DWORD error = ERROR_SUCCESS;
  const std::wstring path = StartupFolderPath(token, &error);
  ActingAs acting(token);
  const Quarantine quarantine(Quarantine::Beside(LogPathOfThisProgram()));
  const FolderScope scope{StartupLabel(hive), hive, &acting, &options, &quarantine};
  StartupFolder folder;
  bool completed = true, looked = false;
  if (path.empty() || !acting.Acting() || !folder.Open(path)) {
    error = path.empty() || !acting.Acting() ? DWORD(ERROR_ACCESS_DENIED) : folder.Error();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) completed = RefuseEvery(open, scope);
  } else {
    looked = true;
    bool stop = false;
    if (!open.empty()) {
      folder.EachEntry([&](const std::wstring& name) {
        if (stop || (options.interrupted != nullptr && options.interrupted())) {
          stop = true;
          return;
        }
        for (OpenList& list : open) {
          if (!list.entries->Load(name)) continue;
          const SweepOptions own = OptionsFor(*list.list, options);
          if (own.named != nullptr) list.entries->AddTo(own.named, own.owners);
          SweepFile(name, *list.entries, folder, scope, own);
        }
      });
    }
    completed = !stop;
  }
  for (OpenList& list : open) list.key->CloseKey();
  // What appeared there, looked at with the same rights.
  if (completed && options.named != nullptr) {
    ObserveFolder(looked ? &folder : nullptr, error, scope.label, *options.named, hive.empty() ? nullptr : hive.c_str(),
                  &acting);
  }
  return completed;
}

namespace {

// Calls `look` with a scope's Startup folder, open with the rights the
// sweep acts with there. False, with `*error`, as ReadStartupEntries says.
bool LookInFolder(const std::string& hive, UserRights* rights, DWORD* error,
                  const std::function<bool(StartupFolder&, ActingAs*)>& look) {
  *error = ERROR_SUCCESS;
  HANDLE token = nullptr;
  if (!hive.empty() && (token = rights->ActingToken(hive)) == nullptr) {
    *error = ERROR_NO_TOKEN;
    return false;
  }
  const std::wstring path = StartupFolderPath(token, error);
  if (path.empty()) return false;
  ActingAs acting(token);
  StartupFolder folder;
  if (!acting.Acting()) {
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  if (!folder.Open(path)) {
    *error = folder.Error();
    return *error == ERROR_FILE_NOT_FOUND || *error == ERROR_PATH_NOT_FOUND;
  }
  const bool read = look(folder, &acting);
  if (!read) *error = folder.Error();
  return read;
}

// The entry `name` of an open folder as the sweep judges it; false when
// there is none.
bool JudgedEntry(StartupFolder& folder, const std::wstring& name, ActingAs* acting, StartupEntry* entry) {
  FolderFile file;
  const FileRefusal refusal = folder.OpenEntry(name, &file);
  if (refusal == FileRefusal::kGone || refusal == FileRefusal::kNotAFile) return false;
  // Looked up by a list's name, it is named as it stands.
  std::wstring stands = name;
  if (refusal == FileRefusal::kNone) {
    const std::wstring final_path = FinalPathOf(file.Handle());
    stands = final_path.substr(final_path.find_last_of(L"\\/") + 1);
  }
  *entry = {stands, JudgedCommand(folder, stands, file, refusal, acting), refusal};
  return true;
}

}  // namespace

bool ReadStartupEntries(const std::string& hive, UserRights* rights, std::vector<StartupEntry>* entries,
                        DWORD* error) {
  return LookInFolder(hive, rights, error, [entries](StartupFolder& folder, ActingAs* acting) {
    return folder.EachEntry([&](const std::wstring& name) {
      StartupEntry entry;
      if (entries->size() < kMostStartupEntries && JudgedEntry(folder, name, acting, &entry)) entries->push_back(entry);
    });
  });
}

bool ReadStartupEntry(const std::string& hive, UserRights* rights, const std::wstring& name, StartupEntry* entry) {
  if (name.empty() || IsFolderSettingsName(name) || name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) {
    return false;
  }
  bool found = false;
  DWORD error = ERROR_SUCCESS;
  LookInFolder(hive, rights, &error, [&](StartupFolder& folder, ActingAs* acting) {
    found = JudgedEntry(folder, name, acting, entry);
    return true;
  });
  return found;
}

void StartupWorkPresent(const std::vector<const ListInForce*>& lists, EntrySet* present) {
  std::vector<StartupEntry> entries;
  DWORD error = ERROR_SUCCESS;
  if (!ReadStartupEntries("", nullptr, &entries, &error) || entries.empty()) return;
  for (const ListInForce* list : lists) {
    REGA key;
    if (!key.OpenKey(list->root, list->path.c_str(), list->mode)) continue;
    ListEntries listed(key.Key());
    for (const StartupEntry& entry : entries) {
      if (entry.refusal == FileRefusal::kNone && listed.Load(entry.name) && listed.Command() == entry.command) {
        present->insert({kMachineStartupLabel, entry.name});
      }
    }
    key.CloseKey();
  }
}
