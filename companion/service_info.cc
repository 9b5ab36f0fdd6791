// The service as the companion sees it: its registration, state, log and
// settings, and what applies to the user who runs the companion.
#include <windows.h>
#include <sddl.h>
#include <share.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "companion/commands.h"
#include "companion/companion.h"
#include "registry/layout.h"
#include "registry/rega.h"
#include "scan/scan.h"
#include "service/service.h"
#include "service/service_handle.h"

namespace {

const DWORD kPathCapacity = 520;

// What the service manager says of the service; `installed` false when it
// does not know it.
struct ServiceFacts {
  bool installed = false;
  DWORD state = 0;
  DWORD process_id = 0;
  std::string executable;
  std::string account;
};

ServiceFacts AskServiceManager() {
  ServiceFacts facts;
  const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return facts;
  const ServiceHandle service(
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
  QueryServiceConfigA(service.Get(), nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  if (needed != 0 && QueryServiceConfigA(service.Get(), config, needed, &needed)) {
    std::string path = config->lpBinaryPathName ? config->lpBinaryPathName : "";
    // The registration quotes the path.
    if (path.size() >= 2 && path.front() == '"') path = path.substr(1, path.find('"', 1) - 1);
    facts.executable = path;
    facts.account = config->lpServiceStartName ? config->lpServiceStartName : "";
  }
  return facts;
}

std::string LogPathOf(const ServiceFacts& facts) {
  char path[kPathCapacity];
  return BuildLogPath(facts.executable.c_str(), path, sizeof path) ? path : "";
}

// The user a process runs as, in text form; empty when it cannot be told.
std::string UserOfProcess(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return "";
  std::string sid;
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  char* text = nullptr;
  if (needed != 0 && GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

// The hive of the account the service runs as, under HKEY_USERS: that of its
// running process when it can be asked (Wine runs services as its one user),
// otherwise the local system account's.
std::string ServiceHive(const ServiceFacts& facts) {
  if (facts.process_id != 0) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, facts.process_id);
    if (process != nullptr) {
      std::string sid = UserOfProcess(process);
      CloseHandle(process);
      if (!sid.empty()) return sid;
    }
  }
  REGA probe;
  if (probe.OpenKey(HKEY_USERS, "S-1-5-18", OPEN_READONLY)) {
    probe.CloseKey();
    return "S-1-5-18";
  }
  return ".DEFAULT";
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
    default:
      return "移行中";
  }
}

// The machine policy, as the service reads it.
struct PolicyFacts {
  bool present = false;
  DWORD machine_entries = 0;
  DWORD user_entries = 0;
  bool has_interval = false;
  DWORD interval = 0;
};

DWORD EntriesIn(const std::string& path) {
  REGA list;
  if (!list.OpenKey(HKEY_LOCAL_MACHINE, path.c_str(), kPolicyOpenMode)) return 0;
  DWORD values = 0;
  if (RegQueryInfoKeyA(list.Key(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    values = 0;
  }
  list.CloseKey();
  return values;
}

PolicyFacts ReadPolicy() {
  PolicyFacts policy;
  REGA key;
  if (!key.OpenKey(HKEY_LOCAL_MACHINE, kPolicyPath, kPolicyOpenMode)) return policy;
  policy.present = true;
  policy.has_interval = key.ValueExistA(kPolicyIntervalValue) >= 0;
  if (policy.has_interval) policy.interval = static_cast<DWORD>(key.ReadIntegerA(kPolicyIntervalValue, 0));
  key.CloseKey();
  policy.machine_entries = EntriesIn(std::string(kPolicyPath) + "\\" + kMachineList);
  policy.user_entries = EntriesIn(std::string(kPolicyPath) + "\\" + kUserList);
  return policy;
}

std::string IntervalText(const std::string& hive, const PolicyFacts& policy) {
  if (policy.has_interval) return std::to_string(policy.interval) + " ms (ポリシーによる)";
  REGA settings;
  const std::string path = hive + "\\" + kSettingsPath;
  if (!settings.OpenKey(HKEY_USERS, path.c_str(), OPEN_READONLY)) {
    return policy.present ? std::to_string(kDefaultInterval) + " ms (ポリシーの一覧だけを適用します)"
                          : "走査しません (サービスの設定キー HKEY_USERS\\" + path + " がありません)";
  }
  const DWORD interval =
      static_cast<DWORD>(settings.ReadIntegerA(kIntervalValue, static_cast<int32_t>(kDefaultInterval)));
  settings.CloseKey();
  return std::to_string(interval) + " ms";
}

bool KeyExists(HKEY root, const char* path) {
  REGA key;
  if (!key.OpenKey(root, path, OPEN_READONLY)) return false;
  key.CloseKey();
  return true;
}

}  // namespace

int ShowStatus() {
  const ServiceFacts facts = AskServiceManager();
  const PolicyFacts policy = ReadPolicy();
  if (!facts.installed) {
    Say("サービス: 登録されていません");
  } else {
    Say(std::string("サービス: 登録済み、") + StateText(facts.state));
    Say("実行ファイル: " + facts.executable);
    Say("ログ: " + LogPathOf(facts));
    Say("走査間隔: " + IntervalText(ServiceHive(facts), policy));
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

int ShowLog(unsigned long lines) {
  const ServiceFacts facts = AskServiceManager();
  if (!facts.installed) {
    Complain("サービスが登録されていないので、ログの場所がわかりません。");
    return kExitNotFound;
  }
  const std::string path = LogPathOf(facts);
  // The service holds the log, shared with nobody, for one line at a time:
  // try again for a moment, and hold it no longer than the read.
  FILE* file = nullptr;
  for (int attempt = 0; attempt < 20 && file == nullptr; ++attempt) {
    file = _fsopen(path.c_str(), "rb", _SH_DENYWR);
    if (file == nullptr && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    if (file == nullptr) Sleep(50);
  }
  if (file == nullptr) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      Complain("ログはまだありません: " + path);
      return kExitNotFound;
    }
    Complain("ログを読めません: " + path);
    return kExitFailed;
  }
  std::string bytes;
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  // The last `lines` lines, as they are.
  size_t start = bytes.size();
  if (start > 0 && bytes[start - 1] == '\n') --start;
  for (unsigned long found = 0; start > 0; --start) {
    if (bytes[start - 1] == '\n' && ++found == lines) break;
  }
  std::fwrite(bytes.data() + start, 1, bytes.size() - start, stdout);
  return kExitDone;
}

int SetInterval(DWORD milliseconds) {
  const ServiceFacts facts = AskServiceManager();
  const std::string path = ServiceHive(facts) + "\\" + kSettingsPath;
  REGA settings;
  const bool existed = settings.OpenKey(HKEY_USERS, path.c_str(), 0);
  if (!existed && !settings.OpenKey(HKEY_USERS, path.c_str(), OPEN_CREATE)) {
    Complain("サービスの設定に書き込めません。管理者として実行してください。");
    return kExitDenied;
  }
  const LSTATUS status = RegSetValueExA(settings.Key(), kIntervalValue, 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&milliseconds), sizeof milliseconds);
  settings.CloseKey();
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
  return kExitDone;
}
