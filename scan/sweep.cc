#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "registry/layout.h"
#include "record/record.h"
#include "scan/scan.h"

namespace {

// Enumerates a blocklist key's entries into buffers sized once, from the
// key's own figures.
class ListEntries {
 public:
  explicit ListEntries(HKEY blocklist) : blocklist_(blocklist) {
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    // Without the sizes there is nothing safe to enumerate into.
    if (RegQueryInfoKeyW(blocklist, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &longest_name, &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
      return;
    }
    name_capacity_ = longest_name + 1;  // characters
    data_capacity_ = longest_data;      // bytes
    name_.reset(new (std::nothrow) wchar_t[name_capacity_]());
    data_.reset(new (std::nothrow) BYTE[data_capacity_ + 1]());
    // A Run value that matches is no longer than the longest listed one,
    // plus its terminator and a stray byte: one read mostly does.
    current_capacity_ = data_capacity_ + 2 * sizeof(WCHAR);
    current_.reset(new (std::nothrow) BYTE[current_capacity_]());
  }

  // The entry at `index`; false at the end, or on any failure (an entry
  // that grew past the key's figures since they were read ends the sweep;
  // the next scan reads them afresh).
  bool Read(DWORD index) {
    if (!name_ || !data_) return false;
    name_size_ = name_capacity_;
    data_size_ = data_capacity_;
    return RegEnumValueW(blocklist_, index, name_.get(), &name_size_, nullptr, nullptr, data_.get(),
                         &data_size_) == ERROR_SUCCESS;
  }
  const wchar_t* Name() const { return name_.get(); }
  // The name as the list holds it, counted.
  std::wstring_view NameView() const { return std::wstring_view(name_.get(), name_size_); }
  // A name that holds U+0000 cannot be given to the registry's calls whole:
  // cut at its NUL it would name another value, so it names none.
  bool Addressable() const { return std::wstring_view(name_.get()).size() == name_size_; }
  // The listed command line, up to its first NUL.
  std::wstring Command() const { return CommandLineText(data_.get(), data_size_); }
  void AddTo(ListedNames* named, bool owners) const { named->Add(NameView(), data_.get(), data_size_, owners); }

  // Whether the Run value of this entry's name holds its command line.
  bool MatchesIn(HKEY run) {
    if (!current_ || !Addressable()) return false;
    DWORD size = current_capacity_;
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExW(run, name_.get(), nullptr, &type, current_.get(), &size);
    if (!IsCommandLineValue(type, size)) return false;
    if (status == ERROR_SUCCESS) return WideCommandLinesMatch(data_.get(), data_size_, current_.get(), size);
    // Longer than any listed command line, yet it may hold one before a NUL.
    return status == ERROR_MORE_DATA && LongValueMatches(run, size);
  }

 private:
  bool LongValueMatches(HKEY run, DWORD size) const {
    // The value may grow between the two calls: then it is read at the next scan.
    std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[size]);
    DWORD type = REG_NONE;
    return bytes &&
           RegQueryValueExW(run, name_.get(), nullptr, &type, bytes.get(), &size) == ERROR_SUCCESS &&
           IsCommandLineValue(type, size) && WideCommandLinesMatch(data_.get(), data_size_, bytes.get(), size);
  }

  HKEY blocklist_;
  DWORD current_capacity_ = 0;
  std::unique_ptr<BYTE[]> current_;
  DWORD name_capacity_ = 0;
  DWORD data_capacity_ = 0;
  DWORD data_size_ = 0;
  DWORD name_size_ = 0;
  std::unique_ptr<wchar_t[]> name_;
  std::unique_ptr<BYTE[]> data_;
};

// Whether the value `name` of `key` holds the listed command line; one read
// when it is no longer than the listed one (`*buffer` is reused).
bool HoldsCommand(HKEY key, const std::wstring& name, const BYTE* listed, DWORD listed_size,
                  std::vector<BYTE>* buffer) {
  buffer->resize(listed_size + 2 * sizeof(WCHAR));
  for (int reads = 0; reads < 2; ++reads) {
    DWORD size = DWORD(buffer->size());
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer->data(), &size);
    if (!IsCommandLineValue(type, size)) return false;
    if (status == ERROR_SUCCESS) return WideCommandLinesMatch(listed, listed_size, buffer->data(), size);
    if (status != ERROR_MORE_DATA) return false;
    buffer->resize(size);
  }
  return false;
}

