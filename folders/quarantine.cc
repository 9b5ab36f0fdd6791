/*
 * Keeps copies of files in a locked-down folder as pairs sharing an id, and can put them back.
 * Keeping runs in a fixed order: check the size, prepare the folder, let old items go, write the
 * bytes, then write the text that makes the item count. Listing sees only items whose text parses,
 * and that list also feeds the space accounting, so no separate index exists to fall out of step.
 * Ids begin with the time, so sorting by id is sorting by age, which eviction relies on. Restoring
 * writes a new file and checks where it really landed before copying any bytes.
 */
#include "folders/quarantine.h"

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "folders/startup_folder.h"

namespace {

// The system and administrators only, not inherited from the folder above;
// what is made inside inherits them.
const wchar_t kFolderRules[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// Without the inheritance flags of the folder's rules, since a file has nothing beneath it to pass
// them to.
const wchar_t kItemRules[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
// Items reads a whole ".about" into memory, so one above this size is passed over before anything
// is allocated for it.
const size_t kLongestAbout = 512 * 1024;
const DWORD kChunk = 64 * 1024;

// A security descriptor from its text, freed with its holder.
class Rules {
 public:
  // A failed conversion leaves a null descriptor, so callers must test Get(): Prepare gives up,
  // while NewItemFile falls back to what the folder's own rules pass down.
  explicit Rules(const wchar_t* text) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor_, nullptr)) {
      descriptor_ = nullptr;
    }
  }
  ~Rules() {
    // The conversion function allocates with LocalAlloc, so LocalFree is the matching release.
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  Rules(const Rules&) = delete;
  Rules& operator=(const Rules&) = delete;
  PSECURITY_DESCRIPTOR Get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// A file handle, closed with its holder.
class File {
 public:
  explicit File(HANDLE handle) : handle_(handle) {}
  ~File() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Converts in two calls, one to measure and one to fill. The length is passed explicitly, so no
// terminator is counted. Empty text returns early because the API treats a zero length as an
// error; a failed conversion also yields an empty string.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], size, nullptr, nullptr);
  return bytes;
}

std::wstring Wide(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  std::wstring text(size_t(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), &text[0], size);
  return text;
}

// One line stays one line, and decodes to exactly what it was.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // The backslash must be escaped too, since Unescaped takes every backslash as the start of a
    // code: C:\A becomes C:\x5CA. Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences
    // intact.
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      // Four characters such as \x0D and the terminator.
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

bool Unescaped(const std::string& text, std::string* plain) {
  plain->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *plain += text[i];
      continue;
    }
    // A code needs four characters, so its last one, at i + 3, must still be inside the text; a
    // value cut off in the middle of a code is refused.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
    char* end = nullptr;
    const std::string hex = text.substr(i + 2, 2);
    const long byte = std::strtol(hex.c_str(), &end, 16);
    // strtol stops at the first character that is no hex digit, so for "4G" the end falls one
    // short of two and the text is refused.
    if (hex.size() != 2 || end != hex.c_str() + 2) return false;
    *plain += static_cast<char>(byte);
    // Skips three of the code's four characters; the loop's own increment takes the fourth.
    i += 3;
  }
  return true;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// TimeOf is the exact inverse.
unsigned long long TimeNumber(const FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME TimeOf(unsigned long long number) { return {DWORD(number), DWORD(number >> 32)}; }

// Copies `size` bytes from `from` (read from its start) to `to`.
bool CopyBytes(HANDLE from, HANDLE to, long long size) {
  LARGE_INTEGER start = {};
  // The handle's position is shared with other readers such as FolderFile::ReadAll, which leaves
  // it at the end of the file.
  if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) return false;
  std::string chunk(kChunk, '\0');
  long long copied = 0;
  while (copied < size) {
    // The last piece is only what remains: 150000 bytes go as 65536, 65536 and 18928.
    const DWORD want = DWORD(std::min<long long>(kChunk, size - copied));
    DWORD got = 0, wrote = 0;
    // A short read means the source holds fewer bytes than promised, which fails the copy rather
    // than leaving a truncated one that passes for whole.
    if (!ReadFile(from, &chunk[0], want, &got, nullptr) || got != want) return false;
    if (!WriteFile(to, chunk.data(), got, &wrote, nullptr) || wrote != got) return false;
    copied += got;
  }
  return true;
}

// A new file of the quarantine, with its rules.
HANDLE NewItemFile(const std::wstring& path, DWORD access) {
  const Rules rules(kItemRules);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, rules.Get(), FALSE};
  // CREATE_NEW fails if the name is taken, so nothing already kept is overwritten, and a share
  // mode of 0 keeps others out until the handle closes.
  return CreateFileW(path.c_str(), access, 0, rules.Get() != nullptr ? &attributes : nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An id that sorts by the time it was made: FILETIME, then a count.
std::wstring NewId() {
  // Tells apart ids made within the same clock reading; it starts again with the process, so the
  // time in front decides the order.
  static unsigned count = 0;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  wchar_t id[40];
  std::swprintf(id, 40, L"%016llX-%08X", TimeNumber(now), ++count);
  return id;
}

}  // namespace

std::string AboutText(const QuarantinedFile& item) {
  // ParseAbout requires every one of these keys, so a key added or renamed here must change there
  // too, and items written before would then no longer parse. The id is left out because Items
  // takes it from the file name.
  const std::pair<const char*, std::string> fields[] = {
      {"name", Utf8(item.name)},
      {"folder", Utf8(item.folder)},
      {"label", item.label},
      {"account", item.account},
      {"command", Utf8(item.command)},
      {"attributes", std::to_string(item.attributes)},
      {"created", std::to_string(TimeNumber(item.created))},
      {"accessed", std::to_string(TimeNumber(item.accessed))},
      {"written", std::to_string(TimeNumber(item.written))},
      {"size", std::to_string(item.size)},
  };
  // ParseAbout compares this line exactly; changing it makes the items already on disk unreadable.
  std::string text = "gatewick quarantine 1\r\n";
  for (const auto& field : fields) text += std::string(field.first) + "=" + Escaped(field.second) + "\r\n";
  return text;
}

// Fills everything but the id. The text is first gathered into a map, so a malformed line or a
// missing key leaves the item untouched; only the final check can fail after its fields have been
// set.
bool ParseAbout(const std::string& text, QuarantinedFile* item) {
  std::map<std::string, std::string> fields;
  size_t at = text.find("\r\n");
  if (at == std::string::npos || text.compare(0, at, "gatewick quarantine 1") != 0) return false;
  for (at += 2; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return false;
    // The first equals sign ends the key, so a value may hold more of them, as command lines often
    // do. One found past the line's end belongs to a later line, which means this line has none.
    const size_t equals = text.find('=', at);
    if (equals == std::string::npos || equals > end) return false;
    std::string value;
    if (!Unescaped(text.substr(equals + 1, end - equals - 1), &value)) return false;
    // A repeated key keeps its last value, and an unknown key is stored but never looked at.
    fields[text.substr(at, equals - at)] = value;
    at = end + 2;
  }
  for (const char* key : {"name", "folder", "label", "account", "command", "attributes", "created", "accessed",
                          "written", "size"}) {
    if (fields.count(key) == 0) return false;
  }
  item->name = Wide(fields["name"]);
  item->folder = Wide(fields["folder"]);
  item->label = fields["label"];
  item->account = fields["account"];
  item->command = Wide(fields["command"]);
  item->attributes = DWORD(std::strtoul(fields["attributes"].c_str(), nullptr, 10));
  item->created = TimeOf(std::strtoull(fields["created"].c_str(), nullptr, 10));
  item->accessed = TimeOf(std::strtoull(fields["accessed"].c_str(), nullptr, 10));
  item->written = TimeOf(std::strtoull(fields["written"].c_str(), nullptr, 10));
  item->size = std::strtoll(fields["size"].c_str(), nullptr, 10);
  // Restore cannot work without a name and a folder. An empty account is valid: it stands for the
  // common folder.
  return !item->name.empty() && !item->folder.empty() && item->size >= 0;
}

std::wstring Quarantine::Beside(const std::wstring& log_path) {
  // C:\Logs\a.log gives C:\Logs\quarantine; a bare file name gives the relative path "quarantine".
  const size_t separator = log_path.find_last_of(L"\\/");
  return (separator == std::wstring::npos ? std::wstring() : log_path.substr(0, separator + 1)) + L"quarantine";
}

std::wstring Quarantine::PathOf(const std::wstring& id, const wchar_t* kind) const {
  return folder_ + L"\\" + id + kind;
}

bool Quarantine::Prepare(DWORD* error) const {
  const Rules rules(kFolderRules);
  if (rules.Get() == nullptr) {
    *error = GetLastError();
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, rules.Get(), FALSE};
  // The rules are part of the creation, so the folder never exists with those inherited from its
  // parent.
  if (CreateDirectoryW(folder_.c_str(), &attributes)) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = GetLastError();
    return false;
  }
  // Made before (or by someone else): a real folder, its rules set again.
  const File folder(CreateFileW(folder_.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, FILE_SHARE_READ |
                                    FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // The checks and the new rules all go through this one handle, so what was examined is what gets
  // changed, even if the name is pointed elsewhere meanwhile.
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!folder.Valid() || !GetFileInformationByHandle(folder.Get(), &information)) {
    *error = GetLastError();
    return false;
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *error = ERROR_CANT_RESOLVE_FILENAME;
    return false;
  }
  // The protected flag cuts off inheritance from the parent, as the "P" in the rules' text does
  // for a new folder.
  if (!SetKernelObjectSecurity(folder.Get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               rules.Get())) {
    *error = GetLastError();
    return false;
  }
  return true;
}

// An entry that cannot be opened, read or parsed is skipped rather than failing the list, so such
// an item is also missing from MakeRoom's totals.
bool Quarantine::Items(std::vector<QuarantinedFile>* items, DWORD* error) const {
  items->clear();
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW((folder_ + L"\\*.about").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    // Nothing kept yet, or no quarantine yet.
    const bool empty = *error == ERROR_FILE_NOT_FOUND || *error == ERROR_NO_MORE_FILES || *error == ERROR_PATH_NOT_FOUND;
    if (empty) *error = ERROR_SUCCESS;
    return empty;
  }
  do {
    const std::wstring file = found.cFileName;
    // The search ignores letter case but this comparison does not. More than six characters are
    // required so that the id is never empty.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        file.size() <= 6 || file.compare(file.size() - 6, 6, L".about") != 0) {
      continue;
    }
    QuarantinedFile item;
    item.id = file.substr(0, file.size() - 6);
    const File about(CreateFileW(PathOf(item.id, L".about").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    LARGE_INTEGER size = {};
    if (!about.Valid() || !GetFileSizeEx(about.Get(), &size) || size.QuadPart > static_cast<long long>(kLongestAbout)) continue;
    std::string text(size_t(size.QuadPart), '\0');
    DWORD got = 0;
    if (!text.empty() && (!ReadFile(about.Get(), &text[0], DWORD(text.size()), &got, nullptr) || got != text.size())) {
      continue;
    }
    if (ParseAbout(text, &item)) items->push_back(std::move(item));
  } while (FindNextFileW(search, &found));
  *error = GetLastError();
  // The loop's ending error was saved before this call, which could replace it.
  FindClose(search);
  // Ids are fixed-width hexadecimal with the time first, so plain text order is age order.
  // MakeRoom depends on it to let the oldest go first.
  std::sort(items->begin(), items->end(),
            [](const QuarantinedFile& a, const QuarantinedFile& b) { return a.id < b.id; });
  if (*error == ERROR_NO_MORE_FILES) *error = ERROR_SUCCESS;
  return *error == ERROR_SUCCESS;
}

// Removing the ".about" first means that an interruption leaves bytes nobody lists, not a listed
// item without its bytes. The result speaks for the ".about" alone.
bool Quarantine::Drop(const QuarantinedFile& item) const {
  // The item ends with its ".about"; its bytes follow.
  const bool about = DeleteFileW(PathOf(item.id, L".about").c_str()) != FALSE;
  DeleteFileW(PathOf(item.id, L".data").c_str());
  return about;
}

// Counts what is held from the sizes in the item texts, then lets items go until the new one fits.
// Items dropped before a failure are already in the caller's list, so they can be logged even when
// the result is false.
bool Quarantine::MakeRoom(const QuarantinedFile& about, std::vector<QuarantinedFile>* dropped, DWORD* error) const {
  std::vector<QuarantinedFile> items;
  if (!Items(&items, error)) return false;
  long long bytes = 0, account_bytes = 0;
  size_t account_items = 0;
  for (const QuarantinedFile& item : items) {
    bytes += item.size;
    if (item.account == about.account) {
      account_bytes += item.size;
      ++account_items;
    }
  }
  // The account's own oldest first, then anybody's.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto it = items.begin(); it != items.end();) {
      const bool own = it->account == about.account;
      if (pass == 0 && !own) {
        ++it;
        continue;
      }
      // Reaching a limit exactly is allowed. With 16 MiB per account, 15 held and 3 arriving, 18
      // is over; dropping an oldest item of 2 leaves 13 + 3 = 16, which fits.
      const bool over = pass == 0 ? account_bytes + about.size > limits_.account_bytes ||
                                        account_items + 1 > limits_.account_items
                                  : bytes + about.size > limits_.bytes || items.size() + 1 > limits_.items;
      // Ends this pass only; the second starts again from the oldest item left, whoever owns it.
      if (!over) break;
      if (!Drop(*it)) {
        *error = GetLastError();
        return false;
      }
      bytes -= it->size;
      if (own) {
        account_bytes -= it->size;
        --account_items;
      }
      // Copied before the erase, which destroys the element and moves the iterator on.
      dropped->push_back(*it);
      it = items.erase(it);
    }
  }
  return true;
}

