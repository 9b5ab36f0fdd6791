/*
 * Reads, sets and restores one registry value per user and task, and turns what stood there before
 * into text and back. The entry points that take one task first go through StatePaths, which
 * refuses bad names and builds the family's path; the task's key is then reached below it. TurnOff
 * fills a KeptStartupState before it writes, KeptStateText and ParseKeptState carry that record
 * through storage, and PutBackState uses it to choose between rewriting the value and removing it
 * with the keys made for it. No state is held between calls: results come back in StartupTaskState
 * or StartupStateChange, whose `call` and `error` name the step that failed.
 */
#include "packaged/startup_state.h"

#include <cstdio>

#include "base/owned.h"
#include "packaged/packages.h"

namespace {

const wchar_t kStateValue[] = L"State";

// The path below HKEY_USERS of the family's key, and the task's below it;
// empty, with `*change` saying why, when they cannot be named.
bool StatePaths(const std::string& sid, const std::wstring& family_name, const std::wstring& task_id,
                std::wstring* family_path, StartupStateChange* change) {
  // Both names are checked before the registry is touched, because they are joined into paths with
  // backslashes further on.
  if (!IsStateKeyName(family_name) || !IsStateKeyName(task_id)) {
    change->call = "IsStateKeyName";
    change->error = ERROR_INVALID_NAME;
    return false;
  }
  DWORD error = ERROR_SUCCESS;
  const std::wstring classes = ClassesRootPath(sid, &error);
  if (classes.empty()) {
    change->call = "RegOpenKeyExW";
    change->error = error;
    return false;
  }
  *family_path = classes + L"\\" + kStartupStatesPath + L"\\" + family_name;
  return true;
}

// Whether the open key holds no value and no subkey; false with `*error`
// when that cannot be told.
bool HoldsNothing(HKEY key, DWORD* error) {
  DWORD subkeys = 0, values = 0;
  *error = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr);
  return *error == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

// The family's key and the task's key in it, made where they are missing;
// `*made_family` and `*made_task` say which were made.
StartupStateChange CreateTaskKey(const std::wstring& family_path, const std::wstring& task_id, REGSAM access,
                                 OwnedKey* family, OwnedKey* task, bool* made_family, bool* made_task) {
  StartupStateChange change;
  DWORD disposition = 0;
  LSTATUS status = RegCreateKeyExW(HKEY_USERS, family_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_CREATE_SUB_KEY | KEY_QUERY_VALUE, nullptr, family->Receive(), &disposition);
  if (status != ERROR_SUCCESS) {
    family->Reset();
    change.call = "RegCreateKeyExW";
    change.error = status;
    return change;
  }
  *made_family = disposition == REG_CREATED_NEW_KEY;
  // Made relative to the family handle just received, so the task's key lands in the very key
  // whose disposition was noted, and `access` applies to the task's key alone.
  status = RegCreateKeyExW(family->Get(), task_id.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                           task->Receive(), &disposition);
  if (status != ERROR_SUCCESS) {
    task->Reset();
    change.call = "RegCreateKeyExW";
    change.error = status;
    return change;
  }
  *made_task = disposition == REG_CREATED_NEW_KEY;
  change.done = true;
  return change;
}

// Deletes the keys that were not there before, each while it holds
// nothing; whether both of those went (or there were none).
bool RemoveMadeKeys(const std::wstring& family_path, const std::wstring& task_id, bool task_existed,
                    bool family_existed, StartupStateChange* change) {
  bool removed = true;
  DWORD error = ERROR_SUCCESS;
  OwnedKey family;
  LSTATUS status = RegOpenKeyExW(HKEY_USERS, family_path.c_str(), 0, KEY_QUERY_VALUE, family.Receive());
  // Without the family's key there can be no task's key in it either, so nothing is left to
  // delete.
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) {
    family.Reset();
    change->call = "RegOpenKeyExW";
    change->error = status;
    return false;
  }
  // The task's key goes first: while it exists it counts as a subkey of the family's, which would
  // then not be empty, and RegDeleteKeyW refuses a key that has subkeys.
  if (!task_existed) {
    OwnedKey task;
    status = RegOpenKeyExW(family.Get(), task_id.c_str(), 0, KEY_QUERY_VALUE, task.Receive());
    if (status == ERROR_SUCCESS) {
      const bool empty = HoldsNothing(task.Get(), &error);
      // Closed before the delete, since Windows keeps a deleted key until its last handle is
      // closed.
      task.Reset();
      if (error != ERROR_SUCCESS) {
        change->call = "RegQueryInfoKeyW";
        change->error = error;
        return false;
      }
      if (!empty) {
        // Not a failure: somebody else's data is in the key, so it stays. The family's key then
        // has a subkey and stays too.
        removed = false;
      } else if ((status = RegDeleteKeyW(family.Get(), task_id.c_str())) != ERROR_SUCCESS) {
        change->call = "RegDeleteKeyW";
        change->error = status;
        return false;
      }
    } else if (status != ERROR_FILE_NOT_FOUND) {
      task.Reset();
      change->call = "RegOpenKeyExW";
      change->error = status;
      return false;
    } else {
      task.Reset();
    }
  }
  if (!family_existed) {
    const bool empty = HoldsNothing(family.Get(), &error);
    // The handle is no longer needed for relative opens, and closing it lets the delete below take
    // effect at once.
    family.Reset();
    if (error != ERROR_SUCCESS) {
      change->call = "RegQueryInfoKeyW";
      change->error = error;
      return false;
    }
    if (!empty) {
      removed = false;
    } else if ((status = RegDeleteKeyW(HKEY_USERS, family_path.c_str())) != ERROR_SUCCESS) {
      change->call = "RegDeleteKeyW";
      change->error = status;
      return false;
    }
  }
  return removed;
}

}  // namespace

