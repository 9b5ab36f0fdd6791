// The service's events, on the stand-in's event log: what each attempt
// reports, the limit on bursts, and that the event log never costs a
// deletion or a log line.
#include <gtest/gtest.h>
#include <winhost.h>

#include <string>
#include <vector>

#include "registry/layout.h"
#include "resources/events.h"
#include "record/digest.h"
#include "record/events.h"
#include "record/log_text.h"
#include "record/record.h"
#include "scan/scan_step.h"
#include "support/accounts.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"

namespace {

const std::string kUser = "S-1-5-21-9-9-9-1001";
const std::string kUserList = kUser + "\\" + kSettingsPath + "\\crun";
const std::string kUserRun = kUser + "\\" + kRunPath;
const std::string kPolicyMachineList = std::string(kPolicyPath) + "\\" + kMachineList;

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    winhost::SetModulePath(dir_.Path() + "/gatewicksrv.exe");
    DeclareUser(kUser, L"user", false);
    PutKey(HKEY_CURRENT_USER, kSettingsPath);
    OpenEventSource();
    SetEventWindow(10000);
  }
  void TearDown() override {
    CloseEventSource();
    winhost::ResetAll();
  }
  // Each event as "source type id|string|string...".
  static std::vector<std::string> Events() {
    std::vector<std::string> events;
    for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
      std::string text = e.source + " " + std::to_string(e.type) + " " + std::to_string(e.id);
      for (const std::wstring& s : e.strings) text += "|" + Shown(s);
      events.push_back(text);
    }
    return events;
  }
  size_t LogLines() const { return LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log")).size(); }

  TempDirectory dir_;
};

// The last string of an attempt's event names the rule that decided it:
// "一覧の項目 " (shown as five '?') for an exact entry of a list.
const std::string kExactRule = "|????? ";

TEST_F(EventsTest, EachAttemptIsAnEventWithItsNameCommandKeyAndRequester) {
  PutString(HKEY_USERS, kUserList, "Chat", "C:\\chat.exe /min");
  PutString(HKEY_USERS, kUserRun, "Chat", "C:\\chat.exe /min");
  PutString(HKEY_LOCAL_MACHINE, kPolicyMachineList, "Updater", "C:\\u.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  PutString(HKEY_LOCAL_MACHINE, kPolicyMachineList, "Kept", "C:\\k.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Kept", "C:\\k.exe");
  TestKey run(HKEY_LOCAL_MACHINE, kRunPath, KEY_READ, false, Here());
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, kRunPath, winhost::kDenyValueDelete));

  EXPECT_TRUE(Scan());

  const std::string info = "gatewicksrv " + std::to_string(EVENTLOG_INFORMATION_TYPE) + " ";
  const std::string warning = "gatewicksrv " + std::to_string(EVENTLOG_WARNING_TYPE) + " ";
  EXPECT_EQ((std::vector<std::string>{
                warning + std::to_string(MSG_DELETE_FAILED) + "|Updater|C:\\u.exe|HKEY_LOCAL_MACHINE - run|policy" +
                    kExactRule + "Updater = C:\\u.exe",
                warning + std::to_string(MSG_DELETE_FAILED) + "|Kept|C:\\k.exe|HKEY_LOCAL_MACHINE - run|policy" +
                    kExactRule + "Kept = C:\\k.exe",
                info + std::to_string(MSG_DELETED) + "|Chat|C:\\chat.exe /min|" + kUser + " - run|" + kUser +
                    kExactRule + "Chat = C:\\chat.exe /min"}),
            Events());
  EXPECT_EQ(3u, LogLines());
}

