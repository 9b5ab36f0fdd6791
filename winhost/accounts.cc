// The account database of the stand-in: SIDs in their text form, user and
// group names, and group membership, as the administrator check asks them.
//
// Left out: domains and remote machines (the server argument is ignored),
// well-known SIDs other than the ones a test declares, every level of
// NetUserGetLocalGroups and NetLocalGroupGetMembers but 0, and paging. An
// account of the domain "AzureAD" stands for a Microsoft Entra ID account:
// NetUserGetLocalGroups does not know it, as on Windows.
#include <lm.h>
#include <sddl.h>
#include <wtsapi32.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "winhost.h"
#include "winhost_internal.h"

namespace {

// Answers the Windows SID, account, session and token calls from one in-memory database that tests
// fill through the Declare functions. Accounts are keyed by SID text, while membership is kept by
// full name, so group questions go from SID to name and back. Each token handle maps to its own
// copy of a session's identity, which impersonation copies again into thread-local state for the
// access checks. One mutex guards the shared maps; helpers that take an Accounts reference expect
// the caller to hold it. ResetAccounts returns everything under that mutex except the handle
// counter to a known start.
winhost::Session SystemProcess() { return {0, "S-1-5-18", {"S-1-5-32-544", "S-1-1-0", "S-1-5-11"}, false}; }

// The mutex is not recursive, so a function that holds it must not call another that takes it.
struct Accounts {
  std::mutex mutex;
  std::map<std::string, winhost::Account> by_sid;
  std::map<std::wstring, std::set<std::wstring>> members;  // group -> members, by full name
  // Counts calls to LookupAccountSidW, NetUserGetLocalGroups and NetLocalGroupGetMembers, the
  // failing ones included. The winhost helpers do not add to it.
  size_t queries = 0;
  std::vector<winhost::Session> sessions;
  std::map<HANDLE, winhost::Session> tokens;
  winhost::Session process = SystemProcess();
  // Advanced by 4 before each use, so the first handle is 0x9004. ResetAccounts leaves it alone,
  // so a handle kept from before a reset cannot name a newer token.
  uintptr_t next_token = 0x9000;
};

// Allocated once and never deleted, so it stays usable while other static objects are being
// destroyed.
Accounts& State() {
  static Accounts* accounts = new Accounts;
  return *accounts;
}

// What a PSID points to here: plain bytes, so that a SID can live in a block
// that NetApiBufferFree releases.
struct HostSid {
  char text[192];
};

// The braces zero the block and at most 191 characters are copied, so the text always ends in a
// NUL, which copy itself does not write. The caller owns the result and releases it with LocalFree
// or FreeSid.
HostSid* NewSid(const std::string& text) {
  auto* sid = new HostSid{};
  text.copy(sid->text, sizeof sid->text - 1);
  return sid;
}

// The form in which memberships are recorded, such as BUILTIN\Administrators; an account without a
// domain is its bare name.
std::wstring FullName(const winhost::Account& account) {
  return account.domain.empty() ? account.name : account.domain + L"\\" + account.name;
}

// Folds ASCII letters only; an accented letter still has to match exactly.
std::wstring Folded(std::wstring name) {
  for (wchar_t& c : name) {
    if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
  }
  return name;
}

// Takes a full or a bare name. The scan runs in order of SID text, so when two domains share a
// bare name, the account whose SID sorts first is found. The pointer leads into by_sid and is good
// only while the lock is held.
const winhost::Account* FindByName(Accounts& a, const std::wstring& name) {
  for (const auto& entry : a.by_sid) {
    const winhost::Account& account = entry.second;
    if (Folded(FullName(account)) == Folded(name) || Folded(account.name) == Folded(name)) {
      return &account;
    }
  }
  return nullptr;
}

// "S-1-" then numbers separated by single dashes.
bool IsSidText(const char* text) {
  if (std::strncmp(text, "S-1-", 4) != 0) return false;
  bool digit_seen = false;
  for (const char* p = text + 4; *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') {
      digit_seen = true;
    } else if (*p == '-' && digit_seen) {
      digit_seen = false;
    } else {
      return false;
    }
  }
  // A number must come last: "S-1-5-18" passes, "S-1-5-" ends just after a dash and fails, and
  // "S-1--5" already fails at its second dash.
  return digit_seen;
}

