// What the record costs whatever a user lists, denies or writes back, on
// the stand-in's clock: hours and days pass in an instant.
#include <gtest/gtest.h>
#include <winhost.h>

#include <cwctype>
#include <string>
#include <vector>

#include "record/deletion_log.h"
#include "registry/layout.h"
#include "resources/events.h"
#include "record/events.h"
#include "record/log_text.h"
#include "record/record.h"
#include "scan/scan_step.h"
#include "support/clock.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/text.h"
#include "support/temp_directory.h"

namespace {

const char kUser[] = "S-1-5-21-9-9-9-1001";
const char kUserLabel[] = "S-1-5-21-9-9-9-1001 - run";

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    winhost::SetModulePath(dir_.Path() + "/gatewicksrv.exe");
    winhost::SetClock(At(2026, 12, 14, 8, 0, 0));
    OpenEventSource();
    SetEventWindow(10000);
  }
  void TearDown() override {
    CloseRecord();
    winhost::ResetAll();
  }
  static void Attempt(const std::wstring& name, const char* label, bool deleted,
                      const char* account = kUser) {
    RecordAttempt({name.c_str(), L"C:\\x.exe", label, kUser, account, deleted});
  }
  std::vector<std::string> Lines() const {
    return LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log"));
  }
  static std::vector<DWORD> EventIds() {
    std::vector<DWORD> ids;
    for (const winhost::ReportedEvent& event : winhost::ReportedEvents()) ids.push_back(event.id);
    return ids;
  }

  TempDirectory dir_;
};

TEST_F(RecordTest, ARefusalIsRecordedWhenItStartsFailingThenHourlyWithItsCount) {
  for (int attempt = 0; attempt <= 360; ++attempt) {
    BeginScanRecord();
    Attempt(L"Denied", kUserLabel, false);
    EndScanRecord(true);
    winhost::AdvanceTicks(10000);
  }
  EXPECT_EQ((std::vector<std::string>{"Denied(S-1-5-21-9-9-9-1001 - run) - 削除失敗",
                                      "Denied(S-1-5-21-9-9-9-1001 - run) - 削除失敗 (359 回省略)"}),
            Lines());
  const std::vector<winhost::ReportedEvent> events = winhost::ReportedEvents();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(DWORD(MSG_DELETE_FAILED), events[0].id);
  EXPECT_EQ(4u, events[0].strings.size());
  EXPECT_EQ(DWORD(MSG_DELETE_FAILED_AFTER_OMISSIONS), events[1].id);
  EXPECT_EQ((std::vector<std::wstring>{L"Denied", L"C:\\x.exe", L"S-1-5-21-9-9-9-1001 - run",
                                       L"S-1-5-21-9-9-9-1001", L"359"}),
            events[1].strings);

  // Deleted at last, then refused again: it starts failing anew.
  Attempt(L"Denied", kUserLabel, true);
  Attempt(L"Denied", kUserLabel, false);
  EXPECT_EQ(4u, Lines().size());
}

// One account's attempts past its allowance are left out until its hour
// ends, then counted in one line and one event; the machine-wide Run key's
// are not touched.
TEST_F(RecordTest, AnAccountPastItsAllowanceIsCountedOnceAnHour) {
  BeginScanRecord();
  for (int i = 0; i < 1000; ++i) Attempt(L"Denied" + std::to_wstring(i), kUserLabel, false);
  Attempt(L"Admins", kMachineRunLabel, true, nullptr);
  EndScanRecord(true);
  const std::string bytes = ReadLogBytes(dir_.Path() + "/gatewick.log");
  std::vector<std::string> lines = Lines();
  const size_t logged = lines.size() - 1, reported = winhost::ReportedEvents().size() - 1;
  EXPECT_EQ("Admins(HKEY_LOCAL_MACHINE - run) - 削除", lines.back());
  // As many as the bytes allow, and not one more.
  const size_t admins_line = bytes.size() - bytes.rfind("\r\n", bytes.size() - 3) - 2;
  EXPECT_LE(bytes.size() - admins_line, kRefusedAllowance.line_bytes);
  EXPECT_GT(bytes.size() - admins_line + (bytes.size() - admins_line) / logged, kRefusedAllowance.line_bytes);
  size_t event_bytes = 0;
  const std::vector<winhost::ReportedEvent> events = winhost::ReportedEvents();
  for (size_t i = 0; i < reported; ++i) {
    const winhost::ReportedEvent& e = events[i];
    event_bytes += kEventRecordBytes + e.data.size();
    for (const std::wstring& s : e.strings) event_bytes += 2 * (s.size() + 1);
  }
  EXPECT_LE(event_bytes, kRefusedAllowance.event_bytes);
  EXPECT_LT(0u, reported);

  winhost::AdvanceTicks(kRecordHour);
  BeginScanRecord();
  lines = Lines();
  EXPECT_EQ("S-1-5-21-9-9-9-1001 - 記録省略 (" + std::to_string(1000 - logged) + " 回)", lines.back());
  const winhost::ReportedEvent limited = winhost::ReportedEvents().back();
  EXPECT_EQ(DWORD(MSG_RECORD_LIMITED), limited.id);
  EXPECT_EQ((std::vector<std::wstring>{L"S-1-5-21-9-9-9-1001", std::to_wstring(1000 - logged),
                                       std::to_wstring(1000 - reported)}),
            limited.strings);

  // A new hour, a new allowance.
  for (int i = 0; i < 1000; ++i) Attempt(L"Denied" + std::to_wstring(i), kUserLabel, false);
  EXPECT_LT(lines.size(), Lines().size());
}

