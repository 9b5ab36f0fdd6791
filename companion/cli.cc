#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "companion/companion.h"
#include "companion/listing.h"
#include "companion/lists.h"
#include "companion/output.h"
#include "companion/rules.h"
#include "companion/service_info.h"
#include "registry/layout.h"
#include "record/log_text.h"
#include "scan/scan_step.h"

namespace {

const char kUsage[] =
    "gatewick: スタートアップから外したい項目の一覧を管理します。\n"
    "\n"
    "  gatewick list [/csv] [/utf8]\n"
    "      一覧の項目と、いまの Run キーに対する状態 (present: 削除される、\n"
    "      inactive: あるが削除されない (理由を表示)、differs: 同じ名前で別の\n"
    "      コマンドライン、absent: 無い)、その名前の項目がある場所ごとの状態。\n"
    "      /utf8 は UTF-8 で正確に出力します\n"
    "      (既定はコード ページの文字、表せない文字は \\uXXXX)\n"
    "  gatewick block 名前 /machine|/user\n"
    "      Run キー (対象ならスタートアップ フォルダー) にいまある項目を、\n"
    "      そのままの内容で一覧に登録\n"
    "  gatewick block 名前 /machine|/user /command \"コマンドライン\"\n"
    "      いまは無い項目を登録\n"
    "  gatewick block 名前 /user /anyuser\n"
    "      Run キーの項目を、プロファイルのフォルダーを %LOCALAPPDATA% などに\n"
    "      置き換えた REG_EXPAND_SZ で登録 (すべての利用者に当てはまる形)\n"
    "  gatewick block /pattern 名前のパターン /command \"コマンドラインのパターン\" /machine|/user\n"
    "  gatewick unblock /pattern 名前のパターン /machine|/user\n"
    "      パターン (* は任意の文字列、? は任意の 1 文字) の登録と削除\n"
    "  gatewick list /reg\n"
    "      一覧とパターンを、コンピューターのポリシーに書き込む reg add の行\n"
    "      (バッチ ファイル用: % は %% と書きます) で出力\n"
    "  gatewick unblock 名前 /machine|/user\n"
    "      一覧から外す (Run キーはそのまま)\n"
    "  gatewick restore 名前 /machine|/user [/place PLACES]\n"
    "      一覧の内容を Run キー (または /place の場所) に書き戻し、一覧から外す。\n"
    "      startup は隔離したファイルをスタートアップ フォルダーに、packaged は\n"
    "      パッケージ アプリのスタートアップ タスクを無効化する前の状態に戻し、\n"
    "      tasks は無効にしたタスクを有効に戻します (/machine のみ)\n"
    "  gatewick entries [/csv] [/utf8]\n"
    "      対象の場所にあるすべての項目と、サービスがそれをどうするか\n"
    "      (delete、audit、kept: ...、none)。サービスと同じ規則で判断します。\n"
    "      管理者とローカル システム アカウントには、読み込まれているすべての\n"
    "      利用者の場所も表示します。削除される項目があれば終了コード 5、\n"
    "      読めない一覧や場所があり答えが不完全なら 6\n"
    "  gatewick log [/tail N]\n"
    "      サービスのログ gatewick.log の最後の N 行 (既定 20)\n"
    "  gatewick status\n"
    "      サービスと一覧の状態\n"
    "  gatewick interval ミリ秒\n"
    "      サービスの走査間隔 (0 から 86400000、管理者のみ)\n"
    "  gatewick register\n"
    "      同じフォルダーの gatewicksrv.exe をサービスとして登録して開始 (管理者のみ、\n"
    "      パッケージが使用)。登録済みなら管理者の設定 (開始の種類、表示名、説明、\n"
    "      回復、特権) をそのまま残し、無効でなければ開始します\n"
    "  gatewick upgrade /begin 導入済みのバージョン 新しいバージョン 製品コード\n"
    "  gatewick upgrade /end\n"
    "      パッケージが使用: 導入済みのほうが新しければ終了コード 4、そうでなければ\n"
    "      置き換え中と記録し、古いバージョンの削除でサービスの登録を残します\n"
    "  gatewick /?\n"
    "      この説明\n"
    "\n"
    "  /machine  コンピューター全体の Run キー (管理者の一覧だけが有効)\n"
    "  /user     この利用者の Run キー\n"
    "\n"
    "終了コード: 0 完了、1 使い方の誤り、2 見つからない、3 アクセス拒否、4 その他の失敗、\n"
    "5 (entries) 削除される項目がある、6 (entries) 答えが不完全\n";

// The registry's limits: a value name of 16383 characters; a command line
// as long as Windows takes one. Characters, as the registry counts them
// (UTF-16 units), whatever their width in the code page.
const size_t kLongestName = 16383;
const size_t kLongestCommand = 32767;
const unsigned long long kDefaultTail = 20;

// The whole argument must match, in any letter case: /CSV is /csv, /csvx is not. Verbs are
// compared the same way.
bool IsSwitch(const std::wstring& arg, const wchar_t* name) { return lstrcmpiW(arg.c_str(), name) == 0; }


// Returns the exit code so that a parser can end with "return Usage(...)"; callers tell this from
// success by its being nonzero.
int Usage(const std::string& why) {
  Complain(why);
  Complain("使い方は gatewick /? をご覧ください。");
  return kExitUsage;
}

// A whole decimal number, nothing else; false when it is more than `most`,
// or, with `saturate`, `most` for anything larger.
bool ParseNumber(const std::wstring& text, unsigned long long most, bool saturate,
                 unsigned long long* value) {
  // On every false return *value is left as it was.
  if (text.empty()) return false;
  unsigned long long result = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    const unsigned digit = unsigned(c - L'0');
    // Tests before multiplying, so nothing overflows. With most = 86400000 and result = 8640000, a
    // digit 0 gives the bound 8640000 and passes, while a digit 1 gives 8639999 and is refused.
    // most must be at least 9, or the subtraction wraps.
    if (result > (most - digit) / 10) {
      if (!saturate) return false;
      // Once at most, further digits land here again and keep it there. The loop still runs to the
      // end, so a letter after too many digits is refused even with saturate.
      result = most;
    } else {
      result = result * 10 + digit;
    }
  }
  *value = result;
  return true;
}

