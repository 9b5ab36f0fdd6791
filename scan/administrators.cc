// Asks the account database whether a user is a local administrator.
#include <windows.h>
#include <lm.h>

#include <vector>

#include "base/owned.h"
#include "scan/logon_tokens.h"
#include "scan/administrators.h"

namespace {

const DWORD kNameCapacity = 256;

// "DOMAIN\name" of a SID, in UTF-16 as the network management calls want it.
bool AccountName(PSID sid, wchar_t* account, DWORD capacity) {
  wchar_t name[kNameCapacity];
  wchar_t domain[kNameCapacity];
  DWORD name_size = kNameCapacity;
  DWORD domain_size = kNameCapacity;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) return false;
  // Only a user account owns a hive worth sweeping for.
  if (use != SidTypeUser) return false;
  if (domain_size + 1 + name_size + 1 > capacity) return false;
  lstrcpyW(account, domain);
  if (domain_size != 0) lstrcatW(account, L"\\");
  lstrcatW(account, name);
  return true;
}

// The local name of the Administrators group (S-1-5-32-544): it is
// translated on non-English systems.
bool AdministratorsGroupName(wchar_t* group, DWORD capacity) {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID allocated = nullptr;
  if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &allocated)) {
    return false;
  }
  const OwnedAllocatedSid administrators(allocated);
  wchar_t domain[kNameCapacity];
  DWORD domain_size = kNameCapacity;
  SID_NAME_USE use;
  return LookupAccountSidW(nullptr, administrators.Get(), group, &capacity, domain, &domain_size, &use) != FALSE;
}

}  // namespace

namespace {

// Whether `sid` is itself a member of the local group `group` (a user added
// by SID: the only way a Microsoft Entra ID account is a member that the
// local account database can tell).
bool IsDirectMember(PSID sid, const wchar_t* group) {
  LPBYTE buffer = nullptr;
  DWORD read = 0;
  DWORD total = 0;
  const NET_API_STATUS status =
      NetLocalGroupGetMembers(nullptr, group, 0, &buffer, MAX_PREFERRED_LENGTH, &read, &total, nullptr);
  const OwnedNetBuffer<LPBYTE> held(buffer);
  if (status != NERR_Success) return false;
  const auto* members = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_0*>(buffer);
  bool member = false;
  for (DWORD i = 0; i < read && !member; ++i) member = EqualSid(members[i].lgrmi0_sid, sid) != FALSE;
  return member;
}

// Whether the account `account` ("DOMAIN\name") is in the local group
// `group`, directly or through groups; local and domain accounts only.
bool IsMemberByName(const wchar_t* account, const wchar_t* group) {
  LPBYTE buffer = nullptr;
  DWORD read = 0;
  DWORD total = 0;
  const NET_API_STATUS status =
      NetUserGetLocalGroups(nullptr, account, 0, LG_INCLUDE_INDIRECT, &buffer, MAX_PREFERRED_LENGTH, &read, &total);
  const OwnedNetBuffer<LPBYTE> held(buffer);
  if (status != NERR_Success) return false;
  const auto* groups = reinterpret_cast<const LOCALGROUP_USERS_INFO_0*>(buffer);
  bool member = false;
  for (DWORD i = 0; i < read && !member; ++i) member = lstrcmpiW(groups[i].lgrui0_name, group) == 0;
  return member;
}

// Whether `token` holds `group`, enabled or (under UAC) for deny only: both
// say the user is a member.
bool TokenHolds(HANDLE token, PSID group) {
  const std::vector<BYTE> info = TokenInformation(token, TokenGroups);
  if (info.empty()) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(info.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if (EqualSid(groups->Groups[i].Sid, group)) return true;
  }
  return false;
}

// Whether a logged-on session of `user` counts him in the Administrators
// group: Windows works out membership through Microsoft Entra ID groups and
// roles at logon, into the token; the local account database cannot.
bool SessionCountsAdministrator(PSID user) {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID allocated = nullptr;
  if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &allocated)) {
    return false;
  }
  const OwnedAllocatedSid administrators(allocated);
  return AnySessionTokenOf(user, [&administrators](HANDLE token) { return TokenHolds(token, administrators.Get()); });
}

}  // namespace

bool IsLocalAdministrator(const char* sid_text) {
  if (sid_text == nullptr) return false;
  const Sid sid(sid_text);
  if (sid.Get() == nullptr) return false;
  wchar_t account[2 * kNameCapacity + 2];
  wchar_t administrators[kNameCapacity];
  return AccountName(sid.Get(), account, sizeof account / sizeof account[0]) &&
         AdministratorsGroupName(administrators, kNameCapacity) &&
         (IsDirectMember(sid.Get(), administrators) || IsMemberByName(account, administrators) ||
          SessionCountsAdministrator(sid.Get()));
}

bool IsLocalAdministrator(const char* sid, AdministratorAnswers* answers) {
  if (answers == nullptr) return IsLocalAdministrator(sid);
  auto known = answers->find(sid);
  if (known != answers->end()) return known->second;
  const bool administrator = IsLocalAdministrator(sid);
  answers->emplace(sid, administrator);
  return administrator;
}
