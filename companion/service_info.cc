// The service as the companion sees it: its registration, state, log and
// settings, and what applies to the user who runs the companion.
#include "companion/service_info.h"

#include <windows.h>
#include <restartmanager.h>
#include <sddl.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/owned.h"
#include "companion/companion.h"
#include "companion/log_tail.h"
#include "companion/output.h"
#include "registry/layout.h"
#include "registry/values.h"
#include "record/log_file.h"
#include "scan/administrators.h"
#include "scan/scan_cycle.h"
#include "scan/settings_in_force.h"
#include "service/install.h"
#include "service/service_name.h"

namespace {


// What the service manager says of the service; `installed` false when it
// does not know it.
struct ServiceFacts {
  // It also stays false when the service manager itself, or the service, cannot be opened with the
  // rights asked for, so callers treat that the same as a service that is not registered.
  bool installed = false;
  // Zero is none of the SERVICE_* states, so when the status query fails StateText falls through
  // to its default text.
  DWORD state = 0;
  // Zero while no process runs; ServiceHive then goes by the configured account instead.
  DWORD process_id = 0;
  std::wstring executable;  // any folder, any alphabet
  std::string account;
};

// An account name for the ANSI account calls.
std::string NarrowOf(const wchar_t* text) {
  // With -1 as the input length the count includes the terminating NUL, so 0 means failure and 1
  // an empty text; both give an empty string.
  const int length = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string narrow(size_t(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], length, nullptr, nullptr);
  // The second call wrote the NUL too, and it must not stay inside the string: "abc" gives a
  // length of 4 and is cut back to 3.
  narrow.resize(size_t(length - 1));
  return narrow;
}

ServiceFacts AskServiceManager() {
  ServiceFacts facts;
  const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return facts;
  const OwnedService service(
      OpenServiceA(manager.Get(), kServiceName, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
  if (!service) return facts;
  facts.installed = true;
  SERVICE_STATUS_PROCESS status;
  DWORD needed = 0;
  if (QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                           sizeof status, &needed)) {
    facts.state = status.dwCurrentState;
    facts.process_id = status.dwProcessId;
  }
  QueryServiceConfigW(service.Get(), nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (needed != 0 && QueryServiceConfigW(service.Get(), config, needed, &needed)) {
    std::wstring path = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    // The registration quotes the path.
    if (path.size() >= 2 && path.front() == L'"') path = path.substr(1, path.find(L'"', 1) - 1);
    facts.executable = path;
    facts.account = config->lpServiceStartName ? NarrowOf(config->lpServiceStartName) : "";
  }
  return facts;
}

// The log is looked for beside the registered executable, not beside the companion, which may run
// from another folder.
std::wstring LogPathOf(const ServiceFacts& facts) { return LogPathBeside(facts.executable); }

// The user a process runs as, in text form; empty when it cannot be told.
std::string UserOfProcess(HANDLE process) {
  OwnedHandle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.Receive())) return "";
  DWORD needed = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  OwnedLocal<char*> text;
  if (needed != 0 && GetTokenInformation(token.Get(), TokenUser, buffer.data(), needed, &needed) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, text.Receive())) {
    return text.Get();
  }
  return "";
}

bool HiveLoaded(const std::string& hive) { return bool(OpenRegistryKey(HKEY_USERS, hive, KEY_READ)); }

// The SID of the account the service is configured to run as.
std::string SidOfAccount(const std::string& account) {
  const struct {
    const char* name;
    const char* sid;
  } kBuiltIn[] = {{"LocalSystem", "S-1-5-18"},
                  {".\\LocalSystem", "S-1-5-18"},
                  {"NT AUTHORITY\\SYSTEM", "S-1-5-18"},
                  {"NT AUTHORITY\\LocalService", "S-1-5-19"},
                  {"NT AUTHORITY\\NetworkService", "S-1-5-20"}};
  if (account.empty()) return "S-1-5-18";
  for (const auto& known : kBuiltIn) {
    if (lstrcmpiA(account.c_str(), known.name) == 0) return known.sid;
  }
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid;
  char domain[256];
  DWORD domain_size = sizeof domain;
  SID_NAME_USE use;
  OwnedLocal<char*> text;
  if (!LookupAccountNameA(nullptr, account.c_str(), sid, &sid_size, domain, &domain_size, &use) ||
      !ConvertSidToStringSidA(sid, text.Receive())) {
    return "";
  }
  return text.Get();
}

