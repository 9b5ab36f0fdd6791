// A list key's entries, read one by one or looked up by name into buffers
// sized once from the key's own figures: the sweep of keys and of folders
// read lists through it.
#pragma once

#include <windows.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "registry/layout.h"
#include "rules/variables.h"
#include "scan/list_rules.h"
#include "scan/sweep.h"

// Enumerates a blocklist key's entries into buffers sized once, from the
// key's own figures. An entry matches by ListedEntryNames
// (scan/list_rules.h), for the place's `variables` (null: none known).
class ListEntries {
 public:
  explicit ListEntries(HKEY blocklist, ScopeVariablesOnce* variables = nullptr)
      : blocklist_(blocklist), variables_(variables) {
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    // Without the sizes there is nothing safe to enumerate into.
    if (RegQueryInfoKeyW(blocklist, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count_,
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
    return RegEnumValueW(blocklist_, index, name_.get(), &name_size_, nullptr, &type_, data_.get(),
                         &data_size_) == ERROR_SUCCESS;
  }
  // The entry of this name (as the registry matches names), when the list
  // holds one; false otherwise, or on any failure.
  bool Load(std::wstring_view name) {
    if (!name_ || !data_ || name.size() >= name_capacity_ || name.find(L'\0') != std::wstring_view::npos) {
      return false;
    }
    name.copy(name_.get(), name.size());
    name_.get()[name.size()] = L'\0';
    name_size_ = DWORD(name.size());
    data_size_ = data_capacity_;
    return RegQueryValueExW(blocklist_, name_.get(), nullptr, &type_, data_.get(), &data_size_) == ERROR_SUCCESS;
  }
  // How many entries the list held when it was opened.
  DWORD Count() const { return count_; }
  const wchar_t* Name() const { return name_.get(); }
  // The name as the list holds it, counted.
  std::wstring_view NameView() const { return std::wstring_view(name_.get(), name_size_); }
  // A name that holds U+0000 cannot be given to the registry's calls whole:
  // cut at its NUL it would name another value, so it names none.
  bool Addressable() const { return std::wstring_view(name_.get()).size() == name_size_; }
  // The listed command line, up to its first NUL.
  std::wstring Command() const { return CommandLineText(data_.get(), data_size_); }
  // The listed entry's type: REG_EXPAND_SZ is written with variables.
  DWORD Type() const { return type_; }
  // Kept for the look at what appears: an entry written with variables
  // both as written and as it expands here, so that neither is told as new.
  void AddTo(ListedNames* named, bool owners) const {
    named->Add(NameView(), data_.get(), data_size_, owners);
    if (type_ != REG_EXPAND_SZ) return;
    const DecidingRule rule = Rule();
    if (rule.expanded.empty()) return;
    named->Add(NameView(), reinterpret_cast<const BYTE*>(rule.expanded.c_str()),
               DWORD((rule.expanded.size() + 1) * sizeof(wchar_t)), owners);
  }

  // Whether this entry names an entry of its name whose type and command
  // line are these (a file of a folder: REG_SZ).
  bool Names(DWORD type, std::wstring_view command) const {
    return ListedEntryNames(type_, Command(), variables_, type, command);
  }
  // The rule as the record names it: as written, and expanded here.
  DecidingRule Rule() const {
    DecidingRule rule{std::wstring(NameView()), Command(), std::wstring(), false};
    if (type_ == REG_EXPAND_SZ) {
      const Expansion expansion = ExpandForScope(rule.written, variables_);
      if (expansion.Expanded() && expansion.text != rule.written) rule.expanded = expansion.text;
    }
    return rule;
  }

  // Whether the Run value of this entry's name holds its command line.
  bool MatchesIn(HKEY run) {
    if (!current_ || !Addressable()) return false;
    DWORD size = current_capacity_;
    DWORD type = REG_NONE;
    const LSTATUS status = RegQueryValueExW(run, name_.get(), nullptr, &type, current_.get(), &size);
    if (!IsCommandLineValue(type, size)) return false;
    if (status == ERROR_SUCCESS) return Matches(type, current_.get(), size);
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
           IsCommandLineValue(type, size) && Matches(type, bytes.get(), size);
  }
  bool Matches(DWORD type, const BYTE* bytes, DWORD size) const {
    if (type_ != REG_EXPAND_SZ) return WideCommandLinesMatch(data_.get(), data_size_, bytes, size);
    return Names(type, CommandLineText(bytes, size));
  }

  HKEY blocklist_;
  ScopeVariablesOnce* variables_;
  DWORD type_ = REG_NONE;
  DWORD count_ = 0;
  DWORD current_capacity_ = 0;
  std::unique_ptr<BYTE[]> current_;
  DWORD name_capacity_ = 0;
  DWORD data_capacity_ = 0;
  DWORD data_size_ = 0;
  DWORD name_size_ = 0;
  std::unique_ptr<wchar_t[]> name_;
  std::unique_ptr<BYTE[]> data_;
};

