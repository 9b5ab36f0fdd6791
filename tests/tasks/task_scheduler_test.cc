// Scheduled tasks disabled and enabled through Wine's own Task Scheduler,
// never deleted: each task is registered here from a definition
// (ITaskFolder::RegisterTask) and read back both ways, through the Task
// Scheduler (get_Enabled) and from its file in the task store
// (Settings/Enabled). Wine's put_Enabled answers S_OK and changes nothing,
// so what disables a task here is its definition registered again.
#include <gtest/gtest.h>
#include <objbase.h>
#include <oleauto.h>
#include <taskschd.h>
#include <windows.h>

#include <string>

#include "base/owned.h"
#include "tasks/task_scheduler.h"

namespace {

const wchar_t kFolder[] = L"\\Gatewick Probe";
const wchar_t kStore[] = L"C:\\windows\\system32\\Tasks";
// Who the probe tasks run as, as their store files say: Wine's interface
// cannot tell it.
// Nor its security (GetSecurityDescriptor answers E_NOTIMPL): a definition
// names its own, as its RegistrationInfo/SecurityDescriptor would.
const wchar_t kOwnSecurity[] = L"D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;S-1-5-21-0-0-0-1000)";
const StoredPrincipal kInteractive = {L"S-1-5-21-0-0-0-1000", TASK_LOGON_INTERACTIVE_TOKEN, kOwnSecurity};
const StoredPrincipal kWithPassword = {L"S-1-5-21-0-0-0-1000", TASK_LOGON_PASSWORD, kOwnSecurity};
const StoredPrincipal kNoSecurity = {L"S-1-5-21-0-0-0-1000", TASK_LOGON_INTERACTIVE_TOKEN};

std::wstring Definition(bool enabled, const wchar_t* logon_type = L"InteractiveToken") {
  return std::wstring(
             L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
             L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
             L"  <RegistrationInfo><Description>probe</Description></RegistrationInfo>\r\n"
             L"  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>\r\n"
             L"  <Principals><Principal id=\"Author\"><UserId>S-1-5-21-0-0-0-1000</UserId><LogonType>") +
         logon_type +
         L"</LogonType></Principal></Principals>\r\n"
         L"  <Settings><Enabled>" +
         (enabled ? L"true" : L"false") +
         L"</Enabled></Settings>\r\n"
         L"  <Actions Context=\"Author\"><Exec><Command>C:\\windows\\notepad.exe</Command></Exec></Actions>\r\n"
         L"</Task>\r\n";
}

std::string Narrow(const std::wstring& wide) {
  std::string narrow;
  for (wchar_t c : wide) narrow += (c > 0 && c < 0x80) ? char(c) : '?';
  return narrow;
}

// The Task Scheduler as the tests use it, every call checked.
class Scheduler {
 public:
  Scheduler() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_TRUE(SUCCEEDED(com)) << "CoInitializeEx: expected success, got " << std::hex << com;
    initialised_ = SUCCEEDED(com);
    HRESULT result = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                      reinterpret_cast<void**>(service_.Receive()));
    EXPECT_EQ(S_OK, result) << "CoCreateInstance(CLSID_TaskScheduler)";
    VARIANT empty;
    VariantInit(&empty);
    if (service_) {
      EXPECT_EQ(S_OK, result = service_.Get()->Connect(empty, empty, empty, empty)) << "Connect";
    }
  }
  ~Scheduler() {
    service_.Reset();
    if (initialised_) CoUninitialize();
  }

  OwnedCom<ITaskFolder> Folder(const std::wstring& path) {
    OwnedCom<ITaskFolder> folder;
    OwnedBstr name(SysAllocString(path.c_str()));
    const HRESULT result = service_.Get()->GetFolder(name.Get(), folder.Receive());
    EXPECT_EQ(S_OK, result) << "GetFolder(" << Narrow(path) << ")";
    return folder;
  }
  // Registers `xml` as the task `name` of the probe folder, made or updated.
  void Register(const std::wstring& name, const std::wstring& xml) {
    OwnedCom<ITaskFolder> root = Folder(L"\\");
    OwnedCom<ITaskFolder> folder;
    OwnedBstr folder_name(SysAllocString(kFolder));
    VARIANT empty;
    VariantInit(&empty);
    HRESULT result = root.Get()->CreateFolder(folder_name.Get(), empty, folder.Receive());
    if (result == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) {
      folder = Folder(kFolder);
    } else {
      EXPECT_EQ(S_OK, result) << "CreateFolder";
    }
    OwnedBstr task_name(SysAllocString(name.c_str())), text(SysAllocString(xml.c_str()));
    OwnedCom<IRegisteredTask> task;
    result = folder.Get()->RegisterTask(task_name.Get(), text.Get(), TASK_CREATE_OR_UPDATE, empty, empty,
                                        TASK_LOGON_INTERACTIVE_TOKEN, empty, task.Receive());
    EXPECT_EQ(S_OK, result) << "RegisterTask(" << Narrow(name) << ")";
  }
  // Whether the task exists, and if so whether it is enabled.
  bool Exists(const std::wstring& path, bool* enabled = nullptr) {
    OwnedCom<ITaskFolder> root = Folder(L"\\");
    OwnedBstr name(SysAllocString(path.c_str()));
    OwnedCom<IRegisteredTask> task;
    const HRESULT result = root.Get()->GetTask(name.Get(), task.Receive());
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
      return false;
    }
    EXPECT_EQ(S_OK, result) << "GetTask(" << Narrow(path) << ")";
    if (enabled != nullptr && task) {
      VARIANT_BOOL value = VARIANT_FALSE;
      EXPECT_EQ(S_OK, task.Get()->get_Enabled(&value)) << "get_Enabled";
      *enabled = value != VARIANT_FALSE;
    }
    return bool(task);
  }
  void Delete(const std::wstring& folder_path, const std::wstring& name) {
    OwnedCom<ITaskFolder> folder = Folder(folder_path);
    OwnedBstr task_name(SysAllocString(name.c_str()));
    const HRESULT result = folder.Get()->DeleteTask(task_name.Get(), 0);
    if (result != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      EXPECT_EQ(S_OK, result) << "DeleteTask(" << Narrow(name) << ")";
    }
  }

 private:
  bool initialised_ = false;
  OwnedCom<ITaskService> service_;
};