// Copies `text` with its NUL if it fits `*size` characters; sets `*size` to
// the length without the NUL on success, with it on failure.
bool CopyWide(const std::wstring& text, wchar_t* out, DWORD* size) {
  // A null buffer is a size query. For "abc", a size of 3 fails and becomes 4; a size of 4 copies
  // the text and becomes 3.
  if (out == nullptr || *size < text.size() + 1) {
    *size = static_cast<DWORD>(text.size() + 1);
    return false;
  }
  std::wmemcpy(out, text.c_str(), text.size() + 1);
  *size = static_cast<DWORD>(text.size());
  return true;
}

// The groups that hold `member` directly, by full name.
std::set<std::wstring> GroupsHolding(Accounts& a, const std::wstring& member) {
  std::set<std::wstring> groups;
  for (const auto& group : a.members) {
    for (const std::wstring& name : group.second) {
      if (Folded(name) == Folded(member)) groups.insert(group.first);
    }
  }
  return groups;
}

}  // namespace

BOOL ConvertStringSidToSidA(LPCSTR text, PSID* sid) {
  if (text == nullptr || sid == nullptr || !IsSidText(text)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  *sid = NewSid(text);
  return TRUE;
}

// The text is the first and only member of a HostSid, so the pointer handed out is also the
// address of the block, and LocalFree can release it as one.
BOOL ConvertSidToStringSidA(PSID sid, LPSTR* text) {
  if (sid == nullptr || text == nullptr || !IsSidText(static_cast<const char*>(sid))) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  *text = NewSid(static_cast<const char*>(sid))->text;
  return TRUE;
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD, PSECURITY_DESCRIPTOR* descriptor,
                                                          PULONG size) {
  // Only the first letter is checked, D or O; the rest of the text is kept unparsed in the
  // descriptor.
  if (text == nullptr || descriptor == nullptr || (text[0] != L'D' && text[0] != L'O')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* held = new winhost::HostDescriptor{};
  held->text = winhost::WideToUtf8(text);
  *descriptor = held;
  if (size != nullptr) *size = ULONG(sizeof *held);
  return TRUE;
}

// Descriptors, SIDs and SID strings all come back here, and each must be deleted as the type it
// was created as, so the kind is asked before the cast. Null is accepted.
HLOCAL LocalFree(HLOCAL memory) {
  if (memory != nullptr && winhost::IsHostDescriptor(memory)) {
    delete static_cast<winhost::HostDescriptor*>(memory);
  } else {
    delete static_cast<HostSid*>(memory);
  }
  return nullptr;
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD a0, DWORD a1,
                              DWORD a2, DWORD a3, DWORD a4, DWORD a5, DWORD a6, DWORD a7,
                              PSID* sid) {
  if (authority == nullptr || sid == nullptr || count == 0 || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned long long value = 0;
  // The authority is six bytes, most significant first: {0,0,0,0,0,5} gives 5. With a count of 2
  // and the parts 32 and 544, the text becomes S-1-5-32-544; parts past the count are ignored.
  for (BYTE b : authority->Value) value = value << 8 | b;
  std::string text = "S-1-" + std::to_string(value);
  const DWORD parts[] = {a0, a1, a2, a3, a4, a5, a6, a7};
  for (BYTE i = 0; i < count; ++i) text += "-" + std::to_string(parts[i]);
  *sid = NewSid(text);
  return TRUE;
}

BOOL EqualSid(PSID a, PSID b) {
  return std::strcmp(static_cast<HostSid*>(a)->text, static_cast<HostSid*>(b)->text) == 0;
}

// Counts the NUL, so copying this many bytes gives a complete SID: 9 for "S-1-5-18".
DWORD GetLengthSid(PSID sid) { return DWORD(std::strlen(static_cast<HostSid*>(sid)->text) + 1); }

PVOID FreeSid(PSID sid) {
  delete static_cast<HostSid*>(sid);
  return nullptr;
}

BOOL LookupAccountSidW(LPCWSTR, PSID sid, LPWSTR name, LPDWORD name_size, LPWSTR domain,
                       LPDWORD domain_size, PSID_NAME_USE use) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  ++a.queries;
  auto found = a.by_sid.find(static_cast<HostSid*>(sid)->text);
  if (found == a.by_sid.end()) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  const winhost::Account& account = found->second;
  bool fits = CopyWide(account.name, name, name_size);
  // CopyWide stands before the && so that it runs even when the name did not fit; the other way
  // round, the domain's size would not be reported.
  fits = CopyWide(account.domain, domain, domain_size) && fits;
  if (!fits) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *use = account.use;
  return TRUE;
}

NET_API_STATUS NetUserGetLocalGroups(LPCWSTR, LPCWSTR user, DWORD level, DWORD flags,
                                     LPBYTE* buffer, DWORD, LPDWORD read, LPDWORD total) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  ++a.queries;
  if (level != 0) return ERROR_INVALID_LEVEL;
  const winhost::Account* account = FindByName(a, user);
  if (account == nullptr || account->use != SidTypeUser) return NERR_UserNotFound;
  // Cloud accounts are not in the local account database: Windows answers
  // only for local and domain accounts.
  if (Folded(account->domain) == L"AZUREAD") return NERR_UserNotFound;

  // Walks outward from the groups that hold the user directly. With the user in A and A in B, the
  // result is A alone, or A and B when LG_INCLUDE_INDIRECT is set.
  std::set<std::wstring> reached;
  std::set<std::wstring> frontier = GroupsHolding(a, FullName(*account));
  while (!frontier.empty()) {
    std::wstring group = *frontier.begin();
    frontier.erase(frontier.begin());
    // The insert has to come first: it records the group even when nesting is not followed, and
    // its failure on a group already reached ends cycles such as A in B in A.
    if (!reached.insert(group).second || !(flags & LG_INCLUDE_INDIRECT)) continue;
    for (const std::wstring& outer : GroupsHolding(a, group)) frontier.insert(outer);
  }
  std::set<std::wstring> local;
  for (const std::wstring& group : reached) {
    const winhost::Account* found = FindByName(a, group);
    // Groups of other kinds are walked through but not reported, and aliases are given by bare
    // name.
    if (found != nullptr && found->use == SidTypeAlias) local.insert(found->name);
  }
  // One block, as NetApiBufferFree expects: the records, then their names.
  size_t bytes = local.size() * sizeof(LOCALGROUP_USERS_INFO_0);
  for (const std::wstring& name : local) bytes += (name.size() + 1) * sizeof(wchar_t);
  BYTE* block = new BYTE[bytes == 0 ? 1 : bytes];
  auto* records = reinterpret_cast<LOCALGROUP_USERS_INFO_0*>(block);
  // The names start right after the last record, and each record points into this same block, so a
  // single free releases both.
  auto* names = reinterpret_cast<wchar_t*>(block + local.size() * sizeof(LOCALGROUP_USERS_INFO_0));
  for (const std::wstring& name : local) {
    std::wmemcpy(names, name.c_str(), name.size() + 1);
    records->lgrui0_name = names;
    ++records;
    names += name.size() + 1;
  }
  *buffer = block;
  *read = *total = static_cast<DWORD>(local.size());
  return NERR_Success;
}

NET_API_STATUS NetLocalGroupGetMembers(LPCWSTR, LPCWSTR group, DWORD level, LPBYTE* buffer, DWORD,
                                       LPDWORD read, LPDWORD total, PDWORD_PTR) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  ++a.queries;
  if (level != 0) return ERROR_INVALID_LEVEL;
  const winhost::Account* found = FindByName(a, group);
  if (found == nullptr || found->use != SidTypeAlias) return NERR_GroupNotFound;
  std::vector<std::string> sids;
  // Direct members only. The key is compared as spelled, so DeclareMembership must have been given
  // the group's full name in the same case; a group with no entry has no members.
  for (const std::wstring& member : a.members[FullName(*found)]) {
    // A member with no declared account has no SID to give and is skipped.
    if (const winhost::Account* account = FindByName(a, member)) sids.push_back(account->sid);
  }
  // One block, as NetApiBufferFree expects: the records, then their SIDs.
  const size_t records_size = sids.size() * sizeof(LOCALGROUP_MEMBERS_INFO_0);
  // Zeroed, so each SID copied in is NUL-terminated. The extra byte keeps the block from being
  // empty when there are no members.
  BYTE* block = new BYTE[records_size + sids.size() * sizeof(HostSid) + 1]();
  auto* records = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0*>(block);
  auto* sid_area = reinterpret_cast<HostSid*>(block + records_size);
  for (size_t i = 0; i < sids.size(); ++i) {
    sids[i].copy(sid_area[i].text, sizeof sid_area[i].text - 1);
    records[i].lgrmi0_sid = &sid_area[i];
  }
  *buffer = block;
  *read = *total = static_cast<DWORD>(sids.size());
  return NERR_Success;
}