bool Quarantine::Keep(QuarantinedFile about, const FolderFile& file, std::vector<QuarantinedFile>* dropped,
                      DWORD* error) const {
  // The size comes from the open file, replacing whatever the caller filled in, because the
  // limits, the copy and the stored text all rely on it.
  about.size = file.Size();
  // Checked before anything is touched, so a file that is too large costs no kept item its place.
  if (about.size > limits_.largest) {
    *error = ERROR_FILE_TOO_LARGE;
    return false;
  }
  // The order matters: MakeRoom lists and deletes inside the folder, so its rules must be in place
  // first.
  if (!Prepare(error) || !MakeRoom(about, dropped, error)) return false;
  about.id = NewId();
  bool kept = false;
  {
    // The inner block closes this unshared handle before Drop runs below; while it was open, the
    // deletion would fail.
    const File data(NewItemFile(PathOf(about.id, L".data"), GENERIC_WRITE));
    kept = data.Valid() && CopyBytes(file.Handle(), data.Get(), about.size);
    if (!kept) *error = GetLastError();
  }
  // The text is written only after all the bytes are, so a copy cut short never shows up as an
  // item.
  if (kept) {
    const std::string text = AboutText(about);
    const File held(NewItemFile(PathOf(about.id, L".about"), GENERIC_WRITE));
    DWORD wrote = 0;
    kept = held.Valid() && WriteFile(held.Get(), text.data(), DWORD(text.size()), &wrote, nullptr) &&
           wrote == text.size();
    if (!kept) *error = GetLastError();
  }
  if (!kept) {
    // A short read or write fails the copy without setting an error, and the caller must not see a
    // failure that reports success.
    if (*error == ERROR_SUCCESS) *error = ERROR_WRITE_FAULT;
    Drop(about);
  }
  return kept;
}

