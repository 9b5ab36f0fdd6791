// Reaction time of the running service: writes a listed entry to the
// machine-wide Run key and times how long it stays, COUNT times, a little
// over a second apart (the service scans at most once a second).
//
//   reaction NAME DATA COUNT    prints one time a line, then median and maximum
//   reaction /file PATH COUNT   the same for a file written to PATH (a
//                               Startup folder's listed file)
//   reaction /stop NAME [POLL]  stops the running service NAME and prints
//                               how long the stop control took to be
//                               answered and the stopped report to come
//                               (asked every POLL ms, 5 by default)
//   reaction /task PATH COUNT   the same for a logon task's definition
//                               written to PATH1, PATH2, ... in the task
//                               store, a new task each trial (its command
//                               line C:\bench.exe), timed until the file
//                               says it is turned off
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/owned.h"

namespace {

const char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return 1000.0 * double(count.QuadPart) / double(frequency.QuadPart);
}

void Report(std::vector<double> times, int count) {
  std::sort(times.begin(), times.end());
  const double median = times.size() % 2 ? times[times.size() / 2]
                                         : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  std::printf("median %.1f ms, maximum %.1f ms over %d trials\n", median, times.back(), count);
}

// COUNT trials, a little over a second apart: `write` puts the listed
// entry in place (false: it could not), `present` says it is still there;
// each trial is timed from the write until it is gone. The exit code.
int Trials(int count, const char* what, const std::function<bool()>& write, const std::function<bool()>& present) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    Sleep(1100);
    const double start = Now();
    if (!write()) {
      std::fprintf(stderr, "reaction: cannot write the %s\n", what);
      return 1;
    }
    while (present()) {
      if (Now() - start > 30000) {
        std::fprintf(stderr, "reaction: the %s stayed for 30 s\n", what);
        return 1;
      }
      Sleep(1);
    }
    times.push_back(Now() - start);
    std::printf("trial %2d: %7.1f ms\n", i + 1, times.back());
  }
  Report(times, count);
  return 0;
}

// A file written at `path`.
int FileReaction(const char* path, int count) {
  const auto write = [path] {
    const OwnedHandle file(
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    WriteFile(file.Get(), "@echo off\r\n", 11, &written, nullptr);
    return true;
  };
  return Trials(count, "file", write, [path] { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; });
}

// One stop of the running service NAME: the time ControlService took to
// come back with the handler's answer, and until the manager says stopped,
// asked every `poll` ms (5 by default, as the usual tools ask far less
// often). The stopped figure is never below the answer plus one poll, and
// under Wine it also holds what the Wine server does right after the
// stopped report: a folder's watch closed removes a kernel inotify watch,
// which can hold the server up for 7 to 16 ms and delays the poll's
// answer. Asking every millisecond sees the report before that. The exit
// code.
int TimedStop(const char* name, DWORD poll) {
  const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  const OwnedService service(manager ? OpenServiceA(manager.Get(), name, SERVICE_STOP | SERVICE_QUERY_STATUS)
                                     : nullptr);
  if (!service) {
    std::fprintf(stderr, "reaction: cannot open the service %s (error %lu)\n", name, GetLastError());
    return 1;
  }
  int code = 0;
  SERVICE_STATUS status;
  const double start = Now();
  if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
    std::fprintf(stderr, "reaction: ControlService failed (error %lu)\n", GetLastError());
    code = 1;
  } else {
    const double answered = Now() - start;
    while (status.dwCurrentState != SERVICE_STOPPED && Now() - start < 30000) {
      Sleep(poll);
      if (!QueryServiceStatus(service.Get(), &status)) break;
    }
    if (status.dwCurrentState != SERVICE_STOPPED) {
      std::fprintf(stderr, "reaction: the service did not stop (error %lu)\n", GetLastError());
      code = 1;
    } else {
      std::printf("stop: answered in %6.1f ms, stopped in %6.1f ms\n", answered, Now() - start);
    }
  }
  return code;
}

// A listed logon task's definition written at `path` in the store, as the
// Task Scheduler writes one (UTF-16LE after its mark); it is turned off
// once its file says Enabled false (Wine writes it back in UTF-8). It names
// its own security, as the Task Scheduler's files do: Wine cannot give a
// task's security, and a task is never registered again without it.
int TaskReaction(const char* path, int count) {
  const std::wstring text =
      L"\xFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
      L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
      L"  <RegistrationInfo><SecurityDescriptor>D:(A;;FA;;;BA)(A;;FA;;;SY)</SecurityDescriptor></RegistrationInfo>\r\n"
      L"  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>\r\n"
      L"  <Principals><Principal id=\"Author\"><UserId>S-1-5-18</UserId></Principal></Principals>\r\n"
      L"  <Settings><Enabled>true</Enabled></Settings>\r\n"
      L"  <Actions Context=\"Author\"><Exec><Command>C:\\bench.exe</Command></Exec></Actions>\r\n"
      L"</Task>\r\n";
  int trial = 0;
  std::string current;
  const auto write = [path, &text, &trial, &current] {
    current = std::string(path) + std::to_string(++trial);
    const OwnedHandle file(
        CreateFileA(current.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file && WriteFile(file.Get(), text.data(), DWORD(text.size() * sizeof(wchar_t)), &written, nullptr);
  };
  const auto enabled = [&current] {
    const OwnedHandle file(CreateFileA(current.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return true;
    char bytes[8192];
    DWORD got = 0;
    if (!ReadFile(file.Get(), bytes, sizeof bytes, &got, nullptr)) return true;
    const std::string read(bytes, got);
    std::string wide_false;
    for (char c : std::string("<Enabled>false")) wide_false += std::string(1, c) + '\0';
    return read.find("<Enabled>false") == std::string::npos && read.find(wide_false) == std::string::npos;
  };
  return Trials(count, "task", write, enabled);
}

}  // namespace

int main(int argc, char* argv[]) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "/stop") == 0)
    return TimedStop(argv[2], argc == 4 ? static_cast<DWORD>(std::atoi(argv[3])) : 5);
  if (argc != 4) {
    std::fprintf(stderr, "usage: reaction NAME DATA COUNT | reaction /file PATH COUNT | reaction /task PATH COUNT | reaction /stop NAME [POLL_MS]\n");
    return 2;
  }
  if (std::strcmp(argv[1], "/file") == 0) return FileReaction(argv[2], std::atoi(argv[3]));
  if (std::strcmp(argv[1], "/task") == 0) return TaskReaction(argv[2], std::atoi(argv[3]));
  const char* name = argv[1];
  const char* data = argv[2];
  const int count = std::atoi(argv[3]);
  OwnedKey run;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRun, 0, KEY_ALL_ACCESS, run.Receive()) != ERROR_SUCCESS) {
    std::fprintf(stderr, "reaction: cannot open the Run key\n");
    return 1;
  }
  return Trials(
      count, "entry",
      [&] {
        return RegSetValueExA(run.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                              DWORD(std::strlen(data) + 1)) == ERROR_SUCCESS;
      },
      [&] { return RegQueryValueExA(run.Get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; });
}
