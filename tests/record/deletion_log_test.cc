// The log line's bytes and where the log file goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "record/deletion_log.h"
#include "record/digest.h"
#include "record/log_file.h"
#include "record/log_text.h"
#include "scan/scan_step.h"
#include "support/clock.h"
#include "support/log_file.h"
#include "support/text.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST(DeletionLog, StatusWordsAreCodePage932) {
  EXPECT_EQ("8D ED 8F 9C", Hex(kStatusDeleted));
  EXPECT_EQ("8D ED 8F 9C 8E B8 94 73", Hex(kStatusDeleteFailed));
}

TEST(DeletionLog, LineFormat) {
  struct Case {
    SYSTEMTIME time;
    std::wstring name;
    const char* label;
    const char* status;
    std::string expected;
  } cases[] = {
      {At(2008, 3, 4, 9, 5, 7), L"Updater", "HKEY_LOCAL_MACHINE - run", kStatusDeleted,
       "2008/ 3/ 4  9:05:07 Updater(HKEY_LOCAL_MACHINE - run) - \x8D\xED\x8F\x9C\r\n"},
      {At(2008, 11, 30, 16, 5, 7), L"Updater", "S-1-5-21-1-2-3-1001 - run", kStatusDeleteFailed,
       "2008/11/30 16:05:07 Updater(S-1-5-21-1-2-3-1001 - run) - "
       "\x8D\xED\x8F\x9C\x8E\xB8\x94\x73\r\n"},
      {At(2026, 12, 31, 0, 0, 0), L"", "x - run", kStatusDeleted,
       "2026/12/31  0:00:00 (x - run) - 削除\r\n"},
      {At(2026, 1, 2, 23, 59, 59), L"a\tb\x7F\x01\x1F", "L\n", kStatusDeleted,
       "2026/ 1/ 2 23:59:59 a\\x09b\\x7F\\x01\\x1F(L\\x0A) - 削除\r\n"},
      // Trail bytes are never control bytes in code page 932: "表" stays as it is.
      {At(2026, 1, 2, 3, 4, 5), Wide("表"), "S - run", kStatusDeleted,
       "2026/ 1/ 2  3:04:05 \x95\x5C(S - run) - 削除\r\n"},
      // What the ANSI code page cannot hold exactly is escaped, never
      // replaced by a look-alike ("Cafe") or a "?" that names nothing.
      {At(2026, 1, 2, 3, 4, 5), L"Caf\u00E9?", "S - run", kStatusDeleted,
       "2026/ 1/ 2  3:04:05 Caf\\u00E9?(S - run) - 削除\r\n"},
      {At(2026, 1, 2, 3, 4, 5), L"\uD55C\uAE00" + Wide("表"), "S - run", kStatusDeleted,
       "2026/ 1/ 2  3:04:05 \\uD55C\\uAE00\x95\x5C(S - run) - 削除\r\n"},
      // The yen sign would best-fit to a backslash.
      {At(2026, 1, 2, 3, 4, 5), L"\u00A5", "S - run", kStatusDeleted,
       "2026/ 1/ 2  3:04:05 \\u00A5(S - run) - 削除\r\n"},
      {At(2026, 1, 2, 3, 4, 5), L"a\U0001F600b", "S - run", kStatusDeleted,
       "2026/ 1/ 2  3:04:05 a\\U0001F600b(S - run) - 削除\r\n"},
      // A name that spells an escape is not the name the escape stands for.
      {At(2026, 1, 2, 3, 4, 5), L"Jos\\u00E9", "S - run", kStatusDeleted,
       "2026/ 1/ 2  3:04:05 Jos\\x5Cu00E9(S - run) - 削除\r\n"},
      {At(2026, 1, 2, 3, 4, 5), L"a\\x0Db\\", "S - run", kStatusDeleted,
       "2026/ 1/ 2  3:04:05 a\\x5Cx0Db\\x5C(S - run) - 削除\r\n"},
      {At(2026, 1, 2, 3, 4, 5), L"(a) - b", "S - run", kStatusDeleteFailed,
       "2026/ 1/ 2  3:04:05 (a) - b(S - run) - 削除失敗\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, FormatLogLine(c.time, c.name.c_str(), c.label, c.status)) << c.expected;
  }
}

// The log is code page 932 whatever the machine's ANSI code page: on 1252
// "é" would be byte E9, a lead byte in 932. The suite runs again under code
// page 1252 (GATEWICK_EXPECTED_ACP says so).
TEST(DeletionLog, CodePage932WhateverTheAnsiCodePage) {
  if (const char* expected = std::getenv("GATEWICK_EXPECTED_ACP")) {
    ASSERT_EQ(UINT(std::atoi(expected)), GetACP()) << "GetACP";
  }
  wchar_t hyou[2] = {};
  ASSERT_EQ(1, MultiByteToWideChar(932, 0, "\x95\x5C", 2, hyou, 2)) << "MultiByteToWideChar(932)";
  const std::wstring name = L"Jos\u00E9" + std::wstring(hyou, 1) + L"\u00A5";
  EXPECT_EQ("2026/12/14  8:00:00 Jos\\u00E9\x95\x5C\\u00A5(S - run) - \x8D\xED\x8F\x9C\r\n",
            FormatLogLine(At(2026, 12, 14, 8, 0, 0), name.c_str(), "S - run", kStatusDeleted));
}

TEST(DeletionLog, CountedLines) {
  EXPECT_EQ("2026/12/14  8:00:00 Denied(S - run) - 削除失敗 (359 回省略)\r\n",
            FormatLogLine(At(2026, 12, 14, 8, 0, 0), L"Denied", "S - run", kStatusDeleteFailed, 359));
  EXPECT_EQ("2026/12/14  8:00:00 S-1-5-21-1-2-3-1001 - 記録省略 (980 回)\r\n",
            FormatLeftOutLine(At(2026, 12, 14, 8, 0, 0), "S-1-5-21-1-2-3-1001", 980));
  EXPECT_EQ("2026/12/14  8:00:00 gatewick.log - 書込失敗 (3 行)\r\n",
            FormatLinesLostLine(At(2026, 12, 14, 8, 0, 0), 3));
}

// A name too long to show whole is its beginning and the digest of all of
// it: two names that share their beginning are still two lines.
// What is kept of a text cut short never ends in half a character.
TEST(DeletionLog, ABeginningKeptNeverPartsASurrogatePair) {
  const std::wstring pair = L"\xD83D\xDE00";  // U+1F600
  const struct {
    std::wstring text;
    size_t most;
    std::wstring kept;
  } cases[] = {
      {L"abc", 5, L"abc"},
      {L"abcd", 2, L"ab"},
      {L"a" + pair + L"b", 2, L"a"},           // the cut between the pair's halves
      {L"a" + pair + L"b", 3, L"a" + pair},    // after it
      {pair, 1, L""},
      {L"a\xD83D" L"b", 2, L"a\xD83D"},       // a lone high half stays as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kept, std::wstring(WholeCharactersAtMost(c.text, c.most))) << Hex(WideBytes(c.text, false)) << " at most " << c.most;
  }
}

TEST(DeletionLog, ALongNameIsItsBeginningAndItsDigest) {
  EXPECT_EQ("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", Sha256Hex("abc", 3));
  EXPECT_EQ("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", Sha256Hex("", 0));
  // "ab" as UTF-16LE: 61 00 62 00.
  EXPECT_EQ(Sha256Hex("a\0b\0", 4), Utf16Sha256Hex(L"ab"));
  const std::wstring whole(kLongestWholeName, L'n');
  EXPECT_EQ(std::string(kLongestWholeName, 'n'), LogName(whole));
  const std::wstring a = whole + L"a", b = whole + L"b";
  EXPECT_EQ(std::string(kShortBeginning, 'n') + "\\#" + Utf16Sha256Hex(a), LogName(a));
  EXPECT_NE(LogName(a), LogName(b));
  const std::wstring control = std::wstring(kShortBeginning - 1, L'n') + L"\r" + whole;
  EXPECT_EQ(std::string(kShortBeginning - 1, 'n') + "\\x0D\\#" + Utf16Sha256Hex(control),
            LogName(control));
}

// The boundary of a name or command line shown whole is the same in the
// log and in the events: exactly kLongestWholeName characters are a whole
// name, one more is its beginning and its digest.
TEST(DeletionLog, TheLongestWholeNameIsWholeInTheLogAndTheEvents) {
  struct Case {
    size_t length;
    bool whole;
  } names[] = {{kLongestWholeName - 1, true}, {kLongestWholeName, true}, {kLongestWholeName + 1, false}};
  for (const Case& c : names) {
    SCOPED_TRACE(c.length);
    const std::wstring name(c.length, L'n');
    const std::string marker = "\\#" + Utf16Sha256Hex(name);
    EXPECT_EQ(c.whole ? std::string(c.length, 'n') : std::string(kShortBeginning, 'n') + marker, LogName(name));
    EXPECT_TRUE((c.whole ? name : std::wstring(kShortBeginning, L'n') + std::wstring(marker.begin(), marker.end())) ==
                EventName(name))
        << "the event's name, " << (c.whole ? "whole" : "shortened");
  }
  const Case commands[] = {
      {kLongestWholeCommand - 1, true}, {kLongestWholeCommand, true}, {kLongestWholeCommand + 1, false}};
  for (const Case& c : commands) {
    SCOPED_TRACE(c.length);
    const std::wstring command(c.length, L'c');
    const std::string marker = "\\#" + Utf16Sha256Hex(command);
    EXPECT_TRUE((c.whole ? command
                         : std::wstring(kShortCommandBeginning, L'c') + std::wstring(marker.begin(), marker.end())) ==
                EventCommand(command))
        << "the event's command line, " << (c.whole ? "whole" : "shortened");
  }
}

// An administrator renames the log and puts another file at its path
// before the next line: the name leads to a file, but not to the one held,
// which only the files' identities tell apart. Every line written before
// stays in the renamed file; the next one goes to the file at the path,
// after the line that says why the log is new.
TEST(DeletionLog, AnotherFileAtTheLogsPathIsNotTheHeldLog) {
  const std::string log = LogPathOfThisProcess();
  const std::string archive = log + ".archive";
  CloseDeletionLog();
  std::remove(log.c_str());
  std::remove(archive.c_str());
  AppendLogLine("before\r\n");
  ASSERT_TRUE(MoveFileExW(WidePath(log).c_str(), WidePath(archive).c_str(), 0)) << "MoveFileExW: " << GetLastError();
  PutFile(log, "put there\r\n");
  AppendLogLine("after\r\n");
  CloseDeletionLog();
  EXPECT_EQ("before\r\n", ReadLogBytes(archive));
  const std::string bytes = ReadLogBytes(log);
  ASSERT_EQ(0u, bytes.find("put there\r\n")) << bytes;
  EXPECT_EQ((std::vector<std::string>{std::string("gatewick.log - ") + kStatusRenewed, "<short>after"}),
            LogLinesAfterStamp(bytes.substr(11)));
  std::remove(log.c_str());
  std::remove(archive.c_str());
}

// Beside the executable, in any folder: the path is wide text, so no
// character of a folder's name is taken for a separator or lost.
// An administrator renames the log to archive it while the service holds
// it: every line written before stays in the renamed file, and the next
// line starts a new log at the path, saying first why. (Deleting it shows
// on the host: Wine keeps a held file's name until its last handle goes,
// and tells nobody that it will go.)
TEST(DeletionLog, ALogRenamedWhileHeldStartsAnew) {
  const std::string log = LogPathOfThisProcess();
  const std::string archive = log + ".archive";
  CloseDeletionLog();
  std::remove(log.c_str());
  std::remove(archive.c_str());
  AppendLogLine("before\r\n");
  ASSERT_TRUE(MoveFileExW(WidePath(log).c_str(), WidePath(archive).c_str(), 0)) << "MoveFileExW: " << GetLastError();
  AppendLogLine("after\r\n");
  AppendLogLine("later\r\n");
  CloseDeletionLog();
  EXPECT_EQ("before\r\n", ReadLogBytes(archive));
  const std::string bytes = ReadLogBytes(log);
  const std::vector<std::string> lines = LogLinesAfterStamp(bytes);
  ASSERT_EQ(3u, lines.size()) << bytes;
  EXPECT_EQ(std::string("gatewick.log - ") + kStatusRenewed, lines[0]);
  EXPECT_EQ("after\r\nlater\r\n", bytes.substr(bytes.size() - 14));
  std::remove(log.c_str());
  std::remove(archive.c_str());
}

TEST(DeletionLog, PathBesideTheExecutable) {
  struct Case {
    std::wstring module;
    std::wstring expected;  // empty: no path
  } cases[] = {
      {L"C:\\Program Files\\Gatewick\\gatewicksrv.exe", L"C:\\Program Files\\Gatewick\\gatewick.log"},
      {L"C:\\Program Files\\\uB3C4\uAD6C\\gatewicksrv.exe", L"C:\\Program Files\\\uB3C4\uAD6C\\gatewick.log"},
      {L"C:\\\u8868\\\u8868.exe", L"C:\\\u8868\\gatewick.log"},
      {L"C:/tools/gatewicksrv.exe", L"C:/tools/gatewick.log"},
      {L"\\\\server\\share\\gatewicksrv.exe", L"\\\\server\\share\\gatewick.log"},
      {L"\\\\?\\C:\\" + std::wstring(300, L'd') + L"\\g.exe", L"\\\\?\\C:\\" + std::wstring(300, L'd') + L"\\gatewick.log"},
      {L"C:gatewicksrv.exe", L"C:gatewick.log"},
      {L"gatewicksrv.exe", L"gatewick.log"},
      {L"C:\\tools\\", L""},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.expected == LogPathBeside(c.module)) << c.expected.size();
}

}  // namespace
