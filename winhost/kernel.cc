// kernel32 and user32 calls of the stand-in, with their test hooks; the
// synchronisation calls are in sync.cc.
#include <windows.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "userenv.h"
#include "winhost.h"
#include "winhost_internal.h"

namespace {

// Answers calls about the module, the clock and message boxes from one locked state that tests set
// and read; while no path or time is set, the host's own is used. The last error is kept apart,
// one for each thread. The string and comparison calls hold no state and work on their arguments
// alone. ResetAll brings this state and that of the other parts back to their starting values
// between tests.
struct KernelState {
  std::mutex mutex;
  std::string module_path;
  std::optional<SYSTEMTIME> clock;
  std::vector<winhost::MessageBoxCall> message_boxes;
};

KernelState& State() {
  static KernelState* state = new KernelState;
  return *state;
}

// One for each thread, as on Windows, so it needs no lock and a failure in one thread does not
// show in another.
thread_local DWORD last_error = 0;

std::string RealExecutablePath() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink adds no terminator, so the length bounds the text; a failure gives an empty path.
  return std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
}

SYSTEMTIME RealLocalTime() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  SYSTEMTIME time;
  // tm counts years from 1900 and months from 0: May 2024 is held as 124 and 4. The weekday needs
  // no shift, as both sides count from Sunday as 0.
  time.wYear = static_cast<WORD>(local.tm_year + 1900);
  time.wMonth = static_cast<WORD>(local.tm_mon + 1);
  time.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time.wDay = static_cast<WORD>(local.tm_mday);
  time.wHour = static_cast<WORD>(local.tm_hour);
  time.wMinute = static_cast<WORD>(local.tm_min);
  time.wSecond = static_cast<WORD>(local.tm_sec);
  time.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
  return time;
}

// Takes an unsigned char, so bytes from 0x80 up stay positive and pass through unchanged.
int FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

}  // namespace

void GetLocalTime(LPSYSTEMTIME time) {
  std::lock_guard<std::mutex> lock(State().mutex);
  *time = State().clock ? *State().clock : RealLocalTime();
}

DWORD GetModuleFileNameA(HMODULE, LPSTR path, DWORD size) {
  std::string module;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    module = State().module_path.empty() ? RealExecutablePath() : State().module_path;
  }
  // Must come before the subtraction below, which would wrap around for 0.
  if (size == 0) return 0;
  // As on Windows: a path that does not fit is cut, still terminated, and
  // the full buffer size is returned.
  if (module.size() >= size) {
    // The terminator needs room too: a path of 6 bytes fits a size of 7, while a size of 4 gets 3
    // bytes and the terminator and returns 4.
    std::memcpy(path, module.data(), size - 1);
    path[size - 1] = '\0';
    last_error = ERROR_INSUFFICIENT_BUFFER;
    return size;
  }
  std::memcpy(path, module.c_str(), module.size() + 1);
  return static_cast<DWORD>(module.size());
}

DWORD GetModuleFileNameW(HMODULE, LPWSTR path, DWORD size) {
  std::string module;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    module = State().module_path.empty() ? RealExecutablePath() : State().module_path;
  }
  // The host's paths are UTF-8.
  std::wstring wide(module.size() + 1, L'\0');
  // UTF-8 never turns into more wide characters than it has bytes, so the buffer suffices. The
  // length is passed, so no terminator is counted in the result.
  const int length = MultiByteToWideChar(CP_UTF8, 0, module.data(), int(module.size()), &wide[0],
                                         int(wide.size()));
  wide.resize(size_t(length > 0 ? length : 0));
  if (size == 0) return 0;
  if (wide.size() >= size) {
    // memcpy counts bytes while size counts characters, hence the factor.
    std::memcpy(path, wide.data(), (size - 1) * sizeof(wchar_t));
    path[size - 1] = L'\0';
    last_error = ERROR_INSUFFICIENT_BUFFER;
    return size;
  }
  std::memcpy(path, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(wide.size());
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetLastError() { return last_error; }

void SetLastError(DWORD error) { last_error = error; }

LPSTR lstrcpyA(LPSTR to, LPCSTR from) { return std::strcpy(to, from); }

LPSTR lstrcatA(LPSTR to, LPCSTR from) { return std::strcat(to, from); }

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != '\0' && FoldAscii(*x) == FoldAscii(*y)) ++x, ++y;
  // Only the sign means anything: "abc" against "ABD" gives 'C' - 'D', which is -1. The terminator
  // is the lowest value, so a prefix sorts before the longer text.
  return FoldAscii(*x) - FoldAscii(*y);
}

LPWSTR lstrcpyW(LPWSTR to, LPCWSTR from) { return std::wcscpy(to, from); }

LPWSTR lstrcatW(LPWSTR to, LPCWSTR from) { return std::wcscat(to, from); }

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  // Folds ASCII letters only; other characters must be the same to compare equal.
  auto fold = [](wchar_t c) { return (c >= L'a' && c <= L'z') ? c - L'a' + L'A' : int(c); };
  while (*a != L'\0' && fold(*a) == fold(*b)) ++a, ++b;
  return fold(*a) - fold(*b);
}

// Lead bytes of code page 932, the ANSI code page the service is made for.
BOOL IsDBCSLeadByte(BYTE byte) {
  // The gap from 0xA0 to 0xDF holds the half-width katakana, which are single bytes in this code
  // page.
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // A null text or caption is kept as an empty string, since std::string can't be built from null.
  // The call doesn't wait for anyone and answers IDOK.
  State().message_boxes.push_back({text ? text : "", caption ? caption : "", type});
  // The text is code page 932; the caption says enough on a UTF-8 terminal.
  std::fprintf(stderr, "[message box 0x%x] %s\n", type, caption ? caption : "");
  return IDOK;
}

