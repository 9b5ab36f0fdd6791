// Security descriptors as text, and the access checks against them: a
// token's (AccessCheck) and a context made from a SID (Authz).
//
// The text is security descriptor language: owner and group are ignored;
// "D:" holds the entries, each "(A or D;flags;rights;;;SID)", with rights
// as key or generic words (KA, KR, KW, KX, GA, GR, GW, GX), two-letter
// rights (CC, DC, ... SD, RC, WD, WO) or a hex mask, and SIDs as text or
// the aliases WD, SY, BA, BU, AU, IU. An entry for inheritance only (IO) is
// skipped. Left out: the owner's implicit rights, object entries,
// conditions, integrity labels, privileges.
#include <authz.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "winhost.h"
#include "winhost_internal.h"

namespace {

// Decides whether an identity, a list of SIDs, is granted rights by a descriptor's text.
// DescriptorText turns a pointer back into text, Entries parses it and Grants walks the entries;
// AccessCheck, AuthzAccessCheck and KeyRulesGrant all end in that walk. The Authz calls share one
// State: a context needs a live manager to be made, and AuthzAccessCheck needs a context. A
// descriptor is either a HostDescriptor object or bytes that start with this tag.
const char kInlineTag[4] = {'H', 'S', 'B', '\0'};

struct Entry {
  bool deny;
  ACCESS_MASK rights;
  std::string sid;
};

// Other SIDs come back unchanged, as Grants compares SIDs as plain strings. WD is Everyone here
// but WRITE_DAC in Rights, so the two tables must stay apart.
std::string Alias(const std::string& sid) {
  static const std::map<std::string, std::string> aliases = {
      {"WD", "S-1-1-0"},      {"SY", "S-1-5-18"},     {"BA", "S-1-5-32-544"},
      {"BU", "S-1-5-32-545"}, {"AU", "S-1-5-11"},     {"IU", "S-1-5-4"}};
  auto found = aliases.find(sid);
  return found == aliases.end() ? sid : found->second;
}

// Reads words two letters at a time and joins their masks: KRWD gives 0x20019 | 0x40000 = 0x60019.
// An unknown pair adds nothing. What a generic word gives depends on the caller's mapping.
ACCESS_MASK Rights(const std::string& text, const GENERIC_MAPPING& mapping) {
  if (text.rfind("0x", 0) == 0) return ACCESS_MASK(std::strtoul(text.c_str(), nullptr, 16));
  static const std::map<std::string, ACCESS_MASK> words = {
      {"KA", KEY_ALL_ACCESS}, {"KR", KEY_READ}, {"KW", KEY_WRITE}, {"KX", KEY_EXECUTE},
      {"CC", 0x1}, {"DC", 0x2}, {"LC", 0x4}, {"SW", 0x8}, {"RP", 0x10}, {"WP", 0x20}, {"DT", 0x40},
      {"LO", 0x80}, {"CR", 0x100}, {"SD", DELETE}, {"RC", READ_CONTROL}, {"WD", WRITE_DAC},
      {"WO", WRITE_OWNER}, {"FA", 0x1F01FF}};
  ACCESS_MASK rights = 0;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const std::string word = text.substr(i, 2);
    if (word == "GA") rights |= mapping.GenericAll;
    else if (word == "GR") rights |= mapping.GenericRead;
    else if (word == "GW") rights |= mapping.GenericWrite;
    else if (word == "GX") rights |= mapping.GenericExecute;
    else if (words.count(word) != 0) rights |= words.at(word);
  }
  return rights;
}

