// What appears in the covered places without any list naming it: an event
// (1600) for each entry that appears or changes there, so that an
// administrator sees what programs add before deciding what to block.
//
// Each completed scan reads every covered place (machine-wide in each view,
// and each loaded user's own) and compares it with what the place held at
// the previous scan. The first look at a place (the service's start, a hive
// just loaded) is its inventory: no events. What is remembered is a 64-bit
// digest of each entry's name and the stamp its kind gives it (a value's
// type and data, a file's size, write and change times and id: scan/place_kind.h; 16 bytes
// an entry, however long its name), for at most kMostRememberedAPlace entries
// of a place (one event says when a place holds more: those beyond are not
// reported); a place that cannot be read is said when it starts failing
// (1602: at most once an hour a place, and a user's own within his
// allowance, record/record.h); a hive that is gone is forgotten. An appearance or change that could not be reported
// yet (within its window, past an allowance) is offered again at the next
// look, never taken as seen, from what was read of it then (at most 1 MiB a
// place): an entry unchanged since is not opened and read again. Events go through the record
// (record/record.h): at most one per entry per window, within the user's
// allowance for his own places.
//
// Only the service's worker thread observes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "scan/sweep.h"

class ActingAs;

// FNV-1a: enough to tell that an entry changed, not to name it (the kinds'
// stamps).
class Fnv {
 public:
  void Add(const void* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) hash_ = (hash_ ^ static_cast<const BYTE*>(bytes)[i]) * 1099511628211ull;
  }
  uint64_t Value() const { return hash_; }

 private:
  uint64_t hash_ = 1469598103934665603ull;
};

// Entries of one place the record of what appears keeps, at most: a user's
// hive of 100,000 values costs the service no more than this.
inline constexpr size_t kMostRememberedAPlace = 10000;

// Around the looks of one scan: a completed scan forgets the places it did
// not look at (hives gone, places no longer covered).
void BeginObserving();
void EndObserving(bool completed);

// One entry of a place, as its kind enumerates it for the look.
class AppearingEntry {
 public:
  virtual ~AppearingEntry() = default;
  // Its name, exactly as the place holds it.
  virtual const std::wstring& Name() const = 0;
  // What tells that it changed: a digest of a value's type and data, a
  // file's size, write and change times and id.
  virtual uint64_t Stamp() const = 0;
  // Its data as the lists compare it (a command line is the string data
  // before the first NUL) and its command line, read only now, for an entry
  // new or changed. False: it is gone meanwhile (nothing to tell, nothing
  // remembered).
  virtual bool Read(DWORD* type, const BYTE** data, DWORD* size, std::wstring* command) = 0;
};

// One place opened by its kind for a look, through the handle the sweep
// used, with the rights it acted with.
class AppearingPlace {
 public:
  virtual ~AppearingPlace() = default;
  // Why it is not open (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND: it is
  // missing); ERROR_SUCCESS when it is.
  virtual DWORD OpenError() const = 0;
  // What the place says of itself before it is read: a stamp that stays
  // while nothing in it is written (0: none, read it every time). False
  // when it cannot be told: the look is put off.
  virtual bool PlaceStamp(uint64_t* stamp) = 0;
  // Calls `visit` with each entry until it returns false. False when the
  // reading failed before the end.
  virtual bool Enumerate(const std::function<bool(AppearingEntry&)>& visit) = 0;
  // Whether the place's stamp is still `before`: nothing was written while
  // it was read.
  virtual bool StillStamped(uint64_t before) = 0;
  // What acts there as a user, paused for the events; null: the service.
  virtual ActingAs* Acting() = 0;
};

// One place: what appeared or changed since its last look is reported,
// unless one of the lists in force for its scope (`named`, as the sweep
// read them) names it by name and exact command line (a decoy of that name
// with another command line silences nothing). The owner's own list
// silences nothing where it does not reach (`owner_reaches` false,
// scan/user_rights.h). `account`: the hive's owner, whose allowance his own
// places' events count against; null for the machine-wide places. A place
// whose stamp has not changed since it was last read whole is not read
// again; the events are written as the service itself.
void ObservePlace(AppearingPlace& place, const std::string& label, const ListedNames& named, bool owner_reaches,
                  const char* account);

// Forgets every place (the service's start and stop).
void ForgetPlaces();

// Entries remembered now, over every place (tests and benchmarks).
size_t RememberedPlaceEntries();
