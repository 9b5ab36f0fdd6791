// The held log against what Wine cannot show: a byte-range lock that keeps
// every write out (Wine takes the lock and lets writes through anyway).
#include <gtest/gtest.h>
#include <winhost.h>

#include <string>
#include <vector>

#include "record/deletion_log.h"
#include "record/events.h"
#include "resources/events.h"
#include "support/clock.h"
#include "support/log_file.h"
#include "support/temp_directory.h"

namespace {

const char kLogRules[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";

class LockedLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    winhost::SetModulePath(dir_.Path() + "/gatewicksrv.exe");
    winhost::SetClock(At(2026, 12, 14, 8, 0, 0));
    log_ = dir_.Path() + "/gatewick.log";
    OpenEventSource();
  }
  void TearDown() override {
    CloseDeletionLog();
    CloseEventSource();
    winhost::ResetAll();
  }
  // A reader's handle on the log, sharing everything, with a lock on every
  // byte to the end of time; null (the test failed) when either is refused.
  HANDLE OpenAndLockEverything() const {
    const HANDLE reader = CreateFileW(WidePath(log_).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reader == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "CreateFileW(" << log_ << "): expected a handle, got error " << GetLastError();
      return nullptr;
    }
    OVERLAPPED everything = {};
    if (!LockFileEx(reader, LOCKFILE_EXCLUSIVE_LOCK, 0, ~0u, ~0u, &everything)) {
      ADD_FAILURE() << "LockFileEx: expected the lock, got error " << GetLastError();
      CloseHandle(reader);
      return nullptr;
    }
    return reader;
  }
  static std::vector<std::vector<std::wstring>> EventsOf(DWORD id) {
    std::vector<std::vector<std::wstring>> strings;
    for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
      if (e.id == id) strings.push_back(e.strings);
    }
    return strings;
  }

  TempDirectory dir_;
  std::string log_;
};

// A standard user who opened the log while an older version let users read
// it, and locked it, keeps his handle across the upgrade: the new rules do
// not take it back. The service's first line moves the locked log aside, with
// every byte it held, and starts a new one that says why, as an event does;
// no line is lost, the policy's or anybody's. A second lock within the same
// second (an administrator's) moves the new log aside under the next name,
// never over the first.
TEST_F(LockedLogTest, ALockKeptFromBeforeTheUpgradeMovesTheLogAsideAndNoLineIsLost) {
  PutFile(log_, "made before\r\n");  // by the older version, under the folder's rules
  winhost::SetFileCallerAdministrator(false);
  const HANDLE user = OpenAndLockEverything();
  winhost::SetFileCallerAdministrator(true);
  ASSERT_NE(nullptr, user);

  OpenDeletionLog();  // the new version starts: the log gets its own rules
  EXPECT_EQ(kLogRules, winhost::FileSecurity(log_));
  AppendLogLine("first\r\n");
  AppendLogLine("second\r\n");

  const std::string aside = "gatewick.log.locked-20261214-080000";
  const std::string renewed = "2026/12/14  8:00:00 gatewick.log - 再作成 (ロックされたログ: " + aside + ")\r\n";
  EXPECT_EQ(renewed + "first\r\nsecond\r\n", ReadLogBytes(log_));
  EXPECT_EQ("made before\r\n", ReadLogBytes(dir_.Path() + "/" + aside)) << "every line written before";
  EXPECT_EQ(kLogRules, winhost::FileSecurity(log_)) << "the new log's own rules";
  EXPECT_EQ((std::vector<std::vector<std::wstring>>{{L"33", std::wstring(aside.begin(), aside.end())}}),
            EventsOf(MSG_LOG_LOCKED_RENEWED));
  EXPECT_TRUE(EventsOf(MSG_LOG_UNWRITABLE).empty()) << "no line was lost";

  // His lock went with the file: it keeps nothing out of the new log.
  const HANDLE administrator = OpenAndLockEverything();
  ASSERT_NE(nullptr, administrator);
  AppendLogLine("third\r\n");
  EXPECT_EQ(renewed + "first\r\nsecond\r\n", ReadLogBytes(dir_.Path() + "/" + aside + "-2"));
  EXPECT_EQ("made before\r\n", ReadLogBytes(dir_.Path() + "/" + aside)) << "never moved over";
  EXPECT_EQ("2026/12/14  8:00:00 gatewick.log - 再作成 (ロックされたログ: " + aside + "-2)\r\nthird\r\n",
            ReadLogBytes(log_));
  EXPECT_EQ(2u, EventsOf(MSG_LOG_LOCKED_RENEWED).size());
  EXPECT_TRUE(EventsOf(MSG_LOG_UNWRITABLE).empty()) << "no line was lost";

  EXPECT_TRUE(CloseHandle(user)) << "CloseHandle(user)";
  EXPECT_TRUE(CloseHandle(administrator)) << "CloseHandle(administrator)";
}

}  // namespace
