// The state a user's packaged app's startup task is in, and turning it off
// as Task Manager does, with what it was kept to be put back.
//
// A task's state is the `State` value (REG_DWORD: 0 off, 1 off by the user,
// 2 on, 3 off by policy, 4 on by policy) of the key
// `<classes>\Local Settings\...\AppModel\SystemAppData\<PackageFamilyName>\<TaskId>`
// (kStartupStatesPath) of the user's classes
// data (packaged/packages.h says where that is); where it is missing, the
// package's manifest says whether the task is on.
//
// The user can write all of this himself. So TurnOff and PutBackState act with
// the rights of the calling thread, and the caller acts as the user
// (ImpersonateLoggedOnUser with his token) around them: what the user may
// not set, they do not set (a refusal, ERROR_ACCESS_DENIED, nothing
// written), and nothing he wrote there makes them change anything outside
// his own keys. A family name or task id that is no single key name is
// refused before any key is opened. ReadTaskState may be called as the
// service or as the user.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The State values Windows writes.
enum StartupTaskStateValue : DWORD {
  kStartupTaskOff = 0,
  kStartupTaskOffByUser = 1,
  kStartupTaskOn = 2,
  kStartupTaskOffByPolicy = 3,
  kStartupTaskOnByPolicy = 4,
};

// The longest State value kept to be put back, in bytes: one longer is not
// turned off (it could not be put back exactly).
inline constexpr size_t kLongestKeptState = 64;

// Whether `task_id` (a manifest's TaskId) can name the task's key: 1 to
// 255 characters, no backslash, no control character, no blank at either
// end. `family_name` must also be one (FamilyNameOf makes only such).
bool IsStateKeyName(const std::wstring& name);

struct StartupTaskState {
  enum Kind {
    kMissing,     // no key, or no State value in it: the manifest says
    kValue,       // a REG_DWORD of four bytes: `value`
    kOtherValue,  // a State of another type or size: `type`, `size`
    kUnreadable,  // `call` failed with `error`
  };
  Kind kind = kUnreadable;
  DWORD value = 0;
  DWORD type = REG_NONE;
  DWORD size = 0;
  bool key_exists = false;
  const char* call = "";
  DWORD error = ERROR_SUCCESS;
};

// The state of the task `task_id` of the package family `family_name` of
// the loaded user `sid`.
StartupTaskState ReadTaskState(const std::string& sid, const std::wstring& family_name, const std::wstring& task_id);

// One task's key names, for ReadTaskStates.
struct TaskKeyName {
  std::wstring family_name;
  std::wstring task_id;
};
// The states of `tasks` of the loaded user `sid`, in their order, each as
// ReadTaskState gives it: his classes data found and the states' key opened
// once for them all, each task's key opened below it (a scan reads every
// task of a user's: one round trip less a task, two where the system keeps
// the registry in another process). Where the states' key is there but
// cannot be opened (his rules may deny it and still let each task's key be
// read), each task's key is opened by its full path instead.
std::vector<StartupTaskState> ReadTaskStates(const std::string& sid, const std::vector<TaskKeyName>& tasks);

// Whether a task in `state` counts as on, for a manifest whose Enabled is
// `manifest_enabled`: 2 or 4, or missing and enabled by the manifest.
// kUnknown for a State that cannot be judged (another type or size,
// unreadable).
enum class StartupTaskOn { kOn, kOff, kUnknown };
StartupTaskOn IsStartupTaskOn(const StartupTaskState& state, bool manifest_enabled);

// What a task's state was before TurnOff, to be kept and put back exactly.
struct KeptStartupState {
  bool family_key_existed = false;
  bool task_key_existed = false;
  bool value_existed = false;
  DWORD type = REG_NONE;     // the State's type, when it existed
  std::vector<BYTE> bytes;   // and its bytes, at most kLongestKeptState
};

// The kept state as one line of text, for the quarantine, and back:
// "no family key", "no task key", "no value", or "value <type> <hex bytes>".
// ParseKeptState refuses anything else.
std::string KeptStateText(const KeptStartupState& kept);
bool ParseKeptState(const std::string& text, KeptStartupState* kept);

struct StartupStateChange {
  bool done = false;
  // Not done: the call that failed and its error (ERROR_ACCESS_DENIED: a
  // state the user may not set; ERROR_INVALID_NAME: a name that is no key
  // name; ERROR_INVALID_DATA: a State too long to be kept).
  const char* call = "";
  DWORD error = ERROR_SUCCESS;
  // TurnOff: it was off by the user already; nothing was written.
  bool already = false;
  // PutBackState: a key it had made still held something else, and stayed.
  bool key_kept = false;
};

// Turns the task off as Task Manager does: State = 1 (REG_DWORD), creating
// the family's and the task's keys where they are missing. `*kept` is what
// was there before, read through the key that is written. Acts with the
// calling thread's rights (the caller acts as the user).
StartupStateChange TurnOff(const std::string& sid, const std::wstring& family_name, const std::wstring& task_id,
                           KeptStartupState* kept);

// Whether TurnOff could set the task's state with the calling thread's
// rights, changing nothing: the family's key opened with the access TurnOff
// asks of it (to make a subkey, and read), then the task's, where it is
// there, with its (to read and set a value); where the family's key is
// missing, the nearest key there is to make it in, with the right to make
// a subkey. Not done: ERROR_ACCESS_DENIED, a state the user may not set;
// ERROR_INVALID_NAME, a name that is no key name; else the open's error.
StartupStateChange MaySetState(const std::string& sid, const std::wstring& family_name, const std::wstring& task_id);

// Puts back exactly what `kept` says was there: the value, with its type
// and bytes (the keys made again where they have gone); or, where there was
// none, no State value, and the keys TurnOff made deleted again, each only
// while it holds nothing else. Acts with the calling thread's rights (the
// caller acts as the user).
StartupStateChange PutBackState(const std::string& sid, const std::wstring& family_name, const std::wstring& task_id,
                           const KeptStartupState& kept);
