#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "companion/commands.h"
#include "companion/companion.h"
#include "companion/lists.h"

namespace {

const char kUsage[] =
    "gatewick: スタートアップから外したい項目の一覧を管理します。\n"
    "\n"
    "  gatewick list [/csv]\n"
    "      一覧の項目と、いまの Run キーに対する状態 (present: 削除される、\n"
    "      differs: 同じ名前で別のコマンドライン、absent: 無い)\n"
    "  gatewick block 名前 /machine|/user\n"
    "      Run キーにいまある項目を、そのままの内容で一覧に登録\n"
    "  gatewick block 名前 /machine|/user /command \"コマンドライン\"\n"
    "      いまは無い項目を登録\n"
    "  gatewick unblock 名前 /machine|/user\n"
    "      一覧から外す (Run キーはそのまま)\n"
    "  gatewick restore 名前 /machine|/user\n"
    "      一覧の内容を Run キーに書き戻し、一覧から外す\n"
    "  gatewick log [/tail N]\n"
    "      サービスのログ gatewick.log の最後の N 行 (既定 20)\n"
    "  gatewick status\n"
    "      サービスと一覧の状態\n"
    "  gatewick interval ミリ秒\n"
    "      サービスの走査間隔 (管理者のみ)\n"
    "  gatewick /?\n"
    "      この説明\n"
    "\n"
    "  /machine  コンピューター全体の Run キー (管理者の一覧だけが有効)\n"
    "  /user     この利用者の Run キー\n"
    "\n"
    "終了コード: 0 完了、1 使い方の誤り、2 見つからない、3 アクセス拒否、4 その他の失敗\n";

// The registry's limits: a value name of 16383 characters; a command line
// as long as Windows takes one.
const size_t kLongestName = 16383;
const size_t kLongestCommand = 32767;
const unsigned long kDefaultTail = 20;

bool IsSwitch(const char* arg, const char* name) { return lstrcmpiA(arg, name) == 0; }

int Usage(const std::string& why) {
  Complain(why);
  Complain("使い方は gatewick /? をご覧ください。");
  return kExitUsage;
}

// A whole decimal number, nothing else; false when it does not fit.
bool ParseNumber(const char* text, unsigned long long most, unsigned long long* value) {
  if (*text == '\0') return false;
  unsigned long long result = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    result = result * 10 + unsigned(*p - '0');
    if (result > most) return false;
  }
  *value = result;
  return true;
}

const char* ListTitle(ListKind list) {
  return list == ListKind::kMachine ? "コンピューター全体の一覧" : "この利用者の一覧";
}

// What a list change says, and its exit code.
int Report(const ChangeResult& result, ListKind list, const std::string& name) {
  const std::string item = "「" + name + "」";
  const std::string where = ListTitle(list);
  if (result.settings_created) {
    Say("設定キーを作成しました。この利用者の一覧はこれから有効になります。");
  }
  switch (result.change) {
    case ListChange::kAdded:
      Say(item + "を" + where + "に登録しました。");
      return kExitDone;
    case ListChange::kAlreadyListed:
      Say(item + "は同じ内容で" + where + "に登録済みです。");
      return kExitDone;
    case ListChange::kReplaced:
      Say(item + "は別の内容で登録されていたので、置き換えました。");
      return kExitDone;
    case ListChange::kRemoved:
      Say(item + "を" + where + "から外しました。Run キーはそのままです。");
      return kExitDone;
    case ListChange::kRestored:
      Say(item + "を Run キーに書き戻し、" + where + "から外しました。");
      return kExitDone;
    case ListChange::kNotInRun:
      Complain(item + "は Run キーにありません。いまは無い項目は /command で登録してください。");
      return kExitNotFound;
    case ListChange::kViewsDiffer:
      Complain(item + "は 64 ビットと 32 ビットの Run キーで異なるコマンドラインを持っています。"
               "/command で指定してください。");
      return kExitFailed;
    case ListChange::kNotListed:
      Complain(item + "は" + where + "にありません。");
      return kExitNotFound;
    case ListChange::kRunDenied:
      Complain(item + "を Run キーに書き込めません (コンピューター全体の Run キーには管理者権限が"
               "必要です)。一覧はそのままです。");
      return kExitDenied;
    case ListChange::kDenied:
      Complain(where + "に書き込めません (アクセスが拒否されました)。");
      return kExitDenied;
    default:
      Complain(where + "を変更できませんでした。");
      return kExitFailed;
  }
}

