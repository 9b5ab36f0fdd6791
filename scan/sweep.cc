#include <memory>
#include <new>

#include "registry/layout.h"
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
    if (RegQueryInfoKeyA(blocklist, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &longest_name, &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
      return;
    }
    // The longest name is counted in characters; a double-byte character
    // takes two bytes of ANSI text, hence the doubling.
    name_capacity_ = 2 * longest_name + 2;
    data_capacity_ = 2 * longest_data + 2;
    name_.reset(new (std::nothrow) char[name_capacity_]());
    data_.reset(new (std::nothrow) BYTE[data_capacity_]());
  }

  // The entry at `index`; false at the end, or on any failure.
  bool Read(DWORD index) {
    if (!name_ || !data_) return false;
    DWORD name_size = name_capacity_;
    data_size_ = data_capacity_;
    return RegEnumValueA(blocklist_, index, name_.get(), &name_size, nullptr, nullptr, data_.get(),
                         &data_size_) == ERROR_SUCCESS;
  }
  const char* Name() const { return name_.get(); }

  // Whether the Run value of this entry's name holds its command line.
  bool MatchesIn(REGA& run) const {
    RegText current = run.RegReadStringA(name_.get());
    return current && CommandLinesMatch(data_.get(), data_size_, current.c_str());
  }

 private:
  HKEY blocklist_;
  DWORD name_capacity_ = 0;
  DWORD data_capacity_ = 0;
  DWORD data_size_ = 0;
  std::unique_ptr<char[]> name_;
  std::unique_ptr<BYTE[]> data_;
};

}  // namespace

bool SweepRunKey(HKEY blocklist, REGA& run, const char* label, ScanInterrupted interrupted,
                 unsigned* refused) {
  ListEntries entries(blocklist);
  for (DWORD index = 0;; ++index) {
    if (interrupted != nullptr && interrupted()) return false;
    if (!entries.Read(index)) return true;
    if (!entries.MatchesIn(run)) continue;
    bool deleted = run.DeleteValue(entries.Name());
    AppendDeletionLog(entries.Name(), label, deleted);
    if (!deleted && refused != nullptr) ++*refused;
  }
}

unsigned ListedEntriesPresent(HKEY blocklist, REGA& run) {
  ListEntries entries(blocklist);
  unsigned present = 0;
  for (DWORD index = 0; entries.Read(index); ++index) {
    if (entries.MatchesIn(run)) ++present;
  }
  return present;
}
