// gatewick's command line under Wine: every command's refusals, the main
// paths of the list commands, and the machine list's two registry views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion/companion.h"
#include "registry/layout.h"
#include "support/registry_data.h"

namespace {

const char kRun32[] = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kMachineListPath = std::string(kSettingsPath) + "\\" + kMachineList;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome Gatewick(std::vector<std::string> args) {
  args.insert(args.begin(), "gatewick.exe");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int code = CompanionMain(static_cast<int>(args.size()), argv.data());
  std::string out = ::testing::internal::GetCapturedStdout();
  return Outcome{code, out, ::testing::internal::GetCapturedStderr()};
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    DeleteTree(HKEY_CURRENT_USER, "Software\\Hollowfen");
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
      {"block", "Updater", "/user", "/force"},
      {"block", "Updater", "Extra", "/user"},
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

TEST_F(CliTest, UsageListsEveryCommandAndTheExitCodes) {
  Outcome outcome = Gatewick({"/?"});
  EXPECT_EQ(kExitDone, outcome.code);
  for (const char* word : {"list", "block", "unblock", "restore", "log", "status", "interval",
                           "/csv", "/command", "/tail", "終了コード"}) {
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
  EXPECT_EQ("list,name,command,state\r\nmachine,Updater,C:\\Tools\\upd.exe,present\r\n", list.out);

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
  EXPECT_EQ("list,name,command,state\r\nmachine,Updater,C:\\x86\\upd.exe,present\r\n",
            Gatewick({"list", "/csv"}).out);

  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Split", "C:\\a.exe");
  PutString(HKEY_LOCAL_MACHINE, kRun32, "Split", "C:\\b.exe");
  Outcome split = Gatewick({"block", "Split", "/machine"});
  EXPECT_EQ(kExitFailed, split.code);
  EXPECT_NE(std::string::npos, split.err.find("/command"));
  EXPECT_EQ(kExitDone, Gatewick({"block", "Split", "/machine", "/command", "C:\\b.exe"}).code);
}

}  // namespace