// The task's file in the store as text (UTF-16 with its BOM, or UTF-8),
// its first document only: Wine writes a shorter definition over a longer
// one without truncating the file.
std::wstring StoreFile(const std::wstring& path) {
  const std::wstring file = kStore + path;
  OwnedHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  if (!handle) {
    ADD_FAILURE() << "CreateFileW(" << Narrow(file) << "): expected a handle, got error " << GetLastError();
    return L"";
  }
  std::string bytes(1 << 20, '\0');
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(handle.Get(), &bytes[0], DWORD(bytes.size()), &read, nullptr)) << "ReadFile";
  bytes.resize(read);
  std::wstring text;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += wchar_t(BYTE(bytes[i]) | BYTE(bytes[i + 1]) << 8);
  } else {
    text.assign(bytes.begin(), bytes.end());
  }
  const size_t end = text.find(L"</Task>");
  return end == std::wstring::npos ? text : text.substr(0, end);
}

// Settings/Enabled as the store's file says it (absent: true).
std::string StoredEnabled(const std::wstring& path) {
  const std::wstring text = StoreFile(path);
  const size_t settings = text.find(L"<Settings>"), settings_end = text.find(L"</Settings>");
  if (settings == std::wstring::npos || settings_end == std::wstring::npos) return "<no settings>";
  const std::wstring inside = text.substr(settings, settings_end - settings);
  if (inside.find(L"<Enabled>false</Enabled>") != std::wstring::npos) return "false";
  if (inside.find(L"<Enabled>true</Enabled>") != std::wstring::npos) return "true";
  return "true (absent)";
}

class TaskSchedulerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const wchar_t* name : {L"Logon", L"Stored password", L"Off"}) scheduler_.Delete(kFolder, name);
  }
  Scheduler scheduler_;
};