const char* ListTitle(ListKind list) {
  return list == ListKind::kMachine ? "コンピューター全体の一覧" : "この利用者の一覧";
}

// What a list change says, and its exit code.
int Report(const ChangeResult& result, ListKind list, const std::wstring& given) {
  const std::string item = "「" + Shown(result.name.empty() ? given : result.name) + "」";
  const std::string where = ListTitle(list);
  if (result.settings_created) {
    Say("設定キーを作成しました。この利用者の一覧はこれから有効になります。");
  }
  switch (result.change) {
    case ListChange::kAdded:
      Say(item + "を" + where + "に登録しました。");
      if (result.empty_command) Say("コマンドラインが空の項目です (Run キーにそのとおりあります)。");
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
      Say(item + result.restored + where +
          "から外しました。");
      return kExitDone;
    case ListChange::kAlreadyInRun:
      Say(item + "は同じ内容で Run キーにあります。" + where + "から外しました。");
      return kExitDone;
    case ListChange::kRunHoldsOther:
      if (result.to_folder) {
        Complain(item + "はスタートアップ フォルダーに同じ名前のファイルがあるため、戻しません。何も変更していません。");
        return kExitFailed;
      }
      Complain(item + "は Run キーに別の内容であります: " + Shown(result.standing));
      Complain("上書きしません。何も変更していません。一覧の内容に戻すには Run キーの項目を削除してから"
               " restore を、一覧から外すだけなら unblock を実行してください。");
      return kExitFailed;
    case ListChange::kStillListed:
      Complain(item + "は" +
               (result.listed_by == "policy" ? std::string("コンピューターのポリシー")
                                             : "利用者 " + result.listed_by + " の一覧") +
               "にも登録されているため、書き戻してもサービスがすぐに削除します。何も変更していません。");
      // The entry or pattern that names it, as written, as entries shows it.
      if (!result.listed_rule.name.empty()) {
        Complain("該当する規則: " + RuleText(result.listed_rule, TextForm::kUtf8));
      }
      return kExitFailed;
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
      Complain(item + (list == ListKind::kMachine
                           ? "をコンピューター全体の Run キーに書き込めません (管理者権限が必要です)。"
                           : "をこの利用者の Run キーに書き込めません (アクセスが拒否されました)。") +
               "一覧はそのままです。");
      return kExitDenied;
    case ListChange::kDenied:
      Complain(where + "に書き込めません (アクセスが拒否されました)。");
      return kExitDenied;
    case ListChange::kLost: {
      // Nothing holds it any more: the user must have every byte to put it back.
      std::string hex;
      for (unsigned char c : result.lost_bytes) {
        static const char kHex[] = "0123456789ABCDEF";
        if (!hex.empty()) hex += ' ';
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
      }
      Complain(item + "を Run キーに書き込めず、" + where + "にも戻せませんでした。"
               "この項目はいま一覧にも Run キーにもありません。");
      Complain("内容: 種類 " + std::to_string(result.lost_type) + "、コマンドライン " +
               Shown(result.standing) + "、データ (16 進) " + hex);
      return kExitFailed;
    }
    case ListChange::kKeptByService:
      Complain(item + "は、一覧に載せてもサービスが移動しないもの (" + std::string(result.kept) +
               ") としてだけあります。何も変更していません。");
      return kExitFailed;
    case ListChange::kNotHisToChange:
      Complain(item + "は、この利用者が値を削除できない場所 (アクセス許可で拒否されています) にだけあります。"
               "この利用者の一覧ではサービスもそこから削除しません。何も変更していません。"
               "管理者にポリシーの一覧への登録を依頼してください。");
      return kExitFailed;
    case ListChange::kNotInQuarantine:
      Complain(item + "は隔離されたファイルにありません (そのフォルダーから移したものがありません)。"
               "何も変更していません。");
      return kExitNotFound;
    case ListChange::kNoCommandLine:
      Complain(item + "は Run キーにありますが、コマンドラインを持っていません (文字列でないか、"
               "空のデータです)。サービスはこの項目を削除しません。");
      return kExitFailed;
    default:
      Complain(where + "を変更できませんでした。");
      return kExitFailed;
  }
}

