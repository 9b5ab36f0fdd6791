#include "folders/startup_files.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/owned.h"
#include "folders/quarantine.h"
#include "folders/startup_folder.h"
#include "record/log_file.h"
#include "record/record.h"
#include "registry/layout.h"
#include "registry/owned_key.h"
#include "registry/values.h"
#include "scan/appearances.h"
#include "scan/list_entries.h"
#include "rules/task_manager_switch.h"
#include "scan/list_rules.h"
#include "scan/opened_lists.h"
#include "scan/lists_in_force.h"
#include "scan/logon_tokens.h"
#include "scan/place_kind.h"
#include "scan/user_rights.h"

namespace {

typedef OpenedList OpenList;

struct FolderScope {
  std::string label;
  std::string account;  // the folder's owner; empty for the common folder
  ActingAs* acting;
  const SweepOptions* options;
  const Quarantine* quarantine;  // one for the scope: its index read once
};


void AttemptedBy(std::wstring_view name, const std::wstring& command, const DecidingRule& rule,
                 const FolderScope& scope, const SweepOptions& options, bool deleted, bool audited = false) {
  // The record is the service's: a user may not open the log.
  const AsItself itself(scope.acting);
  // Still as the user: the scope's sweep stops (FolderScan::Sweep) and says so once.
  if (!itself.Itself()) return;
  RecordAttempt({name, command.c_str(), scope.label.c_str(), options.requester, options.account, deleted,
                 audited, &rule});
  if (!deleted && options.refused != nullptr) options.refused->insert({scope.label, std::wstring(name)});
}

void Attempted(const ListEntries& entry, const FolderScope& scope, const SweepOptions& options, bool deleted,
               bool audited = false) {
  AttemptedBy(entry.NameView(), entry.Command(), entry.Rule(), scope, options, deleted, audited);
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
    if (!itself.Itself() || !scope.quarantine->Begin(about, *file, &pending, &error)) return false;
  }
  // Back as the user failed: the thread is the service's own.
  if (!scope.acting->Acting()) {
    const AsItself itself(scope.acting);
    scope.quarantine->Abandon(&pending);
    return false;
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
  return itself.Itself() ? folder.CommandOf(name, file) : std::wstring();
}

// Why the sweep keeps the entry opened as `file` with `refusal` even where
// a list names it, command line and all: kNone when it would move it. The
// verdicts and the companion's lookup go by this same judgement.
Action WhyKept(FileRefusal refusal, const FolderFile& file) {
  switch (refusal) {
    case FileRefusal::kNone:
      break;
    case FileRefusal::kDenied:
      return Action::kNotReached;
    case FileRefusal::kUnreadable:
      return Action::kUnreadable;
    case FileRefusal::kInUse:
      // Held by another program for now: moved once it is let go, a refusal
      // on record until then; the entry is still the service's to act on.
      return Action::kNone;
    default:
      return Action::kNeverMoved;
  }
  if (!file.Removable()) return Action::kNotReached;
  // The quarantine takes none larger: it could only stay.
  if (file.Size() > kLargestKept) return Action::kTooLarge;
  return Action::kNone;
}

// One listed entry found by name in the folder; whether it named the file.
bool SweepFile(const std::wstring& name, ListEntries& entry, StartupFolder& folder, const FolderScope& scope,
               const SweepOptions& options) {
  FolderFile file;
  const FileRefusal refusal = folder.OpenEntry(name, &file);
  if (refusal == FileRefusal::kGone) return false;
  // A shortcut is judged by its own bytes; what is not a plain file of the
  // folder is not read, and its name alone makes it a refusal.
  const bool plain = refusal == FileRefusal::kNone;
  if (plain || !IsShortcutName(name)) {
    const std::wstring command = JudgedCommand(folder, name, file, refusal, scope.acting);
    if (!scope.acting->Acting() || command.empty() || !entry.Names(REG_SZ, command)) return false;
  }
  if (WhyKept(refusal, file) != Action::kNone || refusal != FileRefusal::kNone) {
    Attempted(entry, scope, options, false, false);
    return true;
  }
  if (options.audit) {
    Attempted(entry, scope, options, false, true);
    return true;
  }
  Attempted(entry, scope, options, MoveToQuarantine(name, folder, &file, entry.Command(), scope));
  return true;
}

// A file that the list's patterns may name (scan/list_rules.h): judged by
// its command line as the exact entries judge it; a shortcut that is no
// plain file of the folder is not read, so no pattern names it.
void SweepPatternFile(const std::wstring& name, ScopePatterns& patterns, StartupFolder& folder,
                      const FolderScope& scope, const SweepOptions& options) {
  FolderFile file;
  const FileRefusal refusal = folder.OpenEntry(name, &file);
  if (refusal == FileRefusal::kGone) return;
  const bool plain = refusal == FileRefusal::kNone;
  if (!plain && IsShortcutName(name)) return;
  const std::wstring command = JudgedCommand(folder, name, file, refusal, scope.acting);
  if (!scope.acting->Acting() || command.empty()) return;
  const DecidingRule* rule = patterns.Naming(name, command, scope.label);
  if (rule == nullptr) return;
  if (options.named != nullptr) {
    options.named->Add(name, reinterpret_cast<const BYTE*>(command.c_str()),
                       DWORD((command.size() + 1) * sizeof(wchar_t)), options.owners);
  }
  if (!plain || !file.Removable() || options.audit) {
    AttemptedBy(name, command, *rule, scope, options, false, plain && file.Removable() && options.audit);
    return;
  }
  AttemptedBy(name, command, *rule, scope, options, MoveToQuarantine(name, folder, &file, command, scope));
}

// Each listed entry a refusal: the folder exists and cannot be looked in,
// or its listing failed before its end (`swept`: the names it did list,
// whose entries were judged already). Said once for the place, a line for
// each list with how many entries it holds back, never a line for each
// (a list of 200 entries would make 200 lines for files that may not be
// there); each is still a refusal of the scan.
bool RefuseEvery(std::vector<OpenList>& lists, const FolderScope& scope,
                 const std::set<std::wstring, NamesLess>& swept = std::set<std::wstring, NamesLess>()) {
  for (OpenList& open : lists) {
    const SweepOptions options = OptionsForList(*open.list, *scope.options);
    unsigned long held_back = 0;
    bool interrupted = false;
    for (DWORD index = 0;; ++index) {
      if (options.interrupted != nullptr && options.interrupted()) {
        interrupted = true;
        break;
      }
      if (!scope.acting->Acting() || !open.entries->Read(index)) break;
      if (swept.count(std::wstring(open.entries->NameView())) != 0) continue;
      if (options.named != nullptr) open.entries->AddTo(options.named, options.owners);
      ++held_back;
      if (options.refused != nullptr) {
        options.refused->insert({scope.label, std::wstring(open.entries->NameView())});
      }
    }
    if (held_back != 0) {
      const AsItself itself(scope.acting);
      RecordPlaceHeldBack(scope.label.c_str(), options.requester, options.account, held_back);
    }
    if (interrupted) return false;
  }
  return true;
}

// The row of the folders among `places`; null when none is covered.
const StartPlace* FolderRow(unsigned places) {
  for (const StartPlace& place : kStartPlaces) {
    if ((places & place.bit) != 0 && &place.kind() == &StartupFolderFiles()) return &place;
  }
  return nullptr;
}

// The label of a scope's Startup folder in the log.
std::string FolderLabel(const StartPlace& row, const std::string& hive) {
  return hive.empty() ? std::string("HKEY_LOCAL_MACHINE - ") + row.label : UserPlaceLabel(hive.c_str(), row);
}

// The owner of a scope's folder: the user, or empty for the common one.
std::string FolderOwner(const PlaceScope& scope) { return scope.MachineWide() ? std::string() : scope.hive; }

// A file of a folder as the look at what appears sees it: its size and
// write and change times and id as the folder lists them; its command line read only when it
// is new or changed, through the folder's safe open, a shortcut parsed as
// the service itself.
class AppearingFile : public AppearingEntry {
 public:
  AppearingFile(StartupFolder* folder, ActingAs* acting) : folder_(folder), acting_(acting) {}

