// Sweep cases that need the stand-in: a fixed clock, a module path of our
// choosing and a Run key that refuses deletion.
#include <gtest/gtest.h>
#include <winhost.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "record/deletion_log.h"
#include "registry/layout.h"
#include "resources/events.h"
#include "record/events.h"
#include "record/log_file.h"
#include "scan/sweep.h"
#include "support/clock.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"

namespace {

// The names of the files in a host folder, sorted.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) {
    ADD_FAILURE() << "opendir(" << dir << ") failed";
    return names;
  }
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

class SweepHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(temp_.Create());
    root_ = temp_.Path();
    // The executable sits in a folder whose name no code page but Unicode
    // holds whole ("表" and "도구", UTF-8 on the host): the log goes beside it.
    dir_ = root_ + "/\xE8\xA1\xA8\xEB\x8F\x84\xEA\xB5\xAC";
    ASSERT_EQ(0, mkdir(dir_.c_str(), 0700)) << "mkdir(" << dir_ << ")";
    winhost::SetModulePath(dir_ + "/gatewicksrv.exe");
    PutString(HKEY_USERS, "S-1-5-21-1-2-3-1001\\lrun", "Updater", "C:\\Tools\\upd.exe");
    PutString(HKEY_LOCAL_MACHINE, "Software\\Run", "Updater", "C:\\Tools\\upd.exe");
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_USERS, "S-1-5-21-1-2-3-1001\\lrun", 0, KEY_READ, &list_));
  }
  void TearDown() override {
    if (list_ != nullptr) {
      EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(list_)) << "RegCloseKey";
    }
    winhost::ResetAll();
  }

  TempDirectory temp_;
  std::string root_, dir_;
  HKEY list_ = nullptr;
};

TEST_F(SweepHostTest, LogLinesAreExactBytesInTheExecutablesDirectory) {
  REGA run;
  ASSERT_TRUE(run.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Run", OPEN_CREATE));
  winhost::SetClock(At(2008, 3, 4, 9, 5, 7));
  SweepRunKey(list_, run, "HKEY_LOCAL_MACHINE - run");
  run.CloseKey();

  EXPECT_EQ("2008/ 3/ 4  9:05:07 Updater(HKEY_LOCAL_MACHINE - run) - \x8D\xED\x8F\x9C\r\n",
            ReadLogBytes(dir_ + "/gatewick.log"));
  EXPECT_TRUE(winhost::MessageBoxes().empty());
}

TEST_F(SweepHostTest, AccessDeniedDeletionLogsFailure) {
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, "Software\\Run", winhost::kDenyValueDelete));
  REGA run;
  ASSERT_TRUE(run.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Run", OPEN_CREATE));
  winhost::SetClock(At(2008, 11, 30, 16, 5, 7));
  SweepRunKey(list_, run, "S-1-5-21-1-2-3-1001 - run");

  EXPECT_EQ(17, run.ValueExistA("Updater"));
  run.CloseKey();
  EXPECT_EQ(
      "2008/11/30 16:05:07 Updater(S-1-5-21-1-2-3-1001 - run) - \x8D\xED\x8F\x9C\x8E\xB8\x94\x73\r\n",
      ReadLogBytes(dir_ + "/gatewick.log"));
}

