// The sweep of one blocklist against one Run key, with its log lines.
#include <gtest/gtest.h>
#include <share.h>
#include <stdio.h>

#include <cstring>
#include <string>
#include <vector>

#include "record/deletion_log.h"
#include "registry/layout.h"
#include "record/log_file.h"
#include "record/record.h"
#include "rules/pattern.h"
#include "scan/list_rules.h"
#include "scan/sweep.h"
#include "support/log_file.h"
#include "support/scratch_key.h"
#include "support/text.h"

namespace {

// One value to seed into the list or the Run key. The data is a std::string so that it can hold
// embedded NULs or lack a terminator: a REG_SZ of "" is stored with no bytes at all, while Sz("")
// is stored as one NUL, and the sweep tells the two apart.
struct Entry {
  const char* name;
  DWORD type;
  std::string data;  // stored as given: add "\0" for a terminator
};

// Copies strlen + 1 bytes, so the literal's own NUL becomes part of the data: Sz("C:\\s.exe") is 9
// bytes for 8 characters.
std::string Sz(const char* text) { return std::string(text, std::strlen(text) + 1); }

// Gives a test an empty list key and an empty Run key side by side under one scratch key, and no
// log file. The Run key really lies under HKEY_CURRENT_USER; the "HKEY_LOCAL_MACHINE - run" in the
// expected lines comes purely from the label handed to SweepRunKey.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A log left behind by an earlier run would add lines to exact comparisons and defeat the
    // "<missing>" checks. The result is ignored because there is usually nothing to remove.
    std::remove(LogPathOfThisProcess().c_str());
    list_ = scratch_.CreateSub("lrun");
    ASSERT_NE(nullptr, list_);
    // OPEN_CREATE because the scratch key starts without a "run" subkey; the list key was made
    // just above.
    ASSERT_TRUE(run_.OpenKey(HKEY_CURRENT_USER, RunPath().c_str(), OPEN_CREATE));
  }
  void TearDown() override {
    run_.CloseKey();
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(list_));
    std::remove(LogPathOfThisProcess().c_str());
  }
  // Adds to what the keys already hold and clears neither. A test can therefore pass an empty list
  // the second time to put back just a deleted Run value and sweep it against the same list.
  void Fill(const std::vector<Entry>& list, const std::vector<Entry>& run) {
    for (const Entry& e : list) SetValue(list_, e.name, e.type, e.data);
    for (const Entry& e : run) SetValue(run_.Key(), e.name, e.type, e.data);
  }
  std::string RunPath() const { return scratch_.SubPath("run"); }
  // Looks the key up again by its path instead of through run_, so it also works for a test that
  // swept through a different handle.
  std::vector<std::string> RunNames() const { return ValueNames(HKEY_CURRENT_USER, RunPath()); }

  // Declared before run_ and so destroyed after it: the parent key outlives the object that works
  // on its subkey.
  ScratchKey scratch_{"Sweep"};
  // A raw handle with no owner object; TearDown has to close it.
  HKEY list_ = nullptr;
  REGA run_;
};

// One row of the table: what both keys hold before the sweep, then what must be left of the Run
// key and what must be logged. An empty log list demands more than no lines: the log file must not
// exist.
struct SweepCase {
  const char* what;
  std::vector<Entry> list;
  std::vector<Entry> run;
  std::vector<std::string> remaining;  // sorted
  std::vector<std::string> log;        // sorted, without time stamps
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. It names the row
// in a failure message, which the test's own name, a bare row number, does not.
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.what; }

// TEST_P needs a fixture that also carries the parameter interface. Keeping that in a derived
// class leaves SweepTest usable by the plain TEST_F cases below.
class SweepCases : public SweepTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(SweepCases, DeletesExactlyTheListedEntries) {
  const SweepCase& c = GetParam();
  Fill(c.list, c.run);

  // True means the sweep ran to its end, whether or not it deleted anything; an interrupted one
  // returns false.
  EXPECT_TRUE(SweepRunKey(list_, run_, kMachineRunLabel));