// A program that writes its entry back at the default interval, for a day:

// A user who writes his pattern list anew with other refused patterns at
// every scan pays for each in his allowance, and what is remembered of his
// is bounded and his own: another user's refusal and the policy's are still
// said, the policy's outside every allowance.
TEST_F(RecordTest, AUsersRefusedPatternsAreHisToPayAndSilenceNobodyElse) {
  const char kOther[] = "S-1-5-21-9-9-9-1002";
  const char kHisList[] = "HKEY_USERS\\S-1-5-21-9-9-9-1001\\crun_patterns";
  const int kScans = 100, kPatterns = 256;
  for (int scan = 0; scan < kScans; ++scan) {
    BeginScanRecord();
    for (int i = 0; i < kPatterns; ++i) {
      RecordPatternRefused(L"*" + std::to_wstring(scan * kPatterns + i), L"*", kHisList, L"ワイルドカードのみ", kUser);
    }
    EndScanRecord(true);
    winhost::AdvanceTicks(10000);
  }
  EXPECT_GE(kMostPatternRefusalsOfAccount, RememberedPatternRefusals(kUser));
  const std::string his = ReadLogBytes(dir_.Path() + "/gatewick.log");
  const size_t his_lines = Lines().size();
  EXPECT_LT(0u, his_lines);
  EXPECT_GE(kRefusedAllowance.line_bytes, his.size() - his.find("\r\n") - 2) << "past his allowance";
  size_t event_bytes = 0;
  for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
    event_bytes += kEventRecordBytes + e.data.size();
    for (const std::wstring& text : e.strings) event_bytes += 2 * (text.size() + 1);
  }
  EXPECT_GE(kRefusedAllowance.event_bytes, event_bytes);

  const size_t events = winhost::ReportedEvents().size();
  RecordPatternRefused(L"Other*", L"*", "HKEY_USERS\\S-1-5-21-9-9-9-1002\\crun_patterns", L"ワイルドカードのみ", kOther);
  RecordPatternRefused(L"Policy*", L"*", "HKEY_LOCAL_MACHINE\\policy\\lrun_patterns", L"ワイルドカードのみ", nullptr);
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ((std::vector<std::string>{"Other*(HKEY_USERS\\S-1-5-21-9-9-9-1002\\crun_patterns) - パターン拒否",
                                      "Policy*(HKEY_LOCAL_MACHINE\\policy\\lrun_patterns) - パターン拒否"}),
            std::vector<std::string>(lines.begin() + std::min(his_lines, lines.size()), lines.end()));
  EXPECT_EQ(events + 2, winhost::ReportedEvents().size());

  // What his allowance left out is counted when his hour ends.
  winhost::AdvanceTicks(kRecordHour);
  BeginScanRecord();
  EXPECT_EQ("S-1-5-21-9-9-9-1001 - 記録省略 (" + std::to_string(kScans * kPatterns - int(his_lines)) + " 回)",
            Lines().back());
}

