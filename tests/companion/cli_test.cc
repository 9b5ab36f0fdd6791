// gatewick's command line under Wine: every command's refusals, the main
// paths of the list commands, and the machine list's two registry views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <io.h>
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>

#include "base/owned.h"
#include "companion/companion.h"
#include "registry/layout.h"
#include "support/registry_data.h"
#include "support/text.h"

namespace {

const char kRun32[] = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kMachineListPath = std::string(kSettingsPath) + "\\" + kMachineList;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Sends a standard stream to a temporary file until Take() gives back its
// bytes as they were written: no text mode between them and the test.
class StreamCapture {
 public:
  explicit StreamCapture(FILE* stream) : stream_(stream), file_(std::tmpfile()) {
    EXPECT_NE(nullptr, file_) << "tmpfile";
    std::fflush(stream_);
    saved_ = _dup(_fileno(stream_));
    EXPECT_NE(-1, saved_) << "_dup";
    if (file_ != nullptr) {
      EXPECT_EQ(0, _dup2(_fileno(file_), _fileno(stream_))) << "_dup2";
    }
  }
  std::string Take() {
    std::fflush(stream_);
    EXPECT_EQ(0, _dup2(saved_, _fileno(stream_))) << "_dup2";
    _close(saved_);
    std::string bytes;
    if (file_ == nullptr) return bytes;
    std::rewind(file_);
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) bytes.append(chunk, got);
    std::fclose(file_);
    return bytes;
  }

 private:
  FILE* stream_;
  FILE* file_;
  int saved_ = -1;
};

// Runs the companion with these arguments, as Windows passes them (wide).
Outcome GatewickW(const std::vector<std::wstring>& args) {
  StreamCapture out(stdout);
  StreamCapture err(stderr);
  int code = CompanionMain(args);
  std::string out_bytes = out.Take();
  return Outcome{code, out_bytes, err.Take()};
}

// The same with arguments in the code page.
Outcome Gatewick(const std::vector<std::string>& args) {
  std::vector<std::wstring> wide;
  for (const std::string& arg : args) wide.push_back(Wide(arg));
  return GatewickW(wide);
}

// Sets the access rules of root\path; true when it took.
bool SetAccessRules(HKEY root, const char* path, const char* sddl) {
  OwnedKey key;
  LSTATUS status = RegOpenKeyExA(root, path, 0, WRITE_DAC, key.Receive());
  EXPECT_EQ(ERROR_SUCCESS, status) << "RegOpenKeyExA(" << path << ", WRITE_DAC)";
  if (status != ERROR_SUCCESS) {
    key.Detach();  // a refused call gave nothing to close
    return false;
  }
  OwnedLocal<PSECURITY_DESCRIPTOR> descriptor;
  BOOL converted = ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                        descriptor.Receive(), nullptr);
  EXPECT_TRUE(converted) << "ConvertStringSecurityDescriptorToSecurityDescriptorA: " << GetLastError();
  if (converted) {
    status = RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor.Get());
    EXPECT_EQ(ERROR_SUCCESS, status) << "RegSetKeySecurity";
  }
  return converted && status == ERROR_SUCCESS;
}

// The service's settings key, in the local system account's hive (Wine's
// .DEFAULT): with no service installed, that is the account it would run as.
const std::string kServiceSettings = std::string(".DEFAULT\\") + kSettingsPath;

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clean();
    PutKey(HKEY_USERS, kServiceSettings);
  }
  void TearDown() override { Clean(); }
  static void Clean() {
    DeleteTree(HKEY_CURRENT_USER, "Software\\Hollowfen");
    DeleteTree(HKEY_USERS, ".DEFAULT\\Software\\Hollowfen");
    DeleteTree(HKEY_USERS, "S-1-5-21-0-0-0-500\\Software\\Hollowfen");
    for (const char* path : {kRunPath, kRun32}) {
      for (const char* name : {"Updater", "Split"}) {
        if (!HasValue(HKEY_LOCAL_MACHINE, path, name)) continue;
        TestKey run(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, false, Here());
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(run.Get(), name));
      }
    }
  }
};