void Write(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

// The switches of a listing: /csv and /utf8. A usage error's exit code, or 0.
int ParseListing(const std::vector<std::wstring>& args, bool* csv, TextForm* form) {
  *csv = false;
  *form = TextForm::kAnsi;
  // Order does not matter and a repeated switch changes nothing. Both outputs already have their
  // defaults, so they are set even when this ends in a usage error.
  for (const std::wstring& arg : args) {
    if (IsSwitch(arg, L"/csv")) {
      *csv = true;
    } else if (IsSwitch(arg, L"/utf8")) {
      *form = TextForm::kUtf8;
    } else {
      return Usage("不明な指定です: " + Shown(arg));
    }
  }
  // Callers return at once on any nonzero result, so this depends on kExitDone being 0.
  return kExitDone;
}

// A listing's UTF-8 text: exactly so with /utf8; otherwise as the reader's
// code page holds it.
void WriteListing(const std::string& text, TextForm form) {
  // Bypasses Emit, so even a console gets the UTF-8 bytes and no character is escaped.
  if (form == TextForm::kUtf8) {
    Write(text);
  } else {
    Emit(stdout, text);
  }
}

void SayWhenAuditing(const Enforcement& enforcement) {
  // Goes to stderr so that the notice does not end up inside a CSV read from stdout.
  if (enforcement.audit) Complain("監査モードです: サービスは何も削除しません (audit)。");
}

int ListCommand(const std::vector<std::wstring>& given) {
  std::vector<std::wstring> args;
  bool reg = false;
  for (const std::wstring& arg : given) {
    if (IsSwitch(arg, L"/reg")) {
      reg = true;
    } else {
      args.push_back(arg);
    }
  }
  if (reg) {
    if (!args.empty()) return Usage("/reg には他の指定はできません。");
    const std::string lines = ListsAsRegLines();
    if (lines.empty()) Complain("一覧に項目はありません。");
    WriteListing(lines, TextForm::kUtf8);
    return kExitDone;
  }
  bool csv = false;
  TextForm form = TextForm::kAnsi;
  if (int code = ParseListing(args, &csv, &form)) return code;
  const Enforcement enforcement = CurrentEnforcement();
  const std::vector<ListedEntry> entries = ReadLists(enforcement);
  SayWhenAuditing(enforcement);
  if (!csv && entries.empty() && ReadPatternLists(enforcement, PlacedEntries()).empty()) {
    Say("一覧に項目はありません。");
    return kExitDone;
  }
  WriteListing(csv ? ListsAsCsv(entries, TextForm::kUtf8) : ListsAsTable(entries, TextForm::kUtf8), form);
  // The pattern lists after the lists, each with what it names now.
  if (!csv) {
    const std::vector<ListedPattern> patterns = ReadPatternLists(enforcement, ReadEntries(enforcement));
    if (!patterns.empty()) WriteListing(PatternsAsLines(patterns), form);
  }
  return kExitDone;
}

// NAME /machine|/user, then /command LINE where allowed.
struct EntryArgs {
  // name and command point into the argument vector given to ParseEntryArgs and are good only
  // while it lives. A null command means /command was absent, which is not the same as an empty
  // one.
  const std::wstring* name = nullptr;
  ListKind list = ListKind::kUser;
  bool list_given = false;
  const std::wstring* command = nullptr;
  // Stays 0 without /place, so restore then uses the first row.
  size_t place = 0;  // restore: a row of kStartPlaces
  bool place_given = false;
};

// The words of the places table, in its order, between each two `between`.
std::string PlaceWords(const char* between) {
  std::string words;
  for (const StartPlace& place : kStartPlaces) words += (words.empty() ? "" : between) + std::string(place.word);
  return words;
}

// The row of kStartPlaces a word names; false when none.
bool PlaceNamed(const std::wstring& word, size_t* row) {
  for (size_t i = 0; i < std::size(kStartPlaces); ++i) {
    const std::string known = kStartPlaces[i].word;
    // Each byte of the word is widened on its own, which is right only while the words in
    // kStartPlaces are ASCII.
    if (lstrcmpiW(word.c_str(), std::wstring(known.begin(), known.end()).c_str()) == 0) {
      *row = i;
      return true;
    }
  }
  return false;
}

int ParseEntryArgs(const std::vector<std::wstring>& args, bool command_allowed, bool place_allowed,
                   EntryArgs* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (IsSwitch(arg, L"/machine") || IsSwitch(arg, L"/user")) {
      if (out->list_given) return Usage("/machine と /user はどちらか一つを指定してください。");
      out->list = IsSwitch(arg, L"/machine") ? ListKind::kMachine : ListKind::kUser;
      out->list_given = true;
    } else if (place_allowed && IsSwitch(arg, L"/place")) {
      if (out->place_given) return Usage("/place は一度だけ指定してください。");
      if (i + 1 >= args.size() || !PlaceNamed(args[i + 1], &out->place)) {
        return Usage("/place の後には " + PlaceWords("、") + " のどれかを指定してください。");
      }
      out->place_given = true;
      ++i;
    } else if (command_allowed && IsSwitch(arg, L"/command")) {
      if (out->command != nullptr) return Usage("/command は一度だけ指定してください。");
      if (i + 1 >= args.size()) return Usage("/command の後にコマンドラインを指定してください。");
      out->command = &args[++i];
    } else if (arg.size() > 1 && arg[0] == L'/') {
      return Usage("不明な指定です: " + Shown(arg));
    } else if (out->name == nullptr) {
      out->name = &arg;
    } else {
      return Usage("余分な引数です: " + Shown(arg));
    }
  }
  if (out->name == nullptr || out->name->empty()) return Usage("名前を指定してください。");
  if (out->name->size() > kLongestName) return Usage("名前が長すぎます (16383 文字まで)。");
  if (!out->list_given) return Usage("/machine か /user を指定してください。");
  if (out->command != nullptr && out->command->empty()) {
    return Usage("空のコマンドラインは登録できません。");
  }
  if (out->command != nullptr && out->command->size() > kLongestCommand) {
    return Usage("コマンドラインが長すぎます (32767 文字まで)。");
  }
  return kExitDone;
}