bool IsStateKeyName(const std::wstring& name) {
  if (name.empty() || name.size() > 255) return false;
  if (name.front() == L' ' || name.back() == L' ' || name.front() == L'\t' || name.back() == L'\t') return false;
  for (wchar_t c : name) {
    // A backslash would turn one name into a path: `A\B` would open key B inside A instead of a
    // single key below the parent.
    if (c < 0x20 || c == 0x7F || c == L'\\') return false;
  }
  return true;
}

namespace {

// The state in the key `path` below `base`, a task's key.
StartupTaskState StateBelow(HKEY base, const std::wstring& path) {
  StartupTaskState state;
  OwnedKey key;
  LSTATUS status = RegOpenKeyExW(base, path.c_str(), 0, KEY_QUERY_VALUE, key.Receive());
  if (status == ERROR_FILE_NOT_FOUND) {
    key.Reset();
    state.kind = StartupTaskState::kMissing;
    return state;
  }
  if (status != ERROR_SUCCESS) {
    key.Reset();
    state.call = "RegOpenKeyExW";
    state.error = status;
    return state;
  }
  // Set before the value is queried, so kMissing with `key_exists` true means a key without the
  // value, and kMissing with it false means no key.
  state.key_exists = true;
  BYTE data[kLongestKeptState];
  DWORD type = REG_NONE, size = sizeof data;
  status = RegQueryValueExW(key.Get(), kStateValue, nullptr, &type, data, &size);
  if (status == ERROR_FILE_NOT_FOUND) {
    state.kind = StartupTaskState::kMissing;
  } else if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(DWORD)) {
    state.kind = StartupTaskState::kValue;
    state.type = type;
    state.size = size;
    // The registry stores a REG_DWORD with its lowest byte first: bytes 02 00 00 00 give 2 + 0 + 0
    // + 0 = 2.
    state.value = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
  } else if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    state.kind = StartupTaskState::kOtherValue;
    state.type = type;
    state.size = size;
  } else {
    state.call = "RegQueryValueExW";
    state.error = status;
  }
  return state;
}

// Leaves `kind` at its default, kUnreadable, which is what makes the result count as a failed
// read.
StartupTaskState Unread(const char* call, DWORD error) {
  StartupTaskState state;
  state.call = call;
  state.error = error;
  return state;
}

}  // namespace

StartupTaskState ReadTaskState(const std::string& sid, const std::wstring& family_name, const std::wstring& task_id) {
  std::wstring family_path;
  StartupStateChange refusal;
  if (!StatePaths(sid, family_name, task_id, &family_path, &refusal)) return Unread(refusal.call, refusal.error);
  return StateBelow(HKEY_USERS, family_path + L"\\" + task_id);
}

