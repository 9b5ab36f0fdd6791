#include "packaged/packages.h"

#include <algorithm>
#include <cwchar>
#include <map>

#include "base/owned.h"
#include "folders/rooted_file.h"
#include "registry/layout.h"

namespace {

const wchar_t kAppxPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Appx";
const wchar_t kCurrentVersionPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
// A machine has a few package volumes; more subkeys than this are not read.
const DWORD kMostPackageVolumes = 64;
// Registry key names are at most 255 characters.
const DWORD kLongestKeyName = 256;

std::wstring Widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

bool IsAsciiLetterOrDigit(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

// Letters, digits, '.' and '-', `least` to `most` of them.
bool IsPackageNamePart(const std::wstring& part, size_t least, size_t most) {
  if (part.size() < least || part.size() > most) return false;
  for (wchar_t c : part) {
    if (!IsAsciiLetterOrDigit(c) && c != L'.' && c != L'-') return false;
  }
  return true;
}

bool IsVersion(const std::wstring& part) {
  size_t numbers = 0, at = 0;
  while (at <= part.size()) {
    const size_t dot = part.find(L'.', at);
    const std::wstring number = part.substr(at, dot == std::wstring::npos ? std::wstring::npos : dot - at);
    if (number.empty() || number.size() > 5) return false;
    unsigned long value = 0;
    for (wchar_t c : number) {
      if (c < L'0' || c > L'9') return false;
      value = value * 10 + (c - L'0');
    }
    if (value > 65535) return false;
    ++numbers;
    if (dot == std::wstring::npos) break;
    at = dot + 1;
  }
  return numbers == 4;
}

bool IsArchitecture(const std::wstring& part) {
  for (const wchar_t* known : {L"x86", L"x64", L"arm", L"arm64", L"x86a64", L"neutral"}) {
    if (part == known) return true;
  }
  return false;
}

// Windows' base-32 alphabet of publisher ids: digits and lower-case
// letters but i, l, o and u.
bool IsPublisherId(const std::wstring& part) {
  if (part.size() != 13) return false;
  for (wchar_t c : part) {
    const bool digit = c >= L'0' && c <= L'9';
    const bool letter = c >= L'a' && c <= L'z' && c != L'i' && c != L'l' && c != L'o' && c != L'u';
    if (!digit && !letter) return false;
  }
  return true;
}

bool Same(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// A REG_SZ of at most `most` characters, without its terminating NUL.
DWORD ReadString(HKEY key, const wchar_t* name, size_t most, std::wstring* text) {
  text->clear();
  DWORD type = 0, size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ) return ERROR_UNSUPPORTED_TYPE;
  if (size > (most + 1) * sizeof(wchar_t)) return ERROR_INVALID_DATA;
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = DWORD(buffer.size() * sizeof(wchar_t));
  status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]), &got);
  // Changed between the two reads: taken as unreadable, not read again.
  if (status == ERROR_MORE_DATA) return ERROR_INVALID_DATA;
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_SZ) return ERROR_UNSUPPORTED_TYPE;
  buffer.resize(got / sizeof(wchar_t));
  if (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
  if (buffer.find(L'\0') != std::wstring::npos || buffer.size() > most) return ERROR_INVALID_DATA;
  *text = buffer;
  return ERROR_SUCCESS;
}

// A full path on a drive or a share, without "." or ".." components or a
// character a file name cannot hold; returned without a trailing
// separator, empty when it is none.
std::wstring FullFolderPath(std::wstring path) {
  if (path.size() > kLongestPackageFolder) return L"";
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  size_t first = 0;
  if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && path[2] == L'\\') {
    first = 3;
  } else if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\') {
    first = 2;
    // A server and a share at least.
    const size_t server_end = path.find(L'\\', 2);
    if (server_end == std::wstring::npos || server_end + 1 >= path.size()) return L"";
  } else {
    return L"";
  }
  if (first == 3 && path.size() == 3) return L"";  // a drive's root holds no packages of ours
  size_t at = first;
  while (at <= path.size()) {
    size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring part = path.substr(at, end - at);
    if (part.empty() || part == L"." || part == L"..") return L"";
    for (wchar_t c : part) {
      if (c < 0x20 || std::wcschr(L"<>:\"/|?*", c) != nullptr) return L"";
    }
    at = end + 1;
  }
  return path;
}

