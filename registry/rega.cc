#include "rega.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

#define WARNING_TAIL                                                               \
  "\nこのメッセージが表示されたら、現在編集している/していたダイアログの名前を、" \
  "メッセージの内容と共に正確に作者まで報告して下さい。"

const char kWarnAutoClose[] = "レジストリを自動クローズしました。" WARNING_TAIL;
const char kWarnDoubleOpen[] =
    "レジストリキーを多重オープンしようとしたので保護しました(REGA::OpenKey())。" WARNING_TAIL;
const char kWarnDoubleClose[] =
    "レジストリを多重クローズしようとしたので保護しました(REGA::CloseKey)。" WARNING_TAIL;
const char kWarnExist[] =
    "開かれていないキーを対象に ValueExistA が行われようとしたので保護します。" WARNING_TAIL;
const char kWarnInteger[] =
    "開かれていないキーを対象に ReadIntegerA が行われようとしたので保護します。" WARNING_TAIL;
const char kWarnDelete[] =
    "開かれていないキーを対象に REGA::DeleteValue が行われようとしたので保護します。" WARNING_TAIL;
const char kWarnString[] =
    "開かれていないキーを対象に (new)RegReadStringA が行われようとしたので保護します。" WARNING_TAIL;

void Warn(const char* text) { MessageBoxA(nullptr, text, "Registory Class", MB_OK | MB_ICONWARNING); }

struct RootName {
  const char* long_name;
  const char* short_name;  // null: the root has none
  HKEY root;
};

// Tried in this order; HKEY_USERS deliberately has no short name.
const RootName kRootNames[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", nullptr, HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
    {"HKEY_DYN_DATA", "HKDD", HKEY_DYN_DATA},
    {"HKEY_PERFORMANCE_DATA", "HKPD", HKEY_PERFORMANCE_DATA},
    {"HKEY_PERFORMANCE_TEXT", "HKPT", HKEY_PERFORMANCE_TEXT},
    {"HKEY_PERFORMANCE_NLSTEXT", "HKPN", HKEY_PERFORMANCE_NLSTEXT},
};

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    unsigned char x = *a, y = *b;
    // Folds only a to z, so the result does not depend on the locale.
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return false;
  }
  // The loop stops at the end of the shorter text; only when both end together are they equal, so
  // "HKCU" does not match "HKCUX".
  return *a == *b;
}

// The subkey after "name\" when `path` starts with it in exact case.
const char* AfterRootPrefix(const char* path, const char* name) {
  if (name == nullptr) return nullptr;
  size_t length = std::strlen(name);
  // The order matters: once strncmp has matched, `path` has at least `length` characters, so
  // path[length] can be read.
  if (std::strncmp(path, name, length) != 0 || path[length] != '\\') return nullptr;
  return path + length + 1;
}

// A whole-path root name selects the predefined handle itself (`*subkey`
// stays null); a prefixed one names the root and the rest of the path.
bool ResolveRoot(const char* path, HKEY* root, const char** subkey) {
  // Whole names go first and leave `*subkey` untouched, so the caller has to set it to null
  // beforehand. "hkcu" matches here, but "hkcu\Software" matches in neither loop, as prefixes are
  // compared in exact case.
  for (const RootName& name : kRootNames) {
    if (EqualsIgnoringAsciiCase(path, name.long_name) ||
        (name.short_name != nullptr && EqualsIgnoringAsciiCase(path, name.short_name))) {
      *root = name.root;
      return true;
    }
  }
  for (const RootName& name : kRootNames) {
    const char* rest = AfterRootPrefix(path, name.long_name);
    if (rest == nullptr) rest = AfterRootPrefix(path, name.short_name);
    // "HKCU\" gives an empty subkey, not a null one, so OpenKey goes on to open it instead of
    // taking the predefined handle.
    if (rest != nullptr) {
      *root = name.root;
      *subkey = rest;
      return true;
    }
  }
  return false;
}

// Zeroed working buffer, or null when memory is short: callers turn that into
// their failure result rather than letting an exception escape.
std::unique_ptr<BYTE[]> ZeroedBuffer(size_t size) {
  return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[size]());
}

bool IsNumericText(const char* text) {
  // Empty text fails here on its NUL. A sign alone passes and is read as 0 by SaturatedDecimal.
  if (*text != '+' && *text != '-' && !(*text >= '0' && *text <= '9')) return false;
  for (++text; *text != '\0'; ++text) {
    if (!(*text >= '0' && *text <= '9')) return false;
  }
  return true;
}

int32_t SaturatedDecimal(const char* text) {
  bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  int64_t value = 0;
  for (; *text != '\0'; ++text) {
    value = value * 10 + (*text - '0');
    // Stopping here also keeps the 64-bit sum from overflowing on long digit strings. The limit is
    // one above INT32_MAX so that "-2147483648" is read exactly; "-2147483649" breaks off and
    // becomes INT32_MIN.
    if (value > int64_t(INT32_MAX) + 1) break;  // past every limit: saturate below
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int32_t LittleEndian32(const BYTE* b) {
  // Shifting unsigned values keeps the top byte out of signed overflow; FF FF FF FF comes out as
  // -1.
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                              uint32_t(b[3]) << 24);
}

}  // namespace

REGSAM RegistryViewAccess(unsigned mode) {
  return ((mode & OPEN_VIEW_64) ? KEY_WOW64_64KEY : 0) | ((mode & OPEN_VIEW_32) ? KEY_WOW64_32KEY : 0);
}

