#include <mutex>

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

// The record is shared by the handler's thread and the loop's thread; these
// keep each access whole and visible to the other thread, so that the loop
// can read the state at any time.
DWORD LoadField(const DWORD& field) { return __atomic_load_n(&field, __ATOMIC_SEQ_CST); }
void StoreField(DWORD& field, DWORD value) { __atomic_store_n(&field, value, __ATOMIC_SEQ_CST); }

// Changing the record and reporting it is one step for either thread. Two
// reports in flight at once can reach the manager in either order: a stop
// pending that arrived after the stopped report would stand for ever, with
// the process gone.
std::mutex report_lock;

// A stop is finished between two list entries of a sweep: the entry in
// progress, one deletion and one log line, is all the loop still has to do.
const DWORD kStopWaitHint = 5000;

void SetState(DWORD state, DWORD check_point = 0, DWORD wait_hint = 0) {
  StoreField(ServiceStatus.dwCurrentState, state);
  StoreField(ServiceStatus.dwWin32ExitCode, 0);
  StoreField(ServiceStatus.dwCheckPoint, check_point);
  StoreField(ServiceStatus.dwWaitHint, wait_hint);
}

// Stop and pause are honoured between two entries of a sweep.
bool ControlPending() { return LoadField(ServiceStatus.dwCurrentState) != SERVICE_RUNNING; }

void Report() { SetServiceStatus(StatusHandle, &ServiceStatus); }

void SetStateAndReport(DWORD state, DWORD check_point = 0, DWORD wait_hint = 0) {
  std::lock_guard<std::mutex> lock(report_lock);
  SetState(state, check_point, wait_hint);
  Report();
}

}  // namespace

void WINAPI ServiceHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      SetStateAndReport(SERVICE_STOP_PENDING, 1, kStopWaitHint);
      break;
    case SERVICE_CONTROL_PAUSE:
      SetStateAndReport(SERVICE_PAUSED);
      break;
    case SERVICE_CONTROL_CONTINUE:
      SetStateAndReport(SERVICE_RUNNING);
      break;
    default: {
      std::lock_guard<std::mutex> lock(report_lock);
      Report();
      break;
    }
  }
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  StatusHandle = RegisterServiceCtrlHandlerA(kServiceName, ServiceHandler);
  if (StatusHandle == nullptr) {
    MessageBoxA(nullptr, "サービスハンドラの登録に失敗しました。", kServiceName,
                MB_SERVICE_NOTIFICATION | MB_ICONERROR);
    return;
  }
  SetStateAndReport(SERVICE_RUNNING);
  WaitRemaining = 0;
  for (;;) {
    switch (LoadField(ServiceStatus.dwCurrentState)) {
      case SERVICE_STOP_PENDING:
        SetStateAndReport(SERVICE_STOPPED);
        return;
      case SERVICE_RUNNING:
        ScanStep(ControlPending);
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