int ListCommand(const std::vector<const char*>& args) {
  bool csv = false;
  for (const char* arg : args) {
    if (!IsSwitch(arg, "/csv")) return Usage(std::string("不明な指定です: ") + arg);
    csv = true;
  }
  const std::vector<ListedEntry> entries = ReadLists();
  if (csv) {
    const std::string text = ListsAsCsv(entries);
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else if (entries.empty()) {
    Say("一覧に項目はありません。");
  } else {
    std::fputs(ListsAsTable(entries).c_str(), stdout);
  }
  return kExitDone;
}

// NAME /machine|/user, then the switches `extra` allows; `command` receives
// the /command argument when given.
struct EntryArgs {
  const char* name = nullptr;
  ListKind list = ListKind::kUser;
  bool list_given = false;
  const char* command = nullptr;
};

int ParseEntryArgs(const std::vector<const char*>& args, bool command_allowed, EntryArgs* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const char* arg = args[i];
    if (IsSwitch(arg, "/machine") || IsSwitch(arg, "/user")) {
      if (out->list_given) return Usage("/machine と /user はどちらか一つを指定してください。");
      out->list = IsSwitch(arg, "/machine") ? ListKind::kMachine : ListKind::kUser;
      out->list_given = true;
    } else if (command_allowed && IsSwitch(arg, "/command")) {
      if (i + 1 >= args.size()) return Usage("/command の後にコマンドラインを指定してください。");
      out->command = args[++i];
    } else if (arg[0] == '/' && arg[1] != '\0') {
      return Usage(std::string("不明な指定です: ") + arg);
    } else if (out->name == nullptr) {
      out->name = arg;
    } else {
      return Usage(std::string("余分な引数です: ") + arg);
    }
  }
  if (out->name == nullptr || *out->name == '\0') return Usage("名前を指定してください。");
  if (std::strlen(out->name) > kLongestName) return Usage("名前が長すぎます。");
  if (!out->list_given) return Usage("/machine か /user を指定してください。");
  if (out->command != nullptr && *out->command == '\0') {
    return Usage("空のコマンドラインは登録できません。");
  }
  if (out->command != nullptr && std::strlen(out->command) > kLongestCommand) {
    return Usage("コマンドラインが長すぎます。");
  }
  return kExitDone;
}

int EntryCommand(const char* verb, const std::vector<const char*>& args) {
  const bool block = lstrcmpiA(verb, "block") == 0;
  EntryArgs entry;
  if (int code = ParseEntryArgs(args, block, &entry)) return code;
  ChangeResult result;
  if (block) {
    result = entry.command != nullptr ? BlockCommand(entry.list, entry.name, entry.command)
                                      : BlockFromRun(entry.list, entry.name);
  } else if (lstrcmpiA(verb, "unblock") == 0) {
    result = Unblock(entry.list, entry.name);
  } else {
    result = Restore(entry.list, entry.name);
  }
  return Report(result, entry.list, entry.name);
}

int LogCommand(const std::vector<const char*>& args) {
  unsigned long long lines = kDefaultTail;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!IsSwitch(args[i], "/tail")) return Usage(std::string("不明な指定です: ") + args[i]);
    if (i + 1 >= args.size() || !ParseNumber(args[i + 1], 1000000, &lines) || lines == 0) {
      return Usage("/tail の後には正の整数を指定してください。");
    }
    ++i;
  }
  return ShowLog(static_cast<unsigned long>(lines));
}

int IntervalCommand(const std::vector<const char*>& args) {
  unsigned long long milliseconds = 0;
  if (args.size() != 1 || !ParseNumber(args[0], 0xFFFFFFFFull, &milliseconds)) {
    return Usage("間隔はミリ秒の整数で指定してください (0 から 4294967295)。");
  }
  return SetInterval(static_cast<DWORD>(milliseconds));
}

}  // namespace

void Say(const std::string& line) { std::printf("%s\n", line.c_str()); }
void Complain(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

int CompanionMain(int argc, char* argv[]) {
  if (argc < 2) return Usage("コマンドを指定してください。");
  const char* verb = argv[1];
  const std::vector<const char*> args(argv + 2, argv + argc);
  if (IsSwitch(verb, "/?") || IsSwitch(verb, "-?") || IsSwitch(verb, "/help")) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  if (lstrcmpiA(verb, "list") == 0) return ListCommand(args);
  if (lstrcmpiA(verb, "block") == 0 || lstrcmpiA(verb, "unblock") == 0 ||
      lstrcmpiA(verb, "restore") == 0) {
    return EntryCommand(verb, args);
  }
  if (lstrcmpiA(verb, "log") == 0) return LogCommand(args);
  if (lstrcmpiA(verb, "status") == 0) {
    return args.empty() ? ShowStatus() : Usage(std::string("余分な引数です: ") + args[0]);
  }
  if (lstrcmpiA(verb, "interval") == 0) return IntervalCommand(args);
  return Usage(std::string("不明なコマンドです: ") + verb);
}
