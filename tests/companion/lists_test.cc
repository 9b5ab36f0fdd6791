// The companion's lists against the registry (the stand-in's, or Wine's):
// states, recording, removing and restoring, and the sweep that follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "companion/lists.h"
#include "registry/layout.h"
#include "scan/scan.h"
#include "support/log_file.h"
#include "support/registry_data.h"

namespace {

const std::string kMachineListPath = std::string(kSettingsPath) + "\\" + kMachineList;
const std::string kUserListPath = std::string(kSettingsPath) + "\\" + kUserList;
const char* const kTestNames[] = {"Updater", "Chat", "Gone", "Other", "表示ツール", "Expand"};

std::string Sz(const std::string& text) { return std::string(text.c_str(), text.size() + 1); }

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // The lists live where the service looks for them, so the test leaves
  // them, and its Run entries, as it found them: absent.
  static void Clean() {
    DeleteTree(HKEY_CURRENT_USER, "Software\\Hollowfen");
    for (const char* name : kTestNames) {
      for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        if (!HasValue(root, kRunPath, name)) continue;
        TestKey run(root, kRunPath, KEY_ALL_ACCESS, false, Here());
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(run.Get(), name)) << "RegDeleteValueA(" << name << ")";
      }
    }
    std::remove(LogPathOfThisProcess().c_str());
  }
  // Sweeps the user's own Run key with the user list, as the service would.
  static void SweepUserList() {
    TestKey list(HKEY_CURRENT_USER, kUserListPath, KEY_READ, false, Here());
    REGA run;
    ASSERT_TRUE(run.OpenKey(HKEY_CURRENT_USER, kRunPath, OPEN_CREATE));
    SweepRunKey(list.Get(), run, "test - run");
    run.CloseKey();
  }
};

std::vector<std::string> Rows(const std::vector<ListedEntry>& entries) {
  std::vector<std::string> rows;
  for (const ListedEntry& e : entries) {
    rows.push_back(std::string(ListWord(e.list)) + "|" + e.name + "|" + e.command + "|" +
                   StateWord(e.state));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST_F(ListsTest, ListShowsEachEntryAgainstTheRunKeysNow) {
  const std::string quoted = "\"C:\\Program Files\\Chat\\chat.exe\" /min";
  PutString(HKEY_CURRENT_USER, kMachineListPath, "Updater", "C:\\Tools\\upd.exe");
  PutString(HKEY_CURRENT_USER, kMachineListPath, "Other", "C:\\other.exe");
  PutString(HKEY_CURRENT_USER, kMachineListPath, "Gone", "C:\\gone.exe");
  PutString(HKEY_CURRENT_USER, kUserListPath, "Chat", quoted);
  PutString(HKEY_CURRENT_USER, kUserListPath, "表示ツール", "C:\\表\\t.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\Tools\\upd.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Other", "C:\\other.exe /changed");
  PutString(HKEY_CURRENT_USER, kRunPath, "Chat", quoted);
  PutString(HKEY_CURRENT_USER, kRunPath, "表示ツール", "C:\\表\\T.exe");

  EXPECT_EQ((std::vector<std::string>{"machine|Gone|C:\\gone.exe|absent",
                                      "machine|Other|C:\\other.exe|differs",
                                      "machine|Updater|C:\\Tools\\upd.exe|present",
                                      "user|Chat|" + quoted + "|present",
                                      "user|表示ツール|C:\\表\\t.exe|differs"}),
            Rows(ReadLists()));
}

TEST_F(ListsTest, NoListsNoRows) { EXPECT_TRUE(ReadLists().empty()); }

TEST_F(ListsTest, CsvQuotesOnlyWhatNeedsIt) {
  const std::vector<ListedEntry> entries = {
      {ListKind::kMachine, "Updater", "C:\\Tools\\upd.exe", EntryState::kPresent},
      {ListKind::kUser, "a,b", "\"C:\\x y\\z.exe\" /a", EntryState::kAbsent},
      {ListKind::kUser, "line\r\nbreak", "", EntryState::kDiffers},
  };
  EXPECT_EQ("list,name,command,state\r\n"
            "machine,Updater,C:\\Tools\\upd.exe,present\r\n"
            "user,\"a,b\",\"\"\"C:\\x y\\z.exe\"\" /a\",absent\r\n"
            "user,\"line\r\nbreak\",,differs\r\n",
            ListsAsCsv(entries));
}

TEST_F(ListsTest, BlockCopiesTheRunEntryExactlyAndTheSweepDeletesIt) {
  // An expandable string, stored with two NULs: kept byte for byte.
  const std::string bytes("%ProgramFiles%\\t.exe\0\0", 22);
  PutBytes(HKEY_CURRENT_USER, kRunPath, "Expand", REG_EXPAND_SZ, bytes);

  ChangeResult first = BlockFromRun(ListKind::kUser, "EXPAND");
  EXPECT_EQ(ListChange::kAdded, first.change);
  EXPECT_TRUE(first.settings_created);
  DWORD type = REG_NONE;
  EXPECT_EQ(bytes, ValueBytes(HKEY_CURRENT_USER, kUserListPath, "Expand", &type));
  EXPECT_EQ(DWORD(REG_EXPAND_SZ), type);

  ChangeResult again = BlockFromRun(ListKind::kUser, "Expand");
  EXPECT_EQ(ListChange::kAlreadyListed, again.change);
  EXPECT_FALSE(again.settings_created);

  SweepUserList();
  EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, kRunPath, "Expand"));
}

