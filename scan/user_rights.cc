#include "scan/user_rights.h"

#include <authz.h>

#include <utility>
#include <vector>

#include "scan/logon_tokens.h"

namespace {

// A copy of `token` an access check can use.
OwnedHandle ForChecks(HANDLE token) {
  HANDLE copy = nullptr;
  return DuplicateToken(token, SecurityIdentification, &copy) ? OwnedHandle(copy) : OwnedHandle();
}

// A copy of `token` a thread can act with (ImpersonateLoggedOnUser).
OwnedHandle ForActing(HANDLE token) {
  HANDLE copy = nullptr;
  return DuplicateTokenEx(token, TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_DUPLICATE, nullptr, SecurityImpersonation,
                          TokenImpersonation, &copy)
             ? OwnedHandle(copy)
             : OwnedHandle();
}

// The process's own token, when the process runs as `user` (the companion,
// run by him), for checks and for acting.
std::pair<OwnedHandle, OwnedHandle> ProcessTokenOf(PSID user) {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own)) return {};
  const OwnedHandle held(own);
  if (!TokenIsOf(own, user)) return {};
  return {ForChecks(own), ForActing(own)};
}

// The token of a logged-on session of `user`, for checks and for acting:
// only the local system account may have it.
// `*why`: as AnySessionTokenOf says it, when there is none.
std::pair<OwnedHandle, OwnedHandle> SessionTokenOf(PSID user, DWORD* why) {
  std::pair<OwnedHandle, OwnedHandle> found;
  AnySessionTokenOf(
      user,
      [&found](HANDLE token) {
        found = {ForChecks(token), ForActing(token)};
        return bool(found.first);
      },
      why);
  return found;
}

// With UAC, the other half of a split token: the elevated one of a filtered
// administrator's.
OwnedHandle LinkedTokenOf(HANDLE token) {
  TOKEN_LINKED_TOKEN linked = {};
  DWORD needed = 0;
  if (!GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &needed)) return OwnedHandle();
  const OwnedHandle held(linked.LinkedToken);
  return ForChecks(linked.LinkedToken);
}

// The key's security, or empty with `*error` set.
std::vector<BYTE> KeySecurity(HKEY key, DWORD* error) {
  const SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  LSTATUS status = RegGetKeySecurity(key, parts, nullptr, &size);
  std::vector<BYTE> descriptor;
  if (status == ERROR_INSUFFICIENT_BUFFER && size != 0) {
    descriptor.resize(size);
    status = RegGetKeySecurity(key, parts, descriptor.data(), &size);
  }
  if (status != ERROR_SUCCESS) {
    descriptor.clear();
    *error = status != ERROR_INSUFFICIENT_BUFFER ? status : DWORD(ERROR_INVALID_DATA);
  }
  return descriptor;
}

// The key rights, as Windows maps generic rights for keys.
GENERIC_MAPPING KeyMapping() { return {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS}; }

UserRight TokenMay(HANDLE token, PSECURITY_DESCRIPTOR descriptor) {
  GENERIC_MAPPING mapping = KeyMapping();
  BYTE privileges[256];
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL status = FALSE;
  if (!AccessCheck(descriptor, token, KEY_SET_VALUE, &mapping, reinterpret_cast<PRIVILEGE_SET*>(privileges),
                   &privileges_size, &granted, &status)) {
    return {false, false, GetLastError()};
  }
  return {status != FALSE, true, ERROR_SUCCESS};
}

}  // namespace

struct UserRights::Identity {
  OwnedHandle token;     // his logon token
  OwnedHandle acting;    // a copy to act with
  OwnedHandle elevated;  // with UAC, his elevated one
  OwnedAuthzContext context;     // from his SID, when no token
  DWORD error = ERROR_SUCCESS;   // why there is neither
  DWORD no_token = ERROR_SUCCESS;  // why there is no token: ERROR_NO_TOKEN, not logged on
};

UserRights::UserRights() = default;

UserRights::~UserRights() {
  // Every context goes before the manager they were made by.
  identities_.clear();
}

UserRights::Identity& UserRights::IdentityOf(const std::string& sid_text) {
  std::unique_ptr<Identity>& known = identities_[sid_text];
  if (known) return *known;
  known.reset(new Identity);
  Identity& identity = *known;
  const Sid sid(sid_text);
  if (sid.Get() == nullptr) {
    identity.error = ERROR_INVALID_SID;
    return identity;
  }
  std::pair<OwnedHandle, OwnedHandle> tokens = ProcessTokenOf(sid.Get());
  if (!tokens.first) tokens = SessionTokenOf(sid.Get(), &identity.no_token);
  identity.token = std::move(tokens.first);
  identity.acting = std::move(tokens.second);
  if (identity.token) {
    identity.elevated = LinkedTokenOf(identity.token.Get());
    return identity;
  }
  if (!manager_ && manager_error_ == ERROR_SUCCESS) {
    AUTHZ_RESOURCE_MANAGER_HANDLE manager = nullptr;
    if (AuthzInitializeResourceManager(AUTHZ_RM_FLAG_NO_AUDIT, nullptr, nullptr, nullptr, nullptr, &manager)) {
      manager_.Reset(manager);
    } else {
      manager_error_ = GetLastError();
    }
  }
  if (!manager_) {
    identity.error = manager_error_;
    return identity;
  }
  const LUID none = {};
  AUTHZ_CLIENT_CONTEXT_HANDLE context = nullptr;
  if (AuthzInitializeContextFromSid(0, sid.Get(), manager_.Get(), nullptr, none, nullptr, &context)) {
    identity.context.Reset(context);
  } else {
    identity.error = GetLastError();
  }
  return identity;
}

HANDLE UserRights::ActingToken(const std::string& sid, DWORD* why) {
  Identity& identity = IdentityOf(sid);
  if (why != nullptr) {
    *why = identity.acting ? DWORD(ERROR_SUCCESS)
           : identity.no_token != ERROR_SUCCESS ? identity.no_token
           : identity.error != ERROR_SUCCESS ? identity.error
                                             : DWORD(ERROR_NO_TOKEN);
  }
  return identity.acting.Get();
}

UserRight UserRights::MayDeleteValues(const std::string& sid, HKEY key) {
  DWORD error = ERROR_SUCCESS;
  std::vector<BYTE> descriptor = KeySecurity(key, &error);
  if (descriptor.empty()) return {false, false, error};
  Identity& identity = IdentityOf(sid);
  if (identity.token) {
    const UserRight right = TokenMay(identity.token.Get(), descriptor.data());
    if (right.may || !identity.elevated) return right;
    return TokenMay(identity.elevated.Get(), descriptor.data());
  }
  if (!identity.context) {
    return {false, false, identity.error != ERROR_SUCCESS ? identity.error : DWORD(ERROR_NO_SUCH_USER)};
  }
  AUTHZ_ACCESS_REQUEST request = {};
  request.DesiredAccess = KEY_SET_VALUE;
  ACCESS_MASK granted = 0;
  DWORD result = ERROR_SUCCESS;
  AUTHZ_ACCESS_REPLY reply = {};
  reply.ResultListLength = 1;
  reply.GrantedAccessMask = &granted;
  reply.Error = &result;
  if (!AuthzAccessCheck(0, identity.context.Get(), &request, nullptr, descriptor.data(), nullptr, 0, &reply, nullptr)) {
    return {false, false, GetLastError()};
  }
  if (result == ERROR_SUCCESS || result == ERROR_ACCESS_DENIED) return {result == ERROR_SUCCESS, true, ERROR_SUCCESS};
  return {false, false, result};
}
