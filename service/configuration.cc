// The parts of the service's registration beyond the service manager's
// record: recovery, privileges, the quoted image path and the event source.
#include <cstring>
#include <string>
#include <vector>

#include "base/owned.h"
#include "registry/layout.h"
#include "record/log_file.h"
#include "service/configuration.h"
#include "service/service_name.h"

const char kDisplayName[] = "スタートアップレジストリ監視／削除サービス";
const char kDescription[] =
    "ミルタバの「スタートアップレジストリ監視／削除」で指定されたスタートアップレジストリに"
    "追加されたくない項目を監視し、見つけ次第削除するサービス。";

// Delays are in milliseconds. The manager repeats the last action for each failure past the third.
const SC_ACTION kRecoveryActions[3] = {
    {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
const DWORD kRecoveryResetSeconds = 24 * 60 * 60;
// The \0 written at the end and the literal's own closing NUL together end the list, so a name
// added here must keep its \0.
const char kRequiredPrivileges[] = "SeChangeNotifyPrivilege\0SeTcbPrivilege\0";

namespace {

std::string EventSourceKey() { return std::string(kEventSourcesPath) + "\\" + kEventSource; }

// Wide text of the program's own code page 932 texts.
std::wstring Wide932(const char* text) {
  // Zeroed, and offered to the call as 511 of its 512 elements, so the last stays NUL and the
  // returned text ends there at the latest.
  wchar_t wide[512] = {};
  MultiByteToWideChar(932, 0, text, -1, wide, 511);
  return wide;
}

}  // namespace

// Through the Unicode call: the ANSI one would take the code page 932 bytes
// for the machine's own code page, and a machine set to 1252 would show
// them as other characters.
bool ApplyDescription(SC_HANDLE service) {
  // The structure takes a non-const pointer, so the text needs a writable buffer that lives until
  // the call returns.
  std::wstring text = Wide932(kDescription);
  SERVICE_DESCRIPTIONW description = {&text[0]};
  return ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
}

void MendRegistration(SC_HANDLE service, const std::wstring& image) {
  // The first call has no buffer and only reports the size; 0 means that the query failed for
  // another reason, and nothing is changed.
  DWORD needed = 0;
  QueryServiceConfigW(service, nullptr, 0, &needed);
  if (needed == 0) return;
  // The strings that config points to lie in this same buffer, so it must outlive every use of
  // config.
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service, config, needed, &needed)) return;
  const std::wstring quoted = L"\"" + image + L"\"";
  // An empty image, from a path that could not be found, counts as in place, so that a bare pair
  // of quotes is never written. Otherwise the whole command line must match but for letter case:
  // C:\A\s.exe without quotes, or with arguments after the quoted path, is replaced.
  const bool placed = image.empty() || (config->lpBinaryPathName != nullptr &&
                                        lstrcmpiW(config->lpBinaryPathName, quoted.c_str()) == 0);
  const bool named = config->lpDisplayName != nullptr && *config->lpDisplayName != L'\0' &&
                     lstrcmpiW(config->lpDisplayName, L"gatewicksrv") != 0;
  if (placed && named) return;
  const std::wstring display = DisplayNameW();
  // SERVICE_NO_CHANGE and null leave a setting as it is. With the path right and the name missing,
  // only the display name is written.
  ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                       placed ? nullptr : quoted.c_str(), nullptr, nullptr, nullptr, nullptr,
                       nullptr, named ? nullptr : display.c_str());
}

bool ApplyRecovery(SC_HANDLE service) {
  // Copied because the structure wants a non-const array. The count 3 below must follow its size.
  SC_ACTION actions[3] = {kRecoveryActions[0], kRecoveryActions[1], kRecoveryActions[2]};
  SERVICE_FAILURE_ACTIONSA failure = {kRecoveryResetSeconds, nullptr, nullptr, 3, actions};
  return ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
}

bool ApplyPrivileges(SC_HANDLE service) {
  SERVICE_REQUIRED_PRIVILEGES_INFOA privileges = {const_cast<char*>(kRequiredPrivileges)};
  return ChangeServiceConfig2A(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &privileges);
}

bool ApplyRecoveryAndPrivileges(SC_HANDLE service) {
  // Both results are taken before they are joined, so a refused recovery setting does not keep the
  // privileges from being applied.
  const bool recovery = ApplyRecovery(service);
  const bool privileged = ApplyPrivileges(service);
  return recovery && privileged;
}

std::wstring DisplayNameW() { return Wide932(kDisplayName); }

bool RegisterEventSourceKey() {
  // Checked before the key is created, so that no source is left without a message file.
  const std::wstring path = ThisProgramPath();
  if (path.empty()) return false;
  OwnedKey key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, EventSourceKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, key.Receive(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // The size is in bytes and counts the closing NUL: a path of 20 characters gives 42.
  // TypesSupported is written only once this value has been.
  return RegSetValueExW(key.Get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                        reinterpret_cast<const BYTE*>(path.c_str()),
                        DWORD((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
         RegSetValueExA(key.Get(), "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                        sizeof types) == ERROR_SUCCESS;
}

bool UnregisterEventSourceKey() {
  const LSTATUS status = RegDeleteTreeA(HKEY_LOCAL_MACHINE, EventSourceKey().c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

namespace {

// One of the registration's optional settings as the manager holds it; an
// empty block when it cannot be read (Wine keeps some of them, Windows all).
std::string OptionalSetting(SC_HANDLE service, DWORD level) {
  DWORD needed = 0;
  QueryServiceConfig2A(service, level, nullptr, 0, &needed);
  if (needed == 0) return std::string();
  std::string block(needed, '\0');
  if (!QueryServiceConfig2A(service, level, reinterpret_cast<BYTE*>(&block[0]), needed, &needed)) {
    return std::string();
  }
  return block;
}

}  // namespace

void CompleteRegistration(SC_HANDLE service) {
  const std::string description = OptionalSetting(service, SERVICE_CONFIG_DESCRIPTION);
  // An empty block means the setting could not be read, so nothing is written over it. Only a
  // block that was read and holds no text counts as lacking a description.
  if (!description.empty()) {
    const char* text = reinterpret_cast<const SERVICE_DESCRIPTIONA*>(description.data())->lpDescription;
    if (text == nullptr || *text == '\0') ApplyDescription(service);
  }
  const std::string failure = OptionalSetting(service, SERVICE_CONFIG_FAILURE_ACTIONS);
  // A single action of any kind is enough to keep the whole recovery setting, its delays and reset
  // period included.
  if (!failure.empty() && reinterpret_cast<const SERVICE_FAILURE_ACTIONSA*>(failure.data())->cActions == 0) {
    ApplyRecovery(service);
  }
  const std::string privileges = OptionalSetting(service, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO);
  if (!privileges.empty()) {
    const char* names =
        reinterpret_cast<const SERVICE_REQUIRED_PRIVILEGES_INFOA*>(privileges.data())->pmszRequiredPrivileges;
    if (names == nullptr || *names == '\0') ApplyPrivileges(service);
  }
}

void EnsureOwnConfiguration() {
  const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager) {
    // SERVICE_START is asked for because the manager refuses a restart action on a handle without
    // it.
    const OwnedService service(OpenServiceA(
        manager.Get(), kServiceName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START));
    if (service) {
      MendRegistration(service.Get(), ThisProgramPath());
      CompleteRegistration(service.Get());
    }
  }
  // Outside both checks, since the source lives in the registry and can be written even when the
  // manager or the service cannot be opened.
  RegisterEventSourceKey();
}