// block /pattern NAMEPATTERN /command CMDPATTERN /machine|/user, and
// unblock /pattern NAMEPATTERN /machine|/user (companion/rules.h).
int PatternCommand(bool block, const std::vector<std::wstring>& args) {
  EntryArgs entry;
  if (int code = ParseEntryArgs(args, block, false, &entry)) return code;
  if (block && entry.command == nullptr) return Usage("/pattern には /command でコマンドラインのパターンを指定してください。");
  const PatternChange change =
      block ? BlockPattern(entry.list, *entry.name, *entry.command) : UnblockPattern(entry.list, *entry.name);
  const std::string item = "パターン「" + Shown(*entry.name) + "」";
  switch (change.refused) {
    case PatternVerdict::kAllWildcards:
      Complain(item + "は名前もコマンドラインも * と ? だけなので、すべてに当てはまります。登録しません。");
      return kExitUsage;
    case PatternVerdict::kTooLong:
      Complain(item + "は長すぎます (" + std::to_string(kUserPatternLimits.longest) + " 文字まで)。登録しません。");
      return kExitUsage;
    case PatternVerdict::kTooMany:
      Complain("パターンの一覧は " + std::to_string(kUserPatternLimits.most) + " 件までです。登録しません。");
      return kExitUsage;
    case PatternVerdict::kValid:
      break;
  }
  const std::string where = ListTitle(entry.list);
  switch (change.change) {
    case ListChange::kAdded:
    case ListChange::kReplaced:
      Say(item + "を" + where + "のパターンに登録しました。");
      return kExitDone;
    case ListChange::kAlreadyListed:
      Say(item + "は同じ内容で登録済みです。");
      return kExitDone;
    case ListChange::kRemoved:
      Say(item + "を" + where + "のパターンから外しました。");
      return kExitDone;
    case ListChange::kNotListed:
      Complain(item + "は" + where + "のパターンにありません。");
      return kExitNotFound;
    case ListChange::kDenied:
      Complain(where + "のパターンを書き込めません (アクセス拒否)。");
      return kExitDenied;
    default:
      Complain(where + "のパターンを変更できませんでした。");
      return kExitFailed;
  }
}

