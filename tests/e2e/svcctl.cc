// A small service control program for the end-to-end tests: what Wine's own
// sc and net cannot do (pause, continue, interrogate, the full status record
// and configuration), plus holding a file open without sharing.
//
//   svcctl query NAME               print the status record
//   svcctl control NAME CONTROL     stop|pause|continue|interrogate, then print
//   svcctl wait NAME STATE SECONDS  poll until the state (a number) is reached
//   svcctl config NAME              print the configuration and description
//   svcctl describe NAME TEXT       set the description
//   svcctl hold FILE SECONDS        open FILE shared with nobody for a while
//
// Exit code 0 on success, 1 on failure (with the error on standard error).
#include <windows.h>
#include <share.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "svcctl: %s failed: error %lu\n", what, GetLastError());
  return 1;
}

void PrintStatus(const SERVICE_STATUS& s) {
  std::printf("state=%lu type=0x%lx controls=%lu exit=%lu specific=%lu checkpoint=%lu hint=%lu\n",
              s.dwCurrentState, s.dwServiceType, s.dwControlsAccepted, s.dwWin32ExitCode,
              s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint);
}

// Runs `action` on the named service opened with `access`.
template <typename Action>
int WithService(const char* name, DWORD access, Action action) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return Fail("OpenSCManagerA");
  SC_HANDLE service = OpenServiceA(manager, name, access);
  if (service == nullptr) {
    CloseServiceHandle(manager);
    return Fail("OpenServiceA");
  }
  int result = action(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

int Query(SC_HANDLE service) {
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service, &status)) return Fail("QueryServiceStatus");
  PrintStatus(status);
  return 0;
}

DWORD ControlCode(const char* name) {
  if (std::strcmp(name, "stop") == 0) return SERVICE_CONTROL_STOP;
  if (std::strcmp(name, "pause") == 0) return SERVICE_CONTROL_PAUSE;
  if (std::strcmp(name, "continue") == 0) return SERVICE_CONTROL_CONTINUE;
  if (std::strcmp(name, "interrogate") == 0) return SERVICE_CONTROL_INTERROGATE;
  return 0;
}

int Control(SC_HANDLE service, DWORD code) {
  SERVICE_STATUS status;
  if (!ControlService(service, code, &status)) return Fail("ControlService");
  PrintStatus(status);
  return 0;
}

int Wait(SC_HANDLE service, DWORD state, int seconds) {
  SERVICE_STATUS status;
  for (int tenth = 0; tenth <= seconds * 10; ++tenth) {
    if (QueryServiceStatus(service, &status) && status.dwCurrentState == state) {
      PrintStatus(status);
      return 0;
    }
    Sleep(100);
  }
  std::fprintf(stderr, "svcctl: state %lu not reached\n", state);
  return 1;
}

int Config(SC_HANDLE service) {
  static BYTE config_bytes[8192];
  static BYTE description_bytes[8192];
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(config_bytes);
  if (!QueryServiceConfigA(service, config, sizeof config_bytes, &needed)) {
    return Fail("QueryServiceConfigA");
  }
  auto* description = reinterpret_cast<SERVICE_DESCRIPTIONA*>(description_bytes);
  if (!QueryServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, description_bytes,
                            sizeof description_bytes, &needed)) {
    return Fail("QueryServiceConfig2A");
  }
  std::printf("type=0x%lx\nstart=%lu\nerror=%lu\npath=%s\naccount=%s\ndisplay=%s\ndescription=%s\n",
              config->dwServiceType, config->dwStartType, config->dwErrorControl,
              config->lpBinaryPathName, config->lpServiceStartName, config->lpDisplayName,
              description->lpDescription ? description->lpDescription : "");
  return 0;
}

int Hold(const char* path, int seconds) {
  FILE* file = _fsopen(path, "ab", _SH_DENYRW);
  if (file == nullptr) return Fail("_fsopen");
  std::printf("holding\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  std::fclose(file);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: svcctl query|control|wait|config|describe|hold ...\n");
    return 2;
  }
  const char* verb = argv[1];
  const char* name = argv[2];
  if (std::strcmp(verb, "query") == 0) {
    return WithService(name, SERVICE_QUERY_STATUS, Query);
  }
  if (std::strcmp(verb, "control") == 0 && argc == 4 && ControlCode(argv[3]) != 0) {
    DWORD code = ControlCode(argv[3]);
    return WithService(name, SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE,
                       [code](SC_HANDLE s) { return Control(s, code); });
  }
  if (std::strcmp(verb, "wait") == 0 && argc == 5) {
    DWORD state = std::strtoul(argv[3], nullptr, 10);
    int seconds = std::atoi(argv[4]);
    return WithService(name, SERVICE_QUERY_STATUS,
                       [state, seconds](SC_HANDLE s) { return Wait(s, state, seconds); });
  }
  if (std::strcmp(verb, "config") == 0) {
    return WithService(name, SERVICE_QUERY_CONFIG, Config);
  }
  if (std::strcmp(verb, "describe") == 0 && argc == 4) {
    char* text = argv[3];
    return WithService(name, SERVICE_CHANGE_CONFIG, [text](SC_HANDLE s) {
      SERVICE_DESCRIPTIONA description = {text};
      return ChangeServiceConfig2A(s, SERVICE_CONFIG_DESCRIPTION, &description) ? 0
                                                                              : Fail("ChangeServiceConfig2A");
    });
  }
  if (std::strcmp(verb, "hold") == 0 && argc == 4) {
    return Hold(name, std::atoi(argv[3]));
  }
  std::fprintf(stderr, "svcctl: bad arguments\n");
  return 2;
}
