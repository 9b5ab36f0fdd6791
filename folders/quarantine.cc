#include "folders/quarantine.h"

#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "base/owned.h"
#include "folders/rooted_file.h"
#include "folders/startup_folder.h"

namespace {

// The system and administrators only, not inherited from the folder above;
// what is made inside inherits them.
const wchar_t kFolderRules[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const wchar_t kItemRules[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
const size_t kLongestAbout = 512 * 1024;
const DWORD kChunk = 64 * 1024;
const char kAboutHeader[] = "gatewick quarantine 1";
const wchar_t kAbout[] = L".about";
const wchar_t kData[] = L".data";
const wchar_t kPart[] = L".part";

// A security descriptor from its text; none when it cannot be made.
OwnedLocal<PSECURITY_DESCRIPTOR> Rules(const wchar_t* text) {
  OwnedLocal<PSECURITY_DESCRIPTOR> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, descriptor.Receive(), nullptr)) {
    descriptor.Reset();
  }
  return descriptor;
}

bool Ends(const std::wstring& text, const wchar_t* end) {
  const std::wstring tail(end);
  return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// --- the record's text --------------------------------------------------------

void AppendUtf8(unsigned long code, std::string* out) {
  if (code < 0x80) {
    *out += char(code);
  } else if (code < 0x800) {
    *out += char(0xC0 | (code >> 6));
    *out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += char(0xE0 | (code >> 12));
    *out += char(0x80 | ((code >> 6) & 0x3F));
    *out += char(0x80 | (code & 0x3F));
  } else {
    *out += char(0xF0 | (code >> 18));
    *out += char(0x80 | ((code >> 12) & 0x3F));
    *out += char(0x80 | ((code >> 6) & 0x3F));
    *out += char(0x80 | (code & 0x3F));
  }
}

void AppendWide(unsigned long code, std::wstring* out) {
  if (code >= 0x10000 && sizeof(wchar_t) == 2) {
    *out += wchar_t(0xD800 + ((code - 0x10000) >> 10));
    *out += wchar_t(0xDC00 + ((code - 0x10000) & 0x3FF));
  } else {
    *out += wchar_t(code);
  }
}

// Strict UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool DecodeUtf8(const std::string& bytes, std::wstring* out) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    AppendWide(code, out);
    i += length;
  }
  return true;
}

// One line stays one line, and decodes to exactly what it was.
void AppendEscaped(char c, std::string* out) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7F || c == '\\') {
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    *out += code;
  } else {
    *out += c;
  }
}

std::string EscapedBytes(const std::string& text) {
  std::string escaped;
  for (const char c : text) AppendEscaped(c, &escaped);
  return escaped;
}

// Wide text as UTF-8, escaped; a lone surrogate, which UTF-8 cannot hold,
// as \uXXXX (a backslash is always \x5C, so this cannot be spelled).
std::string EscapedWide(const std::wstring& text) {
  std::string escaped;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned long code = static_cast<unsigned long>(text[i]);
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned long>(text[++i]) - 0xDC00);
    } else if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      char unit[8];
      std::snprintf(unit, sizeof unit, "\\u%04lX", code & 0xFFFF);
      escaped += unit;
      continue;
    }
    std::string bytes;
    AppendUtf8(code, &bytes);
    for (const char c : bytes) AppendEscaped(c, &escaped);
  }
  return escaped;
}

bool Hex(const std::string& text, size_t at, size_t digits, unsigned long* value) {
  if (at + digits > text.size()) return false;
  *value = 0;
  for (size_t i = at; i < at + digits; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    *value = *value * 16 + unsigned(digit);
  }
  return true;
}

