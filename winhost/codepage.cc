// The stand-in's ANSI code page and the conversions between it and wide
// text. It is a made-up double-byte code page with code page 932's lead
// bytes, not code page 932's table: ASCII maps to itself, every lead byte and
// trail byte pair to one wide character of its own, half-width katakana to
// U+FF61..U+FF9F; every other wide character has no ANSI form and converts
// to '?', as an unmappable character does on Windows (without best fit).
#include <windows.h>

#include <cstring>
#include <string>

#include "winhost_internal.h"

namespace {

const wchar_t kPairBase = 0x4000;
const wchar_t kLoneByteBase = 0xF700;

wchar_t PairToWide(unsigned char lead, unsigned char trail) {
  return static_cast<wchar_t>(kPairBase + (((lead & 0x7F) << 8) | trail));
}

wchar_t ByteToWide(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xA1 && byte <= 0xDF) return static_cast<wchar_t>(0xFF61 + (byte - 0xA1));
  return static_cast<wchar_t>(kLoneByteBase + byte);
}

// The ANSI bytes of one wide character; false when it has none.
bool WideToBytes(wchar_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return true;
  }
  if (c >= 0xFF61 && c <= 0xFF9F) {
    out += static_cast<char>(0xA1 + (c - 0xFF61));
    return true;
  }
  if (c >= kLoneByteBase + 0x80 && c <= kLoneByteBase + 0xFF) {
    unsigned char byte = static_cast<unsigned char>(c - kLoneByteBase);
    if (IsDBCSLeadByte(byte) || (byte >= 0xA1 && byte <= 0xDF)) return false;
    out += static_cast<char>(byte);
    return true;
  }
  if (c >= kPairBase + 0x100 && c <= kPairBase + 0x7CFF) {
    unsigned char lead = static_cast<unsigned char>(((c - kPairBase) >> 8) | 0x80);
    unsigned char trail = static_cast<unsigned char>((c - kPairBase) & 0xFF);
    if (!IsDBCSLeadByte(lead) || trail == 0) return false;
    out += static_cast<char>(lead);
    out += static_cast<char>(trail);
    return true;
  }
  return false;
}

}  // namespace

namespace winhost {

std::wstring AnsiToWide(const std::string& ansi) {
  std::wstring wide;
  for (size_t i = 0; i < ansi.size(); ++i) {
    unsigned char c = ansi[i];
    if (IsDBCSLeadByte(c) && i + 1 < ansi.size() && ansi[i + 1] != '\0') {
      wide += PairToWide(c, static_cast<unsigned char>(ansi[++i]));
    } else {
      wide += ByteToWide(c);
    }
  }
  return wide;
}

std::string WideToAnsi(const std::wstring& wide, bool* lossy) {
  std::string ansi;
  for (wchar_t c : wide) {
    if (WideToBytes(c, ansi)) continue;
    ansi += '?';
    if (lossy != nullptr) *lossy = true;
  }
  return ansi;
}

}  // namespace winhost

int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int length, LPWSTR out, int capacity) {
  if (text == nullptr) return 0;
  std::string ansi = length < 0 ? std::string(text, std::strlen(text) + 1) : std::string(text, length);
  std::wstring wide = winhost::AnsiToWide(ansi);
  if (capacity == 0) return static_cast<int>(wide.size());
  if (out == nullptr || wide.size() > size_t(capacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, wide.data(), wide.size() * sizeof(wchar_t));
  return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR text, int length, LPSTR out, int capacity, LPCSTR,
                        BOOL* used_default) {
  if (text == nullptr) return 0;
  std::wstring wide = length < 0 ? std::wstring(text, std::wcslen(text) + 1) : std::wstring(text, length);
  bool lossy = false;
  std::string ansi = winhost::WideToAnsi(wide, &lossy);
  if (used_default != nullptr) *used_default = lossy ? TRUE : FALSE;
  if (capacity == 0) return static_cast<int>(ansi.size());
  if (out == nullptr || ansi.size() > size_t(capacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, ansi.data(), ansi.size());
  return static_cast<int>(ansi.size());
}