// After block NAME ... /anyuser: the entry written for every user.
int ReportGeneral(ListKind list, const std::wstring& name, const Enforcement& enforcement, int code) {
  if (code != kExitDone) return code;
  const MadeGeneral made = MakeListedGeneral(list, name, enforcement.user_sid);
  switch (made.outcome) {
    case GeneralOutcome::kGeneral:
      if (made.error != ERROR_SUCCESS) {
        Complain("利用者ごとの形で書き込めませんでした (エラー " + std::to_string(made.error) + ")。");
        return kExitFailed;
      }
      Say("すべての利用者に当てはまる形 (REG_EXPAND_SZ) で書き込みました: " + Shown(made.written));
      return kExitDone;
    case GeneralOutcome::kNoProfile:
      Complain("この利用者のプロファイルがわからないため、書いたとおりの形のままです。");
      return kExitFailed;
    case GeneralOutcome::kReference:
      Complain("コマンドラインに %名前% があるため、利用者ごとの形にできません。書いたとおりの形のままです。");
      return kExitFailed;
    case GeneralOutcome::kFolderCase:
      Complain("フォルダーの大文字と小文字がプロファイルと違うため、利用者ごとの形にできません。書いたとおりの形のままです。");
      return kExitFailed;
    case GeneralOutcome::kNotReversible:
      Complain("展開しても同じコマンドラインにならないため、利用者ごとの形にできません。書いたとおりの形のままです。");
      return kExitFailed;
  }
  return kExitFailed;
}

