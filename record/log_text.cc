#include "record/log_text.h"

#include <cstdint>

#include "record/digest.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

template <typename String>
void AppendHex(String& out, const char* prefix, uint32_t value, int digits) {
  for (; *prefix != '\0'; ++prefix) out += typename String::value_type(*prefix);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += typename String::value_type(kHex[(value >> shift) & 0xF]);
  }
}

bool IsControl(uint32_t c) { return c < 0x20 || c == 0x7F; }

// One character (a surrogate pair counts as one) of UTF-16 text with `left`
// units left; how many units it took. Where wchar_t is wider than UTF-16
// each unit stands alone.
int CharacterAt(const wchar_t* text, size_t left, uint32_t* code) {
  const uint32_t first = static_cast<uint32_t>(text[0]);
  if (sizeof(wchar_t) == 2 && left >= 2 && first >= 0xD800 && first <= 0xDBFF) {
    const uint32_t second = static_cast<uint32_t>(text[1]);
    if (second >= 0xDC00 && second <= 0xDFFF) {
      *code = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      return 2;
    }
  }
  *code = first;
  return 1;
}

bool IsSurrogate(uint32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

void AppendUtf8(std::string& out, uint32_t code) {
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

bool IsUtf8(UINT code_page) { return code_page == CP_UTF8 || (code_page == CP_ACP && GetACP() == CP_UTF8); }

// The bytes of one character in `code_page` when it converts exactly and
// back again; false when the code page has no exact form for it. UTF-8
// refuses the no-best-fit flag, and holds every character but a lone
// surrogate, so it is encoded here.
bool AppendExact(std::string& out, UINT code_page, const wchar_t* text, int units, uint32_t code) {
  if (IsUtf8(code_page)) {
    if (IsSurrogate(code)) return false;
    AppendUtf8(out, code);
    return true;
  }
  char bytes[8];
  BOOL used_default = FALSE;
  const int length = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text, units, bytes,
                                         sizeof bytes, nullptr, &used_default);
  if (length <= 0 || used_default) return false;
  wchar_t back[4];
  if (MultiByteToWideChar(code_page, 0, bytes, length, back, 4) != units) return false;
  for (int i = 0; i < units; ++i) {
    if (back[i] != text[i]) return false;
  }
  out.append(bytes, size_t(length));
  return true;
}

template <typename String>
void AppendCodePoint(String& out, uint32_t code) {
  if (code > 0xFFFF) {
    AppendHex(out, "\\U", code, 8);
  } else {
    AppendHex(out, "\\u", code, 4);
  }
}

// Where a long text is cut: after `most` units, never inside a pair.
size_t CutAt(const std::wstring& text, size_t most) {
  size_t at = 0;
  while (at < text.size()) {
    uint32_t code = 0;
    const size_t units = size_t(CharacterAt(&text[at], text.size() - at, &code));
    if (at + units > most) break;
    at += units;
  }
  return at;
}

enum class Backslash { kAlways, kBeforeEscape, kNever };

bool IsHexDigit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
}

// Whether the text after a backslash would read as one of the escapes:
// x and 2 hexadecimal digits, u and 4, U and 8, # and 64.
bool ReadsAsEscape(const wchar_t* next, const wchar_t* end) {
  if (next >= end) return false;
  const size_t digits = *next == L'x' ? 2 : *next == L'u' ? 4 : *next == L'U' ? 8 : *next == L'#' ? 64 : 0;
  if (digits == 0 || size_t(end - next) <= digits) return false;
  for (size_t i = 1; i <= digits; ++i) {
    if (!IsHexDigit(next[i])) return false;
  }
  return true;
}

