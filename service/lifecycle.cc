#include "service/lifecycle.h"

#include <initializer_list>
#include <mutex>

#include "base/owned.h"
#include "record/record.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"
#include "service/configuration.h"
#include "service/service_name.h"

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

// A stop or pause is finished between two list entries of a sweep: the
// entry in progress, one deletion and one log line, is all the loop still
// has to do.
const DWORD kControlWaitHint = 5000;

void SetState(DWORD state, DWORD check_point = 0, DWORD wait_hint = 0) {
  StoreField(ServiceStatus.dwCurrentState, state);
  StoreField(ServiceStatus.dwWin32ExitCode, 0);
  StoreField(ServiceStatus.dwCheckPoint, check_point);
  StoreField(ServiceStatus.dwWaitHint, wait_hint);
}

// Signalled by the handler whenever the state changes, so that the worker's
// wait ends at once. It lives as long as the process: the dispatcher may
// still call the handler after the worker has returned.
OwnedHandle control_event;

// Stop and pause are honoured between two entries of a sweep.
bool ControlPending() { return LoadField(ServiceStatus.dwCurrentState) != SERVICE_RUNNING; }

void Report() { SetServiceStatus(StatusHandle, &ServiceStatus); }

void SetStateAndReport(DWORD state, DWORD check_point = 0, DWORD wait_hint = 0) {
  std::lock_guard<std::mutex> lock(report_lock);
  SetState(state, check_point, wait_hint);
  Report();
}

// Switches to `state` only from one of `from`; otherwise (a pause during a
// stop, say) reports the record unchanged.
void SwitchFrom(std::initializer_list<DWORD> from, DWORD state, DWORD check_point = 0,
                DWORD wait_hint = 0) {
  std::lock_guard<std::mutex> lock(report_lock);
  const DWORD now = LoadField(ServiceStatus.dwCurrentState);
  bool switching = false;
  for (DWORD candidate : from) switching = switching || now == candidate;
  if (switching) SetState(state, check_point, wait_hint);
  Report();
}

// The loop's half of a pending control: the state it has finished, unless
// the handler has moved on meanwhile (a continue that came while a pause was
// pending).
void FinishPending(DWORD pending, DWORD state) {
  std::lock_guard<std::mutex> lock(report_lock);
  if (LoadField(ServiceStatus.dwCurrentState) != pending) return;
  SetState(state);
  Report();
}

}  // namespace

void WINAPI ServiceHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // A stop still on its way when the loop has reported stopped says
      // stopped again: a stop pending after it would stand for ever.
      SwitchFrom({SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_PAUSE_PENDING, SERVICE_PAUSED,
                  SERVICE_CONTINUE_PENDING, SERVICE_STOP_PENDING},
                 SERVICE_STOP_PENDING, 1, kControlWaitHint);
      break;
    case SERVICE_CONTROL_PAUSE:
      // Paused once the loop has stopped working, which it reports.
      SwitchFrom({SERVICE_RUNNING}, SERVICE_PAUSE_PENDING, 1, kControlWaitHint);
      break;
    case SERVICE_CONTROL_CONTINUE:
      SwitchFrom({SERVICE_PAUSED, SERVICE_PAUSE_PENDING}, SERVICE_RUNNING);
      break;
    default: {
      // Interrogate: the record as it stands, and nothing for the loop.
      std::lock_guard<std::mutex> lock(report_lock);
      Report();
      return;
    }
  }
  if (control_event) SetEvent(control_event.Get());
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  // Before the handler can be called.
  const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const DWORD event_error = GetLastError();
  control_event.Reset(event);
  const bool event_made = control_event.Valid();
  StatusHandle = RegisterServiceCtrlHandlerA(kServiceName, ServiceHandler);
  if (StatusHandle == nullptr) {
    MessageBoxA(nullptr, "サービスハンドラの登録に失敗しました。", kServiceName,
                MB_SERVICE_NOTIFICATION | MB_ICONERROR);
    return;
  }
  if (!event_made) {
    // Without it no control could reach the loop: refuse to run.
    std::lock_guard<std::mutex> lock(report_lock);
    SetState(SERVICE_STOPPED);
    StoreField(ServiceStatus.dwWin32ExitCode, event_error);
    Report();
    return;
  }
  SetStateAndReport(SERVICE_RUNNING);
  EnsureOwnConfiguration();
  OpenScanning();
  WaitRemaining = 0;
  ScanCycle cycle(control_event.Get());
  for (;;) {
    switch (LoadField(ServiceStatus.dwCurrentState)) {
      case SERVICE_STOP_PENDING:
        CloseScanning();
        SetStateAndReport(SERVICE_STOPPED);
        return;
      case SERVICE_PAUSE_PENDING:
        FinishPending(SERVICE_PAUSE_PENDING, SERVICE_PAUSED);
        break;
      case SERVICE_RUNNING:
        cycle.Step(ControlPending);
        break;
      case SERVICE_STOPPED:
        return;
      default:  // paused: nothing to do until the next control
        WaitForSingleObject(control_event.Get(), INFINITE);
        break;
    }
  }
}
