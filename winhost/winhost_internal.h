// Shared between the stand-in's own files only.
#pragma once

#include <string>

namespace winhost {

void ResetServices();
void ResetAccounts();
void ResetSync();
void ResetEventLog();
// Closes a token of accounts.cc; false when `handle` is none.
bool CloseToken(void* handle);
// Closes a file of files.cc; false when `handle` is none.
bool CloseFile(void* handle);
void ResetFiles();

// The stand-in's ANSI code page (codepage.cc). `lossy` is set when a wide
// character had no ANSI form and became '?'.
std::wstring AnsiToWide(const std::string& ansi);
std::string WideToAnsi(const std::wstring& wide, bool* lossy = nullptr);
std::string WideToUtf8(const std::wstring& wide);

// What PSECURITY_DESCRIPTOR points to: a tag that tells it from a SID, and
// the descriptor's text.
struct HostDescriptor {
  char tag[4] = {'H', 'S', 'D', '\0'};
  std::string text;
};
inline bool IsHostDescriptor(const void* memory) {
  const char* tag = static_cast<const char*>(memory);
  return tag[0] == 'H' && tag[1] == 'S' && tag[2] == 'D' && tag[3] == '\0';
}

}  // namespace winhost
