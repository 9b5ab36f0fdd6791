// Both views of the machine-wide Run key, against Wine's (or Windows')
// registry: a 64-bit process sees the 32-bit one as Software\Wow6432Node.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "registry/layout.h"
#include "scan/scan_step.h"
#include "support/log_file.h"
#include "support/registry_data.h"

namespace {

// The 32-bit view's Run key as a 64-bit process names it.
const char kRun32[] = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kList = std::string(kSettingsPath) + "\\" + kMachineList;
// Taken by position, so reordering kStartPlaces would point these at other keys. The labels
// expected below rest on the order run, runonce, policies run.
const char* const kOnce = kStartPlaces[1].path;
const char* const kPolicies = kStartPlaces[2].path;
const char kOnce32[] = "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const char kPolicies32[] =
    "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run";

// Works on a real registry rather than a resettable one, so whatever a case writes stays on the
// machine until TearDown removes it.
class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wine's user is this process's user and, as an administrator, the one
    // whose lists the scan enforces; the service account's settings key is
    // the same key here.
    DeleteTree(HKEY_CURRENT_USER, "Software\\Hollowfen");
    // No places value is written here: a case that adds none relies on the default, which takes in
    // the Run key of both views.
    PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "10000");
    // The cases compare the whole log, so lines left by an earlier scan would fail them.
    std::remove(LogPathOfThisProcess().c_str());
  }
  void TearDown() override {
    DeleteTree(HKEY_CURRENT_USER, "Software\\Hollowfen");
    DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Policies\\Hollowfen");
    // Values go by name because the Run keys themselves belong to the system. A case that writes
    // another name must add it here. kPolicies32 needs no entry, being the same key as kPolicies.
    for (const char* name : {"Both", "Only32", "Only64"}) {
      for (const char* path : {kRunPath, kRun32, kOnce, kOnce32, kPolicies}) DeleteValueIfPresent(path, name);
    }
    std::remove(LogPathOfThisProcess().c_str());
  }
  static void DeleteValueIfPresent(const char* path, const char* name) {
    // What the scan has already deleted is passed over, so a failing delete below is a real error.
    if (!HasValue(HKEY_LOCAL_MACHINE, path, name)) return;
    TestKey key(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, false, Here());
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key.Get(), name)) << "RegDeleteValueA(" << name << ")";
  }
};

TEST_F(ViewsTest, ThisBuildSeesTwoViews) {
  MachineRunView views[2];
  // Fatal, since the lines below read both elements. The process's own view comes first and its
  // label has no suffix.
  ASSERT_EQ(2, MachineRunViews(views));
  EXPECT_EQ("HKEY_LOCAL_MACHINE - run", MachinePlaceLabel(kStartPlaces[0], views[0]));
  EXPECT_TRUE(views[0].own);
  EXPECT_EQ("HKEY_LOCAL_MACHINE - run (32-bit)", MachinePlaceLabel(kStartPlaces[0], views[1]));
  EXPECT_FALSE(views[1].own);
}

// Run and RunOnce are a key a view; the Policies key is one both views
// share, so it is one place: swept, logged and watched once.
TEST_F(ViewsTest, EachViewHasItsOwnRunKeysAndSharesThePoliciesKey) {
  // Three places in two views would make six keys; the shared Policies key counts once, which
  // leaves five, ordered by place and then by view.
  std::vector<std::string> labels;
  for (const PlaceKey& key : MachinePlaceKeys(kAllPlaces)) labels.push_back(key.label);
  EXPECT_EQ((std::vector<std::string>{"HKEY_LOCAL_MACHINE - run", "HKEY_LOCAL_MACHINE - run (32-bit)",
                                      "HKEY_LOCAL_MACHINE - runonce", "HKEY_LOCAL_MACHINE - runonce (32-bit)",
                                      "HKEY_LOCAL_MACHINE - policies run"}),
            labels);
  // The length is given because the text holds NULs and would otherwise end after "run". It counts
  // 4 + 8 + 9 bytes for the three terminated names, one for the NUL closing the list and one for
  // the literal's own terminator: 23.
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ,
           std::string("run\0runonce\0policies\0\0", 23));
  PutString(HKEY_CURRENT_USER, kList, "Both", "C:\\both.exe");
  PutString(HKEY_LOCAL_MACHINE, kOnce, "Both", "C:\\both.exe");
  PutString(HKEY_LOCAL_MACHINE, kOnce32, "Both", "C:\\both.exe");
  // Written by its 32-bit name only, then looked for by the 64-bit one, which shows that both
  // names reach one key.
  PutString(HKEY_LOCAL_MACHINE, kPolicies32, "Both", "C:\\both.exe");
  ASSERT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kPolicies, "Both")) << "the views do not share the Policies key";

  EXPECT_TRUE(Scan());

  for (const char* path : {kOnce, kOnce32, kPolicies}) EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, path, "Both")) << path;
  // Sorted by byte: the space before "(32-bit)" comes ahead of ")", so the 32-bit line precedes
  // its twin.
  EXPECT_EQ((std::vector<std::string>{"Both(HKEY_LOCAL_MACHINE - policies run) - 削除",
                                      "Both(HKEY_LOCAL_MACHINE - runonce (32-bit)) - 削除",
                                      "Both(HKEY_LOCAL_MACHINE - runonce) - 削除"}),
            Sorted(LogLinesAfterStamp(ReadLogBytes())));
}

