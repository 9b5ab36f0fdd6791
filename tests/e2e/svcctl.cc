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
//   svcctl holdopen FILE RELEASE    hold FILE open, its deletion not shared, until
//                                   the file RELEASE exists
//   svcctl stop NAME                stop, then print the milliseconds until stopped
//   svcctl savekey PATH FILE        save HKEY_CURRENT_USER\PATH as a hive file
//   svcctl loadhive NAME FILE       load a hive file as HKEY_USERS\NAME
//   svcctl rewrite PATH NAME DATA SECONDS
//                                   for SECONDS, write the REG_SZ value NAME under
//                                   HKEY_LOCAL_MACHINE\PATH (or HKCU\PATH) whenever
//                                   it is absent; print how many times it was written
//   svcctl values KEY               print each value of KEY (HKLM\..., HKCU\... or
//                                   HKU\...) as NAME=TEXT in UTF-8, read with the
//                                   Unicode calls, sorted by the registry
//   svcctl access KEY SDDL          set the access rules (DACL) of KEY
//   svcctl imagepath NAME [PATH]   print the image path in UTF-8, read with the
//                                   Unicode call; with PATH (its UTF-16LE bytes in
//                                   hex) set it first
//   svcctl setvalue KEY NAME TYPE DATA
//                                   set a value with the Unicode call: NAME is
//                                   its UTF-16LE bytes in hex, TYPE a number,
//                                   DATA the bytes in hex
//
// Exit code 0 on success, 1 on failure (with the error on standard error).
#include <windows.h>
#include <sddl.h>
#include <share.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <oleauto.h>
#include <taskschd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/owned.h"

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
  const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Fail("OpenSCManagerA");
  const OwnedService service(OpenServiceA(manager.Get(), name, access));
  if (!service) return Fail("OpenServiceA");
  return action(service.Get());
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

// Holds the file at `path` open for reading without sharing its deletion,
// as a running program holds its image, until the file `release` exists (at
// most five minutes): nothing can delete it meanwhile.
int HoldOpen(const char* path, const char* release) {
  const OwnedHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail("CreateFileA");
  std::printf("holding\n");
  std::fflush(stdout);
  for (int waited = 0; GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES; waited += 100) {
    if (waited >= 300000) return Fail("waiting for the release file");
    Sleep(100);
  }
  return 0;
}

// Milliseconds from the stop request until the service reports stopped.
int TimedStop(SC_HANDLE service) {
  SERVICE_STATUS status;
  const DWORD start = GetTickCount();
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return Fail("ControlService");
  while (status.dwCurrentState != SERVICE_STOPPED) {
    if (GetTickCount() - start > 30000) {
      std::fprintf(stderr, "svcctl: not stopped after 30 s\n");
      return 1;
    }
    Sleep(5);
    if (!QueryServiceStatus(service, &status)) return Fail("QueryServiceStatus");
  }
  std::printf("%lu\n", GetTickCount() - start);
  return 0;
}

// Hive files need the backup and restore privileges.
bool EnablePrivilege(const char* name) {
  OwnedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.Receive())) return false;
  TOKEN_PRIVILEGES privileges = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
  return LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid) &&
         AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
}

int SaveKey(const char* path, const char* file) {
  EnablePrivilege(SE_BACKUP_NAME);
  OwnedKey key;
  LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, key.Receive());
  if (status != ERROR_SUCCESS) return SetLastError(status), Fail("RegOpenKeyExA");
  status = RegSaveKeyA(key.Get(), file, nullptr);
  if (status != ERROR_SUCCESS) return SetLastError(status), Fail("RegSaveKeyA");
  return 0;
}

int LoadHive(const char* name, const char* file) {
  EnablePrivilege(SE_RESTORE_NAME);
  EnablePrivilege(SE_BACKUP_NAME);
  LSTATUS status = RegLoadKeyA(HKEY_USERS, name, file);
  if (status != ERROR_SUCCESS) return SetLastError(status), Fail("RegLoadKeyA");
  return 0;
}

// The root a path starts with ("HKLM\", "HKCU\", "HKU\"), and the rest;
// HKEY_LOCAL_MACHINE for a path without one.
HKEY RootOf(const char** path) {
  const struct {
    const char* prefix;
    HKEY root;
  } roots[] = {{"HKLM\\", HKEY_LOCAL_MACHINE}, {"HKCU\\", HKEY_CURRENT_USER}, {"HKU\\", HKEY_USERS}};
  for (const auto& root : roots) {
    const size_t length = std::strlen(root.prefix);
    if (std::strncmp(*path, root.prefix, length) == 0) {
      *path += length;
      return root.root;
    }
  }
  return HKEY_LOCAL_MACHINE;
}

