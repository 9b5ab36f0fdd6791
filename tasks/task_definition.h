// What one registered task's definition holds, as the service judges it:
// the kinds of its triggers that start it at a logon, at boot or when a
// session is connected or unlocked, whether it is enabled, its Exec
// actions, and the definition's bytes as they were read.
//
// The definition is a file of the task store (tasks/task_store.h), read
// whole through folders/rooted_file.h and then with Windows' own XML
// reader (xml/capped_xml.h: no document type definition, no entity, a
// depth and size cap, the first document only). A user can register tasks
// of his own and so shape a definition: what the Task Scheduler would not
// have written (no Task root in its namespace, an element twice where it
// takes one, a value that is not one of its own, a child inside a value,
// more actions or triggers than it takes, an Exec without a command) is a
// definition that cannot be judged, never a guess. Elements of other
// namespaces, and those of the Task Scheduler's that say nothing of the
// above, are passed over.
//
// Windows only (XmlLite).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "folders/rooted_file.h"
#include "tasks/task_scheduler.h"
#include "tasks/task_store.h"
#include "xml/capped_xml.h"

// The namespace of the Task Scheduler's definitions.
inline constexpr wchar_t kTaskNamespace[] = L"http://schemas.microsoft.com/windows/2004/02/mit/task";

// The kinds of trigger that make a task an entry, as bits.
enum TaskTriggerKind : unsigned {
  kLogonTrigger = 1,    // LogonTrigger
  kBootTrigger = 2,     // BootTrigger
  kConnectTrigger = 4,  // SessionStateChangeTrigger: ConsoleConnect or RemoteConnect
  kUnlockTrigger = 8,   // SessionStateChangeTrigger: SessionUnlock
};

struct TaskExec {
  std::wstring command;    // as the definition holds it (environment variables unexpanded)
  std::wstring arguments;  // empty when it has none
};

struct TaskDefinition {
  unsigned triggers = 0;  // TaskTriggerKind bits of its enabled triggers of those kinds
  bool enabled = true;    // Settings/Enabled (true where it is not said)
  std::vector<TaskExec> actions;  // its Exec actions, in order (other actions left out)
  // Who it runs as (Principals/Principal: its UserId, or GroupId, and
  // LogonType), for the Task Scheduler where its interface cannot say
  // (tasks/task_scheduler.h). A LogonType missing is the Task Scheduler's
  // default: a group's for a GroupId, a service account's for the local
  // system, local service and network service, otherwise an interactive
  // token. `principal_read` false: the definition names none.
  StoredPrincipal principal;
  bool principal_read = false;
  std::string bytes;      // the definition as read, to be kept before it is changed
};

// The deepest a definition nests (the longest it is: tasks/task_store.h), and the most actions
// and triggers the Task Scheduler takes in one task.
inline constexpr size_t kDeepestTaskDefinition = 32;
inline constexpr size_t kMostTaskActions = 32;
inline constexpr size_t kMostTaskTriggers = 48;

// An Exec action as a Run value would hold it: the command quoted when it
// holds a blank (and is not quoted already), then a blank and the arguments
// when there are any.
std::wstring TaskCommandLine(const TaskExec& exec);

// The kinds among `kinds` (TaskTriggerKind bits) as the companion shows
// them: "logon, boot, connect, unlock", in that order; empty for none.
std::wstring TriggerKindsText(unsigned kinds);

// Whether a task is an entry by what its definition holds: enabled, with
// at least one trigger of those kinds and one Exec action. (Whether it lies
// under \Microsoft\Windows\ is its path's: IsSystemTaskPath.)
bool StartsAtLogonOrBoot(const TaskDefinition& definition);

// Reads a definition's bytes into `*definition` (its bytes left as they
// are: the caller keeps them). Not Read() when it cannot be judged; the
// result names the reader's call or the check that refused.
XmlResult ParseTaskDefinition(const std::string& bytes, TaskDefinition* definition);

struct TaskDefinitionRead {
  RootedResult file;  // the file's reading
  XmlResult xml;      // then its document's
  bool Read() const { return file.Read() && xml.Read(); }
  std::wstring Describe() const { return file.Read() ? xml.Describe() : file.Describe(); }
};

// The definition of the task at `relative` below the store (a
// StoredTask's relative name), read whole (at most kLongestTaskDefinition
// bytes) and parsed; `definition->bytes` holds what was read.
TaskDefinitionRead ReadTaskDefinition(const FileRoot& store, const std::wstring& relative,
                                      TaskDefinition* definition);
