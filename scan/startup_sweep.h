// The Startup folders as a place of the sweep (folders/startup_folder.h):
// each listed file found there, by name (letter case aside) and exact
// command line, is moved to the quarantine (folders/quarantine.h), never
// deleted, and every attempt is recorded as for a key (record/record.h).
//
// - The common folder is acted in as the local system account, for the
//   machine-wide lists in force.
// - A user's own folder is acted in only with his rights: his logon token
//   (scan/user_rights.h), impersonated for everything done in the folder;
//   only the quarantine's copy is written as the service. While no token of
//   his can be had, his folder is left alone.
// - A listed file that is a reparse point, has another link or lies outside
//   the folder, or that the rights acted with do not reach, stays: a
//   refusal. So does each listed entry while the folder exists but cannot be
//   looked in (reached through a junction, say).
#pragma once

#include <string>
#include <vector>

#include "folders/startup_folder.h"
#include "scan/lists_in_force.h"
#include "scan/scan.h"

class UserRights;

// Sweeps the Startup folder of one scope (the common one when `hive` is
// empty, else that user's) with its `lists`. False when `options.interrupted`
// ended it; the options' requester, account and owners are each list's own.
bool SweepStartupFolder(const std::string& hive, const std::vector<const ListInForce*>& lists, UserRights* rights,
                        const SweepOptions& options);

// Adds to `*present` the files of the common Startup folder that the
// machine-wide `lists` would have moved now (for the look after a scan:
// one written back at once). Reads only.
void StartupWorkPresent(const std::vector<const ListInForce*>& lists, EntrySet* present);

// The label of a scope's Startup folder in the log.
std::string StartupLabel(const std::string& hive);

// One file of a Startup folder as the sweep judges it: its command line
// (empty when it cannot be told), or why it would never be moved.
struct StartupEntry {
  std::wstring name;
  std::wstring command;
  FileRefusal refusal;
};
// The entries of a scope's Startup folder (as SweepStartupFolder finds the
// folder, with the same rights), at most kMostStartupEntries of them, for
// the companion. False, with `*error`, when it cannot be looked in: no
// token of the user's (ERROR_NO_TOKEN), a folder reached through a
// reparse point (ERROR_CANT_RESOLVE_FILENAME), or another error; a missing
// folder holds nothing.
inline constexpr size_t kMostStartupEntries = 10000;
bool ReadStartupEntries(const std::string& hive, UserRights* rights, std::vector<StartupEntry>* entries,
                        DWORD* error);
// The one entry `name` of that folder, the same way, without reading the
// rest of it; false when there is none (or the folder cannot be looked in).
bool ReadStartupEntry(const std::string& hive, UserRights* rights, const std::wstring& name, StartupEntry* entry);