  EXPECT_EQ(c.remaining, RunNames());
  // Sorted because the order of the lines follows the order of enumeration, which differs between
  // systems. The stamps are cut off since this file sets no fixed clock.
  EXPECT_EQ(c.log, Sorted(LogLinesAfterStamp(ReadLogBytes())));
  // A missing file and an empty one both yield no lines, so the comparison above cannot tell them
  // apart. This one does: a sweep that deletes nothing must not even create the log.
  if (c.log.empty()) {
    EXPECT_EQ("<missing>", ReadLogBytes());
  }
}

// Together the rows fix the matching rule. Names match without regard to letter case, command
// lines must be equal character for character, and the Run value must be REG_SZ or REG_EXPAND_SZ.
// When a row has both near misses and a match, the near misses must survive and must not stop the
// match from being deleted.
const SweepCase kSweepCases[] = {
    {"exact match",
     {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}},
     {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}, {"Other", REG_SZ, Sz("C:\\o.exe")}},
     {"Other"},
     {"Updater(HKEY_LOCAL_MACHINE - run) - 削除"}},
    {"command line differs in letter case",
     {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}},
     {{"Updater", REG_SZ, Sz("C:\\tools\\upd.exe")}},
     {"Updater"},
     {}},
    {"command line differs in its last character only",
     {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}, {"Short", REG_SZ, Sz("C:\\s.exe")}},
     {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exf")}, {"Short", REG_SZ, Sz("C:\\s.ex")}},
     {"Short", "Updater"},
     {}},
    {"name differs in letter case: logged as the list holds it",
     {{"UPDATER", REG_SZ, Sz("C:\\Tools\\upd.exe")}},
     {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}},
     {},
     {"UPDATER(HKEY_LOCAL_MACHINE - run) - 削除"}},
    {"empty list", {}, {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}}, {"Updater"}, {}},
    {"empty name is the default value",
     {{"", REG_SZ, Sz("C:\\d.exe")}},
     {{"", REG_SZ, Sz("C:\\d.exe")}, {"Kept", REG_SZ, Sz("C:\\d.exe")}},
     {"Kept"},
     {"(HKEY_LOCAL_MACHINE - run) - 削除"}},
    // Both Windows (creation order) and Wine (name order) enumerate these in
    // this order: the entries that are passed over come first.
    {"entries passed over do not end the sweep",
     {{"A-Differs", REG_SZ, Sz("C:\\a.exe")},
      {"B-Absent", REG_SZ, Sz("C:\\b.exe")},
      {"C-Empty", REG_SZ, Sz("C:\\c.exe")},
      {"D-Match", REG_SZ, Sz("C:\\d.exe")}},
     {{"A-Differs", REG_SZ, Sz("C:\\a2.exe")},
      {"C-Empty", REG_SZ, ""},
      {"D-Match", REG_SZ, Sz("C:\\d.exe")}},
     {"A-Differs", "C-Empty"},
     {"D-Match(HKEY_LOCAL_MACHINE - run) - 削除"}},
    {"prefix of the command line is not a match",
     {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}},
     {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe /quiet")}},
     {"Updater"},
     {}},
    // The registry's own text, as Windows stores it: binary data holding it
    // matches, the ANSI bytes of it would not.
    {"a list entry's type plays no part: text up to the first NUL; a Run value's must be a string",
     {{"Bin", REG_BINARY, WideBytes(L"C:\\b.exe", false)},
      {"Ansi", REG_BINARY, "C:\\a.exe"},
      {"Expand", REG_SZ, Sz("C:\\e.exe")},
      {"Multi", REG_EXPAND_SZ, Sz("C:\\m.exe")}},
     {{"Bin", REG_SZ, Sz("C:\\b.exe")},
      {"Ansi", REG_SZ, Sz("C:\\a.exe")},
      {"Expand", REG_EXPAND_SZ, Sz("C:\\e.exe")},
      {"Multi", REG_MULTI_SZ, std::string("C:\\m.exe\0x\0\0", 12)}},
     {"Ansi", "Multi"},
     {"Bin(HKEY_LOCAL_MACHINE - run) - 削除", "Expand(HKEY_LOCAL_MACHINE - run) - 削除"}},
    // An empty listed command line: only a string Run value holding an
    // empty one is it; no number, binary data or empty data is.
    {"an empty command line is only a string's",
     {{"Nul", REG_SZ, Sz("")}, {"Dword", REG_SZ, Sz("")}, {"Binary", REG_SZ, Sz("")},
      {"Nothing", REG_SZ, Sz("")}},
     {{"Nul", REG_SZ, Sz("")}, {"Dword", REG_DWORD, std::string(4, '\0')},
      {"Binary", REG_BINARY, std::string(4, '\0')}, {"Nothing", REG_SZ, ""}},
     {"Binary", "Dword", "Nothing"},
     {"Nul(HKEY_LOCAL_MACHINE - run) - 削除"}},
    {"an unterminated entry is compared as its own bytes only",
     {{"Long", REG_SZ, Sz("C:\\a\\very\\long\\path.exe")},
      {"Short", REG_BINARY, WideBytes(L"C:\\x", false)}},
     {{"Short", REG_SZ, Sz("C:\\x")}},
     {},
     {"Short(HKEY_LOCAL_MACHINE - run) - 削除"}},
    {"double-byte names",
     {{"表示ツール", REG_SZ, Sz("C:\\表\\t.exe")}},
     {{"表示ツール", REG_SZ, Sz("C:\\表\\t.exe")}},
     {},
     {"表示ツール(HKEY_LOCAL_MACHINE - run) - 削除"}},
    {"control characters in a name stay on one line",
     {{"Evil\r\n2008/ 1/ 1  0:00:00 Fake", REG_SZ, Sz("C:\\e.exe")}},
     {{"Evil\r\n2008/ 1/ 1  0:00:00 Fake", REG_SZ, Sz("C:\\e.exe")}},
     {},
     {"Evil\\x0D\\x0A2008/ 1/ 1  0:00:00 Fake(HKEY_LOCAL_MACHINE - run) - 削除"}},
};

