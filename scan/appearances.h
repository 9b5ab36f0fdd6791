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

#include "scan/lists_in_force.h"

// Entries of one place the record of what appears keeps, at most: a user's
// hive of 100,000 values costs the service no more than this.
inline constexpr size_t kMostRememberedAPlace = 10000;

// After a completed scan: reads the `places` in force and reports what
// appeared or changed since the previous one, unless one of the `lists` in
// force for that place's scope names it by name and exact command line (a
// decoy of that name with another command line silences nothing). A user's
// own list silences nothing in the places of `unreached` (labels), which it
// does not reach (scan/user_rights.h).
void ObservePlaces(unsigned places, const std::vector<ListInForce>& lists,
                   const std::set<std::string>& unreached = {});

// Forgets every place (the service's start and stop).
void ForgetPlaces();

// Entries remembered now, over every place (tests and benchmarks).
size_t RememberedPlaceEntries();
