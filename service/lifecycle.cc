#include "scan/scan.h"
#include "service/service.h"

const char kServiceName[] = "gatewicksrv";

SERVICE_STATUS ServiceStatus = {
    SERVICE_WIN32_OWN_PROCESS,                           // dwServiceType
    SERVICE_START_PENDING,                               // dwCurrentState
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE,  // dwControlsAccepted
    0,                                                   // dwWin32ExitCode
    0,                                                   // dwServiceSpecificExitCode
    0,                                                   // dwCheckPoint
    0,                                                   // dwWaitHint
};
SERVICE_STATUS_HANDLE StatusHandle = nullptr;

namespace {

// The record is shared by the handler's thread and the loop's thread without
// a lock; these keep each access whole and visible to the other thread.
DWORD LoadField(const DWORD& field) { return __atomic_load_n(&field, __ATOMIC_SEQ_CST); }
void StoreField(DWORD& field, DWORD value) { __atomic_store_n(&field, value, __ATOMIC_SEQ_CST); }

void SetState(DWORD state) {
  StoreField(ServiceStatus.dwCurrentState, state);
  StoreField(ServiceStatus.dwWin32ExitCode, 0);
  StoreField(ServiceStatus.dwCheckPoint, 0);
  StoreField(ServiceStatus.dwWaitHint, 0);
}

void Report() { SetServiceStatus(StatusHandle, &ServiceStatus); }

}  // namespace

void WINAPI ServiceHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      SetState(SERVICE_STOP_PENDING);
      break;
    case SERVICE_CONTROL_PAUSE:
      SetState(SERVICE_PAUSED);
      break;
    case SERVICE_CONTROL_CONTINUE:
      SetState(SERVICE_RUNNING);
      break;
    default:
      break;
  }
  Report();
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  StatusHandle = RegisterServiceCtrlHandlerA(kServiceName, ServiceHandler);
  if (StatusHandle == nullptr) {
    MessageBoxA(nullptr, "サービスハンドラの登録に失敗しました。", kServiceName,
                MB_SERVICE_NOTIFICATION | MB_ICONERROR);
    return;
  }
  SetState(SERVICE_RUNNING);
  Report();
  WaitRemaining = 0;
  for (;;) {
    switch (LoadField(ServiceStatus.dwCurrentState)) {
      case SERVICE_STOP_PENDING:
        StoreField(ServiceStatus.dwCurrentState, SERVICE_STOPPED);
        Report();
        return;
      case SERVICE_RUNNING:
        ScanStep();
        break;
      case SERVICE_PAUSED:
        Sleep(1000);
        break;
      case SERVICE_STOPPED:
        return;
      default:
        Sleep(1000);
        break;
    }
  }
}