  const std::wstring& Name() const override { return name; }
  uint64_t Stamp() const override { return stamp; }
  bool Read(DWORD* type, const BYTE** data, DWORD* size, std::wstring* command) override {
    FolderFile file;
    const FileRefusal refusal = folder_->OpenEntry(name, &file);
    if (refusal == FileRefusal::kGone) return false;
    command->clear();
    if (refusal == FileRefusal::kNone) {
      const AsItself itself(acting_);
      if (itself.Itself()) *command = folder_->CommandOf(name, file);
    }
    bytes_ = CommandValue(name, *command).bytes;
    *type = REG_SZ;
    *data = reinterpret_cast<const BYTE*>(bytes_.data());
    *size = DWORD(bytes_.size());
    return true;
  }

  std::wstring name;
  uint64_t stamp = 0;

 private:
  StartupFolder* folder_;
  ActingAs* acting_;
  std::string bytes_;
};

// A scope's Startup folder as the look at what appears reads it, open with
// the rights the sweep acted with (null: it could not be, for `error`).
// Folders have no stamp of their own: each look reads the files' listing.
class AppearingFolder : public AppearingPlace {
 public:
  AppearingFolder(StartupFolder* folder, DWORD error, ActingAs* acting)
      : folder_(folder), error_(error), acting_(acting) {}