// The escapes undone. Only what EscapedWide (`wide`) or EscapedBytes
// writes is taken: anything else (another escape, invalid UTF-8, a
// character escaped that needs none) is refused by writing the result back.
bool UnescapedWide(const std::string& field, std::wstring* text) {
  text->clear();
  std::string bytes;
  for (size_t i = 0; i < field.size(); ++i) {
    unsigned long value = 0;
    if (field[i] != '\\') {
      bytes += field[i];
    } else if (i + 1 < field.size() && field[i + 1] == 'x' && Hex(field, i + 2, 2, &value)) {
      bytes += char(value);
      i += 3;
    } else if (i + 1 < field.size() && field[i + 1] == 'u' && Hex(field, i + 2, 4, &value)) {
      if (!DecodeUtf8(bytes, text)) return false;
      bytes.clear();
      *text += wchar_t(value);
      i += 5;
    } else {
      return false;
    }
  }
  return DecodeUtf8(bytes, text) && EscapedWide(*text) == field;
}

bool UnescapedBytes(const std::string& field, std::string* text) {
  text->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    unsigned long value = 0;
    if (field[i] != '\\') {
      *text += field[i];
    } else if (i + 1 < field.size() && field[i + 1] == 'x' && Hex(field, i + 2, 2, &value)) {
      *text += char(value);
      i += 3;
    } else {
      return false;
    }
  }
  return EscapedBytes(*text) == field;
}

// A number as AboutText writes it: decimal digits, no sign, no leading
// zero, at most `most`.
bool Number(const std::string& text, unsigned long long most, unsigned long long* value) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  *value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = unsigned(c - '0');
    if (*value > (most - digit) / 10) return false;
    *value = *value * 10 + digit;
  }
  return true;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// TimeOf is the exact inverse.
unsigned long long TimeNumber(const FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME TimeOf(unsigned long long number) { return {DWORD(number), DWORD(number >> 32)}; }

// --- files --------------------------------------------------------------------

// Copies `size` bytes from `from` (read from its start) to `to`.
bool CopyBytes(HANDLE from, HANDLE to, long long size) {
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) return false;
  std::string chunk(kChunk, '\0');
  long long copied = 0;
  while (copied < size) {
    const DWORD want = DWORD(std::min<long long>(kChunk, size - copied));
    DWORD got = 0, wrote = 0;
    if (!ReadFile(from, &chunk[0], want, &got, nullptr)) return false;
    if (got != want) {
      SetLastError(ERROR_FILE_CORRUPT);
      return false;
    }
    if (!WriteFile(to, chunk.data(), got, &wrote, nullptr) || wrote != got) return false;
    copied += got;
  }
  return true;
}

