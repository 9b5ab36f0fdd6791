// Shared between the stand-in's own files only.
#pragma once

#include <string>

namespace winhost {

void ResetServices();
void ResetAccounts();
void ResetSync();
void ResetEventLog();

// The stand-in's ANSI code page (codepage.cc). `lossy` is set when a wide
// character had no ANSI form and became '?'.
std::wstring AnsiToWide(const std::string& ansi);
std::string WideToAnsi(const std::wstring& wide, bool* lossy = nullptr);

}  // namespace winhost
