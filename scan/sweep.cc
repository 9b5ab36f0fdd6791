#include <memory>
#include <new>
#include <string>

#include "registry/layout.h"
#include "scan/events.h"
#include "scan/scan.h"

namespace {

// A value's data as the Unicode calls return it.
struct ValueData {
  std::unique_ptr<BYTE[]> bytes;
  DWORD size = 0;
};

// The named value of an open key, read with the Unicode call; empty data
// when it is missing or cannot be read.
bool ReadValue(HKEY key, const wchar_t* name, ValueData* value) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
  // The value may grow between the two calls: then it is read at the next scan.
  value->bytes.reset(new (std::nothrow) BYTE[size + 1]);
  if (!value->bytes) return false;
  value->size = size;
  return RegQueryValueExW(key, name, nullptr, nullptr, value->bytes.get(), &value->size) ==
         ERROR_SUCCESS;
}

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
  }

  // The entry at `index`; false at the end, or on any failure (an entry
  // that grew past the key's figures since they were read ends the sweep;
  // the next scan reads them afresh).
  bool Read(DWORD index) {
    if (!name_ || !data_) return false;
    DWORD name_size = name_capacity_;
    data_size_ = data_capacity_;
    return RegEnumValueW(blocklist_, index, name_.get(), &name_size, nullptr, nullptr, data_.get(),
                         &data_size_) == ERROR_SUCCESS;
  }
  const wchar_t* Name() const { return name_.get(); }
  // The listed command line, up to its first NUL.
  std::wstring Command() const { return CommandLineText(data_.get(), data_size_); }

  // Whether the Run value of this entry's name holds its command line.
  bool MatchesIn(HKEY run) const {
    ValueData current;
    return ReadValue(run, name_.get(), &current) &&
           WideCommandLinesMatch(data_.get(), data_size_, current.bytes.get(), current.size);
  }

 private:
  HKEY blocklist_;
  DWORD name_capacity_ = 0;
  DWORD data_capacity_ = 0;
  DWORD data_size_ = 0;
  std::unique_ptr<wchar_t[]> name_;
  std::unique_ptr<BYTE[]> data_;
};

void Record(EntrySet* entries, const char* label, const wchar_t* name) {
  if (entries != nullptr) entries->insert({label, name});
}

// One attempt: its log line and its event.
void Attempted(const ListEntries& entry, const char* label, const char* requester, bool deleted) {
  AppendDeletionLog(entry.Name(), label, deleted);
  ReportAttempt(entry.Name(), entry.Command().c_str(), label, requester, deleted);
}

}  // namespace

bool SweepRunKey(HKEY blocklist, REGA& run, const char* label, ScanInterrupted interrupted,
                 EntrySet* refused, const char* requester) {
  ListEntries entries(blocklist);
  for (DWORD index = 0;; ++index) {
    if (interrupted != nullptr && interrupted()) return false;
    if (!entries.Read(index)) return true;
    if (!entries.MatchesIn(run.Key())) continue;
    bool deleted = RegDeleteValueW(run.Key(), entries.Name()) == ERROR_SUCCESS;
    Attempted(entries, label, requester, deleted);
    if (!deleted) Record(refused, label, entries.Name());
  }
}

bool RefuseListedEntries(HKEY blocklist, REGA* readable, const char* label,
                         ScanInterrupted interrupted, EntrySet* refused, const char* requester) {
  ListEntries entries(blocklist);
  for (DWORD index = 0;; ++index) {
    if (interrupted != nullptr && interrupted()) return false;
    if (!entries.Read(index)) return true;
    if (readable != nullptr && !entries.MatchesIn(readable->Key())) continue;
    Attempted(entries, label, requester, false);
    Record(refused, label, entries.Name());
  }
}

bool ListedEntriesPresent(HKEY blocklist, REGA& run, const char* label, EntrySet* present,
                          ScanInterrupted interrupted) {
  ListEntries entries(blocklist);
  for (DWORD index = 0;; ++index) {
    if (interrupted != nullptr && interrupted()) return false;
    if (!entries.Read(index)) return true;
    if (entries.MatchesIn(run.Key())) Record(present, label, entries.Name());
  }
}
