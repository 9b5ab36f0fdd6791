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

}  // namespace winhost