ModeAccess AccessForMode(unsigned mode) {
  const REGSAM view = RegistryViewAccess(mode);
  const REGSAM rules = (mode & OPEN_RULES) ? READ_CONTROL : 0;
  const REGSAM create = ((mode & OPEN_VALUES) ? KEY_QUERY_VALUE | KEY_SET_VALUE : KEY_ALL_ACCESS) | view | rules;
  const REGSAM open = (mode & OPEN_QUERY)      ? KEY_QUERY_VALUE | view
                      : (mode & OPEN_READONLY) ? KEY_READ | view
                                               : create;
  return {open | rules, create};
}

REGA::~REGA() {
  if (key_ == nullptr) return;
  // Closed before the warning, so the key is not held open while the box waits for an answer.
  CloseKey();
  Warn(kWarnAutoClose);
}

bool REGA::OpenKey(HKEY root, const char* path, unsigned mode) {
  if (key_ != nullptr) {
    CloseKey();
    Warn(kWarnDoubleOpen);
  }
  open_error_ = ERROR_INVALID_PARAMETER;
  if (path == nullptr) return false;
  const char* subkey = path;
  if (root == nullptr) {
    subkey = nullptr;
    if (!ResolveRoot(path, &root, &subkey)) return false;
    if (subkey == nullptr) {
      key_ = root;
      open_error_ = ERROR_SUCCESS;
      return true;
    }
  }
  const ModeAccess rights = AccessForMode(mode);
  const REGSAM access = rights.open;
  const REGSAM create_access = rights.create;
  HKEY opened = nullptr;
  open_error_ = RegOpenKeyExA(root, subkey, 0, access, &opened);
  if (open_error_ != ERROR_SUCCESS) {
    opened = nullptr;
    if (mode & OPEN_CREATE) {
      open_error_ = RegCreateKeyExA(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    create_access, nullptr, &opened, nullptr);
      if (open_error_ != ERROR_SUCCESS) opened = nullptr;
    }
  }
  key_ = opened;
  return key_ != nullptr;
}

bool REGA::CloseKey() {
  if (key_ == nullptr) {
    Warn(kWarnDoubleClose);
    return false;
  }
  LSTATUS status = RegCloseKey(key_);
  // Cleared whatever the status, so the same handle is never closed twice by the destructor or a
  // later OpenKey.
  key_ = nullptr;
  return status == ERROR_SUCCESS;
}

int32_t REGA::ValueExistA(const char* name) {
  if (key_ == nullptr) {
    Warn(kWarnExist);
    return -1;
  }
  DWORD size = 0;
  if (RegQueryValueExA(key_, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return -1;
  return static_cast<int32_t>(size);
}

int32_t REGA::ReadIntegerA(const char* name, int32_t default_value) {
  if (key_ == nullptr) {
    Warn(kWarnInteger);
    return default_value;
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExA(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return default_value;
  }
  // At least four zeroed bytes past the data, so a number shorter than four
  // bytes reads its missing high bytes as zero.
  std::unique_ptr<BYTE[]> data = ZeroedBuffer(size_t(size) + 4);
  if (!data) return default_value;
  // One byte more than the size just asked for. A value that has grown further since then fails
  // the read and gives the default. Even when all of it is used, three zero bytes remain, so text
  // always ends in a NUL.
  DWORD capacity = size + 1;
  if (RegQueryValueExA(key_, name, nullptr, &type, data.get(), &capacity) != ERROR_SUCCESS) {
    return default_value;
  }
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: {
      // Read as a C string, so a REG_MULTI_SZ counts by its first string only: "12\0" followed by
      // "34\0" gives 12.
      const char* text = reinterpret_cast<const char*>(data.get());
      return IsNumericText(text) ? SaturatedDecimal(text) : default_value;
    }
    case REG_DWORD:
    case REG_BINARY:
    case REG_QWORD:
      // Of a REG_QWORD only the low half counts: 0x100000005 gives 5.
      return LittleEndian32(data.get());
    case REG_DWORD_BIG_ENDIAN: {
      const BYTE* b = data.get();
      // Stored bytes 00 00 27 10 become 10 27 00 00, which reads as 10000.
      const BYTE reversed[4] = {b[3], b[2], b[1], b[0]};
      return LittleEndian32(reversed);
    }
    default:
      return default_value;
  }
}

RegText REGA::RegReadStringA(const char* name) {
  if (key_ == nullptr) {
    Warn(kWarnString);
    return RegText();
  }
  int32_t size = ValueExistA(name);
  // Covers both a missing value (-1) and empty data (0).
  if (size <= 0) return RegText();
  RegText copy;
  copy.bytes.reset(new (std::nothrow) char[size_t(size) + 1]());
  if (!copy.bytes) return RegText();
  // The capacity leaves out the extra byte, so `returned` is at most `size` and the NUL below
  // stays inside the buffer. A value that has grown since the size was asked for fails the read.
  DWORD returned = static_cast<DWORD>(size);
  if (RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(copy.bytes.get()),
                       &returned) != ERROR_SUCCESS) {
    return RegText();
  }
  copy.bytes[returned] = '\0';
  // Data stored with its own NUL ends up with two: "run" kept as 4 bytes gives a length of 5.
  copy.length = returned + 1;
  return copy;
}

bool REGA::DeleteValue(const char* name) {
  if (key_ == nullptr) {
    Warn(kWarnDelete);
    return false;
  }
  return RegDeleteValueA(key_, name) == ERROR_SUCCESS;
}