TEST_F(CliTest, BadInputIsRefusedAndChangesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"list", "/json"},
      {"block"},
      {"block", "Updater"},
      {"block", "Updater", "/machine", "/user"},
      {"block", "/machine"},
      {"block", "", "/user"},
      {"block", std::string(16384, 'n'), "/user"},
      {"block", "Updater", "/user", "/command"},
      {"block", "Updater", "/user", "/command", ""},
      {"block", "Updater", "/user", "/command", std::string(32768, 'c')},
      {"block", "Updater", "/user", "/command", "C:\\a.exe", "/command", "C:\\b.exe"},
      {"block", "Updater", "/user", "/force"},
      {"block", "Updater", "Extra", "/user"},
      // A per-user folder's variable names nothing machine-wide.
      {"block", "Updater", "/machine", "/anyuser"},
      {"unblock", "Updater", "/user", "/command", "x"},
      {"restore", "Updater"},
      {"log", "/tail"},
      {"log", "/tail", "0"},
      {"log", "/tail", "ten"},
      {"log", "/tail", "-3"},
      {"log", "/all"},
      {"status", "now"},
      {"interval"},
      {"interval", "fast"},
      {"interval", "-1"},
      {"interval", "4294967296"},
      {"interval", "86400001"},
      {"interval", "10", "20"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& arg : args) shown += (arg.size() > 20 ? "<long>" : arg) + " ";
    SCOPED_TRACE(shown);
    Outcome outcome = Gatewick(args);
    EXPECT_EQ(kExitUsage, outcome.code);
    EXPECT_EQ("", outcome.out);
    EXPECT_NE(std::string::npos, outcome.err.find("gatewick /?"));
  }
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSettingsPath));
}

// The registry's limits are characters, whatever their width in the code page.
TEST_F(CliTest, NamesUpToTheRegistrysLimitInCharacters) {
  struct Case {
    const char* what;
    std::wstring name;
    int code;
  } cases[] = {
      {"16383 characters", std::wstring(16383, L'n'), kExitDone},
      {"8192 double-byte characters", std::wstring(8192, Wide("表")[0]), kExitDone},
      {"16383 double-byte characters", std::wstring(16383, Wide("表")[0]), kExitDone},
      {"16384 characters", std::wstring(16384, L'n'), kExitUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clean();
    EXPECT_EQ(c.code, GatewickW({L"block", c.name, L"/user", L"/command", L"C:\\x.exe"}).code);
    EXPECT_EQ(c.code == kExitDone ? std::vector<std::wstring>{c.name} : std::vector<std::wstring>{},
              WideValueNames(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\" + kUserList));
  }
}

// Arguments arrive as Windows passes them: any alphabet, exactly.
TEST_F(CliTest, NamesAndCommandLinesOfAnyAlphabetAreRecordedExactly) {
  ASSERT_EQ(kExitDone,
            GatewickW({L"block", L"\uD55C\uAE00", L"/user", L"/command", L"C:\\Jos\u00E9\\a.exe"}).code);
  EXPECT_TRUE(WideBytes(L"C:\\Jos\u00E9\\a.exe") ==
              WideValueBytes(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\" + kUserList,
                             L"\uD55C\uAE00"));
  Outcome list = Gatewick({"list", "/csv", "/utf8"});
  EXPECT_EQ("list,name,command,state,reason,places\r\nuser,\xED\x95\x9C\xEA\xB8\x80,C:\\Jos\xC3\xA9\\a.exe,absent,,\r\n",
            list.out);
  Outcome table = Gatewick({"list"});
  EXPECT_NE(std::string::npos, table.out.find("\\uD55C\\uAE00  C:\\Jos\\u00E9\\a.exe\r\n")) << table.out;
}

// Standard output is bytes: CR LF as written, never CR CR LF.
TEST_F(CliTest, OutputLinesEndInOneCrLf) {
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\Tools\\upd.exe");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"block", "Updater", "/machine"}, {"list"}, {"list", "/csv"}, {"/?"}}) {
    const std::string out = Gatewick(args).out;
    EXPECT_EQ(std::string::npos, out.find("\r\r")) << args[0];
    size_t breaks = 0, crlf = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] != '\n') continue;
      ++breaks;
      crlf += i > 0 && out[i - 1] == '\r';
    }
    EXPECT_LT(0u, breaks) << args[0];
    EXPECT_EQ(breaks, crlf) << args[0];
  }
}

