// Disabling and enabling a registered scheduled task through the Task
// Scheduler's own interface (ITaskService, the task's ITaskFolder,
// IRegisteredTask), and registering a kept definition again for a task
// that is gone. A task is never deleted: one that holds a stored password
// could not be registered again.
//
// Disabling is IRegisteredTask::put_Enabled, read back with get_Enabled.
// Where that does not take (Wine 8 answers S_OK and changes nothing), the
// task is registered again from its own definition with Settings/Enabled
// changed (ITaskFolder::RegisterTask, TASK_UPDATE), with its own principal
// (the definition's user or group and logon type, no password; see
// StoredPrincipal for where the interface cannot tell them) and its own
// security descriptor (IRegisteredTask::GetSecurityDescriptor; only where
// that answers E_NOTIMPL, the definition's own as the caller read it: on
// any other failure, or with neither, it is refused, that call and its
// error, since registering it
// with the Task Scheduler's default security could widen who may change or
// run it), then read back again, definition included; its
// registration triggers are not fired by that (nor by registering a kept
// definition: TASK_IGNORE_REGISTRATION_TRIGGERS). A task
// whose logon type keeps a stored password (TASK_LOGON_PASSWORD, or
// TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD, which may hold one) is never
// registered again: that would drop its password.
//
// A user can register tasks of his own, so a task's definition is his
// input: nothing here reads a path from it, and what is registered again
// is what the Task Scheduler gave, with Settings/Enabled changed. Paths are
// judged first (tasks/task_path.h): the system's own tasks are never
// touched.
//
// Each call initialises COM on the calling thread for its length where the
// thread has not, and connects to the local Task Scheduler with the
// caller's identity (the service's: the local system account).
#pragma once

#include <windows.h>

#include <string>

enum class TaskOutcome {
  kDone,     // the task is in the state asked for (or registered)
  kGone,     // no such task (or folder): nothing to do
  kRefused,  // see `refusal`
};

enum class TaskRefusal {
  kNone,
  kMalformedPath,   // tasks/task_path.h
  kSystemTask,      // under \Microsoft\Windows\ .
  kStoredPassword,  // put_Enabled did not take, and registering again would drop its password
  kDidNotTake,      // every call answered success, and the task reads back unchanged
  kCall,            // `call` failed with `error`
};

struct TaskChange {
  TaskOutcome outcome = TaskOutcome::kRefused;
  TaskRefusal refusal = TaskRefusal::kNone;
  const char* call = "";  // the call that failed, or the one whose read-back shows it did not take
  HRESULT error = S_OK;
  // It was already in the state asked for: nothing was changed.
  bool already = false;
  // put_Enabled did not take: it was registered again from its definition.
  bool registered_again = false;
  // The task's definition (IRegisteredTask::get_Xml) and security
  // descriptor (SDDL; empty where it cannot be read) as they were before
  // anything changed, for the caller to keep.
  std::wstring definition;
  std::wstring security;
  // Why `security` is empty, where it could not be read
  // (IRegisteredTask::GetSecurityDescriptor's error).
  HRESULT security_error = S_OK;
};

// Who a task runs as, where the Task Scheduler's interface cannot say it
// (Wine 8's IPrincipal answers E_NOTIMPL): as the caller read it from the
// task's own file in the store (Principals/Principal).
struct StoredPrincipal {
  std::wstring account;  // its UserId, or its GroupId for a group logon
  int logon_type = 0;    // a TASK_LOGON_TYPE: TASK_LOGON_INTERACTIVE_TOKEN, ...
  // Its RegistrationInfo/SecurityDescriptor (SDDL; empty: the definition
  // names none): who may change or run it, where the Task Scheduler cannot
  // say (Wine 8's GetSecurityDescriptor answers E_NOTIMPL).
  std::wstring security;
};

// Disables the task at `path` (`\folder\...\name`). Registering it again
// takes its principal from the Task Scheduler; only where that answers
// E_NOTIMPL, from `stored`; with neither, it is refused (that call and
// E_NOTIMPL).
TaskChange DisableTask(const std::wstring& path, const StoredPrincipal* stored = nullptr);

// Enables the task at `path` again, the same way.
TaskChange EnableTask(const std::wstring& path, const StoredPrincipal* stored = nullptr);

// Registers `definition` (a task's XML, as DisableTask kept it) as the task
// at `path`, only where there is none (TASK_CREATE: never over a task that
// exists, which is refused with the Task Scheduler's
// HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)), with its own principal and no
// password (a definition whose logon type needs one is refused), with
// `security` (SDDL, as kept; empty: the Task Scheduler's default); its
// folders are made where they are missing. Read back before it is done.
TaskChange RegisterKeptDefinition(const std::wstring& path, const std::wstring& definition,
                                  const std::wstring& security, const StoredPrincipal* stored = nullptr);