  DWORD OpenError() const override {
    return folder_ != nullptr ? DWORD(ERROR_SUCCESS) : error_ != ERROR_SUCCESS ? error_ : DWORD(ERROR_ACCESS_DENIED);
  }
  bool PlaceStamp(uint64_t* stamp) override {
    *stamp = 0;
    return true;
  }
  bool Enumerate(const std::function<bool(AppearingEntry&)>& visit) override {
    AppearingFile file(folder_, acting_);
    bool stopped = false;
    const bool listed = folder_->EachEntryListed([&](const StartupFolder::Listed& entry) {
      if (stopped) return;
      // A failed return to his rights: nothing more is read as the service.
      if (acting_ != nullptr && !acting_->Acting()) {
        stopped = true;
        return;
      }
      Fnv stamp;
      stamp.Add(&entry.size, sizeof entry.size);
      stamp.Add(&entry.written, sizeof entry.written);
      // A write time put back after a rewrite of the same size still moves
      // the change time; another file put in its place has another id.
      stamp.Add(&entry.changed, sizeof entry.changed);
      stamp.Add(&entry.id, sizeof entry.id);
      file.name = entry.name;
      file.stamp = stamp.Value();
      stopped = !visit(file);
    });
    // Cut short by a failed return: not a whole look.
    return listed && (acting_ == nullptr || acting_->Acting());
  }
  bool StillStamped(uint64_t) override { return true; }
  ActingAs* Acting() override { return acting_; }

 private:
  StartupFolder* folder_;
  DWORD error_;
  ActingAs* acting_;
};

// A scope's Startup folder for one scan: swept with every list of the
// scope, then what appeared there looked at with the same rights.
class FolderScan : public ScannedPlaces {
 public:
  FolderScan(const StartPlace* row, const PlaceScope& scope, const ScopeActing& acting)
      : row_(row), hive_(FolderOwner(scope)), acting_(acting) {}

  bool Sweep(const std::vector<const ListInForce*>& lists, UserRights* rights, const SweepOptions& options) override;
  void Observe(const ListedNames& named, const char* account) override;