namespace winhost {

void SetModulePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // An empty path brings back the real executable's.
  State().module_path = path;
}

void SetClock(const SYSTEMTIME& time) {
  std::lock_guard<std::mutex> lock(State().mutex);
  // The clock then stands still: GetLocalTime returns this same time until it is set again or
  // reset.
  State().clock = time;
}

void ResetClock() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().clock.reset();
}

std::vector<MessageBoxCall> MessageBoxes() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().message_boxes;
}

void ClearMessageBoxes() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().message_boxes.clear();
}

// Takes no lock of its own: the functions it calls lock the same mutex, which is not recursive.
void ResetAll() {
  ResetRegistry();
  ResetServices();
  ResetAccounts();
  SetAuthzAvailable(true);
  SetModulePath("");
  ResetClock();
  ResetSync();
  ResetEventLog();
  ResetFiles();
  ResetShell();
  SetAnsiCodePage(932);
  ClearMessageBoxes();
  // Clears the calling thread's error only; other threads keep theirs.
  SetLastError(0);
}

}  // namespace winhost

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  // The path bytes go to the host as given, so they must use its separator; the wide call converts
  // backslashes first.
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && access(to, F_OK) == 0) {
    SetLastError(183);  // ERROR_ALREADY_EXISTS
    return FALSE;
  }
  if (std::rename(from, to) != 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

// Letter case folded for ASCII letters only; the real call folds every
// letter by the system's case table.
int CompareStringOrdinal(LPCWSTR a, int a_length, LPCWSTR b, int b_length, BOOL ignore_case) {
  // A negative length means the text ends at its terminator; otherwise exactly that many
  // characters count.
  const size_t x = a_length < 0 ? std::wcslen(a) : size_t(a_length);
  const size_t y = b_length < 0 ? std::wcslen(b) : size_t(b_length);
  auto fold = [ignore_case](wchar_t c) {
    return ignore_case && c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c;
  };
  if (x == y && std::wmemcmp(a, b, x) == 0) return CSTR_EQUAL;
  // Character by character, stopping at the first difference, as Windows does.
  for (size_t i = 0; i < x && i < y; ++i) {
    const wchar_t p = fold(a[i]), q = fold(b[i]);
    if (p != q) return std::char_traits<wchar_t>::lt(p, q) ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  // Reached when one text begins with the other, and the shorter is then less: "ab" comes before
  // "abc". Equal lengths get here when they differ only in ignored case, as "AB" and "ab".
  return x < y ? CSTR_LESS_THAN : x == y ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
  for (DWORD i = 0; i < length; ++i) {
    if (text[i] >= L'a' && text[i] <= L'z') text[i] = wchar_t(text[i] - L'a' + L'A');
  }
  return length;
}

namespace {

// The stand-in's environment: names letter case aside, as Windows keeps them.
struct Environment {
  std::mutex mutex;
  std::map<std::wstring, std::wstring> values;  // by the name in upper case
};

Environment& TheEnvironment() {
  static Environment* environment = new Environment;
  return *environment;
}

std::wstring UpperName(const wchar_t* name, size_t length) {
  std::wstring upper(name, length);
  CharUpperBuffW(&upper[0], DWORD(upper.size()));
  return upper;
}

// Copies `text` and its terminator when it fits: the count without the
// terminator; otherwise the size needed, terminator included.
DWORD GiveText(const std::wstring& text, LPWSTR out, DWORD size, bool count_terminator) {
  if (out != nullptr && text.size() < size) {
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return DWORD(text.size() + (count_terminator ? 1 : 0));
  }
  return DWORD(text.size() + 1);
}

}  // namespace

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || *name == L'\0' || std::wcschr(name, L'=') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Environment& environment = TheEnvironment();
  std::lock_guard<std::mutex> lock(environment.mutex);
  const std::wstring key = UpperName(name, std::wcslen(name));
  if (value == nullptr) {
    environment.values.erase(key);
  } else {
    environment.values[key] = value;
  }
  return TRUE;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR value, DWORD size) {
  Environment& environment = TheEnvironment();
  std::lock_guard<std::mutex> lock(environment.mutex);
  const auto found = environment.values.find(UpperName(name, std::wcslen(name)));
  if (found == environment.values.end()) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return GiveText(found->second, value, size, false);
}

BOOL ExpandEnvironmentStringsForUserW(HANDLE, LPCWSTR text, LPWSTR expanded, DWORD size) {
  const DWORD needed = ExpandEnvironmentStringsW(text, expanded, size);
  if (needed == 0 || needed > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR text, LPWSTR expanded, DWORD size) {
  Environment& environment = TheEnvironment();
  std::lock_guard<std::mutex> lock(environment.mutex);
  std::wstring result;
  for (const wchar_t* at = text; *at != L'\0';) {
    const wchar_t* end = *at == L'%' ? std::wcschr(at + 1, L'%') : nullptr;
    if (end != nullptr && end > at + 1) {
      const auto found = environment.values.find(UpperName(at + 1, size_t(end - at - 1)));
      if (found != environment.values.end()) {
        result += found->second;
        at = end + 1;
        continue;
      }
    }
    result += *at++;
  }
  return GiveText(result, expanded, size, true);
}