TEST_F(ListsTest, BlockRefusesWhatIsNotThereAndReplacesOtherData) {
  EXPECT_EQ(ListChange::kNotInRun, BlockFromRun(ListKind::kUser, "Gone").change);
  EXPECT_EQ(ListChange::kNotInRun, BlockFromRun(ListKind::kMachine, "Gone").change);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSettingsPath));

  EXPECT_EQ(ListChange::kAdded, BlockCommand(ListKind::kMachine, "Gone", "C:\\gone.exe").change);
  EXPECT_EQ(ListChange::kAlreadyListed, BlockCommand(ListKind::kMachine, "gone", "C:\\gone.exe").change);
  EXPECT_EQ(ListChange::kReplaced, BlockCommand(ListKind::kMachine, "GONE", "C:\\new.exe").change);
  EXPECT_EQ(Sz("C:\\new.exe"), ValueBytes(HKEY_CURRENT_USER, kMachineListPath, "Gone"));
  EXPECT_EQ(std::vector<std::string>{"Gone"}, ValueNames(HKEY_CURRENT_USER, kMachineListPath));
}

TEST_F(ListsTest, UnblockRemovesTheListEntryOnly) {
  PutString(HKEY_CURRENT_USER, kRunPath, "Chat", "C:\\c.exe");
  EXPECT_EQ(ListChange::kNotListed, Unblock(ListKind::kUser, "Chat").change);
  ASSERT_EQ(ListChange::kAdded, BlockFromRun(ListKind::kUser, "Chat").change);
  EXPECT_EQ(ListChange::kRemoved, Unblock(ListKind::kUser, "chat").change);
  EXPECT_EQ(std::vector<std::string>{}, ValueNames(HKEY_CURRENT_USER, kUserListPath));
  EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, kRunPath, "Chat"));
  EXPECT_EQ(ListChange::kNotListed, Unblock(ListKind::kUser, "Chat").change);
}

TEST_F(ListsTest, RestoreBringsTheEntryBackExactlyAndTheSweepLeavesIt) {
  const std::string bytes("\"C:\\Program Files\\表\\t.exe\" /x\0", 31);
  PutBytes(HKEY_CURRENT_USER, kRunPath, "表示ツール", REG_SZ, bytes);
  ASSERT_EQ(ListChange::kAdded, BlockFromRun(ListKind::kUser, "表示ツール").change);
  SweepUserList();
  ASSERT_FALSE(HasValue(HKEY_CURRENT_USER, kRunPath, "表示ツール"));

  EXPECT_EQ(ListChange::kRestored, Restore(ListKind::kUser, "表示ツール").change);
  DWORD type = REG_NONE;
  EXPECT_EQ(bytes, ValueBytes(HKEY_CURRENT_USER, kRunPath, "表示ツール", &type));
  EXPECT_EQ(DWORD(REG_SZ), type);
  EXPECT_EQ(std::vector<std::string>{}, ValueNames(HKEY_CURRENT_USER, kUserListPath));

  SweepUserList();
  EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, kRunPath, "表示ツール"));
  EXPECT_EQ(ListChange::kNotListed, Restore(ListKind::kUser, "表示ツール").change);
}

}  // namespace