// every deletion is a line; its events are summarized past the allowance.
TEST_F(RecordTest, AnOrdinaryUserHasEveryDeletionLogged) {
  const int kAttempts = 24 * 360;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    BeginScanRecord();
    Attempt(L"Updater", kUserLabel, true);
    EndScanRecord(true);
    winhost::AdvanceTicks(10000);
  }
  CloseRecord();
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(size_t(kAttempts), lines.size());
  for (const std::string& line : lines) ASSERT_EQ("Updater(S-1-5-21-9-9-9-1001 - run) - 削除", line);
  for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
    if (e.id == MSG_RECORD_LIMITED) {
      ASSERT_EQ(L"0", e.strings.at(1)) << "no line left out";
    }
  }
}

// Event 1602 of the places named `label`, in order.
size_t UnreadableEventsOf(const std::wstring& label) {
  size_t count = 0;
  for (const winhost::ReportedEvent& e : winhost::ReportedEvents()) {
    if (e.id == MSG_PLACE_UNREADABLE && e.strings.at(0) == label) ++count;
  }
  return count;
}

// A user who flips his Run key between readable and not at every scan
// gets his place said once an hour, not every other scan: three hours at
// the default interval are three events, not 540.
TEST_F(RecordTest, APlaceThatFlipsBetweenReadableAndNotIsSaidOnceAnHour) {
  const std::string run = std::string(kUser) + "\\" + kRunPath;
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutKey(HKEY_USERS, run);
  for (int scan = 0; scan < 3 * 360; ++scan) {
    ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_USERS, run.c_str(), scan % 2 == 0 ? unsigned(winhost::kDenyOpen) : 0u))
        << "DenyKeyAccess(" << run << ")";
    ASSERT_TRUE(Scan()) << "scan " << scan;
    winhost::AdvanceTicks(10000);
  }
  EXPECT_EQ(3u, UnreadableEventsOf(Wide(kUserLabel)));
}

// His place's event is his, against his allowance for refusals: once he has
// spent it, his unreadable place is counted in the hour's 1400, while a
// machine-wide place that cannot be read is still said.
TEST_F(RecordTest, AUsersUnreadablePlaceCountsAgainstHisAllowance) {
  const std::string run = std::string(kUser) + "\\" + kRunPath;
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutKey(HKEY_USERS, run);
  PutKey(HKEY_LOCAL_MACHINE, kRunPath);
  BeginScanRecord();
  for (int i = 0; i < 1000; ++i) Attempt(L"Denied" + std::to_wstring(i), kUserLabel, false);
  EndScanRecord(true);
  size_t refusal_events = 0;
  for (DWORD id : EventIds()) refusal_events += id == MSG_DELETE_FAILED ? 1 : 0;
  ASSERT_LT(refusal_events, 1000u) << "the allowance is spent";
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_USERS, run.c_str(), winhost::kDenyOpen)) << "DenyKeyAccess(" << run << ")";
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, kRunPath, winhost::kDenyOpen)) << "DenyKeyAccess(HKLM run)";
  ASSERT_TRUE(Scan());
  EXPECT_EQ(0u, UnreadableEventsOf(Wide(kUserLabel)));
  EXPECT_EQ(1u, UnreadableEventsOf(Wide(kMachineRunLabel)));

  winhost::AdvanceTicks(kRecordHour);
  BeginScanRecord();
  const winhost::ReportedEvent limited = winhost::ReportedEvents().back();
  ASSERT_EQ(DWORD(MSG_RECORD_LIMITED), limited.id);
  EXPECT_EQ(std::to_wstring(1000 - refusal_events + 1), limited.strings.at(2)) << "the refusals and the place";
}

TEST_F(RecordTest, WhatItRemembersIsBoundedByTheListsInForce) {
  BeginScanRecord();
  for (int i = 0; i < 100; ++i) Attempt(L"Entry" + std::to_wstring(i), kUserLabel, i % 2 == 0);
  EndScanRecord(true);
  EXPECT_EQ(100u, RememberedEntries());
  winhost::AdvanceTicks(10000);
  // The lists now name one entry: the others go once their window has
  // passed. An interrupted scan forgets nothing.
  BeginScanRecord();
  Attempt(L"Entry0", kUserLabel, true);
  EndScanRecord(false);
  EXPECT_EQ(100u, RememberedEntries());
  BeginScanRecord();
  Attempt(L"Entry0", kUserLabel, true);
  EndScanRecord(true);
  EXPECT_EQ(1u, RememberedEntries());
}

