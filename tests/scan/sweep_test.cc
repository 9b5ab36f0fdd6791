// The sweep of one blocklist against one Run key, with its log lines.
#include <gtest/gtest.h>
#include <share.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "scan/scan.h"
#include "support/log_file.h"
#include "support/scratch_key.h"

namespace {

const char kLabel[] = "HKEY_LOCAL_MACHINE - run";

struct Entry {
  const char* name;
  DWORD type;
  std::string data;  // stored as given: add "\0" for a terminator
};

// Windows enumerates values in the order they were set, Wine in name order:
// compare as sets.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string Sz(const char* text) { return std::string(text, std::strlen(text) + 1); }

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove(LogPathOfThisProcess().c_str());
    list_ = scratch_.CreateSub("lrun");
    ASSERT_TRUE(run_.OpenKey(HKEY_CURRENT_USER, scratch_.SubPath("run").c_str(), OPEN_CREATE));
  }
  void TearDown() override {
    run_.CloseKey();
    RegCloseKey(list_);
    std::remove(LogPathOfThisProcess().c_str());
  }
  void Fill(const std::vector<Entry>& list, const std::vector<Entry>& run) {
    for (const Entry& e : list) ScratchKey::SetBytes(list_, e.name, e.type, e.data);
    for (const Entry& e : run) ScratchKey::SetBytes(run_.Key(), e.name, e.type, e.data);
  }

  ScratchKey scratch_{"Sweep"};
  HKEY list_ = nullptr;
  REGA run_;
};

TEST_F(SweepTest, DeletesExactlyTheListedEntries) {
  struct Case {
    const char* what;
    std::vector<Entry> list;
    std::vector<Entry> run;
    std::vector<std::string> remaining;
    std::vector<std::string> log;
  } cases[] = {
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
      {"absent and empty Run values are skipped",
       {{"Absent", REG_SZ, Sz("C:\\a.exe")}, {"Empty", REG_SZ, ""}},
       {{"Empty", REG_SZ, ""}},
       {"Empty"},
       {}},
      {"prefix of the command line is not a match",
       {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}},
       {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe /quiet")}},
       {"Updater"},
       {}},
      {"types play no part: text up to the first NUL",
       {{"Bin", REG_BINARY, "C:\\b.exe"}, {"Multi", REG_EXPAND_SZ, Sz("C:\\m.exe")}},
       {{"Bin", REG_SZ, Sz("C:\\b.exe")}, {"Multi", REG_MULTI_SZ, std::string("C:\\m.exe\0x\0\0", 12)}},
       {},
       {"Bin(HKEY_LOCAL_MACHINE - run) - 削除", "Multi(HKEY_LOCAL_MACHINE - run) - 削除"}},
      {"an unterminated entry is compared as its own bytes only",
       {{"Long", REG_SZ, Sz("C:\\a\\very\\long\\path.exe")}, {"Short", REG_BINARY, "C:\\x"}},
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeA(list_, nullptr);
    RegDeleteTreeA(run_.Key(), nullptr);
    std::remove(LogPathOfThisProcess().c_str());
    Fill(c.list, c.run);

    SweepRunKey(list_, run_, kLabel);

    EXPECT_EQ(c.remaining, Sorted(ScratchKey::ValueNames(run_.Key())));
    EXPECT_EQ(c.log, Sorted(LogLinesAfterStamp(ReadLogBytes())));
    if (c.log.empty()) {
      EXPECT_EQ("<missing>", ReadLogBytes());
    }
  }
}

TEST_F(SweepTest, RefusedDeletionIsLoggedAsFailedAndTheEntryStays) {
  Fill({{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}, {"Second", REG_SZ, Sz("C:\\s.exe")}},
       {{"Updater", REG_SZ, Sz("C:\\Tools\\upd.exe")}, {"Second", REG_SZ, Sz("C:\\s.exe")}});
  REGA read_only;
  ASSERT_TRUE(read_only.OpenKey(HKEY_CURRENT_USER, scratch_.SubPath("run").c_str(), OPEN_READONLY));

  SweepRunKey(list_, read_only, "S-1-5-21-1-2-3-1001 - run");
  read_only.CloseKey();

  EXPECT_EQ((std::vector<std::string>{"Second", "Updater"}), Sorted(ScratchKey::ValueNames(run_.Key())));
  EXPECT_EQ((std::vector<std::string>{"Second(S-1-5-21-1-2-3-1001 - run) - 削除失敗",
                                      "Updater(S-1-5-21-1-2-3-1001 - run) - 削除失敗"}),
            Sorted(LogLinesAfterStamp(ReadLogBytes())));
}

TEST_F(SweepTest, LinesAreAppendedToAnExistingLog) {
  FILE* log = std::fopen(LogPathOfThisProcess().c_str(), "wb");
  std::fputs("earlier line\r\n", log);
  std::fclose(log);
  Fill({{"Updater", REG_SZ, Sz("C:\\u.exe")}}, {{"Updater", REG_SZ, Sz("C:\\u.exe")}});

  SweepRunKey(list_, run_, kLabel);

  std::string bytes = ReadLogBytes();
  ASSERT_EQ(0u, bytes.find("earlier line\r\n"));
  EXPECT_EQ((std::vector<std::string>{"Updater(HKEY_LOCAL_MACHINE - run) - 削除"}),
            LogLinesAfterStamp(bytes.substr(14)));
}

TEST_F(SweepTest, LogHeldOpenByAnotherLosesTheLineButNotTheDeletion) {
  FILE* holder = _fsopen(LogPathOfThisProcess().c_str(), "ab", _SH_DENYRW);
  ASSERT_NE(nullptr, holder);
  Fill({{"Updater", REG_SZ, Sz("C:\\u.exe")}}, {{"Updater", REG_SZ, Sz("C:\\u.exe")}});

  SweepRunKey(list_, run_, kLabel);
  std::fclose(holder);

  EXPECT_TRUE(ScratchKey::ValueNames(run_.Key()).empty());
  EXPECT_EQ("", ReadLogBytes());
}

TEST_F(SweepTest, ListWithoutQueryAccessSweepsNothing) {
  Fill({{"Updater", REG_SZ, Sz("C:\\u.exe")}}, {{"Updater", REG_SZ, Sz("C:\\u.exe")}});
  HKEY enumerate_only = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, scratch_.SubPath("lrun").c_str(), 0,
                                         KEY_ENUMERATE_SUB_KEYS, &enumerate_only));
  SweepRunKey(enumerate_only, run_, kLabel);
  RegCloseKey(enumerate_only);
  EXPECT_EQ(std::vector<std::string>{"Updater"}, ScratchKey::ValueNames(run_.Key()));
  EXPECT_EQ("<missing>", ReadLogBytes());
}

}  // namespace
