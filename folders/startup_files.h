// The files of a Startup folder as a kind of place (scan/place_kind.h;
// the folder and its files: folders/startup_folder.h): each listed file
// found there, by name (letter case aside) and exact command line, is
// moved to the quarantine (folders/quarantine.h), never deleted, and every
// attempt is recorded as for a key (record/record.h); a file restored comes
// back from the quarantine exactly, never over another.
//
// - The common folder is acted in as the local system account, for the
//   machine-wide lists in force; it is watched for changes.
// - A user's own folder is acted in only with his rights: the kind acts
//   with the owner's rights, so his scope gives his logon token
//   (scan/user_rights.h), impersonated for everything done in the folder;
//   only the record and the quarantine's copy are written as the service,
//   and a shortcut is parsed as the service. While no token of his can be
//   had, his folder is left alone. Nor is it acted in unless it lies on a
//   local fixed volume, decided before anything in it is opened: each listed
//   entry is then a refusal, charged to him.
// - A listed file that is a reparse point, has another link or lies outside
//   the folder, or that the rights acted with do not reach, stays: a
//   refusal. So does each listed entry while the folder exists but cannot be
//   looked in (reached through a junction, say).
// - What appears there is told by each file's name, size and last write
//   time; a file's command line is read only when it is new or changed.
#pragma once

#include <cstddef>

// The most files of one folder read for the verdicts and the companion.
inline constexpr size_t kMostStartupEntries = 10000;
