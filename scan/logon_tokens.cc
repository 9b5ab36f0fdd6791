#include "scan/logon_tokens.h"

#include <sddl.h>
#include <wtsapi32.h>

Sid::Sid(const std::string& text) {
  if (!text.empty() && !ConvertStringSidToSidA(text.c_str(), sid_.Receive())) sid_.Detach();
}

std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD needed = 0;
  // Without a buffer this call fails but sets the size; zero means the query itself failed.
  GetTokenInformation(token, kind, nullptr, 0, &needed);
  std::vector<BYTE> info(needed);
  if (needed == 0 || !GetTokenInformation(token, kind, info.data(), needed, &needed)) info.clear();
  return info;
}

bool TokenIsOf(HANDLE token, PSID user) {
  const std::vector<BYTE> owner = TokenInformation(token, TokenUser);
  return !owner.empty() && EqualSid(reinterpret_cast<const TOKEN_USER*>(owner.data())->User.Sid, user);
}

bool AnySessionTokenOf(PSID user, const std::function<bool(HANDLE)>& use, DWORD* why) {
  DWORD unused = ERROR_SUCCESS;
  if (why == nullptr) why = &unused;
  *why = ERROR_NO_TOKEN;
  OwnedTerminalServicesMemory<WTS_SESSION_INFOW*> held_sessions;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, held_sessions.Receive(), &count)) {
    *why = GetLastError();
    held_sessions.Detach();
    return false;
  }
  const WTS_SESSION_INFOW* sessions = held_sessions.Get();
  bool used = false;
  for (DWORD i = 0; i < count && !used; ++i) {
    HANDLE token = nullptr;
    if (!WTSQueryUserToken(sessions[i].SessionId, &token)) {
      // A session of nobody's (no user logged on in it) has no token either.
      const DWORD error = GetLastError();
      if (error != ERROR_NO_TOKEN) *why = error;
      continue;
    }
    const OwnedHandle held(token);
    used = TokenIsOf(token, user) && use(token);
  }
  if (used) *why = ERROR_SUCCESS;
  return used;
}
