// What appears in the covered places without any list naming it: an event
// (1600) for each entry that appears or changes there, so that an
// administrator sees what programs add before deciding what to block.
//
// Each completed scan reads every covered place (machine-wide in each view,
// and each loaded user's own) and compares it with what the place held at
// the previous scan. The first look at a place (the service's start, a hive
// just loaded) is its inventory: no events. What is remembered is a 64-bit
// digest of each entry's name and one of its type and data (16 bytes an
// entry, however long its name), for at most kMostRememberedAPlace entries
// of a place (one event says when a place holds more: those beyond are not
// reported); a place that cannot be read is said once (1602); a hive that
// is gone is forgotten. An appearance or change that could not be reported
// yet (within its window, past an allowance) is offered again at the next
// look, never taken as seen. Events go through the record
// (record/record.h): at most one per entry per window, within the user's
// allowance for his own places.
//
// Only the service's worker thread observes.
#pragma once

#include <windows.h>

#include <cstddef>

#include <set>
#include <string>
#include <vector>

#include "scan/sweep.h"

class ActingAs;
class StartupFolder;

// Entries of one place the record of what appears keeps, at most: a user's
// hive of 100,000 values costs the service no more than this.
inline constexpr size_t kMostRememberedAPlace = 10000;

// Around the looks of one scan: a completed scan forgets the places it did
// not look at (hives gone, places no longer covered).
void BeginObserving();
void EndObserving(bool completed);

// One place, read through the sweep's own handle `key` (null: it could not
// be opened, for `open_error`; ERROR_FILE_NOT_FOUND: it is missing): what
// appeared or changed since its last look is reported, unless one of the
// lists in force for its scope (`named`, as the sweep read them) names it
// by name and exact command line (a decoy of that name with another command
// line silences nothing). The owner's own list silences nothing where it
// does not reach (`owner_reaches` false, scan/user_rights.h). `account`: the
// hive's owner, whose allowance his own places' events count against; null
// for the machine-wide places.
void ObservePlace(HKEY key, LSTATUS open_error, const std::string& label, const ListedNames& named,
                  bool owner_reaches, const char* account);

// A Startup folder (folders/startup_folder.h) as ObservePlace observes a
// key, looked in with the rights the sweep acts with there: `folder` open
// (null: it could not be, for `open_error`; missing is nothing to say).
// Each file is remembered by its name and its size and last write time; a
// new or changed file's command line is read (through the folder's safe
// open) only then, for the lists and the event. The events are written as
// the service itself (`acting` paused).
void ObserveFolder(StartupFolder* folder, DWORD open_error, const std::string& label, const ListedNames& named,
                   const char* account, ActingAs* acting);

// Forgets every place (the service's start and stop).
void ForgetPlaces();

// Entries remembered now, over every place (tests and benchmarks).
size_t RememberedPlaceEntries();