// The entries of the text's DACL, in order; `has_dacl` false when it has none.
std::vector<Entry> Entries(const std::string& text, const GENERIC_MAPPING& mapping, bool* has_dacl) {
  std::vector<Entry> entries;
  const size_t dacl = text.find("D:");
  *has_dacl = dacl != std::string::npos;
  if (!*has_dacl) return entries;
  for (size_t open = text.find('(', dacl); open != std::string::npos; open = text.find('(', open + 1)) {
    const size_t close = text.find(')', open);
    if (close == std::string::npos) break;
    std::vector<std::string> fields;
    size_t start = open + 1;
    // A semicolon past this entry, or npos (the largest size_t), fails the test against close and
    // ends the loop. (A;;KR;;;BA) yields five fields here; BA, with no semicolon after it, is
    // pushed below.
    for (size_t semi; (semi = text.find(';', start)) < close; start = semi + 1) {
      fields.push_back(text.substr(start, semi - start));
    }
    fields.push_back(text.substr(start, close - start));
    if (fields.size() != 6 || fields[1].find("IO") != std::string::npos) continue;
    entries.push_back({fields[0] == "D", Rights(fields[2], mapping), Alias(fields[5])});
  }
  return entries;
}

// Windows' check: the rights asked for, taken in the entries' order, until
// an entry denies one of those still wanted or all are granted.
bool Grants(const std::string& text, const std::vector<winhost::IdentitySid>& identity, ACCESS_MASK desired,
            const GENERIC_MAPPING& mapping, ACCESS_MASK* granted) {
  bool has_dacl = false;
  const std::vector<Entry> entries = Entries(text, mapping, &has_dacl);
  // Without a DACL everything asked for is granted; a DACL with no entry that applies refuses
  // instead, at the end.
  if (!has_dacl) {
    *granted = desired;
    return true;
  }
  ACCESS_MASK wanted = desired;
  *granted = 0;
  // Order decides. With 0x3 wanted, an entry allowing 0x1 leaves 0x2, and a later one denying 0x2
  // refuses the whole request; denying 0x1 at that point would change nothing. After a refusal
  // granted may hold part of the rights, so callers must not pass it on.
  for (const Entry& entry : entries) {
    bool applies = false;
    for (const winhost::IdentitySid& sid : identity) {
      if (sid.sid == entry.sid && (entry.deny || !sid.deny_only)) applies = true;
    }
    if (!applies) continue;
    if (entry.deny && (entry.rights & wanted) != 0) return false;
    if (!entry.deny) {
      *granted |= entry.rights & wanted;
      wanted &= ~entry.rights;
    }
    if (wanted == 0) return true;
  }
  return false;
}

// The mutex guards the other fields. Managers and contexts draw handles from one counter, so no
// handle is in both maps. The bool in managers carries nothing; being in the map is what counts.
struct Security {
  std::mutex mutex;
  bool authz = true;
  std::map<HANDLE, std::vector<winhost::IdentitySid>> contexts;
  std::map<HANDLE, bool> managers;
  uintptr_t next = 0xA000;
};

Security& State() {
  static Security* security = new Security;
  return *security;
}

// Call with the mutex held: it reads authz without locking, and a std::mutex must not be locked
// twice by one thread.
bool AuthzRefused() {
  if (State().authz) return false;
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return true;
}

}  // namespace

namespace winhost {

// A null or short buffer gets the needed size back, so a caller can ask first and then allocate.
// The text "D:" needs 4 tag bytes + 2 + 1 for the NUL = 7.
LSTATUS WriteDescriptor(const std::string& text, PSECURITY_DESCRIPTOR buffer, LPDWORD size) {
  const DWORD needed = DWORD(sizeof kInlineTag + text.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::memcpy(buffer, kInlineTag, sizeof kInlineTag);
  std::memcpy(static_cast<char*>(buffer) + sizeof kInlineTag, text.c_str(), text.size() + 1);
  *size = needed;
  return ERROR_SUCCESS;
}

// The host form is tried first because its object holds a string, not tagged bytes. Null or an
// unknown tag gives empty text, which both access check calls refuse as an invalid parameter.
std::string DescriptorText(const void* memory) {
  if (memory == nullptr) return "";
  if (IsHostDescriptor(memory)) return static_cast<const HostDescriptor*>(memory)->text;
  if (std::memcmp(memory, kInlineTag, sizeof kInlineTag) == 0) {
    return static_cast<const char*>(memory) + sizeof kInlineTag;
  }
  return "";
}

bool KeyRulesGrant(const std::string& rules, const std::vector<IdentitySid>& identity, ACCESS_MASK desired) {
  const GENERIC_MAPPING keys = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};
  ACCESS_MASK granted = 0;
  return Grants(rules, identity, desired, keys, &granted);
}

// Tries both maps, so it serves either kind of handle. It locks the mutex itself; do not call it
// with the mutex held.
bool CloseAuthz(void* handle) {
  Security& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.contexts.erase(handle) + s.managers.erase(handle) != 0;
}

// Either setting drops the managers and contexts, but next runs on, so an old handle does not come
// to name a new object.
void SetAuthzAvailable(bool available) {
  Security& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.authz = available;
  s.contexts.clear();
  s.managers.clear();
}

}  // namespace winhost

