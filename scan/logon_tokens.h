// Users' identities as Windows holds them: their SIDs and the tokens of
// their logged-on sessions. The administrator check (scan/administrators.h) and the check
// of a user's own rights (scan/user_rights.h) both go by them.
#pragma once

#include <windows.h>

#include "base/owned.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A SID from its text form, freed with its holder; null when the text is
// no SID.
class Sid {
 public:
  explicit Sid(const std::string& text);

  PSID Get() const { return sid_.Get(); }

 private:
  OwnedLocal<PSID> sid_;
};

// A token's information of one kind, or empty.
std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind);

// Whether `token` is `user`'s.
bool TokenIsOf(HANDLE token, PSID user);

// Calls `use` with the token of each logged-on session of `user`, until it
// returns true; whether one did. Only the local system account may have
// the tokens: for anyone else there are none.
bool AnySessionTokenOf(PSID user, const std::function<bool(HANDLE)>& use);

// The calling thread acting as a user (his token) while this lives, or as
// itself (no token); Pause and Resume around what the service does as
// itself.
class ActingAs {
 public:
  explicit ActingAs(HANDLE token) : token_(token) { Resume(); }
  ~ActingAs() { Pause(); }
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;

  // False: the user's rights could not be taken, and nothing may be done.
  bool Acting() const { return token_ == nullptr || impersonating_; }
  void Pause() {
    if (impersonating_) RevertToSelf();
    impersonating_ = false;
  }
  void Resume() {
    if (token_ != nullptr && !impersonating_) impersonating_ = ImpersonateLoggedOnUser(token_) != FALSE;
  }

 private:
  HANDLE token_;
  bool impersonating_ = false;
};

// The thread as itself while this lives, within an ActingAs: for what only
// the service may do (its record, its quarantine).
class AsItself {
 public:
  explicit AsItself(ActingAs* acting) : acting_(acting) {
    if (acting_ != nullptr) acting_->Pause();
  }
  ~AsItself() {
    if (acting_ != nullptr) acting_->Resume();
  }
  AsItself(const AsItself&) = delete;
  AsItself& operator=(const AsItself&) = delete;

 private:
  ActingAs* acting_;
};