 private:
  const StartPlace* row_;
  std::string hive_;
  ScopeActing acting_;
  StartupFolder folder_;
  bool looked_ = false;
  bool failed_ = false;  // its sweep stopped by a failed return (error_)
  DWORD error_ = ERROR_SUCCESS;
};

bool FolderScan::Sweep(const std::vector<const ListInForce*>& lists, UserRights*, const SweepOptions& options) {
  if (row_ == nullptr || !acting_.possible) return true;
  const HANDLE token = acting_.token;
  std::vector<OpenedList> open = OpenListsOfScope(lists, options.variables, options.budgets);
  DWORD error = ERROR_SUCCESS;
  const std::wstring path = StartupFolderPath(token, &error);
  ActingAs acting(token);
  const Quarantine quarantine(Quarantine::Beside(LogPathOfThisProgram()));
  const FolderScope scope{FolderLabel(*row_, hive_), hive_, &acting, &options, &quarantine};
  StartupFolder& folder = folder_;
  bool completed = true, looked = false;
  // A user's folder only on a local fixed volume: one on another machine
  // would stall the scan.
  if (path.empty() || !acting.Acting() || !folder.Open(path, token)) {
    error = path.empty() || !acting.Acting() ? DWORD(ERROR_ACCESS_DENIED) : folder.Error();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) completed = RefuseEvery(open, scope);
  } else {
    looked = true;
    bool stop = false;
    if (!open.empty()) {
      // The names listed that a list names: bounded by the lists.
      std::set<std::wstring, NamesLess> swept;
      const bool listed = folder.EachEntry([&](const std::wstring& name) {
        if (stop || (options.interrupted != nullptr && options.interrupted())) {
          stop = true;
          return;
        }
        for (OpenList& list : open) {
          // A failed return to or from his rights: nothing more here this scan.
          if (!acting.Acting()) return;
          if (list.entries->Load(name)) swept.insert(name);
          const SweepOptions own = OptionsForList(*list.list, options);
          bool named = false;
          if (list.entries->Load(name)) {
            if (own.named != nullptr) list.entries->AddTo(own.named, own.owners);
            named = SweepFile(name, *list.entries, folder, scope, own);
          }
          if (!named && !list.patterns->Empty()) SweepPatternFile(name, *list.patterns, folder, scope, own);
        }
      });
      // A listing that failed is no silence: each listed entry it did not
      // reach is a refusal.
      if (!listed && !stop) stop = !RefuseEvery(open, scope, swept);
    }
    completed = !stop;
  }
  // Stopped by a failed return between his rights and the service's: the
  // folder is not looked at again this scan, and the look says why once
  // (as for a folder that cannot be read).
  if (acting.Failure() != ERROR_SUCCESS) {
    looked = false;
    error = acting.Failure();
    failed_ = true;
  } else {
    // The record is the service's.
    const AsItself itself(&acting);
    if (itself.Itself()) {
      for (const OpenList& list : open) SayPatternsRefused(ListKeyText(*list.list) + kPatternsSuffix, *list.patterns, list.list->Account());
    }
  }
  looked_ = looked;
  error_ = error;
  return completed;
}

void FolderScan::Observe(const ListedNames& named, const char* account) {
  if (row_ == nullptr || !acting_.possible) return;
  if (failed_) {
    AppearingFolder folder(nullptr, error_, nullptr);
    ObservePlace(folder, FolderLabel(*row_, hive_), named, true, account);
    return;
  }
  // Looked at with the rights the sweep acted with.
  ActingAs acting(acting_.token);
  const bool looked = looked_ && acting.Acting();
  const DWORD error = looked_ && !acting.Acting() ? DWORD(ERROR_ACCESS_DENIED) : error_;
  AppearingFolder folder(looked ? &folder_ : nullptr, error, &acting);
  // His own list reaches every file of his folder: it is acted in with his rights.
  ObservePlace(folder, FolderLabel(*row_, hive_), named, true, account);
}

// One file of a Startup folder as the sweep judges it: its command line
// (empty when it cannot be told), or why it would never be moved.
struct StartupEntry {
  std::wstring name;
  std::wstring command;
  FileRefusal refusal;
  Action kept;  // WhyKept, where the sweep gets that far: kNone where it would not
};