TEST_F(RecordTest, TheEventWindowIsTheOneSetLast) {
  SetEventWindow(60000);
  Attempt(L"Looper", kUserLabel, true);
  winhost::AdvanceTicks(30000);
  Attempt(L"Looper", kUserLabel, true);
  winhost::AdvanceTicks(30000);
  Attempt(L"Looper", kUserLabel, true);
  EXPECT_EQ((std::vector<DWORD>{MSG_DELETED, MSG_DELETED_AFTER_OMISSIONS}), EventIds());
  EXPECT_EQ(L"1", winhost::ReportedEvents().back().strings.at(4));
  EXPECT_EQ(3u, Lines().size());
}

// What a name holds cannot forge a field of the rendered event, and the
// exact name and command line are in its data, however long.
TEST_F(RecordTest, EventTextsAreEscapedAndTheDataIsExact) {
  struct Case {
    std::wstring name, command;
    std::wstring shown_name, shown_command;
  } cases[] = {
      {L"a\r\nRun \u30AD\u30FC: x", L"C:\\Users\\x64\\a.exe %%1", L"a\\x0D\\x0ARun \u30AD\u30FC: x",
       L"C:\\Users\\x5Cx64\\a.exe \\x25\\x251"},
      {L"Jos\\u00E9", L"C:\\Jos\u00E9.exe", L"Jos\\x5Cu00E9", L"C:\\Jos\u00E9.exe"},
      // Insertion codes, which a viewer would fill with other fields.
      {L"Updater%4", L"C:\\u.exe %1 %%2 100%", L"Updater\\x254", L"C:\\u.exe \\x251 \\x25\\x252 100%"},
      // What a viewer would show as something else, or not at all.
      {L"a\u202Eexe.txt", L"C:\\a\u2028b\u0085c\u200F.exe", L"a\\u202Eexe.txt",
       L"C:\\a\\u2028b\\u0085c\\u200F.exe"},
  };
  for (const Case& c : cases) {
    RecordAttempt({c.name.c_str(), c.command.c_str(), kMachineRunLabel, nullptr, nullptr, true});
    const winhost::ReportedEvent event = winhost::ReportedEvents().back();
    EXPECT_EQ(c.shown_name, event.strings.at(0));
    EXPECT_EQ(c.shown_command, event.strings.at(1));
    std::string data;
    for (const std::wstring* text : {&c.name, &c.command}) {
      for (wchar_t w : *text) data += {char(w & 0xFF), char(w >> 8)};
      data += std::string(2, '\0');
    }
    EXPECT_TRUE(data == event.data) << "the data holds the name and the command line exactly";
  }
}

// Each kind of event has its own window: a deletion within the window of
// an audit or an appearance of the same entry is still an event.
TEST_F(RecordTest, EachKindOfEventHasItsOwnWindow) {
  RecordAppearance(L"Ad", L"C:\\ad.exe", kMachineRunLabel, nullptr);
  RecordAttempt({L"Ad", L"C:\\ad.exe", kMachineRunLabel, nullptr, nullptr, false, true});
  RecordAttempt({L"Ad", L"C:\\ad.exe", kMachineRunLabel, nullptr, nullptr, true});
  EXPECT_EQ((std::vector<DWORD>{MSG_APPEARED, MSG_AUDITED, MSG_DELETED}), EventIds());
}

// Two lists that name one entry in different letter case make one attempt
// of a scan where it stays: one line, one event, one count against the
// allowance.
TEST_F(RecordTest, AnEntryIsOneWhateverTheLetterCaseOfItsLists) {
  for (bool audited : {false, true}) {
    SCOPED_TRACE(audited ? "audit mode" : "refused");
    const std::wstring name = audited ? L"AuditDup" : L"AuDup";
    std::wstring upper = name;
    for (wchar_t& c : upper) c = wchar_t(std::towupper(c));
    const size_t lines = Lines().size(), events = EventIds().size();
    BeginScanRecord();
    RecordAttempt({name.c_str(), L"C:\\d.exe", kUserLabel, kUser, kUser, false, audited});
    RecordAttempt({upper.c_str(), L"C:\\d.exe", kUserLabel, nullptr, kUser, false, audited});
    EndScanRecord(true);
    EXPECT_EQ(lines + 1, Lines().size());
    EXPECT_EQ(events + 1, EventIds().size());
  }
}