int EntryCommand(const std::wstring& verb, const std::vector<std::wstring>& given) {
  const bool block = IsSwitch(verb, L"block");
  const bool restore = IsSwitch(verb, L"restore");
  std::vector<std::wstring> args;
  bool pattern = false, anyuser = false;
  for (const std::wstring& arg : given) {
    if (!restore && IsSwitch(arg, L"/pattern")) {
      pattern = true;
    } else if (block && IsSwitch(arg, L"/anyuser")) {
      anyuser = true;
    } else {
      args.push_back(arg);
    }
  }
  if (pattern && anyuser) return Usage("/pattern と /anyuser は一緒に指定できません。");
  if (pattern) return PatternCommand(block, args);
  EntryArgs entry;
  if (int code = ParseEntryArgs(args, block, restore, &entry)) return code;
  if (anyuser && entry.command != nullptr) return Usage("/anyuser は Run キーにある項目を登録するときだけ指定できます。");
  // A per-user folder's variable names nothing in a machine-wide place: such
  // an entry in the machine list would never match. Nothing is written.
  if (anyuser && entry.list == ListKind::kMachine) {
    return Usage("/anyuser は /user とだけ指定できます。利用者ごとのフォルダーの変数 (%LOCALAPPDATA% など) は、"
                 "コンピューター全体の場所では何にも当てはまりません。");
  }
  ChangeResult result;
  if (block && entry.command != nullptr) {
    result = BlockCommand(entry.list, *entry.name, *entry.command);
  } else if (block) {
    const Enforcement enforcement = CurrentEnforcement();
    result = BlockFromRun(entry.list, *entry.name, enforcement.places, enforcement.user_sid);
    if (anyuser) {
      return ReportGeneral(entry.list, result.name.empty() ? *entry.name : result.name, enforcement,
                           Report(result, entry.list, *entry.name));
    }
  } else if (IsSwitch(verb, L"unblock")) {
    result = Unblock(entry.list, *entry.name);
  } else {
    result = Restore(entry.list, *entry.name, CurrentEnforcement(), entry.place);
  }
  return Report(result, entry.list, *entry.name);
}

// Every entry of the covered places and what the service will do with it;
// exit code 5 when it will delete any (a detection script's answer).
int EntriesCommand(const std::vector<std::wstring>& args) {
  bool csv = false;
  TextForm form = TextForm::kAnsi;
  if (int code = ParseListing(args, &csv, &form)) return code;
  const Enforcement enforcement = CurrentEnforcement();
  const PlacedEntries placed = ReadEntries(enforcement);
  SayWhenAuditing(enforcement);
  for (const std::string& unread : placed.unread) {
    Complain("読めないため、この答えには含まれていません: " + unread);
  }
  const std::vector<PlacedEntry>& entries = placed.entries;
  WriteListing(csv ? EntriesAsCsv(entries, TextForm::kUtf8) : EntriesAsTable(entries, TextForm::kUtf8), form);
  if (placed.any_to_delete) return kExitWillDelete;
  return placed.unread.empty() ? kExitDone : kExitIncomplete;
}

int LogCommand(const std::vector<std::wstring>& args) {
  unsigned long long lines = kDefaultTail;
  // /tail may be repeated; the last number counts.
  for (size_t i = 0; i < args.size(); ++i) {
    if (!IsSwitch(args[i], L"/tail")) return Usage("不明な指定です: " + Shown(args[i]));
    // Any positive number: beyond the lines there are, the whole log.
    if (i + 1 >= args.size() || !ParseNumber(args[i + 1], ~0ull, true, &lines) || lines == 0) {
      return Usage("/tail の後には正の整数を指定してください。");
    }
    // Steps over the number.
    ++i;
  }
  return ShowLog(lines);
}

// "interval MS" sets it; "interval /check MS" only says whether MS would
// do (the package asks before it changes anything).
int IntervalCommand(const std::vector<std::wstring>& args) {
  const bool check_only = args.size() == 2 && IsSwitch(args[0], L"/check");
  // Null for any other number of arguments. "/check" alone counts as the value, is not a number,
  // and so ends as a usage error too.
  const std::wstring* given = check_only ? &args[1] : args.size() == 1 ? &args[0] : nullptr;
  unsigned long long milliseconds = 0;
  if (given == nullptr || !ParseNumber(*given, kLongestInterval, false, &milliseconds)) {
    return Usage("間隔はミリ秒の整数で指定してください (0 から 86400000、1 日まで)。");
  }
  // ParseNumber has already held the value to kLongestInterval, so the cast loses nothing while
  // that fits a DWORD.
  return check_only ? kExitDone : SetInterval(static_cast<DWORD>(milliseconds));
}