TEST_F(SweepHostTest, UnwritableLogDirectoryLosesTheLineQuietly) {
  winhost::SetModulePath(root_ + "/missing-dir/gatewicksrv.exe");
  REGA run;
  ASSERT_TRUE(run.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Run", OPEN_CREATE));
  SweepRunKey(list_, run, "HKEY_LOCAL_MACHINE - run");
  EXPECT_EQ(-1, run.ValueExistA("Updater"));
  run.CloseKey();
  EXPECT_TRUE(winhost::MessageBoxes().empty());
}

// A log that cannot be opened loses lines, never silently: the first lost
// line is an event, and the next line written follows one that counts them.
TEST_F(SweepHostTest, LostLinesAreCountedAndReported) {
  const std::string log = dir_ + "/gatewick.log";
  OpenEventSource();
  winhost::FailFile(log, {true, false, false});
  REGA run;
  ASSERT_TRUE(run.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Run", OPEN_CREATE));
  winhost::SetClock(At(2026, 12, 14, 8, 0, 0));
  for (const char* name : {"A", "B"}) {
    PutString(HKEY_USERS, "S-1-5-21-1-2-3-1001\\lrun", name, "C:\\x.exe");
    PutString(HKEY_LOCAL_MACHINE, "Software\\Run", name, "C:\\x.exe");
  }
  SweepRunKey(list_, run, "HKEY_LOCAL_MACHINE - run");
  winhost::FailFile(log, {});
  EXPECT_EQ("<missing>", ReadLogBytes(log));
  PutString(HKEY_LOCAL_MACHINE, "Software\\Run", "Updater", "C:\\Tools\\upd.exe");
  SweepRunKey(list_, run, "HKEY_LOCAL_MACHINE - run");
  run.CloseKey();

  EXPECT_EQ("2026/12/14  8:00:00 gatewick.log - \x8F\x91\x8D\x9E\x8E\xB8\x94\x73 (3 \x8D\x73)\r\n"
            "2026/12/14  8:00:00 Updater(HKEY_LOCAL_MACHINE - run) - \x8D\xED\x8F\x9C\r\n",
            ReadLogBytes(log));
  std::vector<DWORD> ids;
  for (const winhost::ReportedEvent& event : winhost::ReportedEvents()) ids.push_back(event.id);
  // Updater's second deletion falls in its first one's event window.
  EXPECT_EQ((std::vector<DWORD>{MSG_LOG_UNWRITABLE, MSG_DELETED, MSG_DELETED, MSG_DELETED,
                                MSG_LOG_WRITABLE}),
            ids);
  CloseEventSource();
}

// The stand-in's way of keeping the full log from being renamed (on Windows
// no reader can, record/log_file.h): lines go on into it up to twice the
// limit, and are lost after that.
TEST_F(SweepHostTest, ALogThatCannotBeRenamedGrowsToTwiceTheLimitAndNoFurther) {
  const std::string log = dir_ + "/gatewick.log";
  REGA run;
  ASSERT_TRUE(run.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Run", OPEN_CREATE));
  struct Case {
    size_t size;
    bool appended;
  } cases[] = {{size_t(kLogLimit), true}, {size_t(2 * kLogLimit) - 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    CloseDeletionLog();
    PutFile(log, std::string(c.size, 'x'));
    PutFile(log + ".1", "older lines\r\n");
    winhost::FailFile(log, {false, false, true});
    PutString(HKEY_LOCAL_MACHINE, "Software\\Run", "Updater", "C:\\Tools\\upd.exe");
    SweepRunKey(list_, run, "HKEY_LOCAL_MACHINE - run");
    EXPECT_EQ(-1, run.ValueExistA("Updater"));
    const std::string bytes = ReadLogBytes(log);
    EXPECT_EQ(c.appended ? 1u : 0u, LogLinesAfterStamp(bytes.substr(c.size)).size());
    EXPECT_EQ("older lines\r\n", ReadLogBytes(log + ".1")) << "the older log put back where it was";
  }
  run.CloseKey();
}

// The line lost to a failed rotation is reported with the rotation's own
// error (a sharing violation here), not as a full disk.
TEST_F(SweepHostTest, ALineLostToAFailedRotationReportsItsRealError) {
  const std::string log = dir_ + "/gatewick.log";
  OpenEventSource();
  PutFile(log, std::string(size_t(2 * kLogLimit) - 4, 'x'));
  winhost::FailFile(log, {false, false, true});
  AppendLogLine("a line\r\n");
  winhost::FailFile(log, {});
  ASSERT_FALSE(winhost::ReportedEvents().empty());
  const winhost::ReportedEvent event = winhost::ReportedEvents().back();
  EXPECT_EQ(DWORD(MSG_LOG_UNWRITABLE), event.id);
  EXPECT_EQ(std::vector<std::wstring>{std::to_wstring(ERROR_SHARING_VIOLATION)}, event.strings);
  CloseDeletionLog();
  CloseEventSource();
}

// A write that puts down part of a line never makes it the beginning of the
// next one: the part is ended first.
TEST_F(SweepHostTest, APartWrittenLineNeverFusesWithTheNext) {
  const std::string log = dir_ + "/gatewick.log";
  winhost::SetClock(At(2026, 12, 14, 8, 0, 0));
  AppendLogLine("first line\r\n");
  winhost::FailFile(log, {false, false, false, true});
  AppendLogLine("cut short\r\n");
  winhost::FailFile(log, {});
  AppendLogLine("third line\r\n");
  CloseDeletionLog();
  EXPECT_EQ("first line\r\ncut s\r\n" + FormatLinesLostLine(At(2026, 12, 14, 8, 0, 0), 1) + "third line\r\n",
            ReadLogBytes(log));
}

// A log deleted while held: the next line starts a new one, saying why.
TEST_F(SweepHostTest, ALogDeletedWhileHeldStartsAnew) {
  const std::string log = dir_ + "/gatewick.log";
  AppendLogLine("before\r\n");
  ASSERT_EQ(0, std::remove(log.c_str())) << "remove(" << log << ")";
  AppendLogLine("after\r\n");
  CloseDeletionLog();
  const std::vector<std::string> lines = LogLinesAfterStamp(ReadLogBytes(log));
  ASSERT_EQ(2u, lines.size()) << ReadLogBytes(log);
  EXPECT_EQ(std::string("gatewick.log - ") + kStatusRenewed, lines[0]);
}

// Only administrators and the system can open the record: nobody else can
// lock a range of it. An administrator's lock keeps no line out either: the
// line goes to a new log, and the event names the lock's real error.
TEST_F(SweepHostTest, NoUserCanOpenTheLogAndALockKeepsNoLineOut) {
  const std::string log = dir_ + "/gatewick.log";
  const std::string rules = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
  PutFile(log, "made before\r\n");  // by an older version: the folder's rules
  OpenEventSource();
  AppendLogLine("first\r\n");
  EXPECT_EQ(rules, winhost::FileSecurity(log));
  EXPECT_EQ(rules, winhost::FileSecurity(log + ".1"));

  // A standard user opens it as readers must: refused.
  winhost::SetFileCallerAdministrator(false);
  HANDLE reader = CreateFileW(WidePath(log).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(INVALID_HANDLE_VALUE, reader);
  EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
  winhost::SetFileCallerAdministrator(true);

  reader = CreateFileW(WidePath(log).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader) << "CreateFileW: " << GetLastError();
  OVERLAPPED everything = {};
  ASSERT_TRUE(LockFileEx(reader, LOCKFILE_EXCLUSIVE_LOCK, 0, ~0u, ~0u, &everything)) << "LockFileEx: " << GetLastError();
  AppendLogLine("not kept out\r\n");
  EXPECT_EQ(DWORD(MSG_LOG_LOCKED_RENEWED), winhost::ReportedEvents().back().id);
  EXPECT_EQ(std::to_wstring(ERROR_LOCK_VIOLATION), winhost::ReportedEvents().back().strings.at(0));
  const std::string bytes = ReadLogBytes(log);
  EXPECT_EQ("not kept out\r\n", bytes.substr(bytes.find("\r\n") + 2)) << "after the line that says why the log is new";
  EXPECT_TRUE(CloseHandle(reader)) << "CloseHandle";
  CloseDeletionLog();
  CloseEventSource();
}

// Lost lines that nothing could follow before the stop are said at the
// next start: the count survives in the service's settings.
TEST_F(SweepHostTest, TheCountOfLostLinesSurvivesAStop) {
  const std::string log = dir_ + "/gatewick.log";
  winhost::SetClock(At(2026, 12, 14, 8, 0, 0));
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  OpenEventSource();
  winhost::FailFile(log, {true, false, false});
  AppendLogLine("one\r\n");
  AppendLogLine("two\r\n");
  CloseDeletionLog();
  winhost::FailFile(log, {});
  EXPECT_EQ("<missing>", ReadLogBytes(log));
  OpenDeletionLog();
  CloseDeletionLog();
  EXPECT_EQ("2026/12/14  8:00:00 gatewick.log - \x8F\x91\x8D\x9E\x8E\xB8\x94\x73 (2 \x8D\x73)\r\n",
            ReadLogBytes(log));
  EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, kSettingsPath, kLostLinesValue)) << "said once";
  EXPECT_EQ(DWORD(MSG_LOG_WRITABLE), winhost::ReportedEvents().back().id);
  CloseEventSource();
}

// A line that ends the log exactly at the limit, 4 MiB, still goes into
// it; the next one starts a new log, and the older one goes, leaving
// nothing else beside them.
TEST_F(SweepHostTest, ALineThatEndsTheLogAtTheLimitDoesNotRotateIt) {
  const std::string log = dir_ + "/gatewick.log";
  winhost::SetClock(At(2008, 3, 4, 9, 5, 7));
  const std::string line = "2008/ 3/ 4  9:05:07 Updater(HKEY_LOCAL_MACHINE - run) - \x8D\xED\x8F\x9C\r\n";
  const size_t four_mib = 4 * 1024 * 1024;
  const std::string almost(four_mib - line.size(), 'x');
  PutFile(log, almost);
  REGA run;
  ASSERT_TRUE(run.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Run", OPEN_CREATE));
  SweepRunKey(list_, run, "HKEY_LOCAL_MACHINE - run");
  EXPECT_TRUE(ReadLogBytes(log) == almost + line) << "the line ends the log at the limit";
  EXPECT_EQ("", ReadLogBytes(log + ".1")) << "the older log, made empty to be held";
  PutString(HKEY_LOCAL_MACHINE, "Software\\Run", "Updater", "C:\\Tools\\upd.exe");
  SweepRunKey(list_, run, "HKEY_LOCAL_MACHINE - run");
  EXPECT_TRUE(ReadLogBytes(log + ".1") == almost + line) << "the full log is the older one";
  EXPECT_EQ(line, ReadLogBytes(log));
  PutString(HKEY_LOCAL_MACHINE, "Software\\Run", "Updater", "C:\\Tools\\upd.exe");
  PutFile(log, std::string(four_mib, 'y'));
  CloseDeletionLog();
  SweepRunKey(list_, run, "HKEY_LOCAL_MACHINE - run");
  CloseDeletionLog();
  run.CloseKey();
  EXPECT_EQ((std::vector<std::string>{"gatewick.log", "gatewick.log.1"}), FilesIn(dir_)) << "nothing left aside";
}

}  // namespace

namespace {

// A list far longer than the place it is swept against costs a lookup for
// each value of the place, not one for each listed entry: a list left with
// 20,000 entries must not make every scan read them all.
TEST_F(SweepHostTest, ALongListCostsWhatThePlaceHolds) {
  HKEY list = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_USERS, "S-1-5-21-1-2-3-1001\\long", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &list, nullptr))
      << "RegCreateKeyExA";
  SetString(list, "Updater", "C:\\Tools\\upd.exe");
  for (int i = 0; i < 2000; ++i) SetString(list, ("Absent" + std::to_string(i)).c_str(), "C:\\a.exe");
  SetString(list, "Other", "C:\\other.exe");
  REGA run;
  ASSERT_TRUE(run.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Run", OPEN_CREATE));
  // Named in another letter case: the line names the entry as listed.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(run.Key(), "Updater")) << "RegDeleteValueA";
  SetString(run.Key(), "UPDATER", "C:\\Tools\\upd.exe");
  SetString(run.Key(), "Other", "C:\\other.exe /changed");
  SetString(run.Key(), "Unlisted", "C:\\u.exe");
  size_t reads = 0;
  winhost::SetValueEnumeratedHook([&](HKEY, DWORD) { ++reads; });
  SweepRunKey(list, run, "HKEY_LOCAL_MACHINE - run");
  EXPECT_EQ(-1, run.ValueExistA("Updater")) << "the listed entry goes";
  EXPECT_NE(-1, run.ValueExistA("Other")) << "another command line stays";
  EXPECT_NE(-1, run.ValueExistA("Unlisted"));
  EXPECT_EQ(3u + 2002u, reads) << "the place's three values, then the list once, for the entry as listed";
  reads = 0;
  SweepRunKey(list, run, "HKEY_LOCAL_MACHINE - run");
  winhost::SetValueEnumeratedHook(nullptr);
  EXPECT_EQ(2u, reads) << "nothing listed there: the place's two values, and none of the list's entries";
  run.CloseKey();
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(list)) << "RegCloseKey";
  CloseDeletionLog();
  EXPECT_EQ(std::vector<std::string>{"Updater(HKEY_LOCAL_MACHINE - run) - \x8D\xED\x8F\x9C"},
            LogLinesAfterStamp(ReadLogBytes(dir_ + "/gatewick.log")));
}

}  // namespace