bool Quarantine::Restore(const QuarantinedFile& item, DWORD* error) const {
  // Back only into the folder itself, never through a junction made since.
  StartupFolder folder;
  if (!folder.Open(item.folder)) {
    *error = folder.Error();
    return false;
  }
  const File data(CreateFileW(PathOf(item.id, L".data").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!data.Valid()) {
    *error = GetLastError();
    return false;
  }
  const std::wstring path = folder.EntryPath(item.name);
  bool back = false;
  {
    // DELETE access lets the failure path below remove the file through this same handle.
    // CREATE_NEW keeps a file that has since taken the name.
    const File restored(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!restored.Valid()) {
      *error = GetLastError();
      return false;
    }
    // Asks where the new file really is, by its final path, before any content goes into it.
    const bool inside = folder.HoldsDirectly(restored.Get());
    // Times are set after the bytes, since writing would change the last-write time again.
    back = inside && CopyBytes(data.Get(), restored.Get(), item.size) &&
           SetFileTime(restored.Get(), &item.created, &item.accessed, &item.written);
    if (!back) {
      *error = inside ? GetLastError() : DWORD(ERROR_CANT_RESOLVE_FILENAME);
      // Marks the file for deletion when its handle closes at the end of this block, so it is
      // removed without going back through the path.
      FILE_DISPOSITION_INFO disposition = {TRUE};
      SetFileInformationByHandle(restored.Get(), FileDispositionInfo, &disposition, sizeof disposition);
    }
  }
  if (!back) return false;
  // A file with no special attributes needs no call. The others come last, after the contents are
  // complete, as one of them may be read-only.
  if (item.attributes != FILE_ATTRIBUTE_NORMAL && item.attributes != 0) {
    SetFileAttributesW(path.c_str(), item.attributes);
  }
  Drop(item);
  return true;
}
