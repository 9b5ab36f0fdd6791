// The process entry: install, uninstall and the hand-over to the dispatcher.
#include "service/service_fixture.h"

#include "base/owned.h"

namespace {

// Printed before the work starts, so the failing runs below expect it as well; kRegistered follows
// only when the service was created.
const char kRegistering[] = "gatewicksrvを登録します。\n";
const char kRegistered[] = "サービスを登録しました。\n";
// The same pattern for removal: this line comes out in any case, kRemoved only after the deletion
// was accepted.
const char kRemoving[] = "gatewicksrvの登録を解除します。\n";
const char kRemoved[] = "サービスを削除登録しました。次回起動時に削除されます。\n";
const char kDescription[] =
    "ミルタバの「スタートアップレジストリ監視／削除」で指定されたスタートアップレジストリに"
    "追加されたくない項目を監視し、見つけ次第削除するサービス。";
// The end of a sentence. The tests put the name of the refused action in front of it, registration
// or deletion, so one text serves both commands.
const char kRightsTail[] =
    "には管理者権限が必要です。Windows Vistaをご使用で、ユーザー アカウント制御(UAC)が有効に"
    "なっている場合、「管理者として実行」したコマンド プロンプトからお試しください。\n";

// The two streams are kept apart because the tests check which one a message went to: progress to
// stdout, failures to stderr.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

class CommandLineTest : public ServiceTest {
 protected:
  // Runs the entry point inside the test process, as if the arguments had been typed after the
  // program name. The vector is taken by value because argv needs writable strings that outlive
  // the call.
  Outcome Main(std::vector<std::string> args) {
    // Must come before the pointers are collected: inserting moves the strings and would leave
    // earlier pointers dangling.
    args.insert(args.begin(), "gatewicksrv.exe");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    // The null that C promises at argv[argc]. The count passed below comes from args and leaves it
    // out, so Main({"install"}) runs with argc 2.
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int code = GatewickMain(static_cast<int>(args.size()), argv.data());
    // Fetching the text also ends the capture, so both streams must be fetched before the next
    // call of Main can start new ones.
    std::string out = ::testing::internal::GetCapturedStdout();
    return Outcome{code, out, ::testing::internal::GetCapturedStderr()};
  }
};

// The parameter is a whole argument list rather than one word, so that a row can carry further
// arguments.
class InstallWords : public CommandLineTest,
                     public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(InstallWords, RegisterAnAutomaticLocalSystemService) {
  Outcome run = Main(GetParam());
  EXPECT_EQ(0, run.code);
  EXPECT_EQ(std::string(kRegistering) + kRegistered, run.out);
  EXPECT_EQ("", run.err);
  auto record = winhost::FindService("gatewicksrv");
  ASSERT_TRUE(record);
  EXPECT_EQ("gatewicksrv", record->name);
  EXPECT_EQ("スタートアップレジストリ監視／削除サービス", record->display_name);
  EXPECT_EQ(kDescription, record->description);
  // The quotes keep a path with spaces from being split at the first space when the service is
  // started.
  EXPECT_EQ("\"" + dir_.Path() + "/gatewicksrv.exe\"", record->binary_path);
  EXPECT_EQ(DWORD(SERVICE_ALL_ACCESS), record->desired_access);
  EXPECT_EQ(DWORD(SERVICE_WIN32_OWN_PROCESS), record->service_type);
  EXPECT_EQ(DWORD(SERVICE_AUTO_START), record->start_type);
  EXPECT_EQ(DWORD(SERVICE_ERROR_NORMAL), record->error_control);
  // CreateService runs a service without an account name as LocalSystem, so empty is the wanted
  // value here.
  EXPECT_EQ("", record->account);
  EXPECT_EQ("", record->password);
  EXPECT_FALSE(record->has_load_order_group || record->has_tag || record->has_dependencies);
  // Both the manager's and the service's handle must be closed by the time the entry point
  // returns.
  EXPECT_EQ(0, winhost::OpenServiceHandleCount());
}

// The last row shows that only the first word decides: "now" is ignored and the service is
// registered all the same.
INSTANTIATE_TEST_SUITE_P(AnyLetterCase, InstallWords,
                         ::testing::Values(std::vector<std::string>{"install"},
                                           std::vector<std::string>{"INSTALL"},
                                           std::vector<std::string>{"Install", "now"}));

TEST_F(CommandLineTest, InstallingTwiceChangesNothingAndExitsTwo) {
  ASSERT_EQ(0, Main({"install"}).code);
  {
    const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager) << "OpenSCManagerA: expected a handle, got error " << GetLastError();
    const OwnedService service(OpenServiceA(manager.Get(), "gatewicksrv", SERVICE_ALL_ACCESS));
    ASSERT_TRUE(service) << "OpenServiceA: expected a handle, got error " << GetLastError();
    char edited[] = "edited by hand";
    SERVICE_DESCRIPTIONA description = {edited};
    EXPECT_TRUE(ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_DESCRIPTION, &description));
  }
  ASSERT_EQ(0, winhost::OpenServiceHandleCount());

  Outcome run = Main({"install"});
  EXPECT_EQ(2, run.code);
  EXPECT_EQ(kRegistering, run.out);
  EXPECT_EQ("サービスの作成(CreateService)に失敗しました。\n", run.err);
  EXPECT_EQ("edited by hand", winhost::FindService("gatewicksrv")->description);
  EXPECT_EQ(0, winhost::OpenServiceHandleCount());
}

