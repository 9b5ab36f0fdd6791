#include "registry/values.h"

OpenedKey OpenRegistryKey(HKEY root, const std::string& path, REGSAM access) {
  OpenedKey opened;
  opened.status = RegOpenKeyExA(root, path.c_str(), 0, access, opened.key.Receive());
  // A refused call leaves nothing that is ours to close.
  if (opened.status != ERROR_SUCCESS) opened.key.Detach();
  return opened;
}

OpenedKey CreateRegistryKey(HKEY root, const std::string& path, REGSAM access) {
  OpenedKey opened = OpenRegistryKey(root, path, access);
  if (opened) return opened;
  opened.status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                  opened.key.Receive(), nullptr);
  if (opened.status != ERROR_SUCCESS) opened.key.Detach();
  return opened;
}

RegistryValue CommandValue(const std::wstring& name, const std::wstring& command) {
  RegistryValue value;
  value.found = true;
  value.name = name;
  value.type = REG_SZ;
  // The added character stores the terminating NUL: "ab" becomes 6 bytes.
  value.bytes.assign(reinterpret_cast<const char*>(command.c_str()), (command.size() + 1) * sizeof(wchar_t));
  return value;
}

RegistryValue ReadValue(HKEY key, const std::wstring& name) {
  RegistryValue value;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
    return value;
  }
  std::string bytes(size, '\0');
  // A value that grew after the size was asked for fails here and counts as not found; one that
  // shrank is trimmed below.
  if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type,
                       reinterpret_cast<BYTE*>(&bytes[0]), &size) != ERROR_SUCCESS) {
    return value;
  }
  bytes.resize(size);
  value.found = true;
  value.name = name;
  value.bytes = bytes;
  return value;
}

RegistryValue FindValue(HKEY key, const std::wstring& name) {
  RegistryValue value = ReadValue(key, name);
  if (!value.found) return value;
  // The lookup ignores letter case, so the name is replaced by its stored spelling.
  for (const std::wstring& stored : ValueNames(key)) {
    if (NamesMatchW(stored.c_str(), name.c_str())) {
      value.name = stored;
      break;
    }
  }
  return value;
}

std::vector<std::wstring> ValueNames(HKEY key) {
  std::vector<std::wstring> names;
  DWORD longest = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return names;
  }
  // The reported longest name leaves out the NUL.
  std::vector<wchar_t> name(longest + 1);
  for (DWORD index = 0;; ++index) {
    // Reset on each pass, because the call overwrites it with the name's length.
    DWORD size = static_cast<DWORD>(name.size());
    if (RegEnumValueW(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name.data(), size);
  }
  return names;
}

std::vector<RegistryValue> AllValues(HKEY key) {
  std::vector<RegistryValue> values;
  for (const std::wstring& name : ValueNames(key)) {
    RegistryValue value = ReadValue(key, name);
    // Skips a value deleted since the names were listed.
    if (value.found) values.push_back(std::move(value));
  }
  return values;
}

LSTATUS WriteValue(HKEY key, const RegistryValue& value) {
  // The two extra bytes are readable behind the data but left out of the size, so they are not
  // stored.
  const std::string buffer = value.bytes + "xx";
  return RegSetValueExW(key, value.name.c_str(), 0, value.type,
                        reinterpret_cast<const BYTE*>(buffer.data()),
                        static_cast<DWORD>(value.bytes.size()));
}
