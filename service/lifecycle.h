// The service's life cycle: what the service manager starts in the service
// table, the control handler, and the status they report together.
#pragma once

#include <windows.h>

// The status reported to the service control manager. The control handler
// (dispatcher thread) writes its current state and the service loop reads it
// afresh on every pass; each access is one whole 32-bit load or store.
extern SERVICE_STATUS ServiceStatus;
extern SERVICE_STATUS_HANDLE StatusHandle;

// Registered in the service table. Reports running, then runs the scan cycle
// while running, waits for the next control while paused, and reports
// stopped and returns once a stop has been asked for.
void WINAPI ServiceMain(DWORD argc, LPSTR* argv);

// Stop, pause and continue switch the state and report it at once (a stop as
// pending, with a wait hint); any other control (interrogate) reports the
// record unchanged. The loop finishes a stop, and a sweep in progress yields
// to a stop or pause between two of its entries.
void WINAPI ServiceHandler(DWORD control);