std::vector<StartupTaskState> ReadTaskStates(const std::string& sid, const std::vector<TaskKeyName>& tasks) {
  std::vector<StartupTaskState> states;
  if (tasks.empty()) return states;
  DWORD error = ERROR_SUCCESS;
  const std::wstring classes = ClassesRootPath(sid, &error);
  // One result per task even when nothing could be read, because ReadUserTasks indexes the
  // returned vector by the position of its tasks.
  if (classes.empty()) return std::vector<StartupTaskState>(tasks.size(), Unread("RegOpenKeyExW", error));
  OwnedKey all;
  const std::wstring path = classes + L"\\" + kStartupStatesPath;
  // The status is kept and consulted for each task in the loop, so that a bad name is still
  // reported as such whether or not this open succeeded.
  const LSTATUS status = RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_QUERY_VALUE, all.Receive());
  if (status != ERROR_SUCCESS) all.Reset();
  for (const TaskKeyName& task : tasks) {
    if (!IsStateKeyName(task.family_name) || !IsStateKeyName(task.task_id)) {
      states.push_back(Unread("IsStateKeyName", ERROR_INVALID_NAME));
    } else if (status == ERROR_FILE_NOT_FOUND) {
      // No state of any task's: each says its manifest.
      StartupTaskState missing;
      missing.kind = StartupTaskState::kMissing;
      states.push_back(missing);
    } else if (status != ERROR_SUCCESS) {
      // Refused the states' key (his deny on it, say): each task's key is
      // still opened alone, as ReadTaskState does, since only the key
      // opened is checked, never those above it.
      states.push_back(StateBelow(HKEY_USERS, path + L"\\" + task.family_name + L"\\" + task.task_id));
    } else {
      states.push_back(StateBelow(all.Get(), task.family_name + L"\\" + task.task_id));
    }
  }
  return states;
}

StartupTaskOn IsStartupTaskOn(const StartupTaskState& state, bool manifest_enabled) {
  switch (state.kind) {
    case StartupTaskState::kMissing:
      return manifest_enabled ? StartupTaskOn::kOn : StartupTaskOn::kOff;
    case StartupTaskState::kValue:
      // A number outside the known ones, such as 7, counts as off, not as unknown; the manifest
      // has no say once a value exists.
      return state.value == kStartupTaskOn || state.value == kStartupTaskOnByPolicy ? StartupTaskOn::kOn
                                                                                    : StartupTaskOn::kOff;
    default:
      return StartupTaskOn::kUnknown;
  }
}

// The flags are tested from the outermost key inwards, since a missing family key implies no task
// key and no value. A REG_DWORD (type 4) holding 2 becomes "value 4 02000000". A value with no
// bytes ends in the blank after its type, which ParseKeptState accepts.
std::string KeptStateText(const KeptStartupState& kept) {
  if (!kept.family_key_existed) return "no family key";
  if (!kept.task_key_existed) return "no task key";
  if (!kept.value_existed) return "no value";
  std::string text = "value " + std::to_string(kept.type) + " ";
  for (BYTE b : kept.bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  return text;
}

// Works on a local copy and assigns `*kept` only on success, so refused text leaves the caller's
// record as it was. The flags are raised step by step in the order KeptStateText tests them.
bool ParseKeptState(const std::string& text, KeptStartupState* kept) {
  KeptStartupState parsed;
  if (text == "no family key") {
    *kept = parsed;
    return true;
  }
  parsed.family_key_existed = true;
  if (text == "no task key") {
    *kept = parsed;
    return true;
  }
  parsed.task_key_existed = true;
  if (text == "no value") {
    *kept = parsed;
    return true;
  }
  if (text.compare(0, 6, "value ") != 0) return false;
  const size_t blank = text.find(' ', 6);
  // Ten digits are enough for the largest DWORD, 4294967295, and keep the sum below from
  // overflowing; the exact limit is checked after it. In "value 4 02000000" the blank is at 7,
  // leaving one digit for the type.
  if (blank == std::string::npos || blank == 6 || blank - 6 > 10) return false;
  unsigned long long type = 0;
  for (size_t i = 6; i < blank; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    type = type * 10 + unsigned(text[i] - '0');
  }
  const std::string hex = text.substr(blank + 1);
  // The digits must pair up into bytes, and 64 bytes, or 128 digits, is the most accepted: the
  // same bound TurnOff reads with.
  if (type > 0xFFFFFFFFull || hex.size() % 2 != 0 || hex.size() / 2 > kLongestKeptState) return false;
  // Only lowercase letters are taken, matching the "%02x" that wrote them.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit is the high half: "1f" gives 1 << 4 | 15 = 31.
    parsed.bytes.push_back(BYTE(high << 4 | low));
  }
  parsed.value_existed = true;
  parsed.type = DWORD(type);
  *kept = parsed;
  return true;
}

