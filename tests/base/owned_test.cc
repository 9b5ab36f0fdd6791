// The owning template: each value closed exactly once, whoever ends up
// holding it.
#include "base/owned.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> closed;

struct CountingTraits {
  typedef int Type;
  static Type None() { return 0; }
  static bool Valid(Type value) { return value != 0; }
  static void Close(Type value) { closed.push_back(value); }
};
typedef Owned<CountingTraits> Counted;

Counted Opened(int value) { return Counted(value); }

TEST(OwnedTest, EachValueIsClosedOnceByWhoeverHoldsItLast) {
  closed.clear();
  {
    std::vector<Counted> held;
    held.push_back(Opened(1));
    held.push_back(Opened(2));
    Counted moved = std::move(held[0]);
    EXPECT_FALSE(held[0].Valid());
    EXPECT_EQ(std::vector<int>(), closed);
    moved = Opened(3);  // 1 closed as it is moved over
    EXPECT_EQ(std::vector<int>({1}), closed);
    moved.Reset(3);  // the same value again: nothing closed
    EXPECT_EQ(std::vector<int>({1}), closed);
    *held[1].Receive() = 4;  // 2 closed before the call fills it
    EXPECT_EQ(std::vector<int>({1, 2}), closed);
    EXPECT_EQ(5, Counted(5).Detach());  // given up, never closed
  }
  EXPECT_EQ(std::vector<int>({1, 2, 3, 4}), closed);
}

TEST(OwnedTest, NoneOfAKindIsNeverClosed) {
  EXPECT_FALSE(OwnedHandle(INVALID_HANDLE_VALUE).Valid());
  EXPECT_FALSE(OwnedHandle().Valid());
  EXPECT_FALSE(OwnedKey(HKEY_LOCAL_MACHINE).Valid());
  EXPECT_FALSE(OwnedFind().Valid());
  EXPECT_FALSE(OwnedChangeNotification(nullptr).Valid());
}

}  // namespace
