// The lists in force at a scan and the places each applies to. The sweep,
// the look at the watched places after it and the look at what appeared all
// go by these, and by the table of places (registry/layout.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "registry/layout.h"
#include "scan/administrators.h"

struct ListInForce {
  HKEY root;
  std::string path;
  unsigned mode;           // REGA open mode of the list key
  std::string requester;   // SID of the user whose list it is; empty: the machine policy
  std::string hive;        // the user whose own places it covers; empty: the machine-wide ones
  bool creates_run;        // the Run key in the process's own view is created when missing

  bool MachineWide() const { return hive.empty(); }
  const char* Requester() const { return requester.empty() ? nullptr : requester.c_str(); }
  // The account whose allowances the record charges (record/record.h): the
  // owner of the hive, for his own list in his own places; none for
  // machine-wide places and for the policy's list, whose attempts a user
  // who spent his allowance must not hide.
  // The user whose own places his own list covers: his list reaches only
  // those he may delete values of himself (scan/user_rights.h); null for
  // the policy's lists and the machine-wide places.
  const char* Owner() const { return !hive.empty() && requester == hive ? hive.c_str() : nullptr; }
  const char* Account() const { return Owner(); }
};

// The loaded hives of ordinary users (IsUserHive), in the registry's order.
std::vector<std::string> LoadedUserHives();

// In the order they are swept: the machine policy's machine list; then for
// each loaded user hive, when the service's settings key exists
// (`settings`) and he has settings, his machine list if he is a local
// administrator, and his own list; and, when the policy key exists
// (`policy`), the policy's user list for his places. A user's settings key
// that exists but cannot be read (never so for the service, which runs as
// the local system account; often for a standard user who asks what it
// will do) is added to `*unread` as "HKEY_USERS\<SID>\...".
// `hives`: the loaded user hives, when the caller has them already.
std::vector<ListInForce> ListsInForce(bool settings, bool policy, AdministratorAnswers* administrators,
                                      std::vector<std::string>* unread = nullptr,
                                      const std::vector<std::string>* hives = nullptr);

// The lists in force, as above, that reach the places of one scope:
// machine-wide (`hive` empty) or the user `hive`'s own (whether his hive is
// loaded or not).
std::vector<ListInForce> ListsInForceFor(const std::string& hive, bool settings, bool policy,
                                         AdministratorAnswers* administrators,
                                         std::vector<std::string>* unread = nullptr);

// A list's key as a path from its root's name, for messages.
std::string ListKeyText(const ListInForce& list);