BOOL WTSEnumerateSessionsW(HANDLE, DWORD, DWORD, WTS_SESSION_INFOW** sessions, DWORD* count) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  // One zeroed entry more than needed, so a host without sessions still gets a list to pass to
  // WTSFreeMemory, with a count of 0.
  auto* list = new WTS_SESSION_INFOW[a.sessions.size() + 1]();
  for (size_t i = 0; i < a.sessions.size(); ++i) list[i] = {a.sessions[i].id, nullptr, WTSActive};
  *sessions = list;
  *count = static_cast<DWORD>(a.sessions.size());
  return TRUE;
}

void WTSFreeMemory(PVOID memory) { delete[] static_cast<WTS_SESSION_INFOW*>(memory); }

BOOL WTSQueryUserToken(ULONG session, HANDLE* token) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  // Only the local system account holds the privilege it takes.
  if (a.process.user_sid != "S-1-5-18") {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  for (const winhost::Session& known : a.sessions) {
    if (known.id != session) continue;
    *token = reinterpret_cast<HANDLE>(a.next_token += 4);
    // The token holds a copy of the session, so it keeps its identity whatever happens to the
    // session list. When two sessions share an id, the first declared is used.
    a.tokens[*token] = known;
    return TRUE;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

// The caller holds the lock. The identity may be a reference into the token map itself, as in
// DuplicateToken, because inserting into a std::map leaves its other elements in place.
HANDLE NewToken(Accounts& a, const winhost::Session& identity) {
  HANDLE token = reinterpret_cast<HANDLE>(a.next_token += 4);
  a.tokens[token] = identity;
  return token;
}

// The token captures the process identity of this moment; a later SetProcessUser does not change
// it.
BOOL OpenProcessToken(HANDLE, DWORD, HANDLE* token) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  *token = NewToken(a, a.process);
  return TRUE;
}

// The token's identity, under the caller's lock; null, with the error
// Windows gives, when `token` is none.
const winhost::Session* FindToken(Accounts& a, HANDLE token) {
  auto found = a.tokens.find(token);
  if (found != a.tokens.end()) return &found->second;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL DuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL, HANDLE* copy) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  const winhost::Session* found = FindToken(a, token);
  if (found == nullptr) return FALSE;
  *copy = NewToken(a, *found);
  return TRUE;
}