std::string Utf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], size, nullptr, nullptr);
  return out;
}

int Values(const char* path) {
  HKEY root = RootOf(&path);
  OwnedKey key;
  LSTATUS status = RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, key.Receive());
  if (status != ERROR_SUCCESS) return SetLastError(status), Fail("RegOpenKeyExA");
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD name_size = 16384;
    static BYTE data[65536];
    DWORD data_size = sizeof data - sizeof(wchar_t);
    status = RegEnumValueW(key.Get(), i, name, &name_size, nullptr, nullptr, data, &data_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return SetLastError(status), Fail("RegEnumValueW");
    const wchar_t* text = reinterpret_cast<const wchar_t*>(data);
    std::printf("%s=%s\n", Utf8(name, int(name_size)).c_str(),
                Utf8(text, int(wcsnlen(text, data_size / sizeof(wchar_t)))).c_str());
  }
  return 0;
}

int Access(const char* path, const char* sddl) {
  HKEY root = RootOf(&path);
  OwnedKey key;
  LSTATUS status = RegOpenKeyExA(root, path, 0, WRITE_DAC, key.Receive());
  if (status != ERROR_SUCCESS) return SetLastError(status), Fail("RegOpenKeyExA");
  OwnedLocal<PSECURITY_DESCRIPTOR> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, descriptor.Receive(),
                                                            nullptr)) {
    return Fail("ConvertStringSecurityDescriptorToSecurityDescriptorA");
  }
  status = RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor.Get());
  if (status != ERROR_SUCCESS) return SetLastError(status), Fail("RegSetKeySecurity");
  return 0;
}

std::string FromHex(const char* hex) {
  std::string bytes;
  for (; hex[0] != '\0' && hex[1] != '\0'; hex += 2) {
    const char pair[3] = {hex[0], hex[1], '\0'};
    bytes += static_cast<char>(std::strtoul(pair, nullptr, 16));
  }
  return bytes;
}

int SetValue(const char* path, const char* name_hex, const char* type, const char* data_hex) {
  HKEY root = RootOf(&path);
  OwnedKey key;
  LSTATUS status = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Receive(), nullptr);
  if (status != ERROR_SUCCESS) return SetLastError(status), Fail("RegCreateKeyExA");
  const std::string name_bytes = FromHex(name_hex) + std::string(2, '\0');
  std::wstring name(name_bytes.size() / 2, L'\0');
  std::memcpy(&name[0], name_bytes.data(), name.size() * 2);
  const std::string data = FromHex(data_hex);
  status = RegSetValueExW(key.Get(), name.c_str(), 0, std::strtoul(type, nullptr, 10),
                          reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
  if (status != ERROR_SUCCESS) return SetLastError(status), Fail("RegSetValueExW");
  return 0;
}

int Rewrite(const char* path, const char* name, const char* data, int seconds) {
  HKEY root = RootOf(&path);
  OwnedKey key;
  LSTATUS status = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, key.Receive(), nullptr);
  if (status != ERROR_SUCCESS) return SetLastError(status), Fail("RegCreateKeyExA");
  const DWORD size = static_cast<DWORD>(std::strlen(data) + 1);
  unsigned long writes = 0;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < static_cast<DWORD>(seconds) * 1000) {
    if (RegQueryValueExA(key.Get(), name, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      status = RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), size);
      if (status != ERROR_SUCCESS) return SetLastError(status), Fail("RegSetValueExA");
      ++writes;
    }
    Sleep(1);
  }
  key.Reset();
  std::printf("%lu\n", writes);
  return 0;
}

int ImagePath(const char* name, const char* path_hex) {
  const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Fail("OpenSCManagerA");
  const OwnedService service(OpenServiceA(manager.Get(), name, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG));
  if (!service) return Fail("OpenServiceA");
  int code = 0;
  if (path_hex != nullptr) {
    const std::string bytes = FromHex(path_hex) + std::string(2, '\0');
    if (!ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              reinterpret_cast<const wchar_t*>(bytes.data()), nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr)) {
      code = Fail("ChangeServiceConfigW");
    }
  }
  static BYTE buffer[8192];
  DWORD needed = 0;
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
  if (code == 0 && !QueryServiceConfigW(service.Get(), config, sizeof buffer, &needed)) code = Fail("QueryServiceConfigW");
  if (code == 0) std::printf("%s\n", Utf8(config->lpBinaryPathName, -1).c_str() );
  return code;
}