// Without rights the manager itself cannot be opened, so both commands stop at their first step
// with exit code 1.
TEST_F(CommandLineTest, WithoutAdministratorRightsNothingHappens) {
  winhost::SetAdministratorRights(false);
  Outcome install = Main({"install"});
  EXPECT_EQ(1, install.code);
  EXPECT_EQ(kRegistering, install.out);
  EXPECT_EQ(std::string("OpenSCManagerで失敗しました。\n\nサービスの登録") + kRightsTail, install.err);
  Outcome uninstall = Main({"uninstall"});
  EXPECT_EQ(1, uninstall.code);
  EXPECT_EQ(kRemoving, uninstall.out);
  EXPECT_EQ(std::string("OpenSCManagerで失敗しました。\n\nサービスの削除") + kRightsTail, uninstall.err);
  EXPECT_FALSE(winhost::FindService("gatewicksrv"));
}

const std::string kSourceKey = std::string(kEventSourcesPath) + "\\" + kEventSource;

// What a crash must not leave unguarded, and what an administrator's event
// viewer needs to show the service's events.
TEST_F(CommandLineTest, InstallSetsRecoveryPrivilegesAndTheEventSource) {
  ASSERT_EQ(0, Main({"install"}).code);
  auto record = winhost::FindService("gatewicksrv");
  ASSERT_TRUE(record);
  // In seconds: after a day without a failure the count starts again from the first action.
  EXPECT_EQ(86400u, record->reset_period);
  ASSERT_EQ(3u, record->failure_actions.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(SC_ACTION_RESTART, record->failure_actions[i].Type) << i;
    // In milliseconds: the first two restarts come after 5 seconds, the third after a minute.
    EXPECT_EQ(i < 2 ? 5000u : 60000u, record->failure_actions[i].Delay) << i;
  }
  EXPECT_EQ("SeChangeNotifyPrivilege|SeTcbPrivilege", record->required_privileges);
  DWORD type = REG_NONE;
  // Unlike the service's binary path, this one is stored without quotes. The appended null is part
  // of the expected data, since the comparison is of raw bytes.
  EXPECT_EQ(dir_.Path() + "/gatewicksrv.exe" + std::string(1, '\0'),
            ValueBytes(HKEY_LOCAL_MACHINE, kSourceKey, "EventMessageFile", &type));
  EXPECT_EQ(DWORD(REG_EXPAND_SZ), type);
  // The DWORD 7 as it lies in memory, low byte first. The length 4 is needed because the text
  // would otherwise end at the first null.
  EXPECT_EQ(std::string("\x07\0\0\0", 4), ValueBytes(HKEY_LOCAL_MACHINE, kSourceKey, "TypesSupported", &type));
  EXPECT_EQ(DWORD(REG_DWORD), type);

  ASSERT_EQ(0, Main({"uninstall"}).code);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kSourceKey));
}

