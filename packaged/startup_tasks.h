// The startup tasks of a user's packaged apps as a kind of place
// (scan/place_kind.h), the row `packaged` of the places table: per user
// only, labelled "<SID> - packaged".
//
// - Its entries are the tasks the packages installed for him declare
//   (packaged/packages.h finds his package records, packaged/app_manifest.h
//   reads a manifest), named `<PackageFamilyName>!<TaskId>`, the command
//   line the task's executable in the package's folder with its parameters.
//   An entry counts (sweep, appearances, verdicts, companion) while it is on
//   (packaged/startup_state.h: IsStartupTaskOn).
// - A manifest is read only from a folder directly in one of the machine's
//   package roots that the record's own package names (PackageFolderUnder),
//   through the rooted reader (no reparse point, final path, a size cap),
//   as the service; a record naming anything else is never read. A manifest
//   that cannot be read, or whose task states cannot be, is said in the
//   verdicts' look (`unread`) and never guessed at. So is a package record
//   that cannot be read, and what a list names of its package is held back
//   (one line a list, RecordPlaceHeldBack), never taken as absent.
// - A listed task that is on is turned off (State = 1), never deleted, with
//   the user's own rights (the kind acts with the owner's rights); what was
//   there is kept in the quarantine, as the service, and put back exactly
//   by the companion's restore. An attempt is recorded as a deletion whose
//   line says "無効化". A state his rights do not let him set is a refusal.
//   A task already off is left alone.
// - Only a user's own lists reach his tasks (the machine-wide scope has
//   none of them): the machine-wide lists never do.
// - Manifests are read again only when a package's manifest changed (its
//   size or write time as its folder lists it); a package record only when
//   its key's last write time changed (UserPackages, RecordsRead), one
//   that could not be read at every reading. The tasks' states are read at
//   every reading. What is remembered of a user goes once a completed scan
//   finds his hive unloaded (KeepUsers).
#pragma once

#include <string>
#include <vector>

#include "packaged/startup_task.h"

// Reads a manifest's bytes into the tasks of the package of family
// `family_name` installed in `package_folder`; false, with `*why`, when it
// cannot be judged. Windows' own XML reader on Windows; the host stand-in
// has none, and its tests give their own.
typedef bool (*ManifestParser)(const std::string& bytes, const std::wstring& family_name,
                               const std::wstring& package_folder, std::vector<PackagedStartupTask>* tasks,
                               std::wstring* why);
// The package roots (PackageRoots, packaged/packages.h, in the product).
typedef std::vector<std::wstring> (*PackageRootsSource)();
// What the kind reads manifests with from now on (null: the product's
// own); the manifests read are forgotten. The host's tests give a parser
// and roots of their own (its folders are no drive's).
void UseManifestSources(ManifestParser parser, PackageRootsSource roots);

// Manifests and package records remembered now, over every user (tests
// and benchmarks).
size_t RememberedManifests();
size_t RememberedRecords();