INSTANTIATE_TEST_SUITE_P(Table, SweepCases, ::testing::ValuesIn(kSweepCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           // Test names may hold only letters, digits and underscores, which rules
                           // out the free text in what. The index is used instead: row0 is "exact
                           // match", row3 the name in another letter case. A row inserted in the
                           // middle renumbers those after it.
                           return "row" + std::to_string(info.index);
                         });

// Names and command lines beyond the ANSI code page, written and read with
// the registry's Unicode calls: an ANSI read would see "Cafe", "?" or "??".
TEST_F(SweepTest, ExactInEveryAlphabet) {
  // Wide strings here, where Entry has narrow names, because most of these texts have no form in
  // the ANSI code page. The list and the Run side are given separately so that they can differ by
  // a single letter, in the name or in the command line.
  struct Case {
    const char* what;
    std::wstring list_name, list_data, run_name, run_data;
    bool deleted;
    std::string log;  // without its time stamp; empty: none
  } cases[] = {
      {"an accent is no other letter", L"Cafe", L"C:\\Caf\u00E9.exe", L"Cafe", L"C:\\Cafe.exe", false, ""},
      {"two Hangul syllables are not alike", L"Han", L"C:\\\uD55C.exe", L"Han", L"C:\\\uAE00.exe",
       false, ""},
      {"a name the code page cannot hold is found and logged escaped", L"\uD55C\uAE00",
       L"C:\\\uD55C\uAE00\\app.exe", L"\uD55C\uAE00", L"C:\\\uD55C\uAE00\\app.exe", true,
       "\\uD55C\\uAE00(HKEY_LOCAL_MACHINE - run) - 削除"},
      {"e acute is not e", L"Jos\u00E9", L"C:\\Users\\Jos\u00E9\\a.exe", L"Jose",
       L"C:\\Users\\Jos\u00E9\\a.exe", false, ""},
      {"e acute is e acute", L"Jos\u00E9", L"C:\\Users\\Jos\u00E9\\a.exe", L"Jos\u00E9",
       L"C:\\Users\\Jos\u00E9\\a.exe", true, "Jos\\u00E9(HKEY_LOCAL_MACHINE - run) - 削除"},
      {"double-byte text the code page holds is logged as it is", Wide("表示"), Wide("C:\\表\\t.exe"),
       Wide("表示"), Wide("C:\\表\\t.exe"), true, "表示(HKEY_LOCAL_MACHINE - run) - 削除"},
  };
  // All cases share one fixture, so SetUp does not run between them and each pass must clear the
  // log, the list entry and the Run value itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Closed before the file is removed: a log that vanishes while held makes the next one begin
    // with a line saying so, and the exact comparison below would fail.
    CloseRecord();
    std::remove(LogPathOfThisProcess().c_str());
    SetWideString(list_, c.list_name, c.list_data);
    SetWideString(run_.Key(), c.run_name, c.run_data);

    SweepRunKey(list_, run_, kMachineRunLabel);

    // The single Run value is either gone or still there under its own spelling, "Jose" in the
    // case where the list says "José".
    EXPECT_EQ(c.deleted ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.run_name},
              WideValueNames(run_.Key()));
    EXPECT_EQ(c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log},
              LogLinesAfterStamp(ReadLogBytes()));
    // Clears the list for the next case. That it succeeds also shows that the sweep took the entry
    // from the Run key and left the list alone.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(list_, c.list_name.c_str())) << "RegDeleteValueW";
    // Cleans up and checks at once: a value the sweep deleted can no longer be found, and one it
    // passed over can still be deleted here.
    LSTATUS left = RegDeleteValueW(run_.Key(), c.run_name.c_str());
    EXPECT_EQ(c.deleted ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS, left) << "RegDeleteValueW";
  }
}

