// Shared between the stand-in's own files only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winhost {

void ResetServices();
void ResetAccounts();
void ResetSync();
void ResetEventLog();
// Closes a token of accounts.cc; false when `handle` is none.
bool CloseToken(void* handle);
// Closes a file of files.cc; false when `handle` is none.
bool CloseFile(void* handle);
void ResetFiles();
void ResetShell();
// The user the calling thread acts as (ImpersonateLoggedOnUser), or empty.
std::string ActingUser();

// The stand-in's ANSI code page (codepage.cc). `lossy` is set when a wide
// character had no ANSI form and became '?'.
std::wstring AnsiToWide(const std::string& ansi);
std::string WideToAnsi(const std::wstring& wide, bool* lossy = nullptr);
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& bytes);

// What PSECURITY_DESCRIPTOR points to: a tag that tells it from a SID, and
// the descriptor's text.
struct HostDescriptor {
  char tag[4] = {'H', 'S', 'D', '\0'};
  std::string text;
  char owner[192] = {};  // laid out as a SID (accounts.cc): GetSecurityInfo's owner points here
};
inline bool IsHostDescriptor(const void* memory) {
  const char* tag = static_cast<const char*>(memory);
  return tag[0] == 'H' && tag[1] == 'S' && tag[2] == 'D' && tag[3] == '\0';
}

// A descriptor as RegGetKeySecurity writes it into the caller's buffer: the
// tag "HSB" and the text, NUL-terminated. ERROR_INSUFFICIENT_BUFFER with the
// size needed when it does not fit.
LSTATUS WriteDescriptor(const std::string& text, PSECURITY_DESCRIPTOR buffer, LPDWORD size);
// The text of either kind of descriptor; empty when `memory` is neither.
std::string DescriptorText(const void* memory);

// An identity an access check goes by: the user's SID, then his groups,
// each for deny only or not.
struct IdentitySid {
  std::string sid;
  bool deny_only;
};
// The token's identity (accounts.cc); false when `token` is none.
bool TokenIdentity(HANDLE token, std::vector<IdentitySid>* identity);
// A declared user's identity by the account database (accounts.cc): his SID,
// the declared groups that hold him at any depth, Everyone, Authenticated
// Users, Users. False when the SID is not a declared user.
bool AccountIdentity(const std::string& sid, std::vector<IdentitySid>* identity);
// The identity of the user the calling thread acts as (accounts.cc); empty
// when it acts as itself.
std::vector<IdentitySid> ActingIdentity();
// Whether a key's rules (security descriptor text) grant `identity` every
// right of `desired` (security.cc), as AccessCheck answers for keys.
bool KeyRulesGrant(const std::string& rules, const std::vector<IdentitySid>& identity, ACCESS_MASK desired);
// Closes an Authz handle of security.cc; false when `handle` is none.
bool CloseAuthz(void* handle);

}  // namespace winhost
