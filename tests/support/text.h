// Text in the forms the registry and the log use: the ANSI code page's
// bytes, and the registry's own wide text. Checked like every Win32 call in
// the helpers: a failure names the call and what came back.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

// The wide text of code page 932 bytes (the sources' texts), as Windows
// would store them: the same characters on every platform and machine the
// suites run on.
inline std::wstring Wide(const std::string& ansi) {
  if (ansi.empty()) return std::wstring();
  int length = MultiByteToWideChar(932, 0, ansi.data(), int(ansi.size()), nullptr, 0);
  EXPECT_LT(0, length) << "MultiByteToWideChar: expected a length, got " << length;
  if (length <= 0) return L"<unconvertible>";
  std::wstring wide(size_t(length), L'\0');
  EXPECT_EQ(length, MultiByteToWideChar(932, 0, ansi.data(), int(ansi.size()), &wide[0], length))
      << "MultiByteToWideChar";
  return wide;
}

// A wide string's bytes as the registry stores them, with its terminator
// when `terminated`.
inline std::string WideBytes(const std::wstring& text, bool terminated = true) {
  const size_t units = text.size() + (terminated ? 1 : 0);
  return std::string(reinterpret_cast<const char*>(text.c_str()), units * sizeof(wchar_t));
}