// An audit that the allowance left out is recorded once the allowance
// allows: never taken as told.
TEST_F(RecordTest, AnAuditLeftOutIsRecordedLater) {
  for (size_t i = 0; i < kDeletedAllowance.line_bytes / 32; ++i) {
    Attempt(L"Spent" + std::to_wstring(i), kUserLabel, true);
  }
  const size_t spent = Lines().size();
  BeginScanRecord();
  RecordAttempt({L"Late", L"C:\\late.exe", kUserLabel, kUser, kUser, false, true});
  EndScanRecord(true);
  EXPECT_EQ(spent, Lines().size());
  winhost::AdvanceTicks(kRecordHour);
  BeginScanRecord();
  RecordAttempt({L"Late", L"C:\\late.exe", kUserLabel, kUser, kUser, false, true});
  EndScanRecord(true);
  ASSERT_LE(2u, Lines().size());
  EXPECT_EQ("Late(" + std::string(kUserLabel) + ") - 監査", Lines().back());
}

// A name that holds U+0000 (which only the native calls can make) is
// carried whole, in the line, the event's text and its data: never cut at
// the NUL, where it would read as another name.
TEST_F(RecordTest, ANameHoldingANulIsCarriedWhole) {
  const std::wstring name(L"Evil\0Twin", 9);
  RecordAttempt({name, L"C:\\e.exe", kMachineRunLabel, nullptr, nullptr, true});
  EXPECT_EQ(std::vector<std::string>{"Evil\\x00Twin(HKEY_LOCAL_MACHINE - run) - 削除"}, Lines());
  const winhost::ReportedEvent event = winhost::ReportedEvents().back();
  EXPECT_EQ(L"Evil\\x00Twin", event.strings.at(0));
  EXPECT_EQ(std::string("E\0v\0i\0l\0\0\0T\0w\0i\0n\0\0\0", 20), event.data.substr(0, 20));
}

TEST_F(RecordTest, ALongNameStillGivesItsEventAndOneLine) {
  const std::wstring name(16383, L'\uD55C');
  const std::wstring command(32767, L'c');
  RecordAttempt({name.c_str(), command.c_str(), kMachineRunLabel, nullptr, nullptr, true});
  ASSERT_EQ(1u, winhost::ReportedEvents().size());
  const winhost::ReportedEvent event = winhost::ReportedEvents()[0];
  const std::string logged = LogName(name);  // 32 escaped characters, \#, the digest
  const std::wstring marker(logged.begin() + 32 * 6, logged.end());
  EXPECT_EQ(std::wstring(32, L'\uD55C') + marker, event.strings.at(0));
  EXPECT_EQ(kShortCommandBeginning + 2 + 64, event.strings.at(1).size());
  EXPECT_EQ(kEventDataMost, event.data.size());
  EXPECT_EQ(std::string("\x5C\xD5", 2), event.data.substr(0, 2));
  EXPECT_EQ(std::string(2, '\0'), event.data.substr(2 * name.size(), 2)) << "the whole name";
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_LT(lines[0].size(), 300u);
}

// The log is code page 932 whatever the machine's ANSI code page: on 1252
// "é" would be byte E9, a lead byte in 932; UTF-8 refuses the exact
// conversion's flags, and every character would come out escaped.
TEST_F(RecordTest, TheLogIsCodePage932OnEveryMachine) {
  const std::wstring hyou = Wide("\x95\x5C");  // "表" in code page 932
  for (UINT code_page : {932u, 1252u, 65001u}) {
    SCOPED_TRACE(code_page);
    winhost::SetAnsiCodePage(code_page);
    EXPECT_EQ("2026/12/14  8:00:00 Jos\\u00E9\x95\x5C(S - run) - 削除\r\n",
              FormatLogLine(At(2026, 12, 14, 8, 0, 0), (L"Jos\u00E9" + hyou).c_str(), "S - run",
                            kStatusDeleted));
  }
}

// Text for a reader in the machine's code page (the companion's output):
// exact wherever the code page holds it. UTF-8 refuses the exact
// conversion's flags, so it must not be asked with them.
TEST_F(RecordTest, TextInTheMachinesCodePageIsExactWhereItCanBe) {
  const std::wstring text = std::wstring(L"Jos\u00E9") + wchar_t(0xD800);
  struct Case {
    UINT code_page;
    std::string expected;
  } cases[] = {{932, "Jos\\u00E9\\uD800"}, {1252, "Jos\xE9\\uD800"}, {65001, "Jos\xC3\xA9\\uD800"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    winhost::SetAnsiCodePage(c.code_page);
    EXPECT_EQ(c.expected, CodePageEscaped(text, CP_ACP, false));
  }
}

}  // namespace
