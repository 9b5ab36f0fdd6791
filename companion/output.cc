#include "companion/output.h"

#include <windows.h>
#include <io.h>

#include "record/log_text.h"

void Emit(FILE* stream, const std::string& utf8) {
  std::wstring wide(utf8.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0],
                                         int(wide.size()));
  wide.resize(length > 0 ? size_t(length) : 0);
  // The stream's own handle, whatever it was redirected to.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    std::fflush(stream);
    DWORD written = 0;
    if (WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr)) return;
  }
  const std::string bytes = CodePageEscaped(wide, CP_ACP, false);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

std::string Shown(const std::wstring& text) { return ShownEscaped(text, CP_UTF8, true, false); }

// Bytes as they are promised: no text-mode CR before an LF of ours.
void Say(const std::string& line) { Emit(stdout, line + "\r\n"); }
void Complain(const std::string& line) { Emit(stderr, line + "\r\n"); }