// Takes no lock of its own, since DuplicateToken does. The access and token type asked for are
// ignored.
BOOL DuplicateTokenEx(HANDLE token, DWORD, SECURITY_ATTRIBUTES*, SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE,
                      HANDLE* copy) {
  return DuplicateToken(token, level, copy);
}

namespace {

// The user each thread acts as; empty: itself. With his identity (his
// token's user and groups), for the registry's access checks.
thread_local std::string acting_user;
thread_local std::vector<winhost::IdentitySid> acting_identity;
// A test's failing RevertToSelf.
std::atomic<bool> revert_fails{false};

}  // namespace

// The identity is copied into the thread, so closing the token afterwards does not end the
// impersonation; only RevertToSelf on the same thread does.
BOOL ImpersonateLoggedOnUser(HANDLE token) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  const winhost::Session* found = FindToken(a, token);
  if (found == nullptr) return FALSE;
  acting_user = found->user_sid;
  acting_identity.assign(1, {found->user_sid, false});
  for (const std::string& group : found->group_sids) acting_identity.push_back({group, found->deny_only});
  return TRUE;
}

BOOL RevertToSelf() {
  // On failure the thread goes on acting as the user, with both thread-local values kept.
  if (revert_fails) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  acting_user.clear();
  acting_identity.clear();
  return TRUE;
}