void AddRoot(const std::wstring& written, std::vector<std::wstring>* roots) {
  const std::wstring root = FullFolderPath(written);
  if (root.empty()) return;
  for (const std::wstring& known : *roots) {
    if (Same(known, root)) return;
  }
  roots->push_back(root);
}

OwnedKey OpenMachineKey(const wchar_t* path, REGSAM access) {
  OwnedKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access | KEY_WOW64_64KEY, key.Receive()) != ERROR_SUCCESS) {
    key.Reset();
  }
  return key;
}

}  // namespace

bool IsSidText(const std::string& sid) {
  if (sid.size() < 5 || sid.size() > 184 || sid.compare(0, 4, "S-1-") != 0) return false;
  char previous = '-';
  for (size_t i = 4; i < sid.size(); ++i) {
    const char c = sid[i];
    if (c == '-') {
      if (previous == '-') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
    previous = c;
  }
  return previous != '-';
}

std::wstring ClassesRootPath(const std::string& sid, DWORD* error) {
  *error = ERROR_SUCCESS;
  if (!IsSidText(sid)) {
    *error = ERROR_INVALID_SID;
    return L"";
  }
  const std::wstring hive = Widened(sid) + L"_Classes";
  OwnedKey key;
  const LSTATUS status = RegOpenKeyExW(HKEY_USERS, hive.c_str(), 0, KEY_QUERY_VALUE, key.Receive());
  if (status == ERROR_SUCCESS) return hive;
  key.Reset();
  // Only a classes hive that is not there sends us to the link's side; one
  // that refuses us is an answer.
  if (status != ERROR_FILE_NOT_FOUND) {
    *error = status;
    return L"";
  }
  return Widened(sid) + L"\\Software\\Classes";
}

std::wstring FamilyNameOf(const std::wstring& full_name) {
  std::vector<std::wstring> parts;
  size_t at = 0;
  for (;;) {
    const size_t bar = full_name.find(L'_', at);
    parts.push_back(full_name.substr(at, bar == std::wstring::npos ? std::wstring::npos : bar - at));
    if (bar == std::wstring::npos || parts.size() > 5) break;
    at = bar + 1;
  }
  if (parts.size() != 5) return L"";
  const bool resource_ok = parts[3].empty() || parts[3] == L"~" || IsPackageNamePart(parts[3], 1, 30);
  if (!IsPackageNamePart(parts[0], 3, 50) || !IsVersion(parts[1]) || !IsArchitecture(parts[2]) || !resource_ok ||
      !IsPublisherId(parts[4])) {
    return L"";
  }
  return parts[0] + L"_" + parts[4];
}

namespace {

// Whether the folder a record names would be read: directly in one of
// `roots`, by its own package's name.
bool InSomeRoot(const std::vector<std::wstring>& roots, const std::wstring& folder, const std::wstring& full_name) {
  std::wstring name;
  for (const std::wstring& root : roots) {
    if (PackageFolderUnder(root, folder, full_name, &name)) return true;
  }
  return false;
}

}  // namespace

UserPackageRecords UserPackages(const std::string& sid, RecordsRead* known, const std::vector<std::wstring>& roots) {
  UserPackageRecords records;
  RecordsRead seen;
  seen.roots = roots;
  // What was judged against other roots is judged again.
  if (known != nullptr && known->roots != roots) known->records.clear();
  DWORD error = ERROR_SUCCESS;
  const std::wstring classes = ClassesRootPath(sid, &error);
  if (classes.empty()) {
    records.call = "RegOpenKeyExW";
    records.error = error;
    return records;
  }
  const std::wstring path = classes + L"\\" + kPackageRecordsPath;
  OwnedKey list;
  LSTATUS status = RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, list.Receive());
  if (status != ERROR_SUCCESS) {
    list.Reset();
    records.call = "RegOpenKeyExW";
    records.error = status;
    // Nothing listed: nothing kept to be believed later.
    if (known != nullptr) *known = RecordsRead();
    return records;
  }
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const uint64_t now = uint64_t(now_time.dwHighDateTime) << 32 | now_time.dwLowDateTime;
  // Where the last listing is walked alongside: records are listed in the
  // same order while nothing is added or taken away. Past a record added
  // or gone, each is found by name, in an index made once.
  size_t hint = 0;
  std::map<std::wstring, size_t> by_name;
  // One more than the most, so that a truncated list is told.
  for (DWORD index = 0; index <= kMostPackageRecords; ++index) {
    wchar_t name[kLongestKeyName];
    DWORD length = kLongestKeyName;
    FILETIME written_time{0, 0};
    status = RegEnumKeyExW(list.Get(), index, name, &length, nullptr, nullptr, nullptr, &written_time);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) {
      records.call = "RegEnumKeyExW";
      records.error = status;
      if (known != nullptr) *known = RecordsRead();
      return records;
    }
    if (index == kMostPackageRecords) {
      records.truncated = true;
      break;
    }
    PackageRecord record;
    record.full_name.assign(name, length);
    record.family_name = FamilyNameOf(record.full_name);
    if (record.family_name.empty()) {
      ++records.skipped;
      continue;
    }
    const uint64_t written = uint64_t(written_time.dwHighDateTime) << 32 | written_time.dwLowDateTime;
    const RecordsRead::Record* same = nullptr;
    if (known != nullptr && written != 0) {
      const auto& was = known->records;
      // Names compared exactly: a record renamed in letter case is another.
      auto matches = [&](size_t at) { return at < was.size() && was[at].first == record.full_name; };
      if (!matches(hint)) {
        if (by_name.empty()) {
          for (size_t at = 0; at < was.size(); ++at) by_name.emplace(was[at].first, at);
        }
        const auto found = by_name.find(record.full_name);
        hint = found != by_name.end() ? found->second : was.size();
      }
      if (matches(hint) && was[hint].second.written == written) same = &was[hint].second;
      if (matches(hint)) ++hint;
    }
    RecordsRead::Record read;
    if (same != nullptr) {
      read = *same;
    } else {
      OwnedKey package;
      status = RegOpenKeyExW(list.Get(), record.full_name.c_str(), 0, KEY_QUERY_VALUE, package.Receive());
      if (status == ERROR_SUCCESS) {
        read.folder_error = ReadString(package.Get(), kPackageFolderValue, kLongestPackageFolder, &read.folder);
        // Missing, of another type, malformed: answers. Any other error of
        // the query is none.
        if (read.folder_error != ERROR_SUCCESS && read.folder_error != ERROR_FILE_NOT_FOUND &&
            read.folder_error != ERROR_UNSUPPORTED_TYPE && read.folder_error != ERROR_INVALID_DATA) {
          record.call = "RegQueryValueExW";
        }
      } else {
        package.Reset();
        read.folder_error = status;
        record.call = "RegOpenKeyExW";
      }
      read.written = written;
    }
    record.folder = read.folder;
    record.folder_error = read.folder_error;
    // Kept only with an answer, and a time that will change at the
    // record's next write.
    if (known != nullptr && !record.Unread() && written != 0 && written < now && now - written >= kSettledWrite) {
      if (read.folder_error == ERROR_SUCCESS && !InSomeRoot(roots, read.folder, record.full_name)) {
        // Never read from: only that is kept, not what it names.
        read.folder.clear();
        read.folder.shrink_to_fit();
        read.folder_error = ERROR_BAD_PATHNAME;
      }
      seen.records.emplace_back(record.full_name, std::move(read));
    }
    records.packages.push_back(record);
  }
  records.read = true;
  if (known != nullptr) *known = std::move(seen);
  return records;
}