TEST_F(ViewsTest, ListedEntriesGoFromEitherView) {
  PutString(HKEY_CURRENT_USER, kList, "Both", "C:\\both.exe");
  PutString(HKEY_CURRENT_USER, kList, "Only32", "C:\\only32.exe");
  PutString(HKEY_CURRENT_USER, kList, "Only64", "C:\\only64.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Both", "C:\\both.exe");
  PutString(HKEY_LOCAL_MACHINE, kRun32, "Both", "C:\\both.exe");
  PutString(HKEY_LOCAL_MACHINE, kRun32, "Only32", "C:\\only32.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Only64", "C:\\only64.exe");
  // Were the views one key, the checks below would pass even if the scan swept only its own view.
  ASSERT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Only32")) << "the views are not apart";

  EXPECT_TRUE(Scan());

  for (const char* name : {"Both", "Only32", "Only64"}) {
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, name)) << name;
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRun32, name)) << name;
  }
  // Four values were written, so four lines: "Both" once for each view, the others once each. The
  // label tells which view a value went from.
  EXPECT_EQ((std::vector<std::string>{"Both(HKEY_LOCAL_MACHINE - run (32-bit)) - 削除",
                                      "Both(HKEY_LOCAL_MACHINE - run) - 削除",
                                      "Only32(HKEY_LOCAL_MACHINE - run (32-bit)) - 削除",
                                      "Only64(HKEY_LOCAL_MACHINE - run) - 削除"}),
            Sorted(LogLinesAfterStamp(ReadLogBytes())));
}

TEST_F(ViewsTest, ThePolicyListAppliesToBothViewsWithoutAnySettings) {
  // Undoes what SetUp wrote, leaving the policy's list as the only reason to delete anything.
  DeleteTree(HKEY_CURRENT_USER, "Software\\Hollowfen");
  PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kMachineList, "Both", "C:\\both.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Both", "C:\\both.exe");
  PutString(HKEY_LOCAL_MACHINE, kRun32, "Both", "C:\\both.exe");

  EXPECT_TRUE(Scan());

  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Both"));
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRun32, "Both"));
  EXPECT_EQ((std::vector<std::string>{"Both(HKEY_LOCAL_MACHINE - run (32-bit)) - 削除",
                                      "Both(HKEY_LOCAL_MACHINE - run) - 削除"}),
            Sorted(LogLinesAfterStamp(ReadLogBytes())));
}

TEST_F(ViewsTest, TheOtherViewsKeyIsNeverCreated) {
  // Removed for the test (it must be empty) and put back after it.
  if (KeyExists(HKEY_LOCAL_MACHINE, kRun32)) {
    // Fatal, so that a key holding real entries ends the case before the tree is deleted.
    ASSERT_EQ(std::vector<std::string>{}, ValueNames(HKEY_LOCAL_MACHINE, kRun32));
    DeleteTree(HKEY_LOCAL_MACHINE, kRun32);
  }
  // A listed name gives the scan something to look for in both views, including the one whose key
  // is absent.
  PutString(HKEY_CURRENT_USER, kList, "Both", "C:\\both.exe");

  EXPECT_TRUE(Scan());

  // Not fatal, so the key is put back even when this check fails.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kRun32));
  PutKey(HKEY_LOCAL_MACHINE, kRun32);
}

}  // namespace
