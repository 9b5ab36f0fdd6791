// One scan: the settings in force read (scan/settings_in_force.h), then
// every scope (machine-wide, then each loaded user's own places) swept with
// its lists through each kind of place (scan/place_kind.h), and what
// appeared there looked at; and the look after a scan at the watched places.
#pragma once

#include <windows.h>

#include "scan/administrators.h"
#include "scan/sweep.h"

// Milliseconds still to wait before the next scan. Only the service's worker
// thread touches it; the service sets it to 0 at start so the first scan
// follows at once.
extern DWORD WaitRemaining;

// One full scan now: reads the interval into WaitRemaining (10000 ms when the
// service account's settings key is missing, and then nothing is swept),
// then sweeps the lists of every loaded user hive. False when `interrupted`
// ended it early; the caller then scans again as soon as it may. Adds the
// entries whose deletion was refused to `*refused` when given, and the places
// the lists cover (registry/layout.h) to `*covered`.
// Each covered place (machine-wide in each view, and each loaded user's own)
// is opened once: every list of its scope is swept against that handle, and
// what appeared there is looked at through it (scan/appearances.h).
bool Scan(ScanInterrupted interrupted = nullptr, EntrySet* refused = nullptr,
          AdministratorAnswers* administrators = nullptr, unsigned* covered = nullptr);

// The deletions a scan now would attempt in the places that ChangeWatches
// watches (every covered machine-wide place, in each view), added to
// `*present`: the machine-wide lists in force, read as the sweep reads them.
// Reads only: creates no key, deletes and logs nothing, leaves WaitRemaining
// alone. False when `interrupted` ended it.
bool WatchedWorkPresent(EntrySet* present, ScanInterrupted interrupted = nullptr,
                        AdministratorAnswers* administrators = nullptr);
