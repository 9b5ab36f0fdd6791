// A return between a user's rights and the service's own that fails in the
// middle of his folder's sweep: the thread could go on as the local system
// account in his folder, or write the service's record as him. Nothing
// more is done in that scope this scan, and the record says so once.
#include <gtest/gtest.h>
#include <winhost.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "folders/quarantine.h"
#include "registry/layout.h"
#include "resources/events.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"
#include "support/accounts.h"
#include "support/failed_return.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

const std::string kUser = "S-1-5-21-9-9-9-1001";
const char* const kFiles[] = {"A.bat", "B.bat", "C.bat"};

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class FailedReturnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    root_ = fs::canonical(dir_.Path()).string();
    winhost::SetModulePath(root_ + "/gatewicksrv.exe");
    own_ = root_ + "/Users/user/StartUp";
    fs::create_directories(own_);
    fs::create_directories(root_ + "/ProgramData/StartUp");
    winhost::SetKnownFolder("", Wide(root_ + "/ProgramData/StartUp"));
    winhost::SetKnownFolder(kUser, Wide(own_));
    DeclareUser(kUser, L"user", false);
    winhost::DeclareSession({2, kUser, {"S-1-5-32-545"}, false});
    PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("startup\0\0", 9));
    for (const char* name : kFiles) {
      std::ofstream(own_ + "/" + name, std::ios::binary) << "@echo " << name;
      ASSERT_TRUE(fs::exists(own_ + "/" + name)) << "writing " << name;
      const std::string path = kUser + "\\" + kSettingsPath + "\\" + kUserList;
      PutString(HKEY_USERS, path, name, (own_ + "\\" + name).c_str());
    }
    OpenScanning();
  }
  void TearDown() override {
    winhost::SetFileOpenHook(nullptr);
    winhost::FailRevertToSelf(false);
    CloseScanning();
    winhost::ResetAll();
  }

  std::vector<std::string> Left() {
    std::vector<std::string> left;
    for (const char* name : kFiles) {
      if (fs::exists(own_ + "/" + name)) left.push_back(name);
    }
    return left;
  }
  std::vector<std::string> Log() { return LogLinesAfterStamp(ReadLogBytes(root_ + "/gatewick.log")); }
  // The events saying his folder could not be acted in, with their error.
  std::vector<std::wstring> Unreadable() {
    std::vector<std::wstring> said;
    for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
      if (e.id == DWORD(MSG_PLACE_UNREADABLE)) said.push_back(e.strings.at(0) + L" " + e.strings.at(1));
    }
    return said;
  }

  TempDirectory dir_;
  std::string root_, own_;
};

TEST_F(FailedReturnTest, AFailedReturnStopsTheScopesSweepAtOnceAndSaysSoOnce) {
  // The first scope's setting up is the fixture's own; each case has its own.
  const std::string label = kUser + " - startup";
  struct Case {
    const char* what;
    std::string opened;  // the open that brings the failure about, below the root
    std::function<void()> fail;
    std::string error;
    bool refused;  // the file opened is a refusal on record
  } cases[] = {
      // Back to his rights after the shortcut's reading as the service.
      {"the token closed while a file is opened", "/Users/user/StartUp/", [] { winhost::CloseTokensOf(kUser); },
       "6", false},
      // Back to his rights after the quarantine's copy was written: the
      // file must not be deleted as the service, and stays a refusal.
      {"the token closed while the quarantine is written", "/quarantine",
       [] { winhost::CloseTokensOf(kUser); }, "6", true},
      // Back to the service's rights before its record: nothing is
      // written as him.
      {"RevertToSelf failing as a file is opened", "/Users/user/StartUp/", [] { winhost::FailRevertToSelf(true); },
       "5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::string first;  // the first of his files opened
    ASSERT_NO_FATAL_FAILURE(ScanFailingAtFirstOpen(root_ + c.opened, c.fail, [&](const std::string& path) {
      if (first.empty() && path.compare(0, own_.size() + 1, own_ + "/") == 0) first = path.substr(own_.size() + 1);
    }));
    EXPECT_EQ((std::vector<std::string>{"A.bat", "B.bat", "C.bat"}), Left());
    EXPECT_EQ(c.refused ? std::vector<std::string>{first + "(" + label + ") - 削除失敗"} : std::vector<std::string>(),
              Log());
    EXPECT_EQ(std::vector<std::wstring>{Wide(label + " " + c.error)}, Unreadable());
    std::vector<QuarantinedFile> items;
    DWORD error = ERROR_SUCCESS;
    EXPECT_TRUE(Quarantine(Wide(root_ + "/quarantine")).Items(&items, &error)) << "Items: error " << error;
    EXPECT_TRUE(items.empty());

    // The next scan, with a token of his again, moves them.
    ASSERT_TRUE(Scan());
    EXPECT_TRUE(Left().empty());
  }
}

}  // namespace