// The order matters: make or open the keys, note which were new, read the old value, and only then
// write. A caller must store `*kept` when this succeeds with `already` false, or the old state is
// lost.
StartupStateChange TurnOff(const std::string& sid, const std::wstring& family_name, const std::wstring& task_id,
                           KeptStartupState* kept) {
  *kept = KeptStartupState();
  StartupStateChange change;
  std::wstring family_path;
  if (!StatePaths(sid, family_name, task_id, &family_path, &change)) return change;
  OwnedKey family, task;
  bool made_family = false, made_task = false;
  // One handle both reads and writes, so the value recorded and the value replaced belong to the
  // same key.
  change = CreateTaskKey(family_path, task_id, KEY_QUERY_VALUE | KEY_SET_VALUE, &family, &task, &made_family,
                         &made_task);
  if (!change.done) return change;
  // CreateTaskKey set `done` for the keys alone; it is cleared so that a failure below is not
  // returned as success.
  change.done = false;
  kept->family_key_existed = !made_family;
  kept->task_key_existed = !made_task;
  // What was there, read through the handle that writes.
  BYTE data[kLongestKeptState];
  DWORD type = REG_NONE, size = sizeof data;
  const LSTATUS read = RegQueryValueExW(task.Get(), kStateValue, nullptr, &type, data, &size);
  if (read == ERROR_SUCCESS) {
    kept->value_existed = true;
    kept->type = type;
    kept->bytes.assign(data, data + size);
    // Compares all four bytes, lowest first: 01 00 00 00 is already the wanted state. Other off
    // states, 0 and 3, do not match and are overwritten with 1.
    if (type == REG_DWORD && size == sizeof(DWORD) && data[0] == kStartupTaskOffByUser && data[1] == 0 &&
        data[2] == 0 && data[3] == 0) {
      change.done = change.already = true;
      return change;
    }
  } else if (read != ERROR_FILE_NOT_FOUND) {
    // Too long to be kept exactly, or unreadable: not changed.
    change.call = "RegQueryValueExW";
    // A value of 65 bytes, say, gives ERROR_MORE_DATA; it is reported as ERROR_INVALID_DATA, the
    // code the header gives for a state too long to keep.
    change.error = read == ERROR_MORE_DATA ? DWORD(ERROR_INVALID_DATA) : DWORD(read);
    *kept = KeptStartupState();
    return change;
  }
  const DWORD off = kStartupTaskOffByUser;
  const LSTATUS written =
      RegSetValueExW(task.Get(), kStateValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  if (written != ERROR_SUCCESS) {
    change.call = "RegSetValueExW";
    change.error = written;
    // The keys made for the value go again; where they cannot, they stay
    // empty and say so.
    task.Reset();
    family.Reset();
    // A separate result for the undo, so that `change` keeps naming the failed write, not whatever
    // happened while cleaning up.
    StartupStateChange cleanup;
    change.key_kept = !RemoveMadeKeys(family_path, task_id, !made_task, !made_family, &cleanup);
    return change;
  }
  change.done = true;
  return change;
}

StartupStateChange MaySetState(const std::string& sid, const std::wstring& family_name, const std::wstring& task_id) {
  StartupStateChange change;
  std::wstring family_path;
  if (!StatePaths(sid, family_name, task_id, &family_path, &change)) return change;
  // Set in advance because each failure from here on comes from an open; it is cleared at the end
  // when the check succeeds.
  change.call = "RegOpenKeyExW";
  // As TurnOff asks: the family's key to make the task's in, then the
  // task's to set its value.
  OwnedKey family;
  LSTATUS status = RegOpenKeyExW(HKEY_USERS, family_path.c_str(), 0, KEY_CREATE_SUB_KEY | KEY_QUERY_VALUE,
                                 family.Receive());
  if (status == ERROR_SUCCESS) {
    OwnedKey task;
    status = RegOpenKeyExW(family.Get(), task_id.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, task.Receive());
    if (status != ERROR_SUCCESS) task.Reset();
    // A task's key that is not there is made in the family's.
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  } else {
    family.Reset();
    // Where it is missing, the nearest key there is to make it in, up to
    // the classes root: Windows makes no key above it.
    DWORD error = ERROR_SUCCESS;
    // The length of the classes root bounds the climb. If the root has 20 characters and the path
    // goes on with `\S\F`, the backslashes are at 20 and 22: the path is cut to 22, then to 20,
    // which is the root itself, and the next backslash lies below 20 and ends the loop.
    const size_t root_size = ClassesRootPath(sid, &error).size();
    std::wstring path = family_path;
    // Goes on only while keys are missing. The first key that exists settles the answer, whether
    // it opens or is refused, and a root that is missing too leaves ERROR_FILE_NOT_FOUND.
    while (status == ERROR_FILE_NOT_FOUND) {
      const size_t up = path.rfind(L'\\');
      if (up == std::wstring::npos || up < root_size) break;
      path.resize(up);
      OwnedKey above;
      status = RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_CREATE_SUB_KEY, above.Receive());
      if (status != ERROR_SUCCESS) above.Reset();
    }
  }
  change.done = status == ERROR_SUCCESS;
  change.error = change.done ? DWORD(ERROR_SUCCESS) : DWORD(status);
  if (change.done) change.call = "";
  return change;
}

