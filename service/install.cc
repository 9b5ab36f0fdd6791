#include "service/install.h"

#include <windows.h>

#include <cstdio>

#include "base/owned.h"
#include "record/log_file.h"
#include "service/configuration.h"
#include "service/service_name.h"

namespace {

#define ADMINISTRATOR_RIGHTS_NEEDED                                                      \
  "には管理者権限が必要です。Windows Vistaをご使用で、ユーザー アカウント制御(UAC)が有効に" \
  "なっている場合、「管理者として実行」したコマンド プロンプトからお試しください。\n"
const char kNoManagerForInstall[] =
    "OpenSCManagerで失敗しました。\n\nサービスの登録" ADMINISTRATOR_RIGHTS_NEEDED;
const char kNoManagerForRemoval[] =
    "OpenSCManagerで失敗しました。\n\nサービスの削除" ADMINISTRATOR_RIGHTS_NEEDED;

// Results go to standard output, one line each; failures to standard error,
// as their texts already end with a line break.
void Say(const char* line) { std::printf("%s\n", line); }
void Complain(const char* text) { std::fputs(text, stderr); }


// Our registration of `image`: automatic start, the local system account,
// our display name, description, recovery settings and privileges. None
// when the manager refuses (GetLastError says why: ERROR_SERVICE_EXISTS
// when there is one already, which stays as it is).
OwnedService CreateOurService(SC_HANDLE manager, const std::wstring& image) {
  // Quoted, so that a path with blanks cannot be read as another program;
  // through the Unicode calls, so that any folder's name stays whole.
  const std::wstring binary_path = L"\"" + image + L"\"";
  const std::wstring display_name = DisplayNameW();
  OwnedService service(
      CreateServiceW(manager, L"gatewicksrv", display_name.c_str(), SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     binary_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return service;
  ApplyDescription(service.Get());
  ApplyRecoveryAndPrivileges(service.Get());
  return service;
}

// Started, and running or given up starting, within `seconds`; false when
// it would not start (disabled is no failure: an administrator chose it).
bool StartAndWait(SC_HANDLE service, int seconds) {
  if (!StartServiceW(service, 0, nullptr)) {
    const DWORD error = GetLastError();
    return error == ERROR_SERVICE_ALREADY_RUNNING || error == ERROR_SERVICE_DISABLED;
  }
  SERVICE_STATUS status = {};
  for (int waited = 0; waited < seconds * 4; ++waited) {
    if (!QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_START_PENDING) break;
    Sleep(250);
  }
  return status.dwCurrentState == SERVICE_RUNNING;
}

}  // namespace

Registration EnsureServiceRegistered(const std::wstring& image) {
  const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return Registration::kNoManager;
  Registration result = Registration::kCreated;
  OwnedService service(CreateOurService(manager.Get(), image));
  if (!service) {
    if (GetLastError() != ERROR_SERVICE_EXISTS) return Registration::kNotCreated;
    // An administrator's registration: every setting of his stays.
    result = Registration::kKept;
    service.Reset(OpenServiceA(manager.Get(), kServiceName,
                               SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START |
                                   SERVICE_QUERY_STATUS));
    if (!service) return Registration::kNotCreated;
    MendRegistration(service.Get(), image);
    CompleteRegistration(service.Get());
  }
  return StartAndWait(service.Get(), 30) ? result : Registration::kNotStarted;
}

int InstallService() {
  const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    Complain(kNoManagerForInstall);
    return 1;
  }
  const OwnedService service(CreateOurService(manager.Get(), ThisProgramPath()));
  if (!service) {
    Complain("サービスの作成(CreateService)に失敗しました。\n");
    return 2;
  }
  RegisterEventSourceKey();
  Say("サービスを登録しました。");
  return 0;
}

int UninstallService() {
  const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    Complain(kNoManagerForRemoval);
    return 1;
  }
  const OwnedService service(OpenServiceA(manager.Get(), kServiceName, DELETE));
  if (!service) {
    Complain("サービスを開けません。\n");
    return 2;
  }
  if (!DeleteService(service.Get())) {
    Complain("サービスを削除できません。\n");
    return 3;
  }
  UnregisterEventSourceKey();
  Say("サービスを削除登録しました。次回起動時に削除されます。");
  return 0;
}
