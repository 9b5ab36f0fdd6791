// In-memory registry behind the Win32 registry calls.
//
// Keys form a tree of shared nodes: a handle keeps its key alive after the
// key is deleted, detached from the tree. Subkeys enumerate in name order and
// values in the order they were first set, as Windows does in practice.
// Value names and the data of the string types are kept wide, as Windows
// keeps them; the A calls convert (winhost_internal.h).
#include <windows.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "winhost.h"
#include "winhost_internal.h"

namespace {

// The data of the string types is held as the raw bytes of wide units, and other types byte for
// byte as given. The name keeps the spelling it was first set with, while lookups go through its
// folded form.
struct Value {
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};

// A node of the tree. Children own downwards through shared pointers and the link up is weak, so
// parent and child don't keep each other alive. A root has no parent, and a key deleted by path
// has its link reset, which is how the upward walks tell that it has left the tree.
struct Key {
  std::string name;
  std::weak_ptr<Key> parent;
  // Kept sorted by folded name: RegCreateKeyExA inserts at the right place, and the enumerations
  // use the position here as their index.
  std::vector<std::shared_ptr<Key>> children;
  // In the order first set. `index` holds positions into this vector, so the two must change
  // together; use AddValue and RemoveValue.
  std::vector<Value> values;
  // Each value's place in `values`, by its folded name: a key of many
  // values is looked up often.
  std::unordered_map<std::wstring, size_t> index;
  // Bits of winhost::kDeny*. The open bits are checked when a key is opened or a subkey is made,
  // the value bits at each set or delete, so those also stop handles that are already open.
  unsigned denials = 0;
  // An open that asks for even one of these rights is refused.
  REGSAM denied_rights = 0;
  std::string rules;  // security descriptor text; empty: everyone, every right
  uint64_t written = 0;  // the stand-in's clock at its last change
};
using KeyPtr = std::shared_ptr<Key>;

// A key's last write time: the stand-in's clock at its last change, never
// 0 (every key was written once, when it was made). A count, not the
// system's time: two changes never share one, where Windows' clock ticks
// can give two changes the same time.
FILETIME WrittenTime(const Key& key) {
  const uint64_t written = key.written + 1;
  return FILETIME{DWORD(written), DWORD(written >> 32)};
}

// What an open granted. Later calls compare the right they need with `access` and don't run the
// key's open checks again, so rules changed afterwards leave this handle's rights as they were.
struct Handle {
  KeyPtr key;
  REGSAM access;
  std::string path;  // from the root's name, for the record of opens
};

// One RegNotifyChangeKeyValue waiting for its change.
struct Notification {
  // The handle it was registered through. RegCloseKey ends watches by handle, so another handle to
  // the same key keeps its own.
  HKEY handle;
  KeyPtr key;
  bool subtree;
  DWORD filter;
  HANDLE event;
};

// The one state behind the calls. The mutex guards these fields and also the key nodes reached
// from them, since nodes are shared between handles and have no lock of their own.
struct Registry {
  std::mutex mutex;
  std::vector<Notification> notifications;
  std::map<HKEY, KeyPtr> roots;
  std::map<HKEY, Handle> handles;
  // Grows by 4 for each handle and is not put back by PlantRoots, so a handle from before a reset
  // is not found afterwards instead of naming a newer key.
  uintptr_t next_handle = 0x1000;
  std::vector<winhost::KeyOpen> opens;
  std::function<void(const std::string&)> value_deleted;
  std::function<void(HKEY, DWORD)> value_enumerated;
  uint64_t clock = 0;  // counts changes: a key's last write time
};

const std::map<HKEY, std::string>& RootNames() {
  // Allocated once and never destroyed, so it can still be used while other static objects are
  // being torn down.
  static const auto* names = new std::map<HKEY, std::string>{
      {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},   {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
      {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}, {HKEY_USERS, "HKEY_USERS"},
      {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"}};
  return *names;
}

// Puts the tree back to bare roots and drops handles, watches, hooks and the record of opens.
// Watches dropped here are not signalled. The caller holds the mutex, except when the registry is
// first built and nothing else can reach it yet.
void PlantRoots(Registry& reg) {
  reg.handles.clear();
  reg.roots.clear();
  reg.opens.clear();
  reg.notifications.clear();
  reg.value_deleted = nullptr;
  reg.value_enumerated = nullptr;
  for (const auto& root : RootNames()) reg.roots[root.first] = std::make_shared<Key>();
  auto default_hive = std::make_shared<Key>();
  default_hive->name = ".DEFAULT";
  auto system_hive = std::make_shared<Key>();
  system_hive->name = "S-1-5-18";
  // Written straight into `children`, so they must be listed in folded name order: '.' sorts
  // before 'S'. The parent links have to be set by hand as well.
  reg.roots[HKEY_USERS]->children = {default_hive, system_hive};
  default_hive->parent = system_hive->parent = reg.roots[HKEY_USERS];
  // The current user's root is the same node as HKEY_USERS\S-1-5-18, not a copy, so a change made
  // through one path is seen, and notified, through the other.
  reg.roots[HKEY_CURRENT_USER] = system_hive;
}

Registry& TheRegistry() {
  // The static's initializer runs once even when several threads make the first call. The object
  // is not freed, so calls made late in process exit still find it.
  static Registry* registry = [] {
    auto* fresh = new Registry;
    PlantRoots(*fresh);
    return fresh;
  }();
  return *registry;
}

// Upper-cases ASCII letters only, and copies both bytes of a double-byte
// character unchanged: 0x5C or a letter in trail position is not a letter.
std::string FoldName(const std::string& name) {
  std::string folded;
  folded.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = name[i];
    // A lead byte that ends the string has no trail byte to copy, so it falls through to the
    // single-byte case.
    if (IsDBCSLeadByte(c) && i + 1 < name.size()) {
      folded += name[i];
      folded += name[++i];
    } else {
      folded += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : char(c);
    }
  }
  return folded;
}

// Counts a lead byte and its trail byte as one character: "ab" followed by one double-byte
// character is 4 bytes and gives 3.
size_t CharacterCount(const std::string& name) {
  size_t count = 0;
  for (size_t i = 0; i < name.size(); ++i, ++count) {
    if (IsDBCSLeadByte(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) ++i;
  }
  return count;
}

// Splits at backslashes that are not the trail byte of a double-byte
// character; empty components are dropped.
std::vector<std::string> SplitPath(const char* path) {
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; path != nullptr && path[i] != '\0'; ++i) {
    unsigned char c = path[i];
    if (IsDBCSLeadByte(c) && path[i + 1] != '\0') {
      part += path[i];
      part += path[++i];
    } else if (c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Uses the parts as the caller spelled them, not the stored key names: "HKEY_USERS" with parts a
// and b gives "HKEY_USERS\a\b". With no parts the path comes back unchanged.
std::string JoinPath(std::string path, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) path += "\\" + part;
  return path;
}

// Compares folded names on both sides, so ASCII case doesn't matter. Returns null when there is no
// such subkey.
KeyPtr FindChild(const Key& key, const std::string& name) {
  std::string folded = FoldName(name);
  for (const KeyPtr& child : key.children) {
    if (FoldName(child->name) == folded) return child;
  }
  return nullptr;
}

// The key of Key::index. Like FoldName it changes ASCII letters only, so names that differ in the
// case of other letters are different values.
std::wstring FoldWide(const std::wstring& name) {
  std::wstring folded = name;
  for (wchar_t& c : folded) {
    if (c >= L'a' && c <= L'z') c = c - L'a' + L'A';
  }
  return folded;
}

// Returns null when there is no such value. The pointer goes into the vector, so it is good only
// until a value is added or removed. The empty name is looked up like the others.
Value* FindValue(Key& key, const std::wstring& name) {
  const auto found = key.index.find(FoldWide(name));
  return found == key.index.end() ? nullptr : &key.values[found->second];
}

// The caller must have found that the name is absent: a second entry under it would take over the
// index slot and leave the first unreachable by name. The index is filled before the move empties
// `value`.
void AddValue(Key& key, Value value) {
  key.index[FoldWide(value.name)] = key.values.size();
  key.values.push_back(std::move(value));
}

// `value` must point into key.values. Later values move down one place, so the index is rebuilt:
// removing position 1 of 4 turns positions 2 and 3 into 1 and 2. This keeps the order of the rest.
void RemoveValue(Key& key, const Value* value) {
  key.values.erase(key.values.begin() + (value - key.values.data()));
  key.index.clear();
  for (size_t i = 0; i < key.values.size(); ++i) key.index[FoldWide(key.values[i].name)] = i;
}

// A null name means the same as an empty one.
std::wstring WideName(LPCSTR name) { return winhost::AnsiToWide(name == nullptr ? "" : name); }
std::wstring WideName(LPCWSTR name) { return name == nullptr ? L"" : name; }

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// What an A call reads of string data: the stored wide units as ANSI bytes.
std::vector<BYTE> AnsiData(const Value& value) {
  if (!IsStringType(value.type)) return value.data;
  // The division drops a last incomplete unit. The bytes are copied into a wide string because a
  // byte vector isn't itself an array of wide characters.
  std::wstring wide(value.data.size() / sizeof(wchar_t), L'\0');
  if (!wide.empty()) std::memcpy(&wide[0], value.data.data(), wide.size() * sizeof(wchar_t));
  std::string ansi = winhost::WideToAnsi(wide);
  return std::vector<BYTE>(ansi.begin(), ansi.end());
}

// What an A call writes as string data: the ANSI bytes as wide units.
std::vector<BYTE> StoredData(DWORD type, const BYTE* data, DWORD size, bool ansi) {
  // Null data counts as empty whatever `size` says. No terminator is added here: string data is
  // stored with or without one, as the caller's size has it.
  std::vector<BYTE> bytes(data, data + (data == nullptr ? 0 : size));
  if (!ansi || !IsStringType(type)) return bytes;
  std::wstring wide = winhost::AnsiToWide(std::string(bytes.begin(), bytes.end()));
  const BYTE* units = reinterpret_cast<const BYTE*>(wide.data());
  return std::vector<BYTE>(units, units + wide.size() * sizeof(wchar_t));
}

// Looks only at the low 32 bits, since the predefined constants are sign-extended on 64-bit
// Windows. It accepts 0x80000000 to 0x800000FF; handles from NewHandle start at 0x1000 and have
// the top bit clear.
bool IsPredefined(HKEY key) {
  return (reinterpret_cast<uintptr_t>(key) & 0x80000000u) != 0 &&
         (reinterpret_cast<uintptr_t>(key) & 0x7FFFFF00u) == 0;
}

// Does no checking: callers run CheckOpen first. The table's copy of the pointer is what keeps a
// deleted key alive until the handle is closed.
HKEY NewHandle(Registry& reg, const KeyPtr& key, REGSAM access, const std::string& path) {
  HKEY handle = reinterpret_cast<HKEY>(reg.next_handle);
  reg.next_handle += 4;
  reg.handles[handle] = Handle{key, access, path};
  return handle;
}

// Resolves a handle or predefined root to its key and granted access.
LSTATUS Resolve(Registry& reg, HKEY hkey, Handle* out) {
  if (IsPredefined(hkey)) {
    auto root = reg.roots.find(hkey);
    // The range test passes values that name no root planted here, so the lookup can still fail.
    if (root == reg.roots.end()) return ERROR_INVALID_HANDLE;
    *out = Handle{root->second, KEY_ALL_ACCESS, RootNames().at(hkey)};
    return ERROR_SUCCESS;
  }
  // `*out` is a copy, so its shared pointer keeps the key alive for the whole call even if the
  // body takes it out of the tree.
  auto handle = reg.handles.find(hkey);
  if (handle == reg.handles.end()) return ERROR_INVALID_HANDLE;
  *out = handle->second;
  return ERROR_SUCCESS;
}

// Strictly below: a key is not below itself. The climb stops at a root or at a key whose parent
// link was reset.
bool IsBelow(const KeyPtr& key, const KeyPtr& ancestor) {
  for (KeyPtr up = key->parent.lock(); up; up = up->parent.lock()) {
    if (up == ancestor) return true;
  }
  return false;
}

// A key deleted from the tree, still held by a handle.
bool IsDeleted(Registry& reg, const KeyPtr& key) {
  // Looks for a way up to a root. What lay under a key deleted by path counts as deleted too,
  // since its climb ends at that key.
  for (const auto& root : reg.roots) {
    if (key == root.second || IsBelow(key, root.second)) return false;
  }
  return true;
}

// `changed` is the key whose own list of subkeys or values changed. For a subkey made or removed
// that is the parent, so a watch on the parent fires even without `subtree`.
bool IsWithin(const KeyPtr& changed, const Notification& n) {
  if (changed == n.key) return true;
  if (!n.subtree) return false;
  for (KeyPtr up = changed->parent.lock(); up; up = up->parent.lock()) {
    if (up == n.key) return true;
  }
  return false;
}

// Signals, once, every notification that `what` in `changed` concerns.
void Notify(Registry& reg, const KeyPtr& changed, DWORD what) {
  changed->written = ++reg.clock;
  // Puts the watches to keep first and those to fire last, so the tail can be signalled and then
  // erased in one go.
  auto fired = std::stable_partition(
      reg.notifications.begin(), reg.notifications.end(),
      [&](const Notification& n) { return !((n.filter & what) && IsWithin(changed, n)); });
  // The event is set while the mutex is held. A woken thread that reads the registry waits for the
  // lock, so it sees the change finished even where Notify runs before the change is made.
  for (auto n = fired; n != reg.notifications.end(); ++n) SetEvent(n->event);
  reg.notifications.erase(fired, reg.notifications.end());
}

// Every call's prologue: the lock, the handle, and the access the call needs.
template <typename Body>
LSTATUS WithKey(HKEY hkey, REGSAM needed, Body body) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle handle;
  if (LSTATUS status = Resolve(reg, hkey, &handle)) return status;
  // Each needed bit must have been granted: a handle opened with KEY_READ (0x20019) lacks
  // KEY_SET_VALUE (0x2), so setting a value through it is refused.
  if ((handle.access & needed) != needed) return ERROR_ACCESS_DENIED;
  return body(reg, handle);
}

// While the thread acts as a user (ImpersonateLoggedOnUser), a key with
// rules (winhost::SetKeyRules) is opened only for what they grant him, as
// Windows checks a key's security against the thread's token; the
// service's own opens, and keys without rules, are not checked.
bool ActingUserRefused(const Key& key, REGSAM access) {
  if (key.rules.empty() || winhost::ActingUser().empty()) return false;
  // The WOW64 flags choose a registry view and are not rights, so they are taken out before the
  // rules are asked.
  const REGSAM rights = access & ~REGSAM(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  return !winhost::KeyRulesGrant(key.rules, winhost::ActingIdentity(), rights);
}

// Judges the key being opened, not the keys on the way to it. RegDeleteKeyW also asks it for
// DELETE, which is outside KEY_READ, so kDenyWriteOpen stops that deletion too.
LSTATUS CheckOpen(const Key& key, REGSAM access) {
  if (key.denials & winhost::kDenyOpen) return ERROR_ACCESS_DENIED;
  if (ActingUserRefused(key, access)) return ERROR_ACCESS_DENIED;
  if (access & key.denied_rights) return ERROR_ACCESS_DENIED;
  if ((key.denials & winhost::kDenyWriteOpen) && (access & ~REGSAM(KEY_READ)) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// Goes down one part at a time without checking access. No parts gives `key` itself, and a missing
// part gives null.
KeyPtr Walk(KeyPtr key, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    key = FindChild(*key, part);
    if (!key) return nullptr;
  }
  return key;
}

// A name into a caller's buffer of `*capacity` characters.
template <typename Char>
LSTATUS CopyName(const std::basic_string<Char>& name, Char* out, LPDWORD capacity) {
  if (out == nullptr || capacity == nullptr) return ERROR_INVALID_PARAMETER;
  // On entry the capacity includes the terminator, on success the length written back does not: a
  // 5-character name needs 6 and leaves 5. When it doesn't fit, buffer and capacity are untouched.
  if (*capacity < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(Char));
  *capacity = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Chosen when a wide name goes to an ANSI buffer, as in RegEnumValueA. The capacity then counts
// the converted bytes, not the stored units.
LSTATUS CopyName(const std::wstring& name, LPSTR out, LPDWORD capacity) {
  return CopyName(winhost::WideToAnsi(name), out, capacity);
}

// The data half of the value queries and enumerations.
LSTATUS CopyData(const Value& value, bool ansi, LPDWORD type, LPBYTE data, LPDWORD size) {
  // The type is given before the size checks, so a caller gets it even when the data doesn't fit.
  if (type != nullptr) *type = value.type;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (size == nullptr) return ERROR_SUCCESS;
  // Sizes are of what this caller reads, so string data is converted before it is measured. A null
  // `data` with a `size` asks for the size alone and succeeds; a buffer that is too small gets the
  // needed size and ERROR_MORE_DATA.
  const std::vector<BYTE> bytes = ansi ? AnsiData(value) : value.data;
  DWORD needed = static_cast<DWORD>(bytes.size());
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && needed != 0) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY hkey, LPCSTR sub_key, DWORD, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  return WithKey(hkey, 0, [&](Registry& reg, Handle& parent) -> LSTATUS {
    std::vector<std::string> parts = SplitPath(sub_key);
    std::string path = JoinPath(parent.path, parts);
    // Recorded before the lookup, so opens that are then refused or find no key are in the record
    // too, under the path that was asked for.
    reg.opens.push_back({path, access, false});
    // Documented Windows behaviour: an empty subkey of a predefined root
    // hands back the root's own handle rather than a new one.
    if (parts.empty() && IsPredefined(hkey)) {
      *result = hkey;
      return ERROR_SUCCESS;
    }
    KeyPtr key = Walk(parent.key, parts);
    if (!key) return ERROR_FILE_NOT_FOUND;
    // The rights asked for are checked against the key, not against the parent handle. An empty
    // subkey of an ordinary handle thus gives a second handle to the same key, which may have
    // other rights than the first.
    if (LSTATUS status = CheckOpen(*key, access)) return status;
    *result = NewHandle(reg, key, access, path);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyExA(HKEY hkey, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM access,
                        const void*, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  // Walks the path and makes what is missing. With no parts it opens the key itself under a new
  // handle, for a predefined root as well.
  return WithKey(hkey, 0, [&](Registry& reg, Handle& parent) -> LSTATUS {
    std::vector<std::string> parts = SplitPath(sub_key);
    std::string path = JoinPath(parent.path, parts);
    reg.opens.push_back({path, access, true});
    KeyPtr key = parent.key;
    bool created = false;
    for (const std::string& part : parts) {
      KeyPtr child = FindChild(*key, part);
      if (!child) {
        // These refusals can only come at the first missing part. Keys made in this call have no
        // denials or rules, so once one is made the rest follow, and a refusal leaves nothing half
        // made.
        if (key->denials & (winhost::kDenyOpen | winhost::kDenyWriteOpen)) return ERROR_ACCESS_DENIED;
        // The handle's own right counts only when the new key goes directly under it; deeper down
        // the existing key's denials and rules decide.
        if (key == parent.key && !(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        if (ActingUserRefused(*key, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        child = std::make_shared<Key>();
        child->name = part;
        child->parent = key;
        Notify(reg, key, REG_NOTIFY_CHANGE_NAME);
        // Made now: a key made again after a deletion is written later than the old one.
        child->written = reg.clock;
        std::string folded = FoldName(part);
        // Finds the first sibling with a greater folded name and inserts before it, which keeps
        // the enumeration order: B made among A and C goes to position 1.
        auto at = std::find_if(key->children.begin(), key->children.end(),
                               [&](const KeyPtr& k) { return FoldName(k->name) > folded; });
        key->children.insert(at, child);
        created = true;
      }
      key = child;
    }
    if (LSTATUS status = CheckOpen(*key, access)) return status;
    *result = NewHandle(reg, key, access, path);
    // 1 is REG_CREATED_NEW_KEY and 2 is REG_OPENED_EXISTING_KEY. Making just one part of the path
    // counts as created.
    if (disposition != nullptr) *disposition = created ? 1 : 2;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY hkey) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  // The predefined roots are not in the handle table, so closing one succeeds and does nothing.
  if (IsPredefined(hkey)) return ERROR_SUCCESS;
  auto handle = reg.handles.find(hkey);
  if (handle == reg.handles.end()) return ERROR_INVALID_HANDLE;
  // Closing the handle ends its notifications, which signal as they go.
  auto closing = std::stable_partition(reg.notifications.begin(), reg.notifications.end(),
                                       [&](const Notification& n) { return n.handle != hkey; });
  for (auto n = closing; n != reg.notifications.end(); ++n) SetEvent(n->event);
  reg.notifications.erase(closing, reg.notifications.end());
  reg.handles.erase(handle);
  return ERROR_SUCCESS;
}

// The wide key calls: key names are kept as their ANSI bytes, so these
// convert the name and do what the A calls do.
LSTATUS RegOpenKeyExW(HKEY hkey, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result) {
  // The converted name must outlive the call below, which gets only a pointer into it.
  const std::string name = winhost::WideToAnsi(sub_key == nullptr ? L"" : sub_key);
  return RegOpenKeyExA(hkey, sub_key == nullptr ? nullptr : name.c_str(), options, access, result);
}

LSTATUS RegCreateKeyExW(HKEY hkey, LPCWSTR sub_key, DWORD reserved, LPWSTR, DWORD options, REGSAM access,
                        const void* security, PHKEY result, LPDWORD disposition) {
  const std::string name = winhost::WideToAnsi(sub_key == nullptr ? L"" : sub_key);
  return RegCreateKeyExA(hkey, name.c_str(), reserved, nullptr, options, access, security, result, disposition);
}

LSTATUS RegEnumKeyExW(HKEY hkey, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD, LPWSTR, LPDWORD,
                      PFILETIME last_write) {
  return WithKey(hkey, KEY_ENUMERATE_SUB_KEYS, [&](Registry&, Handle& handle) -> LSTATUS {
    // The index is a position at this moment. After a subkey is deleted the later ones move down,
    // so a caller that deletes as it goes should ask for the same index again.
    if (index >= handle.key->children.size()) return ERROR_NO_MORE_ITEMS;
    // Each subkey's own last change, as RegQueryInfoKey on it says.
    if (last_write) *last_write = WrittenTime(*handle.key->children[index]);
    return CopyName(winhost::AnsiToWide(handle.key->children[index]->name), name, name_size);
  });
}

// Deletes the subkey `sub_key` of `hkey` (not a path's every key), as
// Windows does: refused while it has subkeys, or where its opener may not
// delete it; its values go with it.
LSTATUS RegDeleteKeyW(HKEY hkey, LPCWSTR sub_key) {
  return WithKey(hkey, 0, [&](Registry& reg, Handle& handle) -> LSTATUS {
    std::vector<std::string> parts = SplitPath(winhost::WideToAnsi(sub_key == nullptr ? L"" : sub_key).c_str());
    if (parts.empty()) return ERROR_INVALID_PARAMETER;
    const std::string last = parts.back();
    parts.pop_back();
    KeyPtr parent = Walk(handle.key, parts);
    KeyPtr key = parent ? FindChild(*parent, last) : nullptr;
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (LSTATUS status = CheckOpen(*key, DELETE)) return status;
    if (!key->children.empty()) return ERROR_ACCESS_DENIED;
    // `key` still holds the node after the erase, so it can be used below. Open handles go on
    // working on it, outside the tree.
    parent->children.erase(std::find(parent->children.begin(), parent->children.end(), key));
    key->parent.reset();
    Notify(reg, parent, REG_NOTIFY_CHANGE_NAME);
    // The parent's change doesn't reach watches on the deleted key itself, so they are ended and
    // signalled here whatever their filter. It has no subkeys, so comparing the key is enough.
    auto ended = std::stable_partition(reg.notifications.begin(), reg.notifications.end(),
                                       [&](const Notification& n) { return n.key != key; });
    for (auto n = ended; n != reg.notifications.end(); ++n) SetEvent(n->event);
    reg.notifications.erase(ended, reg.notifications.end());
    return ERROR_SUCCESS;
  });
}

namespace {

// The A and W queries share this; the width of Char decides whether string data is converted.
// `name` picks its WideName overload the same way.
template <typename Char>
LSTATUS QueryValue(HKEY hkey, const Char* name, LPDWORD type, LPBYTE data, LPDWORD size) {
  const bool ansi = sizeof(Char) == 1;
  return WithKey(hkey, KEY_QUERY_VALUE, [&](Registry&, Handle& handle) -> LSTATUS {
    const Value* value = FindValue(*handle.key, WideName(name));
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    return CopyData(*value, ansi, type, data, size);
  });
}

template <typename Char>
LSTATUS SetValue(HKEY hkey, const Char* name, DWORD type, const BYTE* data, DWORD size) {
  const bool ansi = sizeof(Char) == 1;
  return WithKey(hkey, KEY_SET_VALUE, [&](Registry& reg, Handle& handle) -> LSTATUS {
    if (handle.key->denials & winhost::kDenyValueSet) return ERROR_ACCESS_DENIED;
    // Made before the value is looked up, so the new bytes are ready to be moved into either
    // branch. Setting the same data again still counts as a change and fires watches.
    std::vector<BYTE> bytes = StoredData(type, data, size, ansi);
    Notify(reg, handle.key, REG_NOTIFY_CHANGE_LAST_SET);
    if (Value* value = FindValue(*handle.key, WideName(name))) {
      // An existing value keeps its place and its first spelling: setting "PATH" over "Path"
      // changes type and data, and enumeration still shows "Path" where it was.
      value->type = type;
      value->data = std::move(bytes);
    } else {
      AddValue(*handle.key, Value{WideName(name), type, std::move(bytes)});
    }
    return ERROR_SUCCESS;
  });
}

template <typename Char>
LSTATUS DeleteValue(HKEY hkey, const Char* name) {
  // Copied out under the lock and run after it is released, so the hook may itself call the
  // registry. It stays empty when the delete fails, and so doesn't run.
  std::function<void(const std::string&)> hook;
  LSTATUS status = WithKey(hkey, KEY_SET_VALUE, [&](Registry& reg, Handle& handle) -> LSTATUS {
    if (handle.key->denials & winhost::kDenyValueDelete) return ERROR_ACCESS_DENIED;
    Value* value = FindValue(*handle.key, WideName(name));
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    RemoveValue(*handle.key, value);
    Notify(reg, handle.key, REG_NOTIFY_CHANGE_LAST_SET);
    hook = reg.value_deleted;
    return ERROR_SUCCESS;
  });
  // The hook gets the name as this caller spelled it, converted to ANSI, not the stored spelling.
  if (hook) hook(winhost::WideToAnsi(WideName(name)));
  return status;
}

}  // namespace

LSTATUS RegQueryValueExA(HKEY hkey, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
  return QueryValue(hkey, name, type, data, size);
}

LSTATUS RegQueryValueExW(HKEY hkey, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
  return QueryValue(hkey, name, type, data, size);
}

LSTATUS RegSetValueExA(HKEY hkey, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return SetValue(hkey, name, type, data, size);
}

LSTATUS RegSetValueExW(HKEY hkey, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return SetValue(hkey, name, type, data, size);
}

LSTATUS RegDeleteValueA(HKEY hkey, LPCSTR name) { return DeleteValue(hkey, name); }

LSTATUS RegDeleteValueW(HKEY hkey, LPCWSTR name) { return DeleteValue(hkey, name); }

LSTATUS RegDeleteTreeA(HKEY hkey, LPCSTR sub_key) {
  return WithKey(hkey, 0, [&](Registry& reg, Handle& handle) -> LSTATUS {
    std::vector<std::string> parts = SplitPath(sub_key);
    if (parts.empty()) {
      // With no subkey the key itself stays and is emptied. The index is cleared along with the
      // values, as its positions would otherwise point past the end of the vector.
      handle.key->children.clear();
      handle.key->values.clear();
      handle.key->index.clear();
      Notify(reg, handle.key, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET);
      return ERROR_SUCCESS;
    }
    std::string last = parts.back();
    parts.pop_back();
    KeyPtr parent = Walk(handle.key, parts);
    KeyPtr key = parent ? FindChild(*parent, last) : nullptr;
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (key->denials & winhost::kDenyOpen) return ERROR_ACCESS_DENIED;
    // Taking the top key out removes everything under it in one step; the keys below stay linked
    // to it.
    parent->children.erase(std::find(parent->children.begin(), parent->children.end(), key));
    key->parent.reset();
    Notify(reg, parent, REG_NOTIFY_CHANGE_NAME);
    // Watches on the deleted key and below it end, signalled.
    auto ended = std::stable_partition(
        reg.notifications.begin(), reg.notifications.end(),
        [&](const Notification& n) { return !(n.key == key || IsBelow(n.key, key)); });
    for (auto n = ended; n != reg.notifications.end(); ++n) SetEvent(n->event);
    reg.notifications.erase(ended, reg.notifications.end());
    return ERROR_SUCCESS;
  });
}

namespace {

// Lengths leave out the terminator, so a caller adds one for its buffer. The longest data is the
// stored size, which for string types means wide bytes for the A call too. Results with a null
// pointer are skipped.
LSTATUS QueryInfoKey(HKEY hkey, LPDWORD sub_keys, LPDWORD max_sub_key_len, LPDWORD values,
                     LPDWORD max_value_name_len, LPDWORD max_value_len, PFILETIME last_write) {
  return WithKey(hkey, KEY_QUERY_VALUE, [&](Registry&, Handle& handle) -> LSTATUS {
    const Key& key = *handle.key;
    // Windows counts name lengths in UTF-16 units, one per character whatever
    // its ANSI width; a double-byte name is therefore longer in bytes.
    DWORD longest_key = 0, longest_name = 0, longest_data = 0;
    for (const KeyPtr& child : key.children) {
      longest_key = std::max<DWORD>(longest_key, CharacterCount(child->name));
    }
    for (const Value& value : key.values) {
      longest_name = std::max<DWORD>(longest_name, value.name.size());
      longest_data = std::max<DWORD>(longest_data, value.data.size());
    }
    if (sub_keys) *sub_keys = static_cast<DWORD>(key.children.size());
    if (max_sub_key_len) *max_sub_key_len = longest_key;
    if (values) *values = static_cast<DWORD>(key.values.size());
    if (max_value_name_len) *max_value_name_len = longest_name;
    if (max_value_len) *max_value_len = longest_data;
    if (last_write) *last_write = WrittenTime(key);
    return ERROR_SUCCESS;
  });
}

}  // namespace

LSTATUS RegQueryInfoKeyA(HKEY hkey, LPSTR, LPDWORD, LPDWORD, LPDWORD sub_keys,
                         LPDWORD max_sub_key_len, LPDWORD, LPDWORD values,
                         LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD,
                         PFILETIME last_write) {
  return QueryInfoKey(hkey, sub_keys, max_sub_key_len, values, max_value_name_len, max_value_len,
                      last_write);
}

LSTATUS RegQueryInfoKeyW(HKEY hkey, LPWSTR, LPDWORD, LPDWORD, LPDWORD sub_keys,
                         LPDWORD max_sub_key_len, LPDWORD, LPDWORD values,
                         LPDWORD max_value_name_len, LPDWORD max_value_len, LPDWORD,
                         PFILETIME last_write) {
  return QueryInfoKey(hkey, sub_keys, max_sub_key_len, values, max_value_name_len, max_value_len,
                      last_write);
}

LSTATUS RegGetKeySecurity(HKEY hkey, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor, LPDWORD size) {
  return WithKey(hkey, READ_CONTROL, [&](Registry&, Handle& handle) -> LSTATUS {
    // A key without rules answers with SDDL that allows everyone (WD) full key access (KA),
    // matching the open check, which lets such a key through.
    const std::string rules = handle.key->rules.empty() ? "D:(A;;KA;;;WD)" : handle.key->rules;
    return winhost::WriteDescriptor(rules, descriptor, size);
  });
}

LSTATUS RegEnumKeyExA(HKEY hkey, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD, LPSTR,
                      LPDWORD, PFILETIME last_write) {
  return WithKey(hkey, KEY_ENUMERATE_SUB_KEYS, [&](Registry&, Handle& handle) -> LSTATUS {
    if (index >= handle.key->children.size()) return ERROR_NO_MORE_ITEMS;
    // Filled in before the name is copied, so it is set even when the name doesn't fit.
    if (last_write) *last_write = WrittenTime(*handle.key->children[index]);
    return CopyName(handle.key->children[index]->name, name, name_size);
  });
}

LSTATUS RegEnumValueA(HKEY hkey, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD,
                      LPDWORD type, LPBYTE data, LPDWORD data_size) {
  return WithKey(hkey, KEY_QUERY_VALUE, [&](Registry&, Handle& handle) -> LSTATUS {
    if (index >= handle.key->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& value = handle.key->values[index];
    // The name goes first: if it doesn't fit, type and data are left alone. If only the data
    // doesn't fit, *name_size already holds the length, so a retry must set it again: a
    // 5-character name leaves 5, and 6 is needed.
    if (LSTATUS status = CopyName(value.name, name, name_size)) return status;
    return CopyData(value, true, type, data, data_size);
  });
}

LSTATUS RegEnumValueW(HKEY hkey, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD,
                      LPDWORD type, LPBYTE data, LPDWORD data_size) {
  std::function<void(HKEY, DWORD)> hook;
  const LSTATUS status = WithKey(hkey, KEY_QUERY_VALUE, [&](Registry& reg, Handle& handle) -> LSTATUS {
    if (index >= handle.key->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& value = handle.key->values[index];
    if (LSTATUS status = CopyName(value.name, name, name_size)) return status;
    // Copied here and run below once the lock is released, so the hook can change the key between
    // two steps of a caller's enumeration. It runs only when name and data were both delivered.
    hook = reg.value_enumerated;
    return CopyData(value, false, type, data, data_size);
  });
  if (status == ERROR_SUCCESS && hook) hook(hkey, index);
  return status;
}

LSTATUS RegNotifyChangeKeyValue(HKEY hkey, BOOL watch_subtree, DWORD filter, HANDLE event,
                                BOOL asynchronous) {
  // Only the event form is supported: a call that would have to block until the change is refused.
  if (!asynchronous || event == nullptr) return ERROR_INVALID_PARAMETER;
  return WithKey(hkey, KEY_NOTIFY, [&](Registry& reg, Handle& handle) -> LSTATUS {
    // A key out of the tree can't be watched; the deletions by path have already ended the watches
    // that were on it.
    if (IsDeleted(reg, handle.key)) return ERROR_KEY_DELETED;
    // The event handle is stored as given, not duplicated, so the caller must keep it open until
    // the watch has fired or ended.
    reg.notifications.push_back({hkey, handle.key, watch_subtree != FALSE, filter, event});
    return ERROR_SUCCESS;
  });
}

namespace winhost {

void ResetRegistry() {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  PlantRoots(reg);
}

// Replaces the key's earlier denials, so 0 lifts them. The key must exist, or the result is false.
// As it doesn't go through Notify, no watch fires and the write time stays.
bool DenyKeyAccess(HKEY root, const char* path, unsigned denials) {
  return WithKey(root, 0, [&](Registry&, Handle& handle) -> LSTATUS {
           KeyPtr key = Walk(handle.key, SplitPath(path));
           if (!key) return ERROR_FILE_NOT_FOUND;
           key->denials = denials;
           return ERROR_SUCCESS;
         }) == ERROR_SUCCESS;
}

bool SetKeyWriteTime(HKEY root, const char* path, const FILETIME& time) {
  return WithKey(root, 0, [&](Registry&, Handle& handle) -> LSTATUS {
           KeyPtr key = Walk(handle.key, SplitPath(path));
           if (!key) return ERROR_FILE_NOT_FOUND;
           // Takes off the 1 that WrittenTime adds, so the time reads back as given: high 1 and
           // low 0 is stored as 0xFFFFFFFF and read as 0x100000000. The next change to the key
           // replaces it with the running count.
           key->written = ((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime) - 1;
           return ERROR_SUCCESS;
         }) == ERROR_SUCCESS;
}

// Replaces the rights denied before. It affects later opens, while handles already open keep what
// they were granted.
bool DenyKeyRights(HKEY root, const char* path, REGSAM rights) {
  return WithKey(root, 0, [&](Registry&, Handle& handle) -> LSTATUS {
           KeyPtr key = Walk(handle.key, SplitPath(path));
           if (!key) return ERROR_FILE_NOT_FOUND;
           key->denied_rights = rights;
           return ERROR_SUCCESS;
         }) == ERROR_SUCCESS;
}

// Empty rules take the check away again. The text also becomes what RegGetKeySecurity reports for
// the key.
bool SetKeyRules(HKEY root, const char* path, const std::string& rules) {
  return WithKey(root, 0, [&](Registry&, Handle& handle) -> LSTATUS {
           KeyPtr key = Walk(handle.key, SplitPath(path));
           if (!key) return ERROR_FILE_NOT_FOUND;
           key->rules = rules;
           return ERROR_SUCCESS;
         }) == ERROR_SUCCESS;
}

// One entry per open handle, so a key opened twice is listed twice. A predefined root handed back
// as its own handle is not listed. Sorted by path, since the table is in handle order.
std::vector<std::string> OpenHandlePaths() {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  std::vector<std::string> paths;
  for (const auto& handle : reg.handles) paths.push_back(handle.second.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// An empty function turns the hook off, and so does ResetRegistry. RegEnumValueW runs it;
// RegEnumValueA does not.
void SetValueEnumeratedHook(std::function<void(HKEY, DWORD)> hook) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.value_enumerated = std::move(hook);
}

void SetValueDeletedHook(std::function<void(const std::string&)> hook) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.value_deleted = std::move(hook);
}

// Returns a copy taken under the lock, in the order of the calls. The record grows until
// ResetRegistry clears it.
std::vector<KeyOpen> KeyOpens() {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  return reg.opens;
}

}  // namespace winhost
