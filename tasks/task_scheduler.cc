#include "tasks/task_scheduler.h"

#include <objbase.h>
#include <oleauto.h>
#include <taskschd.h>

#include "base/owned.h"
#include "tasks/task_path.h"

namespace {

// COM on the calling thread for one call, where it was not initialised; a
// thread already in another apartment keeps it.
class ComForCall {
 public:
  ComForCall() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComForCall() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComForCall(const ComForCall&) = delete;
  ComForCall& operator=(const ComForCall&) = delete;
  // False: COM cannot be used on this thread at all.
  bool Usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};

std::wstring Text(const OwnedBstr& text) { return text ? std::wstring(text.Get(), SysStringLen(text.Get())) : L""; }

OwnedBstr Bstr(const std::wstring& text) { return OwnedBstr(SysAllocStringLen(text.data(), UINT(text.size()))); }

// A VARIANT that refers to a string held elsewhere (not owning it), or is
// empty for an empty string.
VARIANT StringArgument(const OwnedBstr& text) {
  VARIANT argument;
  VariantInit(&argument);
  if (text && SysStringLen(text.Get()) != 0) {
    argument.vt = VT_BSTR;
    argument.bstrVal = text.Get();
  }
  return argument;
}

VARIANT EmptyArgument() {
  VARIANT argument;
  VariantInit(&argument);
  return argument;
}

bool IsGone(HRESULT error) {
  return error == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || error == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

TaskChange Failed(TaskChange change, const char* call, HRESULT error) {
  change.outcome = TaskOutcome::kRefused;
  change.refusal = TaskRefusal::kCall;
  change.call = call;
  change.error = error;
  return change;
}

TaskChange Refused(TaskChange change, TaskRefusal refusal, const char* call, HRESULT error) {
  change.outcome = TaskOutcome::kRefused;
  change.refusal = refusal;
  change.call = call;
  change.error = error;
  return change;
}

// The path judged before anything is asked; false with `*change` set.
bool Acceptable(const std::wstring& path, TaskChange* change) {
  switch (JudgeTaskPath(path)) {
    case TaskPathVerdict::kAcceptable:
      return true;
    case TaskPathVerdict::kMalformed:
      *change = Refused(*change, TaskRefusal::kMalformedPath, "JudgeTaskPath", HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
      return false;
    case TaskPathVerdict::kSystemTask:
      *change = Refused(*change, TaskRefusal::kSystemTask, "JudgeTaskPath", E_ACCESSDENIED);
      return false;
  }
  return false;
}

// The local Task Scheduler, connected; the call that failed otherwise.
HRESULT Connect(OwnedCom<ITaskService>* service, const char** call) {
  *call = "CoCreateInstance";
  HRESULT result = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                    reinterpret_cast<void**>(service->Receive()));
  if (FAILED(result)) return result;
  *call = "ITaskService::Connect";
  return service->Get()->Connect(EmptyArgument(), EmptyArgument(), EmptyArgument(), EmptyArgument());
}

// The Task Scheduler for one call: COM started on the thread for as long
// as it lives, and the service connected; the service is let go before COM
// ends (members end in reverse order).
struct SchedulerForCall {
  ComForCall com;
  OwnedCom<ITaskService> service;

  // Connects; false with `*change` naming the call that failed.
  bool Open(TaskChange* change) {
    if (!com.Usable()) {
      *change = Failed(*change, "CoInitializeEx", com.Result());
      return false;
    }
    const char* call = "";
    const HRESULT result = Connect(&service, &call);
    if (FAILED(result)) {
      *change = Failed(*change, call, result);
      return false;
    }
    return true;
  }
};

HRESULT GetFolder(ITaskService* service, const std::wstring& path, OwnedCom<ITaskFolder>* folder) {
  const OwnedBstr name = Bstr(path);
  return service->GetFolder(name.Get(), folder->Receive());
}

HRESULT GetTask(ITaskFolder* folder, const std::wstring& name, OwnedCom<IRegisteredTask>* task) {
  const OwnedBstr text = Bstr(name);
  return folder->GetTask(text.Get(), task->Receive());
}

// Whether the task `name` of `folder`, read afresh, is enabled as
// `wanted`, its definition's settings included when `with_definition`.
HRESULT ReadsBackAs(ITaskFolder* folder, const std::wstring& name, bool wanted, bool with_definition, bool* as,
                    const char** call) {
  *as = false;
  OwnedCom<IRegisteredTask> task;
  *call = "ITaskFolder::GetTask";
  HRESULT result = GetTask(folder, name, &task);
  if (FAILED(result)) return result;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  *call = "IRegisteredTask::get_Enabled";
  if (FAILED(result = task.Get()->get_Enabled(&enabled))) return result;
  *as = (enabled != VARIANT_FALSE) == wanted;
  if (!*as || !with_definition) return S_OK;
  OwnedCom<ITaskDefinition> definition;
  OwnedCom<ITaskSettings> settings;
  *call = "IRegisteredTask::get_Definition";
  if (FAILED(result = task.Get()->get_Definition(definition.Receive()))) return result;
  *call = "ITaskDefinition::get_Settings";
  if (FAILED(result = definition.Get()->get_Settings(settings.Receive()))) return result;
  *call = "ITaskSettings::get_Enabled";
  if (FAILED(result = settings.Get()->get_Enabled(&enabled))) return result;
  *as = (enabled != VARIANT_FALSE) == wanted;
  return S_OK;
}

// Who a definition runs as: its principal's user (or group, for a group
// logon) and logon type. False, with `*refusal`, for a logon type that keeps
// a stored password.
struct Principal {
  OwnedBstr account;
  TASK_LOGON_TYPE logon = TASK_LOGON_NONE;
};
HRESULT InterfacePrincipalOf(ITaskDefinition* definition, Principal* principal, const char** call) {
  OwnedCom<IPrincipal> held;
  *call = "ITaskDefinition::get_Principal";
  HRESULT result = definition->get_Principal(held.Receive());
  if (FAILED(result)) return result;
  *call = "IPrincipal::get_LogonType";
  if (FAILED(result = held.Get()->get_LogonType(&principal->logon))) return result;
  if (principal->logon == TASK_LOGON_GROUP) {
    *call = "IPrincipal::get_GroupId";
    return held.Get()->get_GroupId(principal->account.Receive());
  }
  *call = "IPrincipal::get_UserId";
  return held.Get()->get_UserId(principal->account.Receive());
}

// The interface's answer; where it has none (E_NOTIMPL), what the caller
// read from the store.
HRESULT PrincipalOf(ITaskDefinition* definition, const StoredPrincipal* stored, Principal* principal,
                    const char** call) {
  const HRESULT result = InterfacePrincipalOf(definition, principal, call);
  if (result != E_NOTIMPL || stored == nullptr) return result;
  principal->account = Bstr(stored->account);
  principal->logon = TASK_LOGON_TYPE(stored->logon_type);
  return S_OK;
}

bool KeepsAPassword(TASK_LOGON_TYPE logon) {
  return logon == TASK_LOGON_PASSWORD || logon == TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD;
}

TaskChange SetEnabled(const std::wstring& path, bool wanted, const StoredPrincipal* stored) {
  TaskChange change;
  if (!Acceptable(path, &change)) return change;
  std::wstring folder_path, name;
  SplitTaskPath(path, &folder_path, &name);
  SchedulerForCall scheduler;
  if (!scheduler.Open(&change)) return change;
  const OwnedCom<ITaskService>& service = scheduler.service;
  const char* call = "";
  HRESULT result = S_OK;
  OwnedCom<ITaskFolder> folder;
  OwnedCom<IRegisteredTask> task;
  result = GetFolder(service.Get(), folder_path, &folder);
  if (SUCCEEDED(result)) result = GetTask(folder.Get(), name, &task);
  if (IsGone(result)) {
    change.outcome = TaskOutcome::kGone;
    return change;
  }
  if (FAILED(result)) return Failed(change, folder ? "ITaskFolder::GetTask" : "ITaskService::GetFolder", result);

  // What it was, before anything changes.
  OwnedBstr xml, security;
  if (FAILED(result = task.Get()->get_Xml(xml.Receive()))) return Failed(change, "IRegisteredTask::get_Xml", result);
  change.definition = Text(xml);
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                     DACL_SECURITY_INFORMATION;
  change.security_error = task.Get()->GetSecurityDescriptor(parts, security.Receive());
  if (SUCCEEDED(change.security_error)) change.security = Text(security);
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (FAILED(result = task.Get()->get_Enabled(&enabled))) return Failed(change, "IRegisteredTask::get_Enabled", result);
  if ((enabled != VARIANT_FALSE) == wanted) {
    change.outcome = TaskOutcome::kDone;
    change.already = true;
    return change;
  }

  if (FAILED(result = task.Get()->put_Enabled(wanted ? VARIANT_TRUE : VARIANT_FALSE))) {
    return Failed(change, "IRegisteredTask::put_Enabled", result);
  }
  bool as_wanted = false;
  if (FAILED(result = ReadsBackAs(folder.Get(), name, wanted, false, &as_wanted, &call))) {
    return Failed(change, call, result);
  }
  if (as_wanted) {
    change.outcome = TaskOutcome::kDone;
    return change;
  }

  // put_Enabled answered success and changed nothing: registered again
  // from its own definition, as it was but for Settings/Enabled.
  OwnedCom<ITaskDefinition> definition;
  OwnedCom<ITaskSettings> settings;
  if (FAILED(result = task.Get()->get_Definition(definition.Receive()))) {
    return Failed(change, "IRegisteredTask::get_Definition", result);
  }
  Principal principal;
  if (FAILED(result = PrincipalOf(definition.Get(), stored, &principal, &call))) return Failed(change, call, result);
  if (KeepsAPassword(principal.logon)) {
    return Refused(change, TaskRefusal::kStoredPassword, "IPrincipal::get_LogonType",
                   HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
  }
  // Registered with no security of its own, it would get the Task
  // Scheduler's default: who may change or run it could widen.
  OwnedBstr own_security;
  if (change.security.empty()) {
    // The definition's own only where the Task Scheduler cannot say
    // (E_NOTIMPL, Wine 8): any other failure is not taken for that.
    if (change.security_error != E_NOTIMPL || stored == nullptr || stored->security.empty()) {
      return Failed(change, "IRegisteredTask::GetSecurityDescriptor",
                    FAILED(change.security_error) ? change.security_error
                                                  : HRESULT_FROM_WIN32(ERROR_INVALID_SECURITY_DESCR));
    }
    own_security = Bstr(stored->security);
  }
  if (FAILED(result = definition.Get()->get_Settings(settings.Receive()))) {
    return Failed(change, "ITaskDefinition::get_Settings", result);
  }
  if (FAILED(result = settings.Get()->put_Enabled(wanted ? VARIANT_TRUE : VARIANT_FALSE))) {
    return Failed(change, "ITaskSettings::put_Enabled", result);
  }
  OwnedBstr changed;
  if (FAILED(result = definition.Get()->get_XmlText(changed.Receive()))) {
    return Failed(change, "ITaskDefinition::get_XmlText", result);
  }
  const OwnedBstr task_name = Bstr(name);
  OwnedCom<IRegisteredTask> registered;
  // Registered again, a task with a registration trigger would run: it is
  // only being disabled (or enabled), not registered anew.
  result = folder.Get()->RegisterTask(task_name.Get(), changed.Get(), TASK_UPDATE | TASK_IGNORE_REGISTRATION_TRIGGERS,
                                      StringArgument(principal.account), EmptyArgument(), principal.logon,
                                      StringArgument(own_security ? own_security : security), registered.Receive());
  if (FAILED(result)) return Failed(change, "ITaskFolder::RegisterTask", result);
  change.registered_again = true;
  if (FAILED(result = ReadsBackAs(folder.Get(), name, wanted, true, &as_wanted, &call))) {
    return Failed(change, call, result);
  }
  if (!as_wanted) return Refused(change, TaskRefusal::kDidNotTake, "ITaskFolder::RegisterTask", S_FALSE);
  change.outcome = TaskOutcome::kDone;
  return change;
}

}  // namespace

TaskChange DisableTask(const std::wstring& path, const StoredPrincipal* stored) {
  return SetEnabled(path, false, stored);
}

TaskChange EnableTask(const std::wstring& path, const StoredPrincipal* stored) { return SetEnabled(path, true, stored); }

TaskChange RegisterKeptDefinition(const std::wstring& path, const std::wstring& definition_text,
                                  const std::wstring& security_text, const StoredPrincipal* stored) {
  TaskChange change;
  change.definition = definition_text;
  change.security = security_text;
  if (!Acceptable(path, &change)) return change;
  std::wstring folder_path, name;
  SplitTaskPath(path, &folder_path, &name);
  SchedulerForCall scheduler;
  if (!scheduler.Open(&change)) return change;
  const OwnedCom<ITaskService>& service = scheduler.service;
  const char* call = "";
  HRESULT result = S_OK;

  // Its principal, from the definition itself.
  OwnedCom<ITaskDefinition> definition;
  if (FAILED(result = service.Get()->NewTask(0, definition.Receive()))) {
    return Failed(change, "ITaskService::NewTask", result);
  }
  const OwnedBstr xml = Bstr(definition_text);
  if (FAILED(result = definition.Get()->put_XmlText(xml.Get()))) {
    return Failed(change, "ITaskDefinition::put_XmlText", result);
  }
  Principal principal;
  if (FAILED(result = PrincipalOf(definition.Get(), stored, &principal, &call))) return Failed(change, call, result);
  if (KeepsAPassword(principal.logon)) {
    return Refused(change, TaskRefusal::kStoredPassword, "IPrincipal::get_LogonType",
                   HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
  }

  OwnedCom<ITaskFolder> folder;
  result = GetFolder(service.Get(), folder_path, &folder);
  if (IsGone(result)) {
    OwnedCom<ITaskFolder> root;
    if (FAILED(result = GetFolder(service.Get(), L"\\", &root))) return Failed(change, "ITaskService::GetFolder", result);
    // The whole chain of folders is made at once.
    const OwnedBstr folder_name = Bstr(folder_path);
    result = root.Get()->CreateFolder(folder_name.Get(), EmptyArgument(), folder.Receive());
    if (FAILED(result)) return Failed(change, "ITaskFolder::CreateFolder", result);
  } else if (FAILED(result)) {
    return Failed(change, "ITaskService::GetFolder", result);
  }
  const OwnedBstr task_name = Bstr(name);
  const OwnedBstr security = Bstr(security_text);
  OwnedCom<IRegisteredTask> registered;
  // Put back, not registered anew: its registration trigger ran when it was.
  result = folder.Get()->RegisterTask(task_name.Get(), xml.Get(), TASK_CREATE | TASK_IGNORE_REGISTRATION_TRIGGERS,
                                      StringArgument(principal.account), EmptyArgument(), principal.logon,
                                      StringArgument(security), registered.Receive());
  if (FAILED(result)) return Failed(change, "ITaskFolder::RegisterTask", result);
  OwnedCom<IRegisteredTask> read_back;
  if (FAILED(result = GetTask(folder.Get(), name, &read_back))) return Failed(change, "ITaskFolder::GetTask", result);
  change.outcome = TaskOutcome::kDone;
  return change;
}