void Record(EntrySet* entries, const char* label, const wchar_t* name) {
  if (entries != nullptr) entries->insert({label, name});
}

void Attempted(const ListEntries& entry, const char* label, const char* requester,
               const char* account, bool deleted, bool audited = false) {
  const std::wstring command = entry.Command();
  RecordAttempt({entry.NameView(), command.c_str(), label, requester, account, deleted, audited});
}

// One listed entry against one place: deleted (or audited) where the place
// is writable and holds it; refused where it is open for reading only and
// holds it, or cannot be read at all.
void SweepEntry(ListEntries& entry, const SweptPlace& place, const SweepOptions& options) {
  if (place.key != nullptr && !entry.MatchesIn(place.key)) return;
  if (!place.writable || options.audit) {
    // Where it could only fail, audit mode records the refusal it would be.
    Attempted(entry, place.label, options.requester, options.account, false, options.audit && place.writable);
    Record(options.refused, place.label, entry.Name());
    return;
  }
  const bool deleted = RegDeleteValueW(place.key, entry.Name()) == ERROR_SUCCESS;
  Attempted(entry, place.label, options.requester, options.account, deleted);
  if (!deleted) Record(options.refused, place.label, entry.Name());
}

}  // namespace

bool ListedNames::Add(std::wstring_view name, const BYTE* data, DWORD size, bool owners) {
  const size_t bytes = name.size() * sizeof(wchar_t) + size;
  if (bytes > kMostListedBytes - bytes_) return false;
  bytes_ += bytes;
  entries_.emplace(std::wstring(name), ListedData{std::string(reinterpret_cast<const char*>(data), size), owners});
  return true;
}

bool SweepPlaces(HKEY blocklist, const SweptPlace* places, size_t count, const SweepOptions& options) {
  ListEntries entries(blocklist);
  for (DWORD index = 0;; ++index) {
    if (options.interrupted != nullptr && options.interrupted()) return false;
    if (!entries.Read(index)) return true;
    if (options.named != nullptr) entries.AddTo(options.named, options.owners);
    for (size_t i = 0; i < count; ++i) SweepEntry(entries, places[i], options);
  }
}

bool SweepRunKey(HKEY blocklist, REGA& run, const char* label, ScanInterrupted interrupted,
                 EntrySet* refused, const char* requester, const char* account, bool audit) {
  const SweptPlace place{run.Key(), label, true};
  return SweepPlaces(blocklist, &place, 1, {interrupted, refused, requester, account, audit});
}

bool ListedEntriesPresent(const ListedNames& named, const SweptPlace* places, size_t count, EntrySet* present,
                          ScanInterrupted interrupted) {
  std::vector<BYTE> current;
  for (const auto& entry : named.Entries()) {
    if (interrupted != nullptr && interrupted()) return false;
    const std::wstring& name = entry.first;
    // A name that holds U+0000 names no value the registry's calls can reach.
    if (name.find(L'\0') != std::wstring::npos) continue;
    const BYTE* listed = reinterpret_cast<const BYTE*>(entry.second.data.data());
    const DWORD listed_size = DWORD(entry.second.data.size());
    for (size_t i = 0; i < count; ++i) {
      if (places[i].key != nullptr && HoldsCommand(places[i].key, name, listed, listed_size, &current)) {
        Record(present, places[i].label, name.c_str());
      }
    }
  }
  return true;
}