TEST_F(CommandLineTest, UninstallMarksForDeletion) {
  Outcome missing = Main({"uninstall"});
  EXPECT_EQ(2, missing.code);
  EXPECT_EQ(kRemoving, missing.out);
  EXPECT_EQ("サービスを開けません。\n", missing.err);

  ASSERT_EQ(0, Main({"install"}).code);
  // A running service keeps its registration alive until it stops.
  OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(manager) << "OpenSCManagerA: expected a handle, got error " << GetLastError();
  OwnedService running(OpenServiceA(manager.Get(), "gatewicksrv", SERVICE_QUERY_STATUS));
  ASSERT_TRUE(running) << "OpenServiceA: expected a handle, got error " << GetLastError();

  Outcome first = Main({"UnInstall"});
  EXPECT_EQ(0, first.code);
  EXPECT_EQ(std::string(kRemoving) + kRemoved, first.out);
  EXPECT_EQ("", first.err);
  ASSERT_TRUE(winhost::FindService("gatewicksrv"));
  EXPECT_TRUE(winhost::FindService("gatewicksrv")->marked_for_deletion);

  Outcome again = Main({"uninstall"});
  EXPECT_EQ(3, again.code);
  EXPECT_EQ("サービスを削除できません。\n", again.err);

  running.Reset();
  manager.Reset();
  EXPECT_EQ(0, winhost::OpenServiceHandleCount());
  EXPECT_FALSE(winhost::FindService("gatewicksrv"));
  EXPECT_EQ(2, Main({"uninstall"}).code);
  EXPECT_EQ(0, winhost::OpenServiceHandleCount());
}

// The command must match as a whole word: a leading slash or dash, or one letter more, makes it no
// command, and the start is handed to the dispatcher like one without arguments.
TEST_F(CommandLineTest, AnythingElseGoesToTheDispatcher) {
  struct Case {
    std::vector<std::string> args;
    DWORD forced_error;  // 0: a start from a command prompt
    const char* text;
  } cases[] = {
      {{}, 0, "サービスプログラムの起動に失敗しました。"},
      {{"/install"}, 0, "サービスプログラムの起動に失敗しました。"},
      {{"-install"}, 0, "サービスプログラムの起動に失敗しました。"},
      {{"installs"}, 0, "サービスプログラムの起動に失敗しました。"},
      {{}, ERROR_INVALID_DATA, "サービスプログラム登録エントリのデータ不正です。"},
      {{}, ERROR_SERVICE_ALREADY_RUNNING, "サービス起動はすでに呼び出されています。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    // Each row expects exactly one box, so those of the row before must be forgotten.
    winhost::ClearMessageBoxes();
    // Zero means the process was not started by the service manager, which makes the dispatcher
    // fail by itself; any other value is the error it is made to return.
    winhost::SetStartedByManager(c.forced_error != 0, c.forced_error);
    Outcome run = Main(c.args);
    EXPECT_EQ(1, run.code);
    // The dispatcher's failures are shown in a message box, not on the console.
    EXPECT_EQ("", run.out);
    auto boxes = winhost::MessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(c.text, boxes[0].text);
    EXPECT_EQ("gatewicksrv", boxes[0].caption);
    EXPECT_EQ(0x200010u, boxes[0].type);
  }
  EXPECT_FALSE(winhost::FindService("gatewicksrv"));
}

}  // namespace