// A version a.b.c.d as numbers, missing fields 0; false when it is not one.
bool ParseVersion(const std::wstring& text, unsigned long long fields[4]) {
  // at is where the next field starts; past the end of the text it means the last field has been
  // read. For "1.2" it goes 0, 2, 4, and with a length of 3 the two remaining fields stay 0.
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    fields[i] = 0;
    if (at > text.size()) continue;
    // Without another dot find gives npos, and the field runs to the end of the text. After a
    // trailing dot, as in "1.2.", the field is empty and ParseNumber refuses it.
    const size_t dot = std::min(text.find(L'.', at), text.size());
    if (!ParseNumber(text.substr(at, dot - at), 0xFFFFFFFFull, false, &fields[i])) return false;
    at = dot + 1;
  }
  // False when text is left after four fields: "1.2.3.4.5" stops with at = 8 of 9.
  return at > text.size();
}

// Whether a package of version `replacing` may replace version
// `installed`: never an older one.
bool MayReplace(const std::wstring& installed, const std::wstring& replacing) {
  unsigned long long old_fields[4], new_fields[4];
  // A version that cannot be read is not replaced and does not replace.
  if (!ParseVersion(installed, old_fields) || !ParseVersion(replacing, new_fields)) return false;
  // Fields compare as numbers, so 1.10 counts as newer than 1.9, which a comparison of the text
  // would reverse. Equal versions pass, so the same version can be installed again.
  return !std::lexicographical_compare(new_fields, new_fields + 4, old_fields, old_fields + 4);
}

// For the package, before anything changes: "upgrade /begin INSTALLED NEW
// PRODUCT" refuses an older version over a newer one (the version the
// package installed last, INSTALLED, empty for none), and otherwise
// records that PRODUCT replaces the installed version; "upgrade /end"
// forgets that (a rollback; the registration of the service does it too).
int UpgradeCommand(const std::vector<std::wstring>& args) {
  if (args.size() == 1 && IsSwitch(args[0], L"/end")) return EndReplacing();
  if (args.size() != 4 || !IsSwitch(args[0], L"/begin")) {
    return Usage("upgrade /begin 導入済みのバージョン 新しいバージョン 製品コード、または upgrade /end と指定してください。");
  }
  // With nothing installed there is nothing to record, and the other two arguments are not looked
  // at.
  if (args[1].empty()) return kExitDone;
  if (!MayReplace(args[1], args[2])) {
    Complain("バージョン " + Shown(args[1]) + " が導入済みです。バージョン " + Shown(args[2]) +
             " では置き換えません。先に導入済みのほうを削除してください。");
    // The usage text promises the package code 4 for this case.
    return kExitFailed;
  }
  return BeginReplacing(args[3]);
}

}  // namespace

int CompanionMain(const std::vector<std::wstring>& argv) {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argv.empty()) return Usage("コマンドを指定してください。");
  const std::wstring& verb = argv[0];
  const std::vector<std::wstring> args(argv.begin() + 1, argv.end());
  if (IsSwitch(verb, L"/?") || IsSwitch(verb, L"-?") || IsSwitch(verb, L"/help")) {
    std::string usage = kUsage;
    usage.replace(usage.find("PLACES"), 6, PlaceWords("|"));
    for (size_t at = 0; (at = usage.find('\n', at)) != std::string::npos; at += 2) usage.insert(at, "\r");
    Emit(stdout, usage);
    return kExitDone;
  }
  if (IsSwitch(verb, L"list")) return ListCommand(args);
  if (IsSwitch(verb, L"block") || IsSwitch(verb, L"unblock") || IsSwitch(verb, L"restore")) {
    return EntryCommand(verb, args);
  }
  if (IsSwitch(verb, L"log")) return LogCommand(args);
  if (IsSwitch(verb, L"entries")) return EntriesCommand(args);
  if (IsSwitch(verb, L"status")) {
    return args.empty() ? ShowStatus() : Usage("余分な引数です: " + Shown(args[0]));
  }
  if (IsSwitch(verb, L"interval")) return IntervalCommand(args);
  if (IsSwitch(verb, L"upgrade")) return UpgradeCommand(args);
  if (IsSwitch(verb, L"register")) {
    return args.empty() ? RegisterService() : Usage("余分な引数です: " + Shown(args[0]));
  }
  return Usage("不明なコマンドです: " + Shown(verb));
}
