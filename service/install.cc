#include <cstdio>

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

const DWORD kModulePathCapacity = 521;

// Results go to standard output, one line each; failures to standard error,
// as their texts already end with a line break.
void Say(const char* line) { std::printf("%s\n", line); }
void Complain(const char* text) { std::fputs(text, stderr); }

}  // namespace

int InstallService() {
  // Quoted, so that a path with blanks cannot be read as another program.
  char binary_path[kModulePathCapacity + 3] = "\"";
  GetModuleFileNameA(nullptr, binary_path + 1, kModulePathCapacity);
  lstrcatA(binary_path, "\"");

  const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    Complain(kNoManagerForInstall);
    return 1;
  }
  const ServiceHandle service(
      CreateServiceA(manager.Get(), kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     binary_path, nullptr, nullptr, nullptr, nullptr, nullptr));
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