TEST_F(CliTest, TailTakesItsNumberAndAnyPositiveNumber) {
  // No service here: the log cannot be found, which is not a usage error.
  for (const char* number : {"5", "1000001", "99999999999999999999999"}) {
    EXPECT_EQ(kExitNotFound, Gatewick({"log", "/tail", number}).code) << number;
  }
}

TEST_F(CliTest, ARefusedRestoreSaysWhatWasRefusedAndExitsThree) {
  PutString(HKEY_CURRENT_USER, kRunPath, "Updater", "C:\\u.exe");
  ASSERT_EQ(kExitDone, Gatewick({"block", "Updater", "/user"}).code);
  TestKey run(HKEY_CURRENT_USER, kRunPath, KEY_ALL_ACCESS, false, Here());
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(run.Get(), "Updater")) << "RegDeleteValueA";
  ASSERT_TRUE(SetAccessRules(HKEY_CURRENT_USER, kRunPath, "D:(D;;0x2;;;WD)(A;;KA;;;WD)"));
  Outcome refused = Gatewick({"restore", "Updater", "/user"});
  ASSERT_TRUE(SetAccessRules(HKEY_CURRENT_USER, kRunPath, "D:(A;;KA;;;WD)"));
  EXPECT_EQ(kExitDenied, refused.code);
  EXPECT_NE(std::string::npos, refused.err.find("この利用者の Run キー")) << refused.err;
  EXPECT_EQ(std::string::npos, refused.err.find("管理者")) << refused.err;
  EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\" + kUserList, "Updater"));
}

TEST_F(CliTest, RestoreRefusesToOverwriteAndSaysWhatStandsThere) {
  PutString(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\" + kUserList, "Chat", "C:\\old\\chat.exe");
  PutString(HKEY_CURRENT_USER, kRunPath, "Chat", "C:\\new\\chat.exe --updated");
  Outcome refused = Gatewick({"restore", "Chat", "/user"});
  TestKey run(HKEY_CURRENT_USER, kRunPath, KEY_ALL_ACCESS, false, Here());
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(run.Get(), "Chat")) << "RegDeleteValueA";
  EXPECT_EQ(kExitFailed, refused.code);
  EXPECT_NE(std::string::npos, refused.err.find("C:\\new\\chat.exe --updated")) << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find("unblock")) << refused.err;
}

// No service is installed here: its account is the local system account,
// whose hive Wine knows as .DEFAULT; never the companion user's own.
TEST_F(CliTest, TheIntervalGoesToTheServiceAccountsHive) {
  DeleteTree(HKEY_USERS, ".DEFAULT\\Software\\Hollowfen");
  Outcome set = Gatewick({"interval", "4321"});
  EXPECT_EQ(kExitDone, set.code) << set.err;
  EXPECT_NE(std::string::npos, set.out.find("作成しました")) << set.out;
  EXPECT_EQ(std::string("\xE1\x10\0\0", 4), ValueBytes(HKEY_USERS, kServiceSettings, kIntervalValue));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSettingsPath));

  // A machine policy's interval stays in force, and the companion says so.
  PutBytes(HKEY_LOCAL_MACHINE, kPolicyPath, kPolicyIntervalValue, REG_DWORD, std::string("\x88\x13\0\0", 4));
  Outcome overridden = Gatewick({"interval", "1234"});
  DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Policies\\Hollowfen");
  EXPECT_EQ(kExitDone, overridden.code);
  EXPECT_NE(std::string::npos, overridden.out.find("5000 ms")) << overridden.out;
  EXPECT_NE(std::string::npos, overridden.out.find("ポリシー")) << overridden.out;
}

TEST_F(CliTest, UsageListsEveryCommandAndTheExitCodes) {
  Outcome outcome = Gatewick({"/?"});
  EXPECT_EQ(kExitDone, outcome.code);
  for (const char* word : {"list", "block", "unblock", "restore", "log", "status", "interval",
                           "/csv", "/utf8", "/command", "/tail", "終了コード"}) {
    EXPECT_NE(std::string::npos, outcome.out.find(word)) << word;
  }
}