// The hive of the account the service runs as, under HKEY_USERS: that of its
// running process when it can be asked (Wine runs services as its one user),
// otherwise that of the account it is configured to run as; the local
// system account's is also .DEFAULT.
std::string ServiceHive(const ServiceFacts& facts) {
  if (facts.process_id != 0) {
    const OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, facts.process_id));
    if (process) {
      const std::string sid = UserOfProcess(process.Get());
      if (!sid.empty()) return sid;
    }
  }
  const std::string sid = SidOfAccount(facts.account);
  if (sid == "S-1-5-18" && !HiveLoaded(sid)) return ".DEFAULT";
  return sid.empty() ? ".DEFAULT" : sid;
}

const char* StateText(DWORD state) {
  switch (state) {
    case SERVICE_RUNNING:
      return "実行中";
    case SERVICE_PAUSED:
      return "一時停止中";
    case SERVICE_STOPPED:
      return "停止";
    case SERVICE_START_PENDING:
      return "開始中";
    case SERVICE_STOP_PENDING:
      return "停止中";
    // Takes the continue and pause transitions, and the 0 left by a failed status query.
    default:
      return "移行中";
  }
}

// The machine policy, as the service reads it.
struct PolicyFacts {
  bool present = false;
  // Both counts are 0 for a list that is missing or unreadable as well as for an empty one; only
  // `present` tells whether there is a policy.
  DWORD machine_entries = 0;
  DWORD user_entries = 0;
};

// The policy key and its lists as the service opens them: read only, in the
// 64-bit view (kPolicyOpenMode, registry/layout.h).
const REGSAM kPolicyAccess = KEY_READ | RegistryViewAccess(kPolicyOpenMode);

DWORD EntriesIn(const std::string& path) {
  const OpenedKey list = OpenRegistryKey(HKEY_LOCAL_MACHINE, path, kPolicyAccess);
  if (!list) return 0;
  DWORD values = 0;
  if (RegQueryInfoKeyA(list.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    values = 0;
  }
  return values;
}

PolicyFacts ReadPolicy() {
  PolicyFacts policy;
  if (!OpenRegistryKey(HKEY_LOCAL_MACHINE, kPolicyPath, kPolicyAccess)) return policy;
  policy.present = true;
  policy.machine_entries = EntriesIn(std::string(kPolicyPath) + "\\" + kMachineList);
  policy.user_entries = EntriesIn(std::string(kPolicyPath) + "\\" + kUserList);
  return policy;
}

// The interval the service goes by, as its scan reads it.
std::string IntervalText(const std::string& hive) {
  const std::string path = hive + "\\" + kSettingsPath;
  const SettingsInForce in_force = ReadSettingsInForce(HKEY_USERS, path.c_str());
  if (!in_force.settings && !in_force.policy) {
    return "走査しません (サービスの設定キー HKEY_USERS\\" + path + " がありません)";
  }
  std::string text = std::to_string(in_force.milliseconds) + " ms";
  if (in_force.from_policy) text += " (ポリシーによる)";
  if (in_force.over_maximum) text += " (設定値が上限の 1 日を超えているため、1 日として扱います)";
  if (!in_force.settings) text += " (ポリシーの一覧だけを適用します)";
  if (in_force.milliseconds < ScanCycle::kLeastScanGap) text += " (走査は 1 秒に 1 回まで)";
  return text;
}

bool KeyExists(HKEY root, const char* path) { return bool(OpenRegistryKey(root, path, KEY_READ)); }

}  // namespace