TEST_F(TaskSchedulerTest, DisabledNeverDeletedThenEnabledAgain) {
  const std::wstring path = std::wstring(kFolder) + L"\\Logon";
  scheduler_.Register(L"Logon", Definition(true));
  bool enabled = false;
  ASSERT_TRUE(scheduler_.Exists(path, &enabled));
  ASSERT_TRUE(enabled);

  const TaskChange off = DisableTask(path, &kInteractive);
  ASSERT_EQ(TaskOutcome::kDone, off.outcome) << off.call << " " << std::hex << off.error;
  EXPECT_FALSE(off.already);
  EXPECT_TRUE(off.registered_again) << "Wine's put_Enabled changes nothing";
  // What it was, kept for the quarantine.
  EXPECT_NE(std::wstring::npos, off.definition.find(L"<Task")) << Narrow(off.definition);
  EXPECT_EQ(std::wstring::npos, off.definition.find(L"<Enabled>false</Enabled>")) << Narrow(off.definition);
  EXPECT_EQ(off.security.empty(), FAILED(off.security_error)) << std::hex << off.security_error;
  // Still there, disabled both ways.
  ASSERT_TRUE(scheduler_.Exists(path, &enabled)) << "deleted instead of disabled";
  EXPECT_FALSE(enabled);
  EXPECT_EQ("false", StoredEnabled(path));

  // Disabled already: nothing to do.
  const TaskChange again = DisableTask(path, &kInteractive);
  EXPECT_EQ(TaskOutcome::kDone, again.outcome);
  EXPECT_TRUE(again.already);
  EXPECT_FALSE(again.registered_again);

  const TaskChange on = EnableTask(path, &kInteractive);
  ASSERT_EQ(TaskOutcome::kDone, on.outcome) << on.call << " " << std::hex << on.error;
  ASSERT_TRUE(scheduler_.Exists(path, &enabled));
  EXPECT_TRUE(enabled);
  EXPECT_EQ("true", StoredEnabled(path));
}

TEST_F(TaskSchedulerTest, AKeptDefinitionIsRegisteredOnlyWhereTheTaskIsGone) {
  const std::wstring path = std::wstring(kFolder) + L"\\Logon";
  scheduler_.Register(L"Logon", Definition(true));
  const TaskChange off = DisableTask(path, &kInteractive);
  ASSERT_EQ(TaskOutcome::kDone, off.outcome) << off.call << " " << std::hex << off.error;

  // Over a task that exists: refused, the task left as it is.
  const TaskChange over = RegisterKeptDefinition(path, off.definition, off.security, &kInteractive);
  EXPECT_EQ(TaskOutcome::kRefused, over.outcome);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), over.error) << over.call;
  bool enabled = true;
  ASSERT_TRUE(scheduler_.Exists(path, &enabled));
  EXPECT_FALSE(enabled);

  // Gone, its folder too: registered as it was, enabled.
  scheduler_.Delete(kFolder, L"Logon");
  ASSERT_FALSE(scheduler_.Exists(path));
  EXPECT_EQ(TaskOutcome::kGone, DisableTask(path, &kInteractive).outcome);
  EXPECT_EQ(TaskOutcome::kGone, EnableTask(path, &kInteractive).outcome);
  EXPECT_EQ(TaskOutcome::kGone, DisableTask(L"\\No Such Folder\\Logon").outcome);
  const TaskChange back = RegisterKeptDefinition(path, off.definition, off.security, &kInteractive);
  ASSERT_EQ(TaskOutcome::kDone, back.outcome) << back.call << " " << std::hex << back.error;
  ASSERT_TRUE(scheduler_.Exists(path, &enabled));
  EXPECT_TRUE(enabled);
  EXPECT_EQ("true", StoredEnabled(path));

  const std::wstring elsewhere = L"\\Gatewick Probe Made\\Deeper\\Logon";
  const TaskChange made = RegisterKeptDefinition(elsewhere, off.definition, L"", &kInteractive);
  ASSERT_EQ(TaskOutcome::kDone, made.outcome) << made.call << " " << std::hex << made.error;
  EXPECT_TRUE(scheduler_.Exists(elsewhere));
  scheduler_.Delete(L"\\Gatewick Probe Made\\Deeper", L"Logon");
}