TEST_F(SweepTest, RefusedDeletionIsLoggedAsFailedAndTheEntryStays) {
  Fill({{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}, {"Second", REG_SZ, Sz("C:\\s.exe")}},
       {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}, {"Second", REG_SZ, Sz("C:\\s.exe")}});
  // A second handle to the same key, with read access alone: the sweep can read and match the
  // values through it, but deleting them is refused.
  REGA read_only;
  ASSERT_TRUE(read_only.OpenKey(HKEY_CURRENT_USER, RunPath().c_str(), OPEN_READONLY));

  SweepRunKey(list_, read_only, "S-1-5-21-1-2-3-1001 - run");
  read_only.CloseKey();

  EXPECT_EQ((std::vector<std::string>{"Second", "Updater"}), RunNames());
  // Two failure lines, not one: the first refusal does not end the sweep. The label is another one
  // than in the other tests and must appear in the lines as it was passed.
  EXPECT_EQ((std::vector<std::string>{"Second(S-1-5-21-1-2-3-1001 - run) - 削除失敗",
                                      "Updater(S-1-5-21-1-2-3-1001 - run) - 削除失敗"}),
            Sorted(LogLinesAfterStamp(ReadLogBytes())));
}

TEST_F(SweepTest, LinesAreAppendedToAnExistingLog) {
  // Binary mode, or the C library on Windows would turn the "\n" of "\r\n" into a second "\r\n"
  // pair and the byte count used below would be off.
  FILE* log = std::fopen(LogPathOfThisProcess().c_str(), "wb");
  ASSERT_NE(nullptr, log) << "fopen(" << LogPathOfThisProcess() << ")";
  // fputs returns a non-negative number on success and EOF, which is negative, on failure.
  ASSERT_LE(0, std::fputs("earlier line\r\n", log));
  ASSERT_EQ(0, std::fclose(log));
  Fill({{"Updater", REG_SZ, Sz("C:\\u.exe")}}, {{"Updater", REG_SZ, Sz("C:\\u.exe")}});

  SweepRunKey(list_, run_, kMachineRunLabel);

  std::string bytes = ReadLogBytes();
  ASSERT_EQ(0u, bytes.find("earlier line\r\n"));
  // The seeded line has no time stamp to strip, so it is cut off first: 12 characters and "\r\n"
  // make 14 bytes.
  EXPECT_EQ((std::vector<std::string>{"Updater(HKEY_LOCAL_MACHINE - run) - 削除"}),
            LogLinesAfterStamp(bytes.substr(14)));
}