// A shortcut at `path` to `target` with `arguments`, saved by the shell's
// own interface, as an installer makes one.
int Shortcut(const char* path, const char* target, const char* arguments) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Fail("CoInitializeEx");
  int code = 0;
  {
    // Given back before COM is: both live in this block.
    OwnedCom<IShellLinkW> link;
    OwnedCom<IPersistFile> file;
    const std::wstring wide_path(path, path + std::strlen(path));
    const std::wstring wide_target(target, target + std::strlen(target));
    const std::wstring wide_arguments(arguments, arguments + std::strlen(arguments));
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.Receive())))) {
      code = Fail("CoCreateInstance");
    } else if (FAILED(link.Get()->SetPath(wide_target.c_str())) ||
               FAILED(link.Get()->SetArguments(wide_arguments.c_str()))) {
      code = Fail("IShellLinkW::SetPath");
    } else if (FAILED(link.Get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Receive()))) ||
               FAILED(file.Get()->Save(wide_path.c_str(), TRUE))) {
      code = Fail("IPersistFile::Save");
    }
  }
  CoUninitialize();
  return code;
}

// What the Task Scheduler says of the task at `path`: "exists=0", or
// "exists=1" and "enabled=0|1", as the tests' independent reading.
int TaskState(const char* path) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return Fail("CoInitializeEx");
  int code = 0;
  {
    OwnedCom<ITaskService> service;
    OwnedCom<ITaskFolder> root;
    OwnedCom<IRegisteredTask> task;
    VARIANT empty;
    VariantInit(&empty);
    const std::wstring wide(path, path + std::strlen(path));
    const OwnedBstr name(SysAllocString(wide.c_str()));
    const OwnedBstr slash(SysAllocString(L"\\"));
    if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                reinterpret_cast<void**>(service.Receive())))) {
      code = Fail("CoCreateInstance(TaskScheduler)");
    } else if (FAILED(service.Get()->Connect(empty, empty, empty, empty))) {
      code = Fail("ITaskService::Connect");
    } else if (FAILED(service.Get()->GetFolder(slash.Get(), root.Receive()))) {
      code = Fail("ITaskService::GetFolder");
    } else if (const HRESULT got = root.Get()->GetTask(name.Get(), task.Receive()); FAILED(got)) {
      std::printf("exists=0\nerror=0x%08lx\n", static_cast<unsigned long>(got));
    } else {
      VARIANT_BOOL enabled = VARIANT_FALSE;
      if (FAILED(task.Get()->get_Enabled(&enabled))) {
        code = Fail("IRegisteredTask::get_Enabled");
      } else {
        std::printf("exists=1\nenabled=%d\n", enabled != VARIANT_FALSE ? 1 : 0);
      }
    }
  }
  CoUninitialize();
  return code;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: svcctl query|control|wait|config|describe|setconfig|hold|stop|savekey|loadhive|rewrite|values|access ...\n");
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
  // An administrator's sc config: start type (a number) and display name.
  if (std::strcmp(verb, "setconfig") == 0 && argc == 5) {
    const DWORD start = std::strtoul(argv[3], nullptr, 10);
    const char* display = argv[4];
    return WithService(name, SERVICE_CHANGE_CONFIG, [start, display](SC_HANDLE s) {
      return ChangeServiceConfigA(s, SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, display)
                 ? 0
                 : Fail("ChangeServiceConfigA");
    });
  }
  if (std::strcmp(verb, "hold") == 0 && argc == 4) {
    return Hold(name, std::atoi(argv[3]));
  }
  if (std::strcmp(verb, "holdopen") == 0 && argc == 4) return HoldOpen(name, argv[3]);
  if (std::strcmp(verb, "stop") == 0) {
    return WithService(name, SERVICE_STOP | SERVICE_QUERY_STATUS, TimedStop);
  }
  if (std::strcmp(verb, "savekey") == 0 && argc == 4) return SaveKey(name, argv[3]);
  if (std::strcmp(verb, "loadhive") == 0 && argc == 4) return LoadHive(name, argv[3]);
  if (std::strcmp(verb, "values") == 0) return Values(name);
  if (std::strcmp(verb, "task") == 0) return TaskState(name);
  if (std::strcmp(verb, "shortcut") == 0 && argc == 5) return Shortcut(name, argv[3], argv[4]);
  if (std::strcmp(verb, "imagepath") == 0) return ImagePath(name, argc > 3 ? argv[3] : nullptr);
  if (std::strcmp(verb, "access") == 0 && argc == 4) return Access(name, argv[3]);
  if (std::strcmp(verb, "setvalue") == 0 && argc == 6) return SetValue(name, argv[3], argv[4], argv[5]);
  if (std::strcmp(verb, "rewrite") == 0 && argc == 6) {
    return Rewrite(name, argv[3], argv[4], std::atoi(argv[5]));
  }
  std::fprintf(stderr, "svcctl: bad arguments\n");
  return 2;
}