// Registering again would drop a stored password: a task whose logon keeps
// one is refused, and stays as it was.
TEST_F(TaskSchedulerTest, ATaskWithAStoredPasswordIsNotRegisteredAgain) {
  const std::wstring path = std::wstring(kFolder) + L"\\Stored password";
  scheduler_.Register(L"Stored password", Definition(true));
  // The definition as Windows stores a task registered with a password,
  // dropped into the store where Wine's Task Scheduler takes it.
  {
    const std::wstring file = std::wstring(kStore) + path;
    OwnedHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(handle) << "CreateFileW(" << Narrow(file) << "): error " << GetLastError();
    const std::wstring text = Definition(true, L"Password");
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
      bytes += char(c & 0xFF);
      bytes += char(c >> 8);
    }
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle.Get(), bytes.data(), DWORD(bytes.size()), &written, nullptr)) << "WriteFile";
    ASSERT_EQ(bytes.size(), written);
  }
  const TaskChange off = DisableTask(path, &kWithPassword);
  EXPECT_EQ(TaskOutcome::kRefused, off.outcome);
  EXPECT_EQ(TaskRefusal::kStoredPassword, off.refusal) << off.call << " " << std::hex << off.error;
  bool enabled = false;
  ASSERT_TRUE(scheduler_.Exists(path, &enabled));
  EXPECT_TRUE(enabled);
  EXPECT_NE(std::wstring::npos, StoreFile(path).find(L"<LogonType>Password</LogonType>"));

  // Where nobody can say who it runs as, it is not registered again either.
  const TaskChange unknown = DisableTask(path);
  EXPECT_EQ(TaskOutcome::kRefused, unknown.outcome);
  EXPECT_EQ(E_NOTIMPL, unknown.error) << unknown.call;
  ASSERT_TRUE(scheduler_.Exists(path, &enabled));
  EXPECT_TRUE(enabled);
}

// Registered again with no security of its own, a task would get the Task
// Scheduler's default, which may let more accounts change or run it: where
// neither the Task Scheduler nor its definition says its security, it is
// refused and stays as it was.
TEST_F(TaskSchedulerTest, ATaskWhoseSecurityCannotBeReadIsNotRegisteredAgain) {
  const std::wstring path = std::wstring(kFolder) + L"\\Logon";
  scheduler_.Register(L"Logon", Definition(true));
  const TaskChange off = DisableTask(path, &kNoSecurity);
  EXPECT_EQ(TaskOutcome::kRefused, off.outcome);
  EXPECT_EQ(TaskRefusal::kCall, off.refusal);
  EXPECT_STREQ("IRegisteredTask::GetSecurityDescriptor", off.call);
  EXPECT_EQ(E_NOTIMPL, off.error) << std::hex << off.error;
  EXPECT_FALSE(off.registered_again);
  bool enabled = false;
  ASSERT_TRUE(scheduler_.Exists(path, &enabled));
  EXPECT_TRUE(enabled);
  EXPECT_EQ("true", StoredEnabled(path));
}

// Refused before the Task Scheduler is asked: the system's own tasks, and
// paths that are no task paths.
TEST_F(TaskSchedulerTest, TheSystemsOwnTasksAreNeverTouched) {
  scheduler_.Register(L"Off", Definition(true));
  const struct {
    const wchar_t* path;
    TaskRefusal refusal;
  } cases[] = {
      {L"\\Microsoft\\Windows\\Gatewick Probe", TaskRefusal::kSystemTask},
      {L"\\Gatewick Probe\\..\\Gatewick Probe\\Off", TaskRefusal::kMalformedPath},
      {L"Gatewick Probe\\Off", TaskRefusal::kMalformedPath},
      {L"\\Gatewick Probe\\Off\\", TaskRefusal::kMalformedPath},
  };
  for (const auto& c : cases) {
    for (const TaskChange& change : {DisableTask(c.path), EnableTask(c.path), RegisterKeptDefinition(c.path, Definition(true), L"")}) {
      EXPECT_EQ(TaskOutcome::kRefused, change.outcome) << Narrow(c.path);
      EXPECT_EQ(c.refusal, change.refusal) << Narrow(c.path);
    }
  }
  bool enabled = false;
  ASSERT_TRUE(scheduler_.Exists(std::wstring(kFolder) + L"\\Off", &enabled));
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(scheduler_.Exists(L"\\Microsoft\\Windows\\Gatewick Probe"));
}

}  // namespace
