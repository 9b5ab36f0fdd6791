/*
 * Chooses between the two command-line jobs and running as a service. GatewickMain returns what
 * InstallService or UninstallService returns, and otherwise stays in the dispatcher until the
 * service has stopped. Only when the dispatcher fails does it show a message and return 1.
 */
#include "service/entry.h"

#include <windows.h>

#include <cstdio>

#include "service/install.h"
#include "service/lifecycle.h"
#include "service/service_name.h"

namespace {

const char* DispatcherFailureText(DWORD error) {
  switch (error) {
    case ERROR_INVALID_DATA:
      return "サービスプログラム登録エントリのデータ不正です。";
    case ERROR_SERVICE_ALREADY_RUNNING:
      return "サービス起動はすでに呼び出されています。";
    default:  // a start from a command prompt, among others
      return "サービスプログラムの起動に失敗しました。";
  }
}

}  // namespace

int GatewickMain(int argc, char* argv[]) {
  if (argc >= 2 && lstrcmpiA(argv[1], "install") == 0) {
    std::printf("%s\n", "gatewicksrvを登録します。");
    return InstallService();
  }
  if (argc >= 2 && lstrcmpiA(argv[1], "uninstall") == 0) {
    std::printf("%s\n", "gatewicksrvの登録を解除します。");
    return UninstallService();
  }
  // An array, since the table takes a non-const name; the null pair ends the table.
  char name[] = "gatewicksrv";
  const SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherA(table)) return 0;
  MessageBoxA(nullptr, DispatcherFailureText(GetLastError()), kServiceName,
              MB_SERVICE_NOTIFICATION | MB_ICONERROR);
  return 1;
}
