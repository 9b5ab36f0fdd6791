#include "scan/logon_tokens.h"

#include <sddl.h>
#include <wtsapi32.h>

Sid::Sid(const std::string& text) {
  if (!text.empty() && !ConvertStringSidToSidA(text.c_str(), sid_.Receive())) sid_.Detach();
}

std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD needed = 0;
  GetTokenInformation(token, kind, nullptr, 0, &needed);
  std::vector<BYTE> info(needed);
  if (needed == 0 || !GetTokenInformation(token, kind, info.data(), needed, &needed)) info.clear();
  return info;
}

bool TokenIsOf(HANDLE token, PSID user) {
  const std::vector<BYTE> owner = TokenInformation(token, TokenUser);
  return !owner.empty() && EqualSid(reinterpret_cast<const TOKEN_USER*>(owner.data())->User.Sid, user);
}

bool AnySessionTokenOf(PSID user, const std::function<bool(HANDLE)>& use) {
  OwnedTerminalServicesMemory<WTS_SESSION_INFOW*> held_sessions;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, held_sessions.Receive(), &count)) {
    held_sessions.Detach();
    return false;
  }
  const WTS_SESSION_INFOW* sessions = held_sessions.Get();
  bool used = false;
  for (DWORD i = 0; i < count && !used; ++i) {
    HANDLE token = nullptr;
    if (!WTSQueryUserToken(sessions[i].SessionId, &token)) continue;
    const OwnedHandle held(token);
    used = TokenIsOf(token, user) && use(token);
  }
  return used;
}