std::vector<std::wstring> PackageRoots() {
  std::vector<std::wstring> roots;
  std::wstring text;
  const OwnedKey appx = OpenMachineKey(kAppxPath, KEY_QUERY_VALUE);
  if (appx && ReadString(appx.Get(), L"PackageRoot", kLongestPackageFolder, &text) == ERROR_SUCCESS) {
    AddRoot(text, &roots);
  }
  const std::wstring volumes_path = std::wstring(kAppxPath) + L"\\PackageVolumes";
  const OwnedKey volumes = OpenMachineKey(volumes_path.c_str(), KEY_ENUMERATE_SUB_KEYS);
  for (DWORD index = 0; volumes && index < kMostPackageVolumes; ++index) {
    wchar_t name[kLongestKeyName];
    DWORD length = kLongestKeyName;
    if (RegEnumKeyExW(volumes.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    OwnedKey volume;
    if (RegOpenKeyExW(volumes.Get(), name, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, volume.Receive()) != ERROR_SUCCESS) {
      volume.Reset();
      continue;
    }
    if (ReadString(volume.Get(), L"SisPath", kLongestPackageFolder, &text) == ERROR_SUCCESS) AddRoot(text, &roots);
  }
  const OwnedKey current = OpenMachineKey(kCurrentVersionPath, KEY_QUERY_VALUE);
  if (current && ReadString(current.Get(), L"ProgramFilesDir", kLongestPackageFolder, &text) == ERROR_SUCCESS) {
    const std::wstring program_files = FullFolderPath(text);
    if (!program_files.empty()) AddRoot(program_files + L"\\WindowsApps", &roots);
  }
  return roots;
}

bool IsUnderPackageRoot(const std::wstring& final_path, const std::vector<std::wstring>& roots) {
  std::wstring path = final_path;
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.compare(0, 4, L"\\\\?\\") == 0) {
    path = path.substr(4);
  }
  for (const std::wstring& root : roots) {
    if (root.empty() || path.size() <= root.size() + 1 || path[root.size()] != L'\\') continue;
    if (!Same(path.substr(0, root.size()), root)) continue;
    // What lies below: components that name something, never back up.
    bool plain = true;
    size_t at = root.size() + 1;
    while (plain && at <= path.size()) {
      size_t end = path.find(L'\\', at);
      if (end == std::wstring::npos) end = path.size();
      const std::wstring part = path.substr(at, end - at);
      plain = !part.empty() && part != L"." && part != L"..";
      at = end + 1;
    }
    if (plain) return true;
  }
  return false;
}

bool PackageFolderUnder(const std::wstring& root_path, const std::wstring& record_folder,
                        const std::wstring& full_name, std::wstring* folder_name) {
  std::wstring root = root_path, folder = record_folder;
  std::replace(root.begin(), root.end(), L'/', L'\\');
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  while (!root.empty() && root.back() == L'\\') root.pop_back();
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  if (root.empty() || folder.size() <= root.size() + 1 || folder[root.size()] != L'\\') return false;
  if (!NamesMatchW(folder.substr(0, root.size()).c_str(), root.c_str())) return false;
  const std::wstring name = folder.substr(root.size() + 1);
  if (name.find(L'\\') != std::wstring::npos || !IsPlainRelativeName(name)) return false;
  const std::wstring family_name = FamilyNameOf(full_name);
  if (family_name.empty()) return false;
  if (!NamesMatchW(name.c_str(), full_name.c_str()) && !NamesMatchW(name.c_str(), family_name.c_str())) return false;
  *folder_name = name;
  return true;
}
