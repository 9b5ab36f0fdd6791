// A packaged app's startup task turned off as Task Manager turns it off
// (State = 1, the key made where it is missing) and put back exactly as it
// was: the value with its type and bytes, or no value and none of the keys
// that were made for it. Win32 calls only: the stand-in and Wine's registry
// alike, in a made-up user's hive under HKEY_USERS, whose classes data is
// under Software\Classes as Wine keeps it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "packaged/packages.h"
#include "packaged/startup_state.h"
#include "support/registry_data.h"

namespace {

const std::string kUser = "S-1-5-21-9-9-9-1001";
const std::string kStates = kUser + "\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\"
                                    "CurrentVersion\\AppModel\\SystemAppData";
const std::wstring kFamily = L"MSTeams_8wekyb3d8bbwe";
const std::wstring kTask = L"TeamsTfwStartupTask";
const std::string kFamilyKey = kStates + "\\MSTeams_8wekyb3d8bbwe";
const std::string kTaskKey = kFamilyKey + "\\TeamsTfwStartupTask";

std::string Repeated(const std::string& text, size_t times) {
  std::string repeated;
  for (size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// What the registry holds for the task, told by the test's own reads.
std::string Snapshot(Here at = Here()) {
  if (!KeyExists(HKEY_USERS, kFamilyKey, at)) return "no family key";
  if (!KeyExists(HKEY_USERS, kTaskKey, at)) return "no task key";
  if (!HasValue(HKEY_USERS, kTaskKey, "State", at)) return "no value";
  DWORD type = REG_NONE;
  const std::string bytes = WideValueBytes(HKEY_USERS, kTaskKey, L"State", &type, at);
  std::string hex;
  for (unsigned char c : bytes) {
    const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return "type " + std::to_string(type) + " " + hex;
}

class StartupStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteTree(HKEY_USERS, kUser);
    PutKey(HKEY_USERS, kStates);
  }
  void TearDown() override { DeleteTree(HKEY_USERS, kUser); }
};

// Every state a task can be found in: turned off to exactly 1, what was
// there kept, and put back so that the registry is as it was.
TEST_F(StartupStateTest, TurnedOffToOneByTheUserAndPutBackExactly) {
  struct Case {
    const char* what;
    bool family_key, task_key;
    DWORD type;         // REG_NONE: no State value
    std::string bytes;  // the State's bytes
    std::string kept;
    bool already;
  } cases[] = {
      {"no key at all: the manifest enabled it", false, false, REG_NONE, "", "no family key", false},
      {"the family's key only", true, false, REG_NONE, "", "no task key", false},
      {"the task's key without a State", true, true, REG_NONE, "", "no value", false},
      {"on", true, true, REG_DWORD, Dword(2), "value 4 02000000", false},
      {"on by policy", true, true, REG_DWORD, Dword(4), "value 4 04000000", false},
      {"off", true, true, REG_DWORD, Dword(0), "value 4 00000000", false},
      {"off by the user already", true, true, REG_DWORD, Dword(1), "value 4 01000000", true},
      {"a REG_DWORD of two bytes", true, true, REG_DWORD, std::string("\x02\x00", 2), "value 4 0200", false},
      {"a REG_QWORD", true, true, REG_QWORD, std::string("\x02\0\0\0\0\0\0\0", 8), "value 11 0200000000000000",
       false},
      {"a REG_BINARY of the longest kept", true, true, REG_BINARY, std::string(kLongestKeptState, '\x02'),
       "value 3 " + Repeated("02", kLongestKeptState), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.family_key) PutKey(HKEY_USERS, kFamilyKey);
    if (c.task_key) PutKey(HKEY_USERS, kTaskKey);
    if (c.type != REG_NONE) PutWideValue(HKEY_USERS, kTaskKey, L"State", c.type, c.bytes);
    const std::string before = Snapshot();

    KeptStartupState kept;
    const StartupStateChange off = TurnOff(kUser, kFamily, kTask, &kept);
    ASSERT_TRUE(off.done) << off.call << " " << off.error;
    EXPECT_EQ(c.already, off.already);
    // Set to 1, never deleted: the app cannot turn on what the user turned off.
    EXPECT_EQ("type 4 01000000", Snapshot());
    const StartupTaskState read = ReadTaskState(kUser, kFamily, kTask);
    EXPECT_EQ(StartupTaskState::kValue, read.kind);
    EXPECT_EQ(1u, read.value);
    EXPECT_EQ(c.kept, KeptStateText(kept));

    // Kept through its text, as the quarantine keeps it.
    KeptStartupState parsed;
    ASSERT_TRUE(ParseKeptState(KeptStateText(kept), &parsed));
    const StartupStateChange back = PutBackState(kUser, kFamily, kTask, parsed);
    ASSERT_TRUE(back.done) << back.call << " " << back.error;
    EXPECT_FALSE(back.key_kept);
    EXPECT_EQ(before, Snapshot());
  }
}

// A key it made that the user has put something in since stays, without
// the State; the family's key with it.
TEST_F(StartupStateTest, PutBackLeavesAKeyItMadeThatHoldsSomethingElse) {
  KeptStartupState kept;
  ASSERT_TRUE(TurnOff(kUser, kFamily, kTask, &kept).done);
  PutWideValue(HKEY_USERS, kTaskKey, L"LastDisabledTime", REG_QWORD, std::string(8, '\x01'));
  const StartupStateChange back = PutBackState(kUser, kFamily, kTask, kept);
  ASSERT_TRUE(back.done) << back.call << " " << back.error;
  EXPECT_TRUE(back.key_kept);
  EXPECT_EQ("no value", Snapshot());
  EXPECT_EQ(std::vector<std::wstring>{L"LastDisabledTime"}, WideValueNames(HKEY_USERS, kTaskKey));

  // Another task of the same family keeps the family's key.
  DeleteTree(HKEY_USERS, kFamilyKey);
  PutBytes(HKEY_USERS, kFamilyKey + "\\Other", "State", REG_DWORD, Dword(2));
  ASSERT_TRUE(TurnOff(kUser, kFamily, kTask, &kept).done);
  EXPECT_EQ("no task key", KeptStateText(kept));
  ASSERT_TRUE(PutBackState(kUser, kFamily, kTask, kept).done);
  EXPECT_EQ("no task key", Snapshot());
  EXPECT_EQ(Dword(2), WideValueBytes(HKEY_USERS, kFamilyKey + "\\Other", L"State"));
}

// Putting back a value whose keys the user deleted since makes them again;
// a task whose keys are gone when there was nothing to put back is done.
TEST_F(StartupStateTest, PutBackAfterTheUserDeletedTheKeys) {
  PutBytes(HKEY_USERS, kTaskKey, "State", REG_DWORD, Dword(2));
  KeptStartupState kept;
  ASSERT_TRUE(TurnOff(kUser, kFamily, kTask, &kept).done);
  DeleteTree(HKEY_USERS, kFamilyKey);
  ASSERT_TRUE(PutBackState(kUser, kFamily, kTask, kept).done);
  EXPECT_EQ("type 4 02000000", Snapshot());

  DeleteTree(HKEY_USERS, kFamilyKey);
  ASSERT_TRUE(TurnOff(kUser, kFamily, kTask, &kept).done);
  DeleteTree(HKEY_USERS, kFamilyKey);
  ASSERT_TRUE(PutBackState(kUser, kFamily, kTask, kept).done);
  EXPECT_EQ("no family key", Snapshot());
}

TEST_F(StartupStateTest, ReadAsTheRegistryHoldsIt) {
  struct Case {
    const char* what;
    DWORD type;  // REG_NONE: the key without a State; 0xFFFF: no key
    std::string bytes;
    StartupTaskState::Kind kind;
    DWORD value;
    StartupTaskOn on_enabled, on_disabled;  // for a manifest that enables it, and one that does not
  } cases[] = {
      {"no key", 0xFFFF, "", StartupTaskState::kMissing, 0, StartupTaskOn::kOn, StartupTaskOn::kOff},
      {"no State", REG_NONE, "", StartupTaskState::kMissing, 0, StartupTaskOn::kOn, StartupTaskOn::kOff},
      {"0", REG_DWORD, Dword(0), StartupTaskState::kValue, 0, StartupTaskOn::kOff, StartupTaskOn::kOff},
      {"1", REG_DWORD, Dword(1), StartupTaskState::kValue, 1, StartupTaskOn::kOff, StartupTaskOn::kOff},
      {"2", REG_DWORD, Dword(2), StartupTaskState::kValue, 2, StartupTaskOn::kOn, StartupTaskOn::kOn},
      {"3", REG_DWORD, Dword(3), StartupTaskState::kValue, 3, StartupTaskOn::kOff, StartupTaskOn::kOff},
      {"4", REG_DWORD, Dword(4), StartupTaskState::kValue, 4, StartupTaskOn::kOn, StartupTaskOn::kOn},
      {"5: none Windows writes", REG_DWORD, Dword(5), StartupTaskState::kValue, 5, StartupTaskOn::kOff,
       StartupTaskOn::kOff},
      {"a REG_SZ", REG_SZ, std::string("2\0", 2), StartupTaskState::kOtherValue, 0, StartupTaskOn::kUnknown,
       StartupTaskOn::kUnknown},
      {"a REG_DWORD of eight bytes", REG_DWORD, Dword(2) + Dword(0), StartupTaskState::kOtherValue, 0,
       StartupTaskOn::kUnknown, StartupTaskOn::kUnknown},
      {"a REG_BINARY longer than is kept", REG_BINARY, std::string(kLongestKeptState + 1, '\x02'),
       StartupTaskState::kOtherValue, 0, StartupTaskOn::kUnknown, StartupTaskOn::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.type != 0xFFFF) PutKey(HKEY_USERS, kTaskKey);
    if (c.type != 0xFFFF && c.type != REG_NONE) PutWideValue(HKEY_USERS, kTaskKey, L"State", c.type, c.bytes);
    const StartupTaskState state = ReadTaskState(kUser, kFamily, kTask);
    EXPECT_EQ(c.kind, state.kind) << state.call << " " << state.error;
    EXPECT_EQ(c.type != 0xFFFF, state.key_exists);
    if (c.kind == StartupTaskState::kValue) {
      EXPECT_EQ(c.value, state.value);
    }
    if (c.kind == StartupTaskState::kOtherValue) {
      EXPECT_EQ(c.type, state.type);
    }
    EXPECT_EQ(c.on_enabled, IsStartupTaskOn(state, true));
    EXPECT_EQ(c.on_disabled, IsStartupTaskOn(state, false));
  }
}

// What cannot be kept exactly is not changed; a name that is no single
// key name reaches no key at all.
TEST_F(StartupStateTest, RefusedBeforeAnythingIsWritten) {
  PutBytes(HKEY_USERS, kTaskKey, "State", REG_BINARY, std::string(kLongestKeptState + 1, '\x02'));
  const std::string before = Snapshot();
  KeptStartupState kept;
  StartupStateChange off = TurnOff(kUser, kFamily, kTask, &kept);
  EXPECT_FALSE(off.done);
  EXPECT_EQ(DWORD(ERROR_INVALID_DATA), off.error);
  EXPECT_EQ(before, Snapshot());

  DeleteTree(HKEY_USERS, kFamilyKey);
  struct Case {
    const char* what;
    std::string sid;
    std::wstring family, task;
  } cases[] = {
      {"a task id with a backslash", kUser, kFamily, L"..\\..\\Other"},
      {"an empty task id", kUser, kFamily, L""},
      {"a task id longer than a key name", kUser, kFamily, std::wstring(256, L'a')},
      {"a task id with a blank at its end", kUser, kFamily, L"Task "},
      {"a task id with a control character", kUser, kFamily, L"Ta\x01sk"},
      {"a family name with a backslash", kUser, L"MSTeams_8wekyb3d8bbwe\\X", kTask},
      {"no SID", "S-1-5-21-9-9-9-1001\\Software", kFamily, kTask},
      {"a classes hive's name", kUser + "_Classes", kFamily, kTask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    off = TurnOff(c.sid, c.family, c.task, &kept);
    EXPECT_FALSE(off.done);
    EXPECT_NE(DWORD(ERROR_SUCCESS), off.error);
    EXPECT_FALSE(PutBackState(c.sid, c.family, c.task, KeptStartupState()).done);
    EXPECT_EQ(StartupTaskState::kUnreadable, ReadTaskState(c.sid, c.family, c.task).kind);
    EXPECT_EQ(std::vector<std::string>{}, SubkeyNames(HKEY_USERS, kStates));
  }
}

TEST(KeptStartupStateText, OnlyWhatTurnOffWritesIsTaken) {
  for (const char* good : {"no family key", "no task key", "no value", "value 4 02000000", "value 3 ", "value 1 32"}) {
    KeptStartupState kept;
    EXPECT_TRUE(ParseKeptState(good, &kept)) << good;
    EXPECT_EQ(good, KeptStateText(kept));
  }
  for (const char* bad : {"", "no", "value", "value 4", "value  02", "value 4 0", "value 4 0G", "value 4 02 ",
                          "value 4 AA", "value -1 02", "value 4294967296 02", "No value", "no value "}) {
    KeptStartupState kept;
    EXPECT_FALSE(ParseKeptState(bad, &kept)) << bad;
  }
  KeptStartupState kept;
  EXPECT_FALSE(ParseKeptState("value 3 " + std::string(2 * (kLongestKeptState + 1), '0'), &kept));
}

// The states of many tasks read together are each what reading it alone
// gives, with no states' key at all too; and whether a state may be set is
// told without anything made or changed.
TEST_F(StartupStateTest, StatesReadTogetherAreEachAsReadAloneAndMaySetChangesNothing) {
  PutKey(HKEY_USERS, kFamilyKey + "\\NoValue");
  PutWideValue(HKEY_USERS, kFamilyKey + "\\On", L"State", REG_DWORD, Dword(2));
  PutWideValue(HKEY_USERS, kFamilyKey + "\\Short", L"State", REG_DWORD, std::string("\x02\x00", 2));
  PutWideValue(HKEY_USERS, kFamilyKey + "\\Long", L"State", REG_BINARY, std::string(kLongestKeptState + 1, 'x'));
  const std::vector<TaskKeyName> names = {{kFamily, L"On"},           {kFamily, L"NoValue"},
                                          {kFamily, L"Missing"},      {L"Other_8wekyb3d8bbwe", L"On"},
                                          {kFamily, L"Short"},        {kFamily, L"Long"},
                                          {kFamily, L"Back\\slash"}};
  auto same = [](const StartupTaskState& a, const StartupTaskState& b) {
    return a.kind == b.kind && a.value == b.value && a.type == b.type && a.size == b.size &&
           a.key_exists == b.key_exists && std::string(a.call) == b.call && a.error == b.error;
  };
  for (bool with_key : {true, false}) {
    SCOPED_TRACE(with_key ? "the states' key there" : "no states' key");
    if (!with_key) DeleteTree(HKEY_USERS, kStates);
    const std::vector<StartupTaskState> together = ReadTaskStates(kUser, names);
    ASSERT_EQ(names.size(), together.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const StartupTaskState alone = ReadTaskState(kUser, names[i].family_name, names[i].task_id);
      EXPECT_TRUE(same(alone, together[i])) << "task " << i << ": kind " << together[i].kind << " alone "
                                            << alone.kind << ", " << together[i].call << " " << together[i].error;
    }
    EXPECT_EQ(with_key ? StartupTaskState::kValue : StartupTaskState::kMissing, together[0].kind);
    EXPECT_EQ(StartupTaskState::kUnreadable, together[6].kind);
  }
  EXPECT_TRUE(ReadTaskStates(kUser, {}).empty());

  // Nothing there above the user's classes data: still his to make.
  const std::string before = Snapshot();
  StartupStateChange may = MaySetState(kUser, kFamily, kTask);
  EXPECT_TRUE(may.done) << may.call << " " << may.error;
  EXPECT_EQ(before, Snapshot());
  EXPECT_FALSE(KeyExists(HKEY_USERS, kStates));
  PutWideValue(HKEY_USERS, kTaskKey, L"State", REG_DWORD, Dword(2));
  may = MaySetState(kUser, kFamily, kTask);
  EXPECT_TRUE(may.done) << may.call << " " << may.error;
  EXPECT_EQ("type 4 02000000", Snapshot());
  may = MaySetState(kUser, kFamily, L"Back\\slash");
  EXPECT_FALSE(may.done);
  EXPECT_EQ(DWORD(ERROR_INVALID_NAME), may.error);
}

}  // namespace