std::string InCodePage(const wchar_t* text, size_t length, UINT code_page, bool controls,
                       Backslash backslash) {
  std::string out;
  for (const wchar_t* end = text + length; text < end;) {
    uint32_t code = 0;
    const int units = CharacterAt(text, size_t(end - text), &code);
    const bool escaped_backslash =
        code == '\\' && (backslash == Backslash::kAlways ||
                         (backslash == Backslash::kBeforeEscape && ReadsAsEscape(text + 1, end)));
    if ((controls && IsControl(code)) || escaped_backslash) {
      AppendHex(out, "\\x", code, 2);
    } else if (!AppendExact(out, code_page, text, units, code)) {
      AppendCodePoint(out, code);
    }
    text += units;
  }
  return out;
}

// Characters an event viewer would show as something else, or not at all:
// C1 controls, the line and paragraph separators, and the controls of
// bidirectional text, which could make a name read backwards.
bool HidesInEvents(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 || code == 0x061C ||
         code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// An event viewer reads %n and %%n in an inserted string as references to
// other strings and messages.
bool ReadsAsInsertion(const wchar_t* next, const wchar_t* end) {
  return next < end && (*next == L'%' || (*next >= L'0' && *next <= L'9'));
}

std::wstring ForEvent(const wchar_t* text, size_t length, Backslash backslash) {
  std::wstring out;
  for (const wchar_t* end = text + length; text < end; ++text) {
    const uint32_t code = static_cast<uint32_t>(*text);
    const bool escaped_backslash =
        code == '\\' && (backslash == Backslash::kAlways || ReadsAsEscape(text + 1, end));
    const bool escaped_percent = code == '%' && ReadsAsInsertion(text + 1, end);
    if (IsControl(code) || escaped_backslash || escaped_percent) {
      AppendHex(out, "\\x", code, 2);
    } else if (HidesInEvents(code)) {
      AppendHex(out, "\\u", code, 4);
    } else {
      out += *text;
    }
  }
  return out;
}

std::string Marker(const std::wstring& whole) { return "\\#" + Utf16Sha256Hex(whole); }

std::wstring WideMarker(const std::wstring& whole) {
  const std::string marker = Marker(whole);
  return std::wstring(marker.begin(), marker.end());
}

}  // namespace

std::string LogName(const std::wstring& name) {
  if (name.size() <= kLongestWholeName) {
    return InCodePage(name.data(), name.size(), kLogCodePage, true, Backslash::kAlways);
  }
  return InCodePage(name.data(), CutAt(name, kShortBeginning), kLogCodePage, true,
                    Backslash::kAlways) +
         Marker(name);
}

std::wstring EventName(const std::wstring& name) {
  if (name.size() <= kLongestWholeName) return ForEvent(name.data(), name.size(), Backslash::kAlways);
  return ForEvent(name.data(), CutAt(name, kShortBeginning), Backslash::kAlways) + WideMarker(name);
}

std::wstring EventCommand(const std::wstring& command) {
  if (command.size() <= kLongestWholeCommand) {
    return ForEvent(command.data(), command.size(), Backslash::kBeforeEscape);
  }
  return ForEvent(command.data(), CutAt(command, kShortCommandBeginning), Backslash::kBeforeEscape) +
         WideMarker(command);
}

std::string CodePageEscaped(const std::wstring& text, UINT code_page, bool controls) {
  return InCodePage(text.data(), text.size(), code_page, controls, Backslash::kNever);
}

std::string ShownEscaped(const std::wstring& text, UINT code_page, bool controls, bool every_backslash) {
  return InCodePage(text.data(), text.size(), code_page, controls,
                    every_backslash ? Backslash::kAlways : Backslash::kBeforeEscape);
}

std::wstring_view WholeCharactersAtMost(std::wstring_view text, size_t most) {
  if (text.size() <= most) return text;
  size_t kept = most;
  const auto unit = [&text](size_t at) { return static_cast<uint32_t>(text[at]); };
  if (kept > 0 && unit(kept - 1) >= 0xD800 && unit(kept - 1) <= 0xDBFF && unit(kept) >= 0xDC00 &&
      unit(kept) <= 0xDFFF) {
    --kept;
  }
  return text.substr(0, kept);
}
