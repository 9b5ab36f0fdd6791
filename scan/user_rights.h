// Whether a user may himself delete values of a key: a user's own list
// reaches a place of his hive only where he could delete its entries
// himself (a key that Group Policy or an administrator locked is not his to
// clean, however the service, running as the local system account, could).
//
// Windows answers from the key's security, against the user's identity:
// - his logon token while he is logged on: the process's own when the caller
//   is him (the companion), else his session's (WTSQueryUserToken, the
//   local system account only); with UAC, also the token he would have
//   elevated (an administrator may delete what his elevated token may);
// - otherwise his SID and the groups the account database gives him
//   (Authz).
// When neither can be had, or the key's security cannot be read, nothing is
// assumed: he may not, and the answer says why.
#pragma once

#include <windows.h>

#include "base/owned.h"

#include <map>
#include <memory>
#include <string>

struct UserRight {
  bool may = false;
  // The key's rules were checked against his identity: `may` is their
  // answer. Otherwise `error` says why they could not be (his identity, or
  // the rules themselves, unreadable).
  bool told = false;
  DWORD error = ERROR_SUCCESS;

  bool Denied() const { return told && !may; }
};

// The users' identities, each found once for as long as this lives (a
// scan, a companion's answer), and closed with it.
class UserRights {
 public:
  UserRights();
  ~UserRights();
  UserRights(const UserRights&) = delete;
  UserRights& operator=(const UserRights&) = delete;

  // Whether the user `sid` (text form) may delete values of `key`, open with
  // READ_CONTROL.
  UserRight MayDeleteValues(const std::string& sid, HKEY key);

  // A token to act as the user `sid` with (ImpersonateLoggedOnUser): his
  // logon token's, while he is logged on; null otherwise, with `*why`:
  // ERROR_NO_TOKEN (he is not logged on), ERROR_PRIVILEGE_NOT_HELD (only
  // the local system account may have his token: whether he is logged on
  // is not told), or another error. It stays this object's.
  HANDLE ActingToken(const std::string& sid, DWORD* why = nullptr);

 private:
  struct Identity;
  Identity& IdentityOf(const std::string& sid);

  std::map<std::string, std::unique_ptr<Identity>> identities_;
  OwnedAuthzManager manager_;  // the Authz resource manager, made at first need
  DWORD manager_error_ = ERROR_SUCCESS;
};
