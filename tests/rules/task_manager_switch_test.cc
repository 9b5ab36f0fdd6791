// Task Manager's own switch, read from a scratch key that stands for the
// machine or for HKEY_USERS.
#include "rules/task_manager_switch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/registry_data.h"
#include "support/scratch_key.h"

#if !defined(_WIN32)
#include "winhost.h"
#endif

namespace {

const StartPlace& Place(const char* word) {
  for (const StartPlace& place : kStartPlaces) {
    if (std::string(place.word) == word) return place;
  }
  ADD_FAILURE() << "no place " << word;
  return kStartPlaces[0];
}

TEST(TaskManagerSwitch, EachPlaceHasItsList) {
  EXPECT_EQ(SwitchList::kRun, UserSwitchList(Place("run")));
  EXPECT_EQ(SwitchList::kNone, UserSwitchList(Place("runonce")));
  EXPECT_EQ(SwitchList::kNone, UserSwitchList(Place("policies")));
  EXPECT_EQ(SwitchList::kStartupFolder, UserSwitchList(Place("startup")));
  EXPECT_EQ(SwitchList::kNone, MachineSwitchList(Place("runonce"), 0));
  EXPECT_EQ(SwitchList::kStartupFolder, MachineSwitchList(Place("startup"), 0));
  EXPECT_EQ(SwitchList::kRun, MachineSwitchList(Place("run"), OPEN_VIEW_64));
  // The views as the sweep labels them: the 32-bit one of two is Run32.
  MachineRunView views[2];
  const int count = MachineRunViews(views);
  for (int i = 0; i < count; ++i) {
    const bool thirty_two = std::string(views[i].suffix) == " (32-bit)" ||
                            (views[i].own && count == 2 && sizeof(void*) == 4);
    EXPECT_EQ(thirty_two ? SwitchList::kRun32 : SwitchList::kRun, MachineSwitchList(Place("run"), views[i].view_mode))
        << "view " << i << views[i].suffix;
  }
#if defined(_WIN64)
  EXPECT_EQ(SwitchList::kRun32, MachineSwitchList(Place("run"), OPEN_VIEW_32));
#endif
  EXPECT_STREQ("Run", SwitchListKey(SwitchList::kRun));
  EXPECT_STREQ("Run32", SwitchListKey(SwitchList::kRun32));
  EXPECT_STREQ("StartupFolder", SwitchListKey(SwitchList::kStartupFolder));
  EXPECT_EQ(nullptr, SwitchListKey(SwitchList::kNone));
}

class SwitchFixture : public ::testing::Test {
 protected:
  SwitchFixture() : root_("rules_switch") {}

  void Put(const char* hive, SwitchList list, const std::wstring& name, DWORD type, const std::string& bytes,
           Here at = Here()) {
    std::string path = std::string(kStartupApprovedPath) + "\\" + SwitchListKey(list);
    if (hive != nullptr) path = std::string(hive) + "\\" + path;
    TestKey key(root_.Key(), path, KEY_ALL_ACCESS, true, at);
    if (key) SetWideValue(key.Get(), name, type, bytes, at);
  }
  SwitchReading Read(const char* hive, SwitchList list, const std::wstring& name) {
    return ReadTaskManagerSwitch(root_.Key(), hive, list, name);
  }

  ScratchKey root_;
};

std::string Switch(unsigned char first, size_t size = 12) {
  std::string bytes(size, '\0');
  if (size > 0) bytes[0] = char(first);
  return bytes;
}

TEST_F(SwitchFixture, AnOddFirstByteOfTwelveIsOff) {
  struct Row {
    std::wstring name;
    DWORD type;
    std::string bytes;
    bool off;
  };
  const Row rows[] = {
      {L"Off3", REG_BINARY, Switch(3), true},
      {L"Off1", REG_BINARY, Switch(1), true},
      {L"On2", REG_BINARY, Switch(2), false},
      {L"On6", REG_BINARY, Switch(6), false},
      // Any other size or type says nothing.
      {L"Short", REG_BINARY, Switch(3, 11), false},
      {L"Long13", REG_BINARY, Switch(3, 13), false},
      {L"Long40", REG_BINARY, Switch(3, 40), false},
      {L"Empty", REG_BINARY, Switch(0, 0), false},
      {L"Dword", REG_DWORD, Switch(3, 4), false},
      {L"Text", REG_SZ, Switch(3, 12), false},
      {L"Qword12", REG_QWORD, Switch(3, 12), false},
  };
  for (const Row& row : rows) Put(nullptr, SwitchList::kRun, row.name, row.type, row.bytes);
  for (const Row& row : rows) {
    const SwitchReading reading = Read(nullptr, SwitchList::kRun, row.name);
    EXPECT_FALSE(reading.Failed()) << Shown(row.name) << ": " << reading.call << " " << reading.error;
    EXPECT_EQ(row.off, reading.off) << Shown(row.name);
  }
}

TEST_F(SwitchFixture, EachListIsItsOwn) {
  const char* alice = "S-1-5-21-1-2-3-1001";
  Put(nullptr, SwitchList::kRun32, L"Updater", REG_BINARY, Switch(3));
  Put(alice, SwitchList::kRun, L"Updater", REG_BINARY, Switch(3));
  Put(alice, SwitchList::kStartupFolder, L"Notes.lnk", REG_BINARY, Switch(3));
  EXPECT_TRUE(Read(nullptr, SwitchList::kRun32, L"Updater").off);
  EXPECT_FALSE(Read(nullptr, SwitchList::kRun, L"Updater").off);
  EXPECT_TRUE(Read(alice, SwitchList::kRun, L"Updater").off);
  EXPECT_FALSE(Read(alice, SwitchList::kRun32, L"Updater").off);
  // Names as the registry matches them.
  EXPECT_TRUE(Read(alice, SwitchList::kStartupFolder, L"NOTES.LNK").off);
  EXPECT_FALSE(Read(alice, SwitchList::kStartupFolder, L"Notes").off);
  EXPECT_FALSE(Read(alice, SwitchList::kNone, L"Updater").off);
  // A name cut at a NUL would name another value: it names none.
  EXPECT_FALSE(Read(alice, SwitchList::kRun, std::wstring(L"Updater\0x", 9)).off);
  // Nothing there: not off, and no failure.
  const SwitchReading missing = Read("S-1-5-21-1-2-3-1002", SwitchList::kRun, L"Updater");
  EXPECT_FALSE(missing.off);
  EXPECT_FALSE(missing.Failed());
}

#if !defined(_WIN32)
// A list the service may not read is a failure named, and not off; and it
// is only ever opened to read.
TEST_F(SwitchFixture, AnUnreadableListIsAFailureNamed) {
  Put(nullptr, SwitchList::kRun, L"Updater", REG_BINARY, Switch(3));
  const std::string path = root_.Path() + "\\" + kStartupApprovedPath + "\\Run";
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_CURRENT_USER, path.c_str(), winhost::kDenyOpen));
  const SwitchReading denied = Read(nullptr, SwitchList::kRun, L"Updater");
  EXPECT_FALSE(denied.off);
  ASSERT_TRUE(denied.Failed());
  EXPECT_STREQ("RegOpenKeyExA", denied.call);
  EXPECT_EQ(ERROR_ACCESS_DENIED, denied.error);
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_CURRENT_USER, path.c_str(), 0));
  for (const winhost::KeyOpen& open : winhost::KeyOpens()) {
    if (open.path.find("StartupApproved") == std::string::npos || open.create) continue;
    EXPECT_EQ(0u, open.access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) << open.path;
  }
}
#endif

}  // namespace