namespace winhost {

std::string ActingUser() { return acting_user; }
std::vector<IdentitySid> ActingIdentity() { return acting_identity; }

}  // namespace winhost

// The record and its SIDs in one block, as Windows returns them.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID info, DWORD size,
                         LPDWORD needed) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  const winhost::Session* found = FindToken(a, token);
  if (found == nullptr) return FALSE;
  const winhost::Session& session = *found;
  if (kind == TokenLinkedToken) {
    *needed = sizeof(TOKEN_LINKED_TOKEN);
    // Only a session with deny-only groups has a linked token, which carries the same user and
    // groups with them enabled.
    if (!session.deny_only) {
      SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
      return FALSE;
    }
    // Checked before the token is made, so a call that only asks for the size leaves no token
    // behind.
    if (info == nullptr || size < *needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    winhost::Session elevated = session;
    elevated.deny_only = false;
    static_cast<TOKEN_LINKED_TOKEN*>(info)->LinkedToken = NewToken(a, elevated);
    return TRUE;
  }
  if (kind != TokenUser && kind != TokenGroups) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> sids;
  if (kind == TokenUser) sids.push_back(session.user_sid);
  if (kind == TokenGroups) sids = session.group_sids;
  // The fixed records come first and one HostSid per SID follows. For three groups that is 3 * 192
  // = 576 bytes of SIDs after the head.
  const size_t head = kind == TokenUser ? sizeof(TOKEN_USER)
                                        : sizeof(TOKEN_GROUPS) + sids.size() * sizeof(SID_AND_ATTRIBUTES);
  *needed = static_cast<DWORD>(head + sids.size() * sizeof(HostSid));
  if (info == nullptr || size < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE* block = static_cast<BYTE*>(info);
  auto* sid_area = reinterpret_cast<HostSid*>(block + head);
  for (size_t i = 0; i < sids.size(); ++i) {
    // The caller's buffer may hold anything, so the slot is cleared first to give the copied text
    // its NUL.
    sid_area[i] = HostSid{};
    sids[i].copy(sid_area[i].text, sizeof sid_area[i].text - 1);
  }
  if (kind == TokenUser) {
    static_cast<TOKEN_USER*>(info)->User = {&sid_area[0], 0};
  } else {
    auto* groups = static_cast<TOKEN_GROUPS*>(info);
    groups->GroupCount = static_cast<DWORD>(sids.size());
    for (size_t i = 0; i < sids.size(); ++i) {
      // The flag belongs to the session as a whole, so its groups are either all enabled or all
      // deny-only.
      groups->Groups[i] = {&sid_area[i], session.deny_only ? DWORD(SE_GROUP_USE_FOR_DENY_ONLY)
                                                           : DWORD(SE_GROUP_ENABLED)};
    }
  }
  return TRUE;
}

// Both Net calls above allocate a single BYTE array with their names or SIDs inside it, so nothing
// within is freed separately.
NET_API_STATUS NetApiBufferFree(LPVOID buffer) {
  delete[] static_cast<BYTE*>(buffer);
  return NERR_Success;
}

namespace winhost {

// Declaring a SID again replaces the earlier account.
void DeclareAccount(const Account& account) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.by_sid[account.sid] = account;
}

// Both are full names, and neither has to be a declared account yet; they are resolved when a
// query is made.
void DeclareMembership(const std::wstring& group, const std::wstring& member) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.members[group].insert(member);
}

