// The stand-in's ANSI code page and the conversions between it and wide
// text. It is a made-up double-byte code page with code page 932's lead
// bytes, not code page 932's table: ASCII maps to itself, every lead byte and
// trail byte pair to one wide character of its own, half-width katakana to
// U+FF61..U+FF9F; every other wide character has no ANSI form and converts
// to '?', as an unmappable character does on Windows (without best fit).
#include <windows.h>

#include <cstdint>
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

namespace {

UINT ansi_code_page = 932;

// Which table a code page number stands for here.
UINT Resolved(UINT code_page) { return code_page == CP_ACP ? ansi_code_page : code_page; }

std::wstring Utf8ToWide(const std::string& bytes) {
  std::wstring wide;
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = bytes[i];
    const int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + extra >= bytes.size() + (extra == 0 ? 1 : 0)) {
      wide += wchar_t(0xFFFD);
      ++i;
      continue;
    }
    uint32_t code = extra == 0 ? c : (c & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    wide += wchar_t(code);
    i += size_t(extra) + 1;
  }
  return wide;
}

}  // namespace

std::wstring winhost::Utf8ToWide(const std::string& bytes) { return ::Utf8ToWide(bytes); }

// Lone surrogates have no UTF-8 form: U+FFFD, as Windows writes them.
std::string winhost::WideToUtf8(const std::wstring& wide) {
  std::string out;
  for (wchar_t w : wide) {
    uint32_t code = static_cast<uint32_t>(w);
    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }
  return out;
}

namespace {

// Code page 1252 as Latin-1: every byte its own character (the real table
// differs in 0x80..0x9F, which no test relies on).
std::wstring LatinToWide(const std::string& bytes) {
  std::wstring wide;
  for (unsigned char c : bytes) wide += wchar_t(c);
  return wide;
}

std::string WideToLatin(const std::wstring& wide, bool* lossy) {
  std::string out;
  for (wchar_t w : wide) {
    if (static_cast<uint32_t>(w) <= 0xFF) {
      out += char(w);
    } else {
      out += '?';
      *lossy = true;
    }
  }
  return out;
}

}  // namespace

namespace winhost {

void SetAnsiCodePage(UINT code_page) { ansi_code_page = code_page; }

}  // namespace winhost

UINT GetACP() { return ansi_code_page; }

int MultiByteToWideChar(UINT code_page, DWORD, LPCSTR text, int length, LPWSTR out, int capacity) {
  if (text == nullptr) return 0;
  std::string ansi = length < 0 ? std::string(text, std::strlen(text) + 1) : std::string(text, length);
  const UINT table = Resolved(code_page);
  std::wstring wide = table == CP_UTF8 ? Utf8ToWide(ansi)
                      : table == 1252  ? LatinToWide(ansi)
                                       : winhost::AnsiToWide(ansi);
  if (capacity == 0) return static_cast<int>(wide.size());
  if (out == nullptr || wide.size() > size_t(capacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, wide.data(), wide.size() * sizeof(wchar_t));
  return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR out,
                        int capacity, LPCSTR default_char, BOOL* used_default) {
  if (text == nullptr) return 0;
  const UINT table = Resolved(code_page);
  // As Windows: UTF-8 takes no best-fit flag, default character or
  // used-default check.
  if (table == CP_UTF8 && (flags & WC_NO_BEST_FIT_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (table == CP_UTF8 && (default_char != nullptr || used_default != nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring wide = length < 0 ? std::wstring(text, std::wcslen(text) + 1) : std::wstring(text, length);
  bool lossy = false;
  std::string ansi = table == CP_UTF8 ? winhost::WideToUtf8(wide)
                     : table == 1252  ? WideToLatin(wide, &lossy)
                                      : winhost::WideToAnsi(wide, &lossy);
  if (used_default != nullptr) *used_default = lossy ? TRUE : FALSE;
  if (capacity == 0) return static_cast<int>(ansi.size());
  if (out == nullptr || ansi.size() > size_t(capacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, ansi.data(), ansi.size());
  return static_cast<int>(ansi.size());
}