// A new file of the quarantine, with its rules.
OwnedHandle NewItemFile(const std::wstring& path, DWORD access) {
  const OwnedLocal<PSECURITY_DESCRIPTOR> rules = Rules(kItemRules);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, rules.Get(), FALSE};
  return OwnedHandle(CreateFileW(path.c_str(), access, 0, rules.Valid() ? &attributes : nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Writes `text` as the new file `path`; false, with the error set, when it
// is not all there.
bool WriteNewFile(const std::wstring& path, const std::string& text) {
  const OwnedHandle file = NewItemFile(path, GENERIC_WRITE);
  DWORD wrote = 0;
  if (!file.Valid()) return false;
  if (!WriteFile(file.Get(), text.data(), DWORD(text.size()), &wrote, nullptr)) return false;
  if (wrote != text.size()) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

// A record file's text, at most kLongestAbout bytes; false when it cannot
// be read whole.
bool ReadRecord(const std::wstring& path, std::string* text) {
  const OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  LARGE_INTEGER size = {};
  if (!file.Valid() || !GetFileSizeEx(file.Get(), &size) || size.QuadPart > static_cast<long long>(kLongestAbout)) {
    return false;
  }
  text->assign(size_t(size.QuadPart), '\0');
  DWORD got = 0;
  return text->empty() || (ReadFile(file.Get(), &(*text)[0], DWORD(text->size()), &got, nullptr) && got == text->size());
}

// Deletes `path`; one already gone counts as deleted.
DWORD DeleteGone(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? DWORD(ERROR_SUCCESS) : error;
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

bool Older(const QuarantinedFile& a, const QuarantinedFile& b) { return a.id < b.id; }

}  // namespace

std::string AboutText(const QuarantinedFile& item) {
  const std::pair<const char*, std::string> fields[] = {
      {"name", EscapedWide(item.name)},
      {"folder", EscapedWide(item.folder)},
      {"label", EscapedBytes(item.label)},
      {"account", EscapedBytes(item.account)},
      {"command", EscapedWide(item.command)},
      {"attributes", std::to_string(item.attributes)},
      {"created", std::to_string(TimeNumber(item.created))},
      {"accessed", std::to_string(TimeNumber(item.accessed))},
      {"written", std::to_string(TimeNumber(item.written))},
      {"size", std::to_string(item.size)},
  };
  std::string text = std::string(kAboutHeader) + "\r\n";
  for (const auto& field : fields) text += std::string(field.first) + "=" + field.second + "\r\n";
  if (!item.security.empty()) text += "security=" + EscapedWide(item.security) + "\r\n";
  if (!item.runs_as.empty()) text += "runs_as=" + EscapedWide(item.runs_as) + "\r\n";
  return text;
}

bool ParseAbout(const std::string& text, QuarantinedFile* item) {
  static const std::set<std::string> kKeys = {"name",    "folder",  "label",   "account", "command",
                                              "attributes", "created", "accessed", "written", "size"};
  std::map<std::string, std::string> fields;
  size_t at = text.find("\r\n");
  if (at == std::string::npos || text.compare(0, at, kAboutHeader) != 0) return false;
  for (at += 2; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return false;
    const size_t equals = text.find('=', at);
    if (equals == std::string::npos || equals > end) return false;
    const std::string key = text.substr(at, equals - at);
    // Each field once, and only ours.
    if ((kKeys.count(key) == 0 && key != "security" && key != "runs_as") ||
        !fields.emplace(key, text.substr(equals + 1, end - equals - 1)).second) {
      return false;
    }
    at = end + 2;
  }
  // Every field but the security and who it runs as, which only a task's
  // item may have.
  if (fields.size() != kKeys.size() + fields.count("security") + fields.count("runs_as")) return false;
  QuarantinedFile read;
  unsigned long long attributes = 0, created = 0, accessed = 0, written = 0, size = 0;
  const bool taken = UnescapedWide(fields["name"], &read.name) && UnescapedWide(fields["folder"], &read.folder) &&
                     UnescapedBytes(fields["label"], &read.label) &&
                     UnescapedBytes(fields["account"], &read.account) &&
                     UnescapedWide(fields["command"], &read.command) &&
                     Number(fields["attributes"], 0xFFFFFFFFull, &attributes) &&
                     Number(fields["created"], ~0ull, &created) && Number(fields["accessed"], ~0ull, &accessed) &&
                     Number(fields["written"], ~0ull, &written) &&
                     Number(fields["size"], static_cast<unsigned long long>(kLargestKept), &size);
  if (!taken || !IsPlainFileName(read.name) || read.folder.empty()) return false;
  if (fields.count("security") != 0 && (!UnescapedWide(fields["security"], &read.security) || read.security.empty())) {
    return false;
  }
  if (fields.count("runs_as") != 0 && (!UnescapedWide(fields["runs_as"], &read.runs_as) || read.runs_as.empty())) {
    return false;
  }
  read.attributes = DWORD(attributes);
  read.created = TimeOf(created);
  read.accessed = TimeOf(accessed);
  read.written = TimeOf(written);
  read.size = static_cast<long long>(size);
  read.id = item->id;
  *item = std::move(read);
  return true;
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
  const OwnedLocal<PSECURITY_DESCRIPTOR> rules = Rules(kFolderRules);
  if (!rules.Valid()) {
    *error = GetLastError();
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, rules.Get(), FALSE};
  if (CreateDirectoryW(folder_.c_str(), &attributes)) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = GetLastError();
    return false;
  }
  // Made before (or by someone else): a real folder, its rules set again.
  const OwnedHandle folder(CreateFileW(folder_.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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
  if (!SetKernelObjectSecurity(folder.Get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               rules.Get())) {
    *error = GetLastError();
    return false;
  }
  return true;
}

bool Quarantine::ReadItems(bool repair, std::vector<QuarantinedFile>* items, DWORD* error) const {
  items->clear();
  // Each id's files as the folder lists them, with their sizes.
  struct Files {
    long long about = -1, data = -1, part = -1;
  };
  std::map<std::wstring, Files> ids;
  WIN32_FIND_DATAW found;
  const OwnedFind search(
      FindFirstFileExW((folder_ + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!search.Valid()) {
    *error = GetLastError();
    // Nothing kept yet, or no quarantine yet.
    const bool empty = *error == ERROR_FILE_NOT_FOUND || *error == ERROR_NO_MORE_FILES || *error == ERROR_PATH_NOT_FOUND;
    if (empty) *error = ERROR_SUCCESS;
    return empty;
  }
  do {
    const std::wstring file = found.cFileName;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    const long long size = (static_cast<long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    if (Ends(file, kAbout)) ids[file.substr(0, file.size() - 6)].about = size;
    if (Ends(file, kData)) ids[file.substr(0, file.size() - 5)].data = size;
    if (Ends(file, kPart)) ids[file.substr(0, file.size() - 5)].part = size;
  } while (FindNextFileW(search.Get(), &found));
  *error = GetLastError();
  if (*error != ERROR_NO_MORE_FILES) return false;
  *error = ERROR_SUCCESS;
  for (auto& id : ids) {
    Files& files = id.second;
    if (repair && files.about < 0 && files.part >= 0) {
      // A copy left pending: its file may be gone, so it is kept.
      if (MoveFileExW(PathOf(id.first, kPart).c_str(), PathOf(id.first, kAbout).c_str(), 0)) {
        files.about = files.part;
        files.part = -1;
      }
    }
    if (repair && files.about < 0 && files.part < 0 && files.data >= 0) {
      // Bytes whose record is gone (an item half removed): nothing can
      // put them back, and nothing would count them.
      DeleteFileW(PathOf(id.first, kData).c_str());
      continue;
    }
    if (files.about < 0) continue;
    QuarantinedFile item;
    item.id = id.first;
    std::string text;
    if (!ReadRecord(PathOf(item.id, kAbout), &text) || !ParseAbout(text, &item)) continue;
    item.footprint = files.about + std::max(files.data, 0LL);
    items->push_back(std::move(item));
  }
  std::sort(items->begin(), items->end(), Older);
  return true;
}

bool Quarantine::Newest(const std::string& account, const std::string& label,
                        const std::function<bool(const QuarantinedFile&)>& names, QuarantinedFile* found,
                        DWORD* error) const {
  std::vector<QuarantinedFile> items;
  if (!Items(&items, error)) return false;
  const QuarantinedFile* newest = nullptr;
  for (const QuarantinedFile& item : items) {
    if (item.account == account && item.label == label && names(item)) newest = &item;
  }
  if (newest == nullptr) return false;
  *found = *newest;
  return true;
}

bool Quarantine::Items(std::vector<QuarantinedFile>* items, DWORD* error) const {
  return ReadItems(false, items, error);
}

bool Quarantine::Drop(const QuarantinedFile& item) const {
  // The item ends with its ".about"; its bytes follow.
  const DWORD about = DeleteGone(PathOf(item.id, kAbout));
  if (about != ERROR_SUCCESS) {
    SetLastError(about);
    return false;
  }
  const auto held = std::lower_bound(index_.begin(), index_.end(), item, Older);
  if (held != index_.end() && held->id == item.id) index_.erase(held);
  const DWORD data = DeleteGone(PathOf(item.id, kData));
  SetLastError(data);
  return data == ERROR_SUCCESS;
}

bool Quarantine::MakeRoom(const QuarantinedFile& about, std::vector<QuarantinedFile>* dropped, DWORD* error) const {
  if (!indexed_) {
    *error = ERROR_INVALID_FUNCTION;
    return false;
  }
  long long bytes = 0, account_bytes = 0;
  size_t account_items = 0;
  for (const QuarantinedFile& item : index_) {
    bytes += item.footprint;
    if (item.account == about.account) {
      account_bytes += item.footprint;
      ++account_items;
    }
  }
  // The account's own oldest first, then anybody's.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t at = 0; at < index_.size();) {
      const bool own = index_[at].account == about.account;
      if (pass == 0 && !own) {
        ++at;
        continue;
      }
      const bool over = pass == 0 ? account_bytes + about.footprint > limits_.account_bytes ||
                                        account_items + 1 > limits_.account_items
                                  : bytes + about.footprint > limits_.bytes || index_.size() + 1 > limits_.items;
      if (!over) break;
      const QuarantinedFile item = index_[at];
      // Drop takes it out of the index, whose next one is then at `at`.
      if (!Drop(item)) {
        *error = GetLastError();
        return false;
      }
      if (index_.size() > at && index_[at].id == item.id) index_.erase(index_.begin() + long(at));
      bytes -= item.footprint;
      if (own) {
        account_bytes -= item.footprint;
        --account_items;
      }
      dropped->push_back(item);
    }
  }
  return true;
}

bool Quarantine::Begin(const QuarantinedFile& about, const FolderFile& file, PendingItem* pending,
                       DWORD* error) const {
  QuarantinedFile sized = about;
  sized.size = file.Size();
  return BeginWith(sized, [&](HANDLE data) { return CopyBytes(file.Handle(), data, sized.size); }, pending, error);
}

bool Quarantine::BeginWith(const QuarantinedFile& about, const std::function<bool(HANDLE data)>& write,
                           PendingItem* pending, DWORD* error) const {
  pending->open = false;
  pending->about = about;
  QuarantinedFile& item = pending->about;
  if (item.size > limits_.largest) {
    *error = ERROR_FILE_TOO_LARGE;
    return false;
  }
  if (!Prepare(error)) return false;
  // Read before a copy of its own is pending, which the read would take
  // for one left from before.
  if (!indexed_) {
    if (!ReadItems(true, &index_, error)) return false;
    indexed_ = true;
  }
  item.id = NewId();
  const std::string text = AboutText(item);
  // Only what its own record gives back is kept: a copy whose record would
  // be refused (a name Windows reads as another, say) would be counted by
  // no bound and never listed or let go.
  QuarantinedFile reread;
  if (!ParseAbout(text, &reread)) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  item.footprint = item.size + static_cast<long long>(text.size());
  bool written = false;
  {
    const OwnedHandle data = NewItemFile(PathOf(item.id, kData), GENERIC_WRITE);
    written = data.Valid() && write(data.Get());
  }
  written = written && WriteNewFile(PathOf(item.id, kPart), text);
  if (!written) {
    *error = GetLastError();
    if (*error == ERROR_SUCCESS) *error = ERROR_WRITE_FAULT;
    DeleteGone(PathOf(item.id, kPart));
    DeleteGone(PathOf(item.id, kData));
    return false;
  }
  pending->open = true;
  return true;
}

bool Quarantine::KeepBytes(QuarantinedFile about, const std::string& bytes, std::vector<QuarantinedFile>* dropped,
                           DWORD* error) const {
  if (!IsPlainFileName(about.name)) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  about.size = static_cast<long long>(bytes.size());
  PendingItem pending;
  const bool begun = BeginWith(
      about,
      [&](HANDLE data) {
        DWORD wrote = 0;
        return bytes.empty() ||
               (WriteFile(data, bytes.data(), DWORD(bytes.size()), &wrote, nullptr) && wrote == bytes.size());
      },
      &pending, error);
  if (!begun) return false;
  if (Complete(&pending, dropped, error)) return true;
  const DWORD kept = *error;
  Abandon(&pending);
  *error = kept;
  return false;
}

bool Quarantine::Complete(PendingItem* pending, std::vector<QuarantinedFile>* dropped, DWORD* error) const {
  if (!pending->open) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  const QuarantinedFile& item = pending->about;
  // Its file has gone: made whole even without room.
  DWORD room = ERROR_SUCCESS;
  MakeRoom(item, dropped, &room);
  if (!MoveFileExW(PathOf(item.id, kPart).c_str(), PathOf(item.id, kAbout).c_str(), 0)) {
    *error = GetLastError();
    return false;
  }
  pending->open = false;
  if (indexed_) index_.insert(std::upper_bound(index_.begin(), index_.end(), item, Older), item);
  *error = room;
  return true;
}

bool Quarantine::Abandon(PendingItem* pending) const {
  if (!pending->open) return true;
  const DWORD part = DeleteGone(PathOf(pending->about.id, kPart));
  const DWORD data = DeleteGone(PathOf(pending->about.id, kData));
  SetLastError(part != ERROR_SUCCESS ? part : data);
  pending->open = part != ERROR_SUCCESS || data != ERROR_SUCCESS;
  return !pending->open;
}

bool Quarantine::Keep(QuarantinedFile about, const FolderFile& file, std::vector<QuarantinedFile>* dropped,
                      DWORD* error) const {
  PendingItem pending;
  if (!Begin(about, file, &pending, error)) return false;
  if (Complete(&pending, dropped, error)) return true;
  const DWORD kept = *error;
  Abandon(&pending);
  *error = kept;
  return false;
}

bool Quarantine::TakesName(const std::wstring& name) { return IsPlainFileName(name); }

bool Quarantine::ReadBytes(const QuarantinedFile& item, size_t most, std::string* bytes, DWORD* error) const {
  bytes->clear();
  const OwnedHandle data(CreateFileW(PathOf(item.id, kData).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  LARGE_INTEGER size = {};
  if (!data.Valid() || !GetFileSizeEx(data.Get(), &size)) {
    *error = GetLastError();
    return false;
  }
  if (size.QuadPart != item.size || item.size < 0 || static_cast<unsigned long long>(item.size) > most) {
    *error = ERROR_FILE_CORRUPT;
    return false;
  }
  bytes->assign(size_t(item.size), '\0');
  DWORD got = 0;
  if (!bytes->empty() && (!ReadFile(data.Get(), &(*bytes)[0], DWORD(bytes->size()), &got, nullptr) || got != bytes->size())) {
    *error = got != bytes->size() ? DWORD(ERROR_FILE_CORRUPT) : GetLastError();
    bytes->clear();
    return false;
  }
  *error = ERROR_SUCCESS;
  return true;
}

bool Quarantine::Restore(const QuarantinedFile& item, DWORD* error) const {
  // Nothing is created for a name that would lead anywhere but the folder.
  if (!IsPlainFileName(item.name)) {
    *error = ERROR_INVALID_NAME;
    return false;
  }
  // Back only into the folder itself, never through a junction made since.
  StartupFolder folder;
  if (!folder.Open(item.folder)) {
    *error = folder.Error();
    return false;
  }
  const std::wstring path = folder.EntryPath(item.name);
  bool back = false;
  {
    // Closed before the item is removed: an open file cannot be deleted.
    const OwnedHandle data(CreateFileW(PathOf(item.id, kData).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    LARGE_INTEGER size = {};
    if (!data.Valid() || !GetFileSizeEx(data.Get(), &size)) {
      *error = GetLastError();
      return false;
    }
    // A record that disagrees with its bytes puts back nothing: kept.
    if (size.QuadPart != item.size) {
      *error = ERROR_FILE_CORRUPT;
      return false;
    }
    const OwnedHandle restored(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!restored.Valid()) {
      *error = GetLastError();
      return false;
    }
    const bool inside = folder.HoldsDirectly(restored.Get());
    back = inside && CopyBytes(data.Get(), restored.Get(), item.size) &&
           SetFileTime(restored.Get(), &item.created, &item.accessed, &item.written);
    if (!back) {
      *error = inside ? GetLastError() : DWORD(ERROR_CANT_RESOLVE_FILENAME);
      FILE_DISPOSITION_INFO disposition = {TRUE};
      SetFileInformationByHandle(restored.Get(), FileDispositionInfo, &disposition, sizeof disposition);
    }
  }
  if (!back) return false;
  if (item.attributes != FILE_ATTRIBUTE_NORMAL && item.attributes != 0) {
    SetFileAttributesW(path.c_str(), item.attributes);
  }
  *error = Drop(item) ? DWORD(ERROR_SUCCESS) : GetLastError();
  return true;
}
