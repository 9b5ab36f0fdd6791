#include <cstdio>

#include "scan/log_file.h"
#include "service/configuration.h"
#include "service/service.h"
#include "service/service_handle.h"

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

}  // namespace

int InstallService() {
  // Quoted, so that a path with blanks cannot be read as another program;
  // through the Unicode calls, so that any folder's name stays whole.
  const std::wstring binary_path = L"\"" + ThisProgramPath() + L"\"";
  const std::wstring display_name = DisplayNameW();

  const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    Complain(kNoManagerForInstall);
    return 1;
  }
  const ServiceHandle service(
      CreateServiceW(manager.Get(), L"gatewicksrv", display_name.c_str(), SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     binary_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    Complain("サービスの作成(CreateService)に失敗しました。\n");
    return 2;
  }
  ApplyDescription(service.Get());
  ApplyRecoveryAndPrivileges(service.Get());
  RegisterEventSourceKey();
  Say("サービスを登録しました。");
  return 0;
}

int UninstallService() {
  const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    Complain(kNoManagerForRemoval);
    return 1;
  }
  const ServiceHandle service(OpenServiceA(manager.Get(), kServiceName, DELETE));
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