// The return value tells whether the check could run, status what it decided: a refusal returns
// TRUE with status FALSE. On a FALSE return status and granted are left untouched.
BOOL AccessCheck(PSECURITY_DESCRIPTOR descriptor, HANDLE token, DWORD desired, PGENERIC_MAPPING mapping,
                 PPRIVILEGE_SET, LPDWORD, LPDWORD granted, BOOL* status) {
  std::vector<winhost::IdentitySid> identity;
  const std::string text = winhost::DescriptorText(descriptor);
  if (text.empty() || mapping == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!winhost::TokenIdentity(token, &identity)) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  ACCESS_MASK rights = 0;
  *status = Grants(text, identity, desired, *mapping, &rights);
  *granted = *status ? rights : 0;
  if (!*status) SetLastError(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL AuthzInitializeResourceManager(DWORD, PVOID, PVOID, PVOID, LPCWSTR, PAUTHZ_RESOURCE_MANAGER_HANDLE manager) {
  Security& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (AuthzRefused()) return FALSE;
  *manager = reinterpret_cast<HANDLE>(s.next += 4);
  s.managers[*manager] = true;
  return TRUE;
}

BOOL AuthzInitializeContextFromSid(DWORD, PSID user, AUTHZ_RESOURCE_MANAGER_HANDLE manager, PLARGE_INTEGER,
                                   LUID, PVOID, PAUTHZ_CLIENT_CONTEXT_HANDLE context) {
  std::vector<winhost::IdentitySid> identity;
  // Looked up before the lock is taken but reported last: switched-off Authz or an unknown manager
  // takes precedence.
  const bool known = user != nullptr && winhost::AccountIdentity(static_cast<const char*>(user), &identity);
  Security& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (AuthzRefused()) return FALSE;
  if (s.managers.count(manager) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!known) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  *context = reinterpret_cast<HANDLE>(s.next += 4);
  s.contexts[*context] = identity;
  return TRUE;
}

// A refusal still returns TRUE, with ERROR_ACCESS_DENIED in the reply. No mapping is passed in, so
// generic words are read as key rights.
BOOL AuthzAccessCheck(DWORD, AUTHZ_CLIENT_CONTEXT_HANDLE context, PAUTHZ_ACCESS_REQUEST request,
                      AUTHZ_AUDIT_EVENT_HANDLE, PSECURITY_DESCRIPTOR descriptor, PSECURITY_DESCRIPTOR*, DWORD,
                      PAUTHZ_ACCESS_REPLY reply, PAUTHZ_ACCESS_CHECK_RESULTS_HANDLE) {
  const std::string text = winhost::DescriptorText(descriptor);
  Security& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (AuthzRefused()) return FALSE;
  auto found = s.contexts.find(context);
  if (found == s.contexts.end() || text.empty() || request == nullptr || reply == nullptr ||
      reply->ResultListLength != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const GENERIC_MAPPING keys = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};
  ACCESS_MASK granted = 0;
  // The lock must still be held, as found points into contexts and another thread could free the
  // context.
  const bool grants = Grants(text, found->second, request->DesiredAccess, keys, &granted);
  reply->GrantedAccessMask[0] = grants ? granted : 0;
  reply->Error[0] = grants ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  return TRUE;
}

BOOL AuthzFreeContext(AUTHZ_CLIENT_CONTEXT_HANDLE context) {
  if (winhost::CloseAuthz(context)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL AuthzFreeResourceManager(AUTHZ_RESOURCE_MANAGER_HANDLE manager) { return AuthzFreeContext(manager); }