void DeclareSession(const Session& session) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.sessions.push_back(session);
}

// Any user but S-1-5-18 makes WTSQueryUserToken fail for lack of the privilege.
void SetProcessUser(const std::string& user_sid, const std::vector<std::string>& group_sids) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.process = {0, user_sid, group_sids, false};
}

// The user comes first and is never deny-only; the groups carry the session's flag. For an unknown
// token the output is left as it was and the last error is set.
bool TokenIdentity(HANDLE token, std::vector<IdentitySid>* identity) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  const Session* found = FindToken(a, token);
  if (found == nullptr) return false;
  identity->assign(1, {found->user_sid, false});
  for (const std::string& group : found->group_sids) identity->push_back({group, found->deny_only});
  return true;
}

// Builds the identity from declared memberships, with no token needed. Nested groups of every kind
// are followed, and nothing comes back deny-only.
bool AccountIdentity(const std::string& sid, std::vector<IdentitySid>* identity) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  auto user = a.by_sid.find(sid);
  if (user == a.by_sid.end() || user->second.use != SidTypeUser) return false;
  identity->assign(1, {sid, false});
  std::set<std::wstring> groups;
  std::vector<std::wstring> pending{FullName(user->second)};
  while (!pending.empty()) {
    const std::wstring member = pending.back();
    pending.pop_back();
    for (const std::wstring& group : GroupsHolding(a, member)) {
      // Only a group not seen before is queued, which ends the loop when groups contain each
      // other.
      if (groups.insert(Folded(group)).second) pending.push_back(group);
    }
  }
  // Turns the collected names back into SIDs; a group that was never declared as an account adds
  // none.
  for (const auto& account : a.by_sid) {
    if (groups.count(Folded(FullName(account.second))) != 0) identity->push_back({account.first, false});
  }
  // Everyone, Authenticated Users and Users are added for any user, without a declared membership.
  for (const char* everyone : {"S-1-1-0", "S-1-5-11", "S-1-5-32-545"}) identity->push_back({everyone, false});
  return true;
}

// Handles the caller still holds then fail with ERROR_INVALID_HANDLE, while threads already
// impersonating the user carry on.
void CloseTokensOf(const std::string& user_sid) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  for (auto it = a.tokens.begin(); it != a.tokens.end();) {
    it = it->second.user_sid == user_sid ? a.tokens.erase(it) : std::next(it);
  }
}

// Applies to every thread until it is switched off or ResetAccounts runs.
void FailRevertToSelf(bool fail) { revert_fails = fail; }

// False means the handle was not an open token, either because it is of another kind or because it
// was closed before.
bool CloseToken(void* handle) {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  return a.tokens.erase(handle) == 1;
}

size_t AccountQueries() {
  Accounts& a = State();
  std::lock_guard<std::mutex> lock(a.mutex);
  return a.queries;
}

void ResetAccounts() {
  {
    Accounts& a = State();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.queries = 0;
    a.sessions.clear();
    a.tokens.clear();
    a.by_sid.clear();
    revert_fails = false;
    a.members.clear();
    a.process = SystemProcess();
  }
  // Stands outside the block above because DeclareAccount takes the same mutex and would deadlock
  // inside it. After a reset this is the only declared account.
  DeclareAccount({"S-1-5-32-544", L"BUILTIN", L"Administrators", SidTypeAlias});
}

}  // namespace winhost