int ShowStatus() {
  const ServiceFacts facts = AskServiceManager();
  const PolicyFacts policy = ReadPolicy();
  if (!facts.installed) {
    Say("サービス: 登録されていません");
  } else {
    Say(std::string("サービス: 登録済み、") + StateText(facts.state));
    Say("実行ファイル: " + Shown(facts.executable));
    Say("ログ: " + Shown(LogPathOf(facts)));
    Say("走査間隔: " + IntervalText(ServiceHive(facts)));
    const std::string path = ServiceHive(facts) + "\\" + kSettingsPath;
    const SettingsInForce in_force = ReadSettingsInForce(HKEY_USERS, path.c_str());
    std::string places;
    for (const StartPlace& place : kStartPlaces) {
      if ((in_force.places & place.bit) == 0) continue;
      places += (places.empty() ? "" : ", ") + std::string(place.word);
    }
    Say("対象の場所: " + places + (in_force.places_from_policy ? " (ポリシーによる)" : ""));
    Say(std::string("モード: ") +
        (in_force.audit ? "監査 (audit): 何も削除せず、削除の対象を記録します" : "適用 (enforce)") +
        (in_force.mode_from_policy ? " (ポリシーによる)" : ""));
  }
  if (policy.present) {
    Say("コンピューターのポリシー: 適用されます (全体の Run キー " +
        std::to_string(policy.machine_entries) + " 項目、各利用者の Run キー " +
        std::to_string(policy.user_entries) + " 項目)");
  } else {
    Say("コンピューターのポリシー: ありません");
  }
  Say(std::string("この利用者の一覧: ") +
      (KeyExists(HKEY_CURRENT_USER, kSettingsPath) ? "有効 (設定キーあり)"
                                                   : "無効 (設定キーなし: gatewick block で作成されます)"));
  const std::string me = UserOfProcess(GetCurrentProcess());
  Say(std::string("コンピューター全体の一覧: ") +
      (IsLocalAdministrator(me.c_str()) ? "適用されます (管理者)"
                                        : "適用されません (管理者の一覧だけが有効です)"));
  return facts.installed ? kExitDone : kExitNotFound;
}

namespace {


// The programs that hold a file, where Windows can tell.
std::string Holders(const std::wstring& path) {
  DWORD session = 0;
  // The session key needs room for its terminating NUL. A session that cannot be started gives an
  // empty answer, and ShowLog then leaves the names out.
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return "";
  LPCWSTR files[] = {path.c_str()};
  std::string names;
  UINT needed = 0, count = 0;
  DWORD reasons = 0;
  RM_PROCESS_INFO info[8];
  if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    // Goes in as the capacity of `info` and comes back as the number of elements filled, so it
    // must be set before the call.
    count = 8;
    if (RmGetList(session, &needed, &count, info, &reasons) == ERROR_SUCCESS) {
      for (UINT i = 0; i < count; ++i) {
        if (!names.empty()) names += ", ";
        names += Shown(info[i].strAppName);
      }
    }
  }
  // Reached on every path once the session has started, whether or not the list could be had.
  RmEndSession(session);
  return names;
}

}  // namespace

int ShowLog(unsigned long long lines) {
  const ServiceFacts facts = AskServiceManager();
  if (!facts.installed) {
    Complain("サービスが登録されていないので、ログの場所がわかりません。");
    return kExitNotFound;
  }
  const std::wstring path = LogPathOf(facts);
  // The bytes go to standard output unconverted, chunk by chunk. WriteLogTail returns an error
  // only when the log cannot be opened, before anything is written, so an error message never
  // follows a partial log.
  const DWORD error = WriteLogTail(path, lines, [](const char* bytes, size_t size) {
    std::fwrite(bytes, 1, size, stdout);
  });
  if (error != ERROR_SUCCESS) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      Complain("ログはまだありません: " + Shown(path));
      return kExitNotFound;
    }
    if (error == ERROR_ACCESS_DENIED) {
      Complain("ログは管理者だけが読めます。管理者として実行してください: " + Shown(path));
      return kExitDenied;
    }
    if (error == ERROR_SHARING_VIOLATION) {
      // The reader shares reading, writing and deletion, so this error comes from another
      // program's handle that does not; naming the holder tells the user what to close.
      const std::string holders = Holders(path);
      Complain("ログは他のプログラムが使用中のため読めません" +
               (holders.empty() ? std::string() : " (" + holders + ")") + ": " + Shown(path));
      return kExitFailed;
    }
    Complain("ログを読めません (エラー " + std::to_string(error) + "): " + Shown(path));
    return kExitFailed;
  }
  return kExitDone;
}

