// Key holder behaviour that needs the stand-in's hooks: the warning boxes
// and keys that refuse access.
#include <gtest/gtest.h>
#include <winhost.h>

#include <functional>
#include <string>

#include "registry/rega.h"
#include "support/registry_data.h"

namespace {

// Each warning ends with this text; the test joins it to a case's head and compares the whole box.
const std::string kTail =
    "\nこのメッセージが表示されたら、現在編集している/していたダイアログの名前を、"
    "メッセージの内容と共に正確に作者まで報告して下さい。";

class RegaHostTest : public ::testing::Test {
 protected:
  // The reset keeps boxes, handles and denials of one test out of the next. The value v is the
  // string "1", which ReadIntegerA is expected to turn into the number 1.
  void SetUp() override {
    winhost::ResetAll();
    PutString(HKEY_LOCAL_MACHINE, "Software\\Test", "v", "1");
  }
};

// A call on a closed holder must fail softly as well as warn: ValueExistA gives -1, ReadIntegerA
// gives back the caller's default (77), and the others give false.
TEST_F(RegaHostTest, EachMisuseShowsItsWarningAndIsCorrected) {
  struct Case {
    const char* head;
    std::function<void()> misuse;
  } cases[] = {
      {"レジストリを自動クローズしました。",
       [] {
         REGA holder;
         // The holder leaves scope with its key still open, so its destructor has to close the key
         // and warn.
         holder.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Test", OPEN_READONLY);
       }},
      {"レジストリキーを多重オープンしようとしたので保護しました(REGA::OpenKey())。",
       [] {
         REGA holder;
         holder.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Test", OPEN_READONLY);
         EXPECT_EQ(1u, winhost::OpenHandlePaths().size());
         // The result reflects the second open only.
         EXPECT_FALSE(holder.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Missing", OPEN_READONLY));
         // The first key was closed although the second open failed. The holder now has nothing
         // open, so its destructor adds no second box and the case still counts exactly one.
         EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
       }},
      {"レジストリを多重クローズしようとしたので保護しました(REGA::CloseKey)。",
       [] { EXPECT_FALSE(REGA().CloseKey()); }},
      {"開かれていないキーを対象に ValueExistA が行われようとしたので保護します。",
       [] { EXPECT_EQ(-1, REGA().ValueExistA("v")); }},
      {"開かれていないキーを対象に ReadIntegerA が行われようとしたので保護します。",
       [] { EXPECT_EQ(77, REGA().ReadIntegerA("v", 77)); }},
      {"開かれていないキーを対象に REGA::DeleteValue が行われようとしたので保護します。",
       [] { EXPECT_FALSE(REGA().DeleteValue("v")); }},
      {"開かれていないキーを対象に (new)RegReadStringA が行われようとしたので保護します。",
       [] { EXPECT_FALSE(REGA().RegReadStringA("v")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // Without this, boxes from earlier cases would be counted in this one.
    winhost::ClearMessageBoxes();
    c.misuse();
    auto boxes = winhost::MessageBoxes();
    // This must stop the test on a wrong count, since boxes[0] is read next.
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(c.head + kTail, boxes[0].text);
    EXPECT_EQ("Registory Class", boxes[0].caption);
    EXPECT_EQ(0x30u, boxes[0].type);
    EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
  }
}

TEST_F(RegaHostTest, NormalUseShowsNothingAndLeaksNoHandle) {
  {
    REGA holder;
    ASSERT_TRUE(holder.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Test", 0));
    EXPECT_EQ(1, holder.ReadIntegerA("v", 0));
    // After an explicit close the destructor has nothing left to do and must stay silent.
    EXPECT_TRUE(holder.CloseKey());
  }
  EXPECT_TRUE(winhost::MessageBoxes().empty());
  EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
}

TEST_F(RegaHostTest, RefusedKeysLeaveTheHolderClosed) {
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, "Software\\Test", winhost::kDenyWriteOpen));
  REGA holder;
  // The full-access open is refused and creating an existing key is no way round it.
  EXPECT_FALSE(holder.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Test", OPEN_CREATE));
  // A refused open must leave no key behind, or the read-only open that follows would be taken for
  // a second open and show a warning.
  EXPECT_EQ(nullptr, holder.Key());
  EXPECT_TRUE(holder.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Test", OPEN_READONLY));
  EXPECT_TRUE(holder.CloseKey());

  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, "Software\\Test", winhost::kDenyValueDelete));
  // The open itself succeeds here; only the deletion is refused, and v must still be found
  // afterwards.
  ASSERT_TRUE(holder.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Test", 0));
  EXPECT_FALSE(holder.DeleteValue("v"));
  EXPECT_EQ(2, holder.ValueExistA("v"));
  EXPECT_TRUE(holder.CloseKey());
  EXPECT_TRUE(winhost::MessageBoxes().empty());
}

// The default of -5 tells a short value from an unreadable one: bytes 01 02 read low byte first
// give 0x0201, and a value with no bytes gives 0, never the default.
TEST_F(RegaHostTest, NumbersShorterThanFourBytesReadTheirMissingBytesAsZero) {
  PutBytes(HKEY_LOCAL_MACHINE, "Software\\Test", "two", REG_DWORD, "\x01\x02");
  PutBytes(HKEY_LOCAL_MACHINE, "Software\\Test", "none", REG_QWORD, "");
  REGA holder;
  ASSERT_TRUE(holder.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Test", OPEN_READONLY));
  EXPECT_EQ(0x0201, holder.ReadIntegerA("two", -5));
  EXPECT_EQ(0, holder.ReadIntegerA("none", -5));
  holder.CloseKey();
}

}  // namespace
