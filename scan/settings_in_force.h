// What the service goes by, read from its settings key and the machine
// policy: the interval between scans, the places the lists cover, the mode
// (audit or enforce), and whether each key exists. Read afresh at every
// scan, and by the companion to tell what the service will do.
#pragma once

#include <windows.h>

#include "registry/layout.h"

// The places the lists cover: the policy's Places when it names any, else
// the settings', else the Run key alone. The interval a service whose
// settings key is settings_root\settings_path goes by: the machine policy's
// Interval when it is a number, else the settings' value (a number, or
// kDefaultInterval), at most kLongestInterval, before the scan cycle's
// one-second floor. The mode: the policy's when it sets one, else the
// settings'.
struct SettingsInForce {
  DWORD milliseconds = kDefaultInterval;
  bool settings = false;     // the settings key exists: users' lists are swept
  bool policy = false;       // the policy key exists
  bool from_policy = false;  // the policy's Interval is in force
  bool over_maximum = false; // it was set longer than kLongestInterval, which is in force
  unsigned places = kDefaultPlaces;  // the places the lists cover (registry/layout.h)
  bool places_from_policy = false;
  bool audit = false;                // audit mode: nothing is deleted
  bool mode_from_policy = false;
  LSTATUS settings_error = ERROR_SUCCESS;  // why the settings key did not open
};
SettingsInForce ReadSettingsInForce(HKEY settings_root, const char* settings_path);