int SetInterval(DWORD milliseconds) {
  const ServiceFacts facts = AskServiceManager();
  const std::string path = ServiceHive(facts) + "\\" + kSettingsPath;
  LSTATUS status = ERROR_SUCCESS;
  bool existed = false;
  {
    OpenedKey settings = OpenRegistryKey(HKEY_USERS, path, KEY_ALL_ACCESS);
    existed = bool(settings);
    if (!existed) settings = CreateRegistryKey(HKEY_USERS, path, KEY_ALL_ACCESS);
    if (!settings) {
      Complain("サービスの設定に書き込めません。管理者として実行してください。");
      return kExitDenied;
    }
    status = RegSetValueExA(settings.Get(), kIntervalValue, 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&milliseconds), sizeof milliseconds);
  }
  if (status == ERROR_ACCESS_DENIED) {
    Complain("サービスの設定に書き込めません。管理者として実行してください。");
    return kExitDenied;
  }
  if (status != ERROR_SUCCESS) {
    Complain("走査間隔を設定できませんでした。");
    return kExitFailed;
  }
  if (!existed) Say("サービスの設定キーを作成しました: HKEY_USERS\\" + path);
  Say("走査間隔を " + std::to_string(milliseconds) + " ms にしました。");
  const SettingsInForce in_force = ReadSettingsInForce(HKEY_USERS, path.c_str());
  if (in_force.from_policy) {
    Say("ただし、コンピューターのポリシーの走査間隔 " + std::to_string(in_force.milliseconds) +
        " ms が優先され、そのまま有効です。");
  }
  return kExitDone;
}

Enforcement CurrentEnforcement() {
  Enforcement enforcement;
  enforcement.user_sid = UserOfProcess(GetCurrentProcess());
  const std::string settings = ServiceHive(AskServiceManager()) + "\\" + kSettingsPath;
  const SettingsInForce in_force = ReadSettingsInForce(HKEY_USERS, settings.c_str());
  enforcement.settings = in_force.settings;
  enforcement.policy = in_force.policy;
  enforcement.places = in_force.places;
  enforcement.audit = in_force.audit;
  enforcement.administrator = IsLocalAdministrator(enforcement.user_sid.c_str());
  enforcement.system = enforcement.user_sid == "S-1-5-18";
  return enforcement;
}

int BeginReplacing(const std::wstring& product) {
  LSTATUS status = ERROR_SUCCESS;
  {
    const OpenedKey package = CreateRegistryKey(HKEY_LOCAL_MACHINE, kPackagePath, KEY_ALL_ACCESS);
    status = package.status;
    if (package) {
      const std::wstring name(kReplacingValue, kReplacingValue + std::strlen(kReplacingValue));
      status = RegSetValueExW(package.Get(), name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(product.c_str()),
                              DWORD((product.size() + 1) * sizeof(wchar_t)));
    }
  }
  if (status == ERROR_SUCCESS) return kExitDone;
  Complain("置き換え中と記録できません (エラー " + std::to_string(status) + ")。");
  return status == ERROR_ACCESS_DENIED ? kExitDenied : kExitFailed;
}

int EndReplacing() {
  // The right to delete a value is the right to set one.
  const OpenedKey package = OpenRegistryKey(HKEY_LOCAL_MACHINE, kPackagePath, KEY_QUERY_VALUE | KEY_SET_VALUE);
  if (!package) return package.status == ERROR_FILE_NOT_FOUND ? kExitDone : kExitDenied;
  const LSTATUS status = RegDeleteValueA(package.Get(), kReplacingValue);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? kExitDone : kExitFailed;
}

int RegisterService() {
  const std::wstring companion = ThisProgramPath();
  const size_t folder = companion.find_last_of(L"\\/");
  if (companion.empty() || folder == std::wstring::npos) {
    Complain("このプログラムの場所がわかりません。");
    return kExitFailed;
  }
  // The service's program is expected in the companion's own folder. The `+ 1` keeps the
  // separator: in C:\A\x.exe it is at index 4, so the first 5 characters, C:\A\, are kept.
  const std::wstring image = companion.substr(0, folder + 1) + L"gatewicksrv.exe";
  // The upgrade, if one was under way, has removed the version it replaced.
  EndReplacing();
  switch (EnsureServiceRegistered(image)) {
    case Registration::kCreated:
      Say("サービスを登録し、開始しました: " + Shown(image));
      return kExitDone;
    case Registration::kKept:
      Say("サービスは登録済みです。管理者の設定はそのままにしました: " + Shown(image));
      return kExitDone;
    case Registration::kNoManager:
      Complain("サービス コントロール マネージャーを開けません。管理者として実行してください。");
      return kExitDenied;
    case Registration::kNotCreated:
      // The reason comes from the thread's last error, so no other Windows call may be put between
      // EnsureServiceRegistered and this line.
      Complain("サービスを登録できませんでした (エラー " + std::to_string(GetLastError()) + ")。");
      return kExitFailed;
    default:
      Complain("サービスを登録しましたが、開始できませんでした。");
      return kExitFailed;
  }
}
