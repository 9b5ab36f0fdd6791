// The administrator check against Wine's (or Windows') account database.
#include <gtest/gtest.h>

#include "scan/administrators.h"

namespace {

TEST(Administrators, OnlyMembersOfTheLocalAdministratorsGroup) {
  // Wine's one user is an administrator.
  EXPECT_TRUE(IsLocalAdministrator("S-1-5-21-0-0-0-1000"));
  EXPECT_FALSE(IsLocalAdministrator("S-1-5-21-1-2-3-4242"));  // nobody's
  EXPECT_FALSE(IsLocalAdministrator("S-1-5-21-0-0-0-1000_Classes"));
  EXPECT_FALSE(IsLocalAdministrator("not a sid"));
  EXPECT_FALSE(IsLocalAdministrator(""));
}

}  // namespace