#if defined(_WIN32)
// Only a program that takes the log before the service holds it can keep
// lines out: the deletion stands, and the lines lost are counted.
TEST_F(SweepTest, LogHeldOpenByAnotherLosesTheLineButNotTheDeletion) {
  // Denies both reading and writing to anyone who opens the log later. Mode "ab" also creates the
  // file, which is why the log reads as "" further down and not as "<missing>".
  FILE* holder = _fsopen(LogPathOfThisProcess().c_str(), "ab", _SH_DENYRW);
  ASSERT_NE(nullptr, holder);
  Fill({{"Updater", REG_SZ, Sz("C:\\u.exe")}}, {{"Updater", REG_SZ, Sz("C:\\u.exe")}});

  SweepRunKey(list_, run_, kMachineRunLabel);
  // Has to come before the log is read back, since the holder shuts out readers too.
  ASSERT_EQ(0, std::fclose(holder));

  EXPECT_TRUE(RunNames().empty());
  EXPECT_EQ("", ReadLogBytes());
  // The list still holds Updater from the first Fill; only the Run value was deleted and needs
  // putting back.
  Fill({}, {{"Updater", REG_SZ, Sz("C:\\u.exe")}});
  SweepRunKey(list_, run_, kMachineRunLabel);
  // The second sweep can open the log, so the count of one lost line is written first and its own
  // deletion after it.
  EXPECT_EQ((std::vector<std::string>{"gatewick.log - 書込失敗 (1 行)",
                                      "Updater(HKEY_LOCAL_MACHINE - run) - 削除"}),
            LogLinesAfterStamp(ReadLogBytes()));
}