// Calls `look` with a scope's Startup folder, open with the rights the
// sweep acts with there. False, with `*error`, when it cannot be looked
// in: no token of the user's (ScopeActing::error), a folder reached through a
// reparse point (ERROR_CANT_RESOLVE_FILENAME), a user's folder not on a
// local fixed volume (kNotOnLocalFixedVolume), or another error; a missing
// folder holds nothing.
bool LookInFolder(const ScopeActing& scope_acting, DWORD* error,
                  const std::function<bool(StartupFolder&, ActingAs*)>& look) {
  *error = ERROR_SUCCESS;
  if (!scope_acting.possible) {
    *error = scope_acting.error != ERROR_SUCCESS ? scope_acting.error : DWORD(ERROR_NO_TOKEN);
    return false;
  }
  const HANDLE token = scope_acting.token;
  const std::wstring path = StartupFolderPath(token, error);
  if (path.empty()) return false;
  ActingAs acting(token);
  StartupFolder folder;
  if (!acting.Acting()) {
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  if (!folder.Open(path, token)) {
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
  const std::wstring command = JudgedCommand(folder, stands, file, refusal, acting);
  // A plain file whose command line cannot be told is matched by nothing
  // (SweepFile): never refused.
  const bool judged = refusal != FileRefusal::kNone || !command.empty();
  *entry = {stands, command, refusal, judged ? WhyKept(refusal, file) : Action::kNone};
  return true;
}

// The entries of a scope's Startup folder (as the sweep finds the folder,
// with the same rights), at most kMostStartupEntries of them. False, with
// `*error`, as LookInFolder says.
// `*more`: it holds more than that, and those beyond were not judged.
bool ReadStartupEntries(const ScopeActing& acting, std::vector<StartupEntry>* entries, DWORD* error,
                        bool* more = nullptr) {
  bool beyond = false;
  const bool read = LookInFolder(acting, error, [&](StartupFolder& folder, ActingAs* acting) {
    return folder.EachEntry([&](const std::wstring& name) {
      StartupEntry entry;
      if (beyond || !JudgedEntry(folder, name, acting, &entry)) return;
      if (entries->size() < kMostStartupEntries) {
        entries->push_back(entry);
      } else {
        beyond = true;
      }
    });
  });
  if (more != nullptr) *more = beyond;
  return read;
}

// The one entry `name` of that folder, the same way, without reading the
// rest of it; false when there is none (or the folder cannot be looked in).
bool ReadStartupEntry(const ScopeActing& acting, const std::wstring& name, StartupEntry* entry) {
  if (name.empty() || name == L"." || name == L".." || IsFolderSettingsName(name) ||
      name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) {
    return false;
  }
  bool found = false;
  DWORD error = ERROR_SUCCESS;
  LookInFolder(acting, &error, [&](StartupFolder& folder, ActingAs* acting) {
    found = JudgedEntry(folder, name, acting, entry);
    return true;
  });
  return found;
}

// Why a scope's folder could not be looked in, as the verdicts say it.
std::string UnreadWhy(DWORD error) {
  switch (error) {
    case ERROR_NO_TOKEN:
      return " (the user is not logged on: left alone)";
    case ERROR_PRIVILEGE_NOT_HELD:
      // An elevated administrator's companion, say: the user may well be logged on.
      return " (looked at with the user's own rights, which only the local system account may take)";
    case kNotOnLocalFixedVolume:
      return " (not on a local fixed drive: left alone)";
    default:
      return "";
  }
}

// A scope's folder read for the verdicts: acted in with the owner's own
// rights, so his own list reaches every file of it.
class LookedFolder : public LookedPlace {
 public:
  UserRight OwnersRight(UserRights*, const std::string&) override { return {true, true, ERROR_SUCCESS}; }
};

// The common Startup folder's notification of a name, a size or a write
// changed in it.
class FolderWatch : public ChangeWatch {
 public:
  bool Arm() override {
    if (ArmOnce()) return true;
    if (!notification_) return false;
    // The folder went (deleted, say) under the notification: anew once.
    notification_.Reset();
    return ArmOnce();
  }
  HANDLE Event() const override { return notification_.Get(); }
  // A notification is set again by FindNextChangeNotification alone.
  void Fired() override {}

 private:
  bool ArmOnce() {
    if (notification_) return FindNextChangeNotification(notification_.Get()) != FALSE;
    DWORD error = ERROR_SUCCESS;
    const std::wstring path = StartupFolderPath(nullptr, &error);
    if (path.empty()) return false;
    const HANDLE notification = FindFirstChangeNotificationW(
        path.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (notification == INVALID_HANDLE_VALUE) return false;
    notification_.Reset(notification);
    return true;
  }

  OwnedChangeNotification notification_;
};

// A quarantined file put back into the folder it was taken from.
class FilePutBack : public PutBack {
 public:
  LSTATUS Ready() override { return ERROR_SUCCESS; }
  LSTATUS Put() override {
    DWORD error = ERROR_SUCCESS;
    return quarantine_.Restore(item_, &error) ? ERROR_SUCCESS : LSTATUS(error);
  }

  Quarantine quarantine_{Quarantine::Beside(LogPathOfThisProgram())};
  QuarantinedFile item_;
};

class StartupFolderFilesKind : public PlaceKind {
 public:
  bool ActsWithOwnersRights() const override { return true; }

  std::unique_ptr<ScannedPlaces> OpenForScan(const PlaceScope& scope, unsigned places, const ScopeActing& acting,
                                             bool, bool, bool) const override {
    return std::unique_ptr<ScannedPlaces>(new FolderScan(FolderRow(places), scope, acting));
  }

  // The files of the common folder that the machine-wide lists would have
  // moved now (one written back at once).
  bool WorkPresent(unsigned places, const std::vector<const ListInForce*>& lists, EntrySet* present,
                   ScanInterrupted) const override {
    const StartPlace* row = FolderRow(places);
    if (row == nullptr) return true;
    std::vector<StartupEntry> entries;
    DWORD error = ERROR_SUCCESS;
    if (!ReadStartupEntries(ScopeActing(), &entries, &error) || entries.empty()) return true;
    const std::string label = FolderLabel(*row, "");
    ScopeVariablesOnce variables{std::string()};
    for (const ListInForce* list : lists) {
      OwnedKey key;
      ScopePatterns patterns;
      patterns.Read(list->root, list->path, list->mode, list->requester.empty(), &variables);
      if (OpenOwnedKey(list->root, list->path.c_str(), list->mode, &key) != ERROR_SUCCESS && patterns.Empty()) continue;
      ListEntries listed(key.Get(), &variables);
      for (const StartupEntry& entry : entries) {
        if (entry.refusal != FileRefusal::kNone || entry.kept != Action::kNone) continue;
        if ((listed.Load(entry.name) && listed.Names(REG_SZ, entry.command)) ||
            patterns.Naming(entry.name, entry.command) != nullptr) {
          present->insert({label, entry.name});
        }
      }
    }
    return true;
  }

  // The common folder, covered or not; users' folders are looked at at the
  // interval, as their keys are.
  void AddWatches(std::vector<std::unique_ptr<ChangeWatch>>* watches) const override {
    if (RowsOf(*this, kAllPlaces) != 0) watches->emplace_back(new FolderWatch);
  }

  void Look(const PlaceScope& scope, unsigned places, const ScopeActing& acting,
            std::vector<std::unique_ptr<LookedPlace>>* looked) const override {
    const StartPlace* row = FolderRow(places);
    if (row == nullptr) return;
    std::unique_ptr<LookedFolder> folder(new LookedFolder);
    folder->label = FolderLabel(*row, FolderOwner(scope));
    folder->switch_list = scope.MachineWide() ? MachineSwitchList(*row, 0) : UserSwitchList(*row);
    std::vector<StartupEntry> entries;
    DWORD error = ERROR_SUCCESS;
    bool more = false;
    if (!ReadStartupEntries(acting, &entries, &error, &more)) {
      folder->unread = folder->label + UnreadWhy(error);
    } else if (more) {
      folder->unread = folder->label + " (more than " + std::to_string(kMostStartupEntries) +
                       " files: the rest not judged)";
    }
    for (const StartupEntry& entry : entries) {
      folder->entries.push_back({CommandValue(entry.name, entry.command), entry.kept, std::string()});
    }
    looked->push_back(std::move(folder));
  }

  void Find(const PlaceScope&, unsigned places, const ScopeActing& acting, const std::wstring& name, UserRights*,
            const std::string&, std::vector<FoundEntry>* found) const override {
    const StartPlace* row = FolderRow(places);
    StartupEntry file;
    if (row != nullptr && ReadStartupEntry(acting, name, &file) && !file.command.empty()) {
      FoundEntry entry{CommandValue(file.name, file.command), row->label};
      entry.stays = file.kept;
      entry.switch_list = UserSwitchList(*row);
      found->push_back(std::move(entry));
    }
  }

  // The newest file of that name the quarantine keeps from the scope's
  // folder.
  std::unique_ptr<PutBack> PrepareRestore(const StartPlace& row, const PlaceScope& scope,
                                          const RegistryValue& entry) const override {
    std::unique_ptr<FilePutBack> put(new FilePutBack);
    put->plan.to_folder = true;
    const std::string owner = FolderOwner(scope);
    const auto names = [&entry](const QuarantinedFile& item) {
      return NamesMatchW(item.name.c_str(), entry.name.c_str());
    };
    if (!put->quarantine_.Newest(owner, FolderLabel(row, owner), names, &put->item_, &put->plan.error)) {
      put->plan.found = put->plan.error != ERROR_SUCCESS ? PutBackPlan::Found::kUnreadable : PutBackPlan::Found::kNotKept;
      return put;
    }
    put->plan.back = CommandValue(entry.name, put->item_.command);
    return put;
  }
};

}  // namespace

const PlaceKind& StartupFolderFiles() {
  static const StartupFolderFilesKind kind;
  return kind;
}