StartupStateChange PutBackState(const std::string& sid, const std::wstring& family_name, const std::wstring& task_id,
                           const KeptStartupState& kept) {
  StartupStateChange change;
  std::wstring family_path;
  if (!StatePaths(sid, family_name, task_id, &family_path, &change)) return change;
  if (kept.value_existed) {
    // Checked before CreateTaskKey runs, so that a record too long to be valid creates no keys.
    if (kept.bytes.size() > kLongestKeptState) {
      change.call = "PutBackState";
      change.error = ERROR_INVALID_DATA;
      return change;
    }
    OwnedKey family, task;
    bool made_family = false, made_task = false;
    change = CreateTaskKey(family_path, task_id, KEY_SET_VALUE, &family, &task, &made_family, &made_task);
    if (!change.done) return change;
    change.done = false;
    // Type and bytes are written as they were kept, without interpreting them, so a value of
    // another type or an empty one comes back unchanged.
    const LSTATUS written = RegSetValueExW(task.Get(), kStateValue, 0, kept.type,
                                           kept.bytes.empty() ? nullptr : kept.bytes.data(), DWORD(kept.bytes.size()));
    if (written != ERROR_SUCCESS) {
      change.call = "RegSetValueExW";
      change.error = written;
      return change;
    }
    change.done = true;
    return change;
  }
  // There was no value: none now, and the keys made for it gone.
  const std::wstring task_path = family_path + L"\\" + task_id;
  OwnedKey task;
  LSTATUS status = RegOpenKeyExW(HKEY_USERS, task_path.c_str(), 0, KEY_SET_VALUE, task.Receive());
  if (status == ERROR_SUCCESS) {
    status = RegDeleteValueW(task.Get(), kStateValue);
    task.Reset();
    // A value that is already gone is the state wanted, as is a missing key in the branch below,
    // so restoring twice does not fail.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      change.call = "RegDeleteValueW";
      change.error = status;
      return change;
    }
  } else {
    task.Reset();
    if (status != ERROR_FILE_NOT_FOUND) {
      change.call = "RegOpenKeyExW";
      change.error = status;
      return change;
    }
  }
  const bool removed =
      RemoveMadeKeys(family_path, task_id, kept.task_key_existed, kept.family_key_existed, &change);
  // Tells a failed call from a key that merely stayed: only the first is an error. In the second
  // case the value is gone, so the restore is done and `key_kept` reports the leftover.
  if (change.error != ERROR_SUCCESS) return change;
  change.key_kept = !removed;
  change.done = true;
  return change;
}