// The service holds the log and the older log: a reader gets in only by
// sharing writing and deletion, and then costs no line and no rotation.
TEST_F(SweepTest, NoReaderCanKeepALineOutOrHoldUpRotation) {
  const std::string log = LogPathOfThisProcess();
  const std::string full(size_t(kLogLimit) - 1, 'x');
  PutFile(log, full);
  PutFile(log + ".1", "the oldest lines\r\n");
  // Opened before any reader tries, so that the sharing of the handles held here decides who gets
  // in.
  OpenDeletionLog();
  const DWORD kRead = FILE_SHARE_READ, kWrite = FILE_SHARE_WRITE, kDelete = FILE_SHARE_DELETE;
  std::vector<HANDLE> readers;
  for (const std::string& path : {log, log + ".1"}) {
    // All eight combinations of the three sharing flags, each tried with two kinds of access: 16
    // opens for a path, of which 2 are to succeed.
    for (DWORD sharing : {DWORD(0), kRead, kWrite, kDelete, kRead | kWrite, kRead | kDelete,
                          kWrite | kDelete, kRead | kWrite | kDelete}) {
      for (DWORD access : {DWORD(GENERIC_READ), DWORD(GENERIC_READ | GENERIC_WRITE)}) {
        HANDLE reader = CreateFileW(WidePath(path).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        // Windows checks sharing in both directions. A newcomer must share the kinds of access the
        // existing handle has, here writing and deletion, and may ask only for what that handle
        // shares, here reading. Sharing reading as well makes no difference.
        const bool admitted = (sharing & (kWrite | kDelete)) == (kWrite | kDelete) &&
                              access == GENERIC_READ;
        EXPECT_EQ(admitted, reader != INVALID_HANDLE_VALUE)
            << "CreateFileW(" << path << ", access " << access << ", sharing " << sharing
            << "): error " << GetLastError();
        if (reader != INVALID_HANDLE_VALUE) {
          // Closed at once, so that the next attempt is not judged against this reader's sharing
          // too.
          EXPECT_TRUE(CloseHandle(reader)) << "CloseHandle";
        }
      }
    }
    // A reader that got in stays for the rotation.
    HANDLE reader = CreateFileW(WidePath(path).c_str(), GENERIC_READ, kRead | kWrite | kDelete, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader) << "CreateFileW(" << path << "): error " << GetLastError();
    readers.push_back(reader);
  }
  Fill({{"A", REG_SZ, Sz("C:\\a.exe")}, {"B", REG_SZ, Sz("C:\\b.exe")}},
       {{"A", REG_SZ, Sz("C:\\a.exe")}, {"B", REG_SZ, Sz("C:\\b.exe")}});
  // Both readers are still open here. The log is one byte short of the limit, so the first line
  // forces a rotation that has to move the full log and replace the older one under them.
  SweepRunKey(list_, run_, kMachineRunLabel);
  for (HANDLE reader : readers) EXPECT_TRUE(CloseHandle(reader)) << "CloseHandle";

  // EXPECT_TRUE on a comparison, because EXPECT_EQ would print megabytes of x on a failure.
  EXPECT_TRUE(ReadLogBytes(log + ".1") == full) << "the full log, byte for byte, is the older one";
  EXPECT_EQ((std::vector<std::string>{"A(HKEY_LOCAL_MACHINE - run) - 削除",
                                      "B(HKEY_LOCAL_MACHINE - run) - 削除"}),
            Sorted(LogLinesAfterStamp(ReadLogBytes(log))));
  // Both files are let go before the older one is removed. TearDown removes just the log itself,
  // so the older one would stay behind for later tests.
  CloseDeletionLog();
  std::remove((log + ".1").c_str());
}
#endif

TEST_F(SweepTest, AFullLogBecomesTheOlderOneAndNoLineIsLost) {
  const std::string log = LogPathOfThisProcess();
  const std::string older = log + ".1";
  // One byte short of the limit: the next line passes it.
  const std::string full = std::string(kLogLimit - 1, 'x');
  PutFile(log, full);
  PutFile(older, "the oldest lines\r\n");
  // Two entries, so that one line sets off the rotation and the other must go into the new log
  // without setting off a second, which would push the full log out.
  Fill({{"A", REG_SZ, Sz("C:\\a.exe")}, {"B", REG_SZ, Sz("C:\\b.exe")}},
       {{"A", REG_SZ, Sz("C:\\a.exe")}, {"B", REG_SZ, Sz("C:\\b.exe")}});

  SweepRunKey(list_, run_, kMachineRunLabel);
  CloseDeletionLog();

  EXPECT_TRUE(ReadLogBytes(older) == full) << "the full log, byte for byte, is the older one now";
  // Both lines are in the new log: the one that did not fit is carried over, not dropped or split.
  EXPECT_EQ((std::vector<std::string>{"A(HKEY_LOCAL_MACHINE - run) - 削除",
                                      "B(HKEY_LOCAL_MACHINE - run) - 削除"}),
            Sorted(LogLinesAfterStamp(ReadLogBytes(log))));
  std::remove(older.c_str());
}


TEST_F(SweepTest, ListWithoutQueryAccessSweepsNothing) {
  Fill({{"Updater", REG_SZ, Sz("C:\\u.exe")}}, {{"Updater", REG_SZ, Sz("C:\\u.exe")}});
  // Opens the same list key with the right to enumerate subkeys and no right to query values. The
  // handle is valid, but reading the entries through it is refused.
  TestKey enumerate_only(HKEY_CURRENT_USER, scratch_.SubPath("lrun"), KEY_ENUMERATE_SUB_KEYS,
                         false, Here());
  ASSERT_TRUE(enumerate_only);
  SweepRunKey(enumerate_only.Get(), run_, kMachineRunLabel);
  // The Run value matches the list and would be gone if the entries could be read. A list that
  // cannot be read counts as naming nothing.
  EXPECT_EQ(std::vector<std::string>{"Updater"}, RunNames());
  EXPECT_EQ("<missing>", ReadLogBytes());
}

// Stops after the deletion that the interruption follows, and says so.
bool interrupt_now = false;
// Passed to SweepRunKey as a plain function, which can capture nothing; hence the flag at
// namespace scope. It outlives the test, so a test that sets it must put it back to false.
bool Interrupted() { return interrupt_now; }

TEST_F(SweepTest, AnInterruptionEndsTheSweepBetweenTwoEntries) {
  Fill({{"A", REG_SZ, Sz("C:\\a.exe")}, {"B", REG_SZ, Sz("C:\\b.exe")}},
       {{"A", REG_SZ, Sz("C:\\a.exe")}, {"B", REG_SZ, Sz("C:\\b.exe")}});
  // Set before the sweep starts: it must ask before its first deletion, so both values stay and no
  // log is made.
  interrupt_now = true;
  EXPECT_FALSE(SweepRunKey(list_, run_, kMachineRunLabel, Interrupted));
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), RunNames());
  EXPECT_EQ("<missing>", ReadLogBytes());

  // The same keys serve again without a new Fill, as the interrupted sweep left them whole. An
  // interruption function that keeps answering false changes nothing.
  interrupt_now = false;
  EXPECT_TRUE(SweepRunKey(list_, run_, kMachineRunLabel, Interrupted));
  EXPECT_TRUE(RunNames().empty());
}

}  // namespace

