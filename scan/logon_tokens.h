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
// the tokens: for anyone else there are none. `*why` (when given and none
// did): ERROR_NO_TOKEN, no session of his, or the error of a session's
// token that could not be had (ERROR_PRIVILEGE_NOT_HELD for a caller that
// is not the local system account: whether he is logged on is not told).
bool AnySessionTokenOf(PSID user, const std::function<bool(HANDLE)>& use, DWORD* why = nullptr);

// The calling thread acting as a user (his token) while this lives, or as
// itself (no token); Pause and Resume around what the service does as
// itself. A return between his rights and the service's own that fails
// leaves the thread as either: as the user where it should write its
// record (RevertToSelf), or as the local system account in the user's
// place (ImpersonateLoggedOnUser again). From then on Acting() is false for
// good, and nothing more may be done with it (Failure() says why).
class ActingAs {
 public:
  explicit ActingAs(HANDLE token) : token_(token) { Resume(); }
  ~ActingAs() { Pause(); }
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;

  // False: the user's rights could not be taken, or a return failed, and
  // nothing may be done.
  bool Acting() const { return failed_ == ERROR_SUCCESS && (token_ == nullptr || impersonating_); }
  // The error of the return that failed; ERROR_SUCCESS: none did.
  DWORD Failure() const { return failed_; }
  // Whether the thread acts as the user now (so after a failed RevertToSelf).
  bool AsUser() const { return impersonating_; }
  void Pause() {
    if (!impersonating_) return;
    if (!RevertToSelf()) {
      Failed();
      return;
    }
    impersonating_ = false;
  }
  void Resume() {
    if (token_ == nullptr || impersonating_ || failed_ != ERROR_SUCCESS) return;
    impersonating_ = ImpersonateLoggedOnUser(token_) != FALSE;
    // Not the first: the thread is the service's own now, in his place.
    if (!impersonating_ && taken_) Failed();
    taken_ = taken_ || impersonating_;
  }

 private:
  void Failed() {
    const DWORD error = GetLastError();
    failed_ = error != ERROR_SUCCESS ? error : DWORD(ERROR_INVALID_FUNCTION);
  }

  HANDLE token_;
  bool impersonating_ = false;
  bool taken_ = false;  // his rights were taken once
  DWORD failed_ = ERROR_SUCCESS;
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

  // False: the return to the service's own rights failed, and the thread
  // still acts as the user: nothing of the service's may be done.
  bool Itself() const { return acting_ == nullptr || !acting_->AsUser(); }

 private:
  ActingAs* acting_;
};