TEST_F(CliTest, BlockListUnblockRestore) {
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\Tools\\upd.exe");
  Outcome block = Gatewick({"block", "Updater", "/machine"});
  EXPECT_EQ(kExitDone, block.code);
  EXPECT_NE(std::string::npos, block.out.find("設定キーを作成しました")) << block.out;
  EXPECT_EQ(kExitDone, Gatewick({"BLOCK", "updater", "/MACHINE"}).code);

  Outcome list = Gatewick({"list", "/csv"});
  EXPECT_EQ(kExitDone, list.code);
  EXPECT_EQ("list,name,command,state,reason,places\r\nmachine,Updater,C:\\Tools\\upd.exe,present,,run: present\r\n",
            list.out);

  Outcome missing = Gatewick({"block", "Nothing", "/user"});
  EXPECT_EQ(kExitNotFound, missing.code);
  EXPECT_EQ("", missing.out);
  EXPECT_NE(std::string::npos, missing.err.find("/command"));

  EXPECT_EQ(kExitDone, Gatewick({"unblock", "Updater", "/machine"}).code);
  EXPECT_EQ(kExitNotFound, Gatewick({"unblock", "Updater", "/machine"}).code);
  EXPECT_EQ(kExitNotFound, Gatewick({"restore", "Updater", "/machine"}).code);
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
}

TEST_F(CliTest, TheMachineListReadsBothViews) {
  PutString(HKEY_LOCAL_MACHINE, kRun32, "Updater", "C:\\x86\\upd.exe");
  ASSERT_EQ(kExitDone, Gatewick({"block", "Updater", "/machine"}).code);
  EXPECT_EQ(std::string("C:\\x86\\upd.exe", 15),
            ValueBytes(HKEY_CURRENT_USER, kMachineListPath, "Updater"));
  // Restoring what the other view holds under that name, with other data:
  // refused, whichever view it is in.
  PutString(HKEY_LOCAL_MACHINE, kRun32, "Updater", "C:\\x86\\new.exe");
  EXPECT_EQ(kExitFailed, Gatewick({"restore", "Updater", "/machine"}).code);
  EXPECT_EQ(std::string("C:\\x86\\new.exe", 15), ValueBytes(HKEY_LOCAL_MACHINE, kRun32, "Updater"));
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  PutString(HKEY_LOCAL_MACHINE, kRun32, "Updater", "C:\\x86\\upd.exe");
  // "\\x86" would read as the escape of character 0x86: its backslash is escaped.
  EXPECT_EQ("list,name,command,state,reason,places\r\nmachine,Updater,C:\\x5Cx86\\upd.exe,present,,run (32-bit): present\r\n",
            Gatewick({"list", "/csv"}).out);

  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Split", "C:\\a.exe");
  PutString(HKEY_LOCAL_MACHINE, kRun32, "Split", "C:\\b.exe");
  Outcome split = Gatewick({"block", "Split", "/machine"});
  EXPECT_EQ(kExitFailed, split.code);
  EXPECT_NE(std::string::npos, split.err.find("/command"));
  EXPECT_EQ(kExitDone, Gatewick({"block", "Split", "/machine", "/command", "C:\\b.exe"}).code);

  // The same command line as another type in the other view is no
  // disagreement: the service deletes both.
  PutBytes(HKEY_LOCAL_MACHINE, kRun32, "Split", REG_EXPAND_SZ, std::string("C:\\a.exe", 9));
  EXPECT_EQ(kExitDone, Gatewick({"block", "Split", "/machine"}).code);
}

// The SID of the user the suite runs as, text form.
std::string CurrentUserSid() {
  OwnedHandle token;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
      << "OpenProcessToken: " << GetLastError();
  BYTE buffer[256];
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token.Get(), TokenUser, buffer, sizeof buffer, &size))
      << "GetTokenInformation: " << GetLastError();
  OwnedLocal<char*> text;
  EXPECT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, text.Receive()))
      << "ConvertSidToStringSidA: " << GetLastError();
  return text ? text.Get() : "";
}

// Wine's built-in Administrator, whose hive a key under HKEY_USERS stands for.
const std::string kOtherAdministrator = "S-1-5-21-0-0-0-500";