namespace {

// What a sweep keeps of the lists for the looks after it is bounded, however
// long a list's entries; the sweep itself still reaches every one.
TEST_F(SweepTest, AListOfLongEntriesIsKeptWithinItsBoundAndSweptWhole) {
  // 64 KiB of data each: the command line, its NUL, and what follows it.
  const size_t count = 80;
  // The NUL is appended as a character because a literal containing one would be cut short there.
  // The command line ends at that NUL, so the 32,000 letters after it are dead weight: 11 + 1 +
  // 32,000 characters and a terminator, 64,026 bytes where wchar_t has two.
  const std::wstring data = std::wstring(L"C:\\long.exe") + L'\0' + std::wstring(32000, L'p');
  // The + 1 takes in the terminator that c_str() guarantees behind the last character.
  const std::string bytes_of_data(reinterpret_cast<const char*>(data.c_str()), (data.size() + 1) * sizeof(wchar_t));
  for (size_t i = 0; i < count; ++i) {
    const std::wstring name = L"Long" + std::to_wstring(i);
    SetWideValue(list_, name, REG_SZ, bytes_of_data);
    SetWideValue(run_.Key(), name, REG_SZ, bytes_of_data);
  }
  ListedNames named;
  const SweptPlace place{run_.Key(), kMachineRunLabel, true};
  SweepOptions options;
  // The sweep fills this through a pointer, so named has to outlive the call.
  options.named = &named;
  EXPECT_TRUE(SweepPlaces(list_, &place, 1, options));
  // The entries left out of named for lack of room must have been deleted as well.
  EXPECT_EQ(std::vector<std::wstring>{}, WideValueNames(run_.Key())) << "every entry swept";
  size_t bytes = 0;
  // Names are measured in characters and so are multiplied up to bytes before they count against
  // the bound.
  for (const auto& entry : named.Entries()) bytes += entry.first.size() * sizeof(wchar_t) + entry.second.data.size();
  EXPECT_LE(bytes, ListedNames::kMostListedBytes);
  // These two keep the bound from being met trivially: keeping nothing would satisfy it, and
  // keeping all 80 would mean it was not reached.
  EXPECT_GT(named.Entries().size(), 0u);
  EXPECT_LT(named.Entries().size(), count);
}

// The key's last write time (RegQueryInfoKeyW), in 100 ns.
uint64_t LastWriteOf(HKEY key) {
  FILETIME written = {};
  EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, &written))
      << "RegQueryInfoKeyW";
  return (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

// On the system's own registry and clock: a Run key the patterns named
// nothing in is not matched again while its last write time stays, once
// that lies well before the sweep; a value written to it is matched at
// the next sweep, however soon.
TEST_F(SweepTest, AKeyThePatternsNamedNothingInIsMatchedAgainOnlyOnceWritten) {
  ForgetPatternPasses();
  const OwnedKey patterns(scratch_.CreateSub("lrun_patterns"));
  SetValue(patterns.Get(), "Chat*", REG_SZ, Sz("*\\chat.exe"));
  Fill({}, {{"Other", REG_SZ, Sz("C:\\other.exe")}});
  // Until its last write lies 2.5 s back (the sweep keeps a pass only of a
  // key written at least 2 s before), within a generous limit.
  const DWORD start = GetTickCount();
  for (;;) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t at = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    if (at - LastWriteOf(run_.Key()) >= 25000000) break;
    ASSERT_LT(GetTickCount() - start, 60000u) << "the key's last write time never lay 2.5 s back";
    Sleep(50);
  }
  MatchBudget budget(uint64_t(1) << 30);
  auto sweep = [&] {
    ScopeVariablesOnce variables{PlaceVariables()};
    ScopePatterns read;
    read.ChargeTo(&budget);
    read.Read(HKEY_CURRENT_USER, scratch_.SubPath("lrun"), OPEN_READONLY, true, &variables);
    const SweptPlace place{run_.Key(), "HKEY_CURRENT_USER - sweep test", true};
    SweepOptions options;
    options.variables = &variables;
    options.patterns = &read;
    EXPECT_TRUE(SweepPlaces(nullptr, &place, 1, options));
  };
  sweep();
  const uint64_t left = budget.Left();
  EXPECT_GT(uint64_t(1) << 30, left) << "the key was not matched at the first sweep";
  sweep();
  EXPECT_EQ(left, budget.Left()) << "the unchanged key was matched again";
  SetValue(run_.Key(), "ChatNow", REG_SZ, Sz("C:\\chat.exe"));
  sweep();
  EXPECT_EQ(std::vector<std::string>{"Other"}, RunNames());
}

}  // namespace