// Deletions an administrator's own machine list asked for are his, not the
// policy's.
// A name is shown whole up to kLongestWholeName characters, in the event
// as in the log line; one longer is its beginning and its digest.
TEST_F(EventsTest, ANameIsWholeUpToItsLongestAndShortenedBeyond) {
  struct Case {
    size_t length;
    bool whole;
  } cases[] = {{kLongestWholeName - 1, true}, {kLongestWholeName, true}, {kLongestWholeName + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const size_t before = winhost::ReportedEvents().size();
    const std::string name(c.length, 'n');
    PutString(HKEY_USERS, kUserList, name.c_str(), "C:\\n.exe");
    PutString(HKEY_USERS, kUserRun, name.c_str(), "C:\\n.exe");
    EXPECT_TRUE(Scan());
    const std::wstring wide(name.begin(), name.end());
    const std::string shown = c.whole ? name : std::string(kShortBeginning, 'n') + "\\#" + Utf16Sha256Hex(wide);
    const std::vector<winhost::ReportedEvent> events = winhost::ReportedEvents();
    ASSERT_EQ(before + 1, events.size());
    ASSERT_FALSE(events.back().strings.empty());
    EXPECT_EQ(shown, Shown(events.back().strings[0]));
    EXPECT_EQ(shown, LogName(wide));
  }
}

TEST_F(EventsTest, AnAdministratorsMachineListIsHisRequest) {
  const std::string admin = "S-1-5-21-9-9-9-500";
  DeclareUser(admin, L"admin", true);
  PutString(HKEY_USERS, admin + "\\" + kSettingsPath + "\\lrun", "Updater", "C:\\u.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  EXPECT_TRUE(Scan());
  EXPECT_EQ((std::vector<std::string>{"gatewicksrv " + std::to_string(EVENTLOG_INFORMATION_TYPE) + " " +
                                      std::to_string(MSG_DELETED) +
                                      "|Updater|C:\\u.exe|HKEY_LOCAL_MACHINE - run|" + admin + kExactRule +
                                      "Updater = C:\\u.exe"}),
            Events());
}

// Without the service's settings key the users' lists are off: a setting,
// not a failure, and no event.
TEST_F(EventsTest, AMissingSettingsKeyIsNoFailure) {
  DeleteTree(HKEY_CURRENT_USER, "Software");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(std::vector<std::string>{}, Events());
}

TEST_F(EventsTest, ABurstGivesOneEventAWindowAndTheNextCountsWhatWasLeftOut) {
  const wchar_t name[] = L"Looper";
  for (int attempt = 0; attempt < 5; ++attempt) {
    RecordAttempt({name, L"C:\\l.exe", kMachineRunLabel, nullptr, nullptr, true});
    winhost::AdvanceTicks(1000);
  }
  // Another entry has a window of its own.
  RecordAttempt({L"Other", L"C:\\o.exe", kMachineRunLabel, nullptr, nullptr, true});
  winhost::AdvanceTicks(5000);  // ten seconds after the first event
  RecordAttempt({name, L"C:\\l.exe", kMachineRunLabel, nullptr, nullptr, false});
  RecordAttempt({name, L"C:\\l.exe", kMachineRunLabel, nullptr, nullptr, false});

  // A refusal is a kind of its own, with its own window; the next deletion
  // after the window counts the deletions left out.
  winhost::AdvanceTicks(10000);
  RecordAttempt({name, L"C:\\l.exe", kMachineRunLabel, nullptr, nullptr, true});

  const std::vector<winhost::ReportedEvent> events = winhost::ReportedEvents();
  ASSERT_EQ(4u, events.size());
  EXPECT_EQ(DWORD(MSG_DELETED), events[0].id);
  EXPECT_EQ(DWORD(MSG_DELETED), events[1].id);
  EXPECT_EQ(L"Other", events[1].strings[0]);
  EXPECT_EQ(DWORD(MSG_DELETE_FAILED), events[2].id);
  EXPECT_EQ(WORD(EVENTLOG_WARNING_TYPE), events[2].type);
  EXPECT_EQ(DWORD(MSG_DELETED_AFTER_OMISSIONS), events[3].id);
  EXPECT_EQ((std::vector<std::wstring>{name, L"C:\\l.exe", L"HKEY_LOCAL_MACHINE - run", L"policy", L"4"}),
            events[3].strings);
}

TEST_F(EventsTest, TheEventLogNeverCostsADeletionOrALogLine) {
  struct Case {
    const char* what;
    bool source_fails;
    bool reports_fail;
  } cases[] = {{"no source", true, false}, {"every report refused", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    winhost::FailEventLog(c.source_fails, c.reports_fail);
    OpenEventSource();
    PutString(HKEY_USERS, kUserList, "Chat", "C:\\chat.exe");
    PutString(HKEY_USERS, kUserRun, "Chat", "C:\\chat.exe");
    const size_t lines = LogLines();
    EXPECT_TRUE(Scan());
    EXPECT_FALSE(HasValue(HKEY_USERS, kUserRun, "Chat"));
    EXPECT_EQ(lines + 1, LogLines());
    EXPECT_EQ(0u, winhost::ReportedEvents().size());
  }
}

// Unreadable is not missing: the users' lists are not swept, and the
// administrator hears of it once, not at every scan.
TEST_F(EventsTest, SettingsThatCannotBeReadAreReportedWhenTheyStartFailing) {
  ASSERT_TRUE(winhost::DenyKeyRights(HKEY_CURRENT_USER, kSettingsPath, KEY_QUERY_VALUE));
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(Scan());
  ASSERT_EQ(1u, winhost::ReportedEvents().size());
  EXPECT_EQ(DWORD(MSG_SETTINGS_UNREADABLE), winhost::ReportedEvents()[0].id);
  EXPECT_EQ((std::vector<std::wstring>{L"Software\\Hollowfen\\Tvark7\\CurrentVersion", L"5"}),
            winhost::ReportedEvents()[0].strings);

  ASSERT_TRUE(winhost::DenyKeyRights(HKEY_CURRENT_USER, kSettingsPath, 0));
  EXPECT_TRUE(Scan());
  ASSERT_TRUE(winhost::DenyKeyRights(HKEY_CURRENT_USER, kSettingsPath, KEY_QUERY_VALUE));
  EXPECT_TRUE(Scan());
  EXPECT_EQ(2u, winhost::ReportedEvents().size());

  // A missing settings key is a setting, not a failure.
  DeleteTree(HKEY_CURRENT_USER, "Software");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(2u, winhost::ReportedEvents().size());
}

}  // namespace