// gatewick entries answers a detection script: 5 when the service will
// delete something, whoever's list names it; 6 when a list it could not
// read might; 0 when it will not.
TEST_F(CliTest, EntriesExitsFiveWhenSomethingWillBeDeleted) {
  const std::string me = CurrentUserSid();
  PutString(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\crun", "EntriesChat", "C:\\chat.exe");
  PutString(HKEY_CURRENT_USER, kRunPath, "EntriesChat", "C:\\chat.exe");
  const Outcome some = Gatewick({"entries", "/csv"});
  EXPECT_EQ(kExitWillDelete, some.code) << some.err;
  EXPECT_NE(std::string::npos, some.out.find(me + " - run,EntriesChat,C:\\chat.exe,user,delete\r\n")) << some.out;
  // In audit mode the service deletes nothing: it logs what it would.
  PutString(HKEY_USERS, kServiceSettings, kModeValue, "audit");
  const Outcome audited = Gatewick({"entries", "/csv"});
  EXPECT_EQ(kExitDone, audited.code) << audited.err;
  EXPECT_NE(std::string::npos, audited.out.find(me + " - run,EntriesChat,C:\\chat.exe,user,audit\r\n"))
      << audited.out;
  PutString(HKEY_USERS, kServiceSettings, kModeValue, "enforce");
  TestKey run(HKEY_CURRENT_USER, kRunPath, KEY_ALL_ACCESS, false, Here());
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(run.Get(), "EntriesChat")) << "RegDeleteValueA";
  const Outcome none = Gatewick({"entries"});
  EXPECT_EQ(kExitDone, none.code) << none.err;

  // Another administrator's machine list: the service deletes it.
  const std::string other_list = kOtherAdministrator + "\\" + kMachineListPath;
  PutString(HKEY_USERS, other_list, "Updater", "C:\\u.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  const Outcome others = Gatewick({"entries", "/csv"});
  EXPECT_EQ(kExitWillDelete, others.code) << others.err;
  EXPECT_NE(std::string::npos,
            others.out.find("HKEY_LOCAL_MACHINE - run,Updater,C:\\u.exe," + kOtherAdministrator + ",delete\r\n"))
      << others.out;

  // A list it cannot read: no answer of "nothing to delete".
  ASSERT_TRUE(SetAccessRules(HKEY_USERS, other_list.c_str(), "D:(D;;0x1;;;WD)(A;;KA;;;WD)"));
  const Outcome partial = Gatewick({"entries", "/csv"});
  EXPECT_EQ(kExitIncomplete, partial.code) << partial.out;
  EXPECT_NE(std::string::npos, partial.err.find("HKEY_USERS\\" + other_list)) << partial.err;
  EXPECT_NE(std::string::npos, partial.out.find("HKEY_LOCAL_MACHINE - run,Updater,C:\\u.exe,,none\r\n"))
      << partial.out;
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_USERS, other_list.c_str())) << "RegDeleteKeyA";
  DeleteTree(HKEY_USERS, kOtherAdministrator + "\\Software\\Hollowfen");
}

// What the companion shows goes out in the machine's code page where it
// holds it, escaped where it does not: on 932 "é" is \u00E9, on 1252 it is
// byte E9 (the suite runs again under 1252: GATEWICK_EXPECTED_ACP).
TEST_F(CliTest, OutputIsTheMachinesCodePageExactlyWhereItCanBe) {
  if (const char* expected = std::getenv("GATEWICK_EXPECTED_ACP")) {
    ASSERT_EQ(UINT(std::atoi(expected)), GetACP()) << "GetACP";
  }
  const Outcome blocked = GatewickW({L"block", L"Jos\u00E9\uD55C", L"/user", L"/command", L"C:\\x.exe"});
  EXPECT_EQ(kExitDone, blocked.code) << blocked.err;
  const std::string name = GetACP() == 1252 ? "Jos\xE9\\uD55C" : "Jos\\u00E9\\uD55C";
  EXPECT_NE(std::string::npos, blocked.out.find(name)) << blocked.out;
  const Outcome listed = GatewickW({L"list", L"/csv"});
  EXPECT_NE(std::string::npos, listed.out.find("user," + name + ",C:\\x.exe,absent,")) << listed.out;
  // The program's own Japanese: its code page 932 bytes on 932, escaped on 1252.
  const std::string own = GetACP() == 1252 ? "\\u767B\\u9332" : "\x93\x6F\x98\x5E";  // 登録
  EXPECT_NE(std::string::npos, blocked.out.find(own)) << blocked.out;
}

}  // namespace
