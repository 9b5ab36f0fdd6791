// The task store walked as the tasks it holds: by their paths, the system's
// own folder left out, nothing entered through a reparse point, bounded in
// depth and count. The host's symbolic links stand for junctions.
#include <gtest/gtest.h>
#include <unistd.h>
#include <winhost.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "folders/rooted_file.h"
#include "support/temp_directory.h"
#include "tasks/task_store.h"

namespace {

namespace fs = std::filesystem;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  ASSERT_TRUE(file.good()) << "writing " << path;
}

class TaskStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    const std::string base = fs::canonical(dir_.Path()).string();
    store_ = base + "/System32/Tasks";
    outside_ = base + "/Users/user/tasks";
    fs::create_directories(store_);
    fs::create_directories(outside_);
    WriteFile(outside_ + "/Planted", "<Task/>");
  }
  void TearDown() override { winhost::ResetAll(); }

  // Each place the walk visits: its path, and why it is not read.
  std::vector<std::string> Walk(RootedResult* result = nullptr) {
    FileRoot store;
    const RootedResult opened = store.Open(Wide(store_));
    EXPECT_TRUE(opened.Read()) << "FileRoot::Open: " << Narrow(opened.Describe());
    std::vector<std::string> seen;
    const RootedResult walked = EachStoredTask(store, [&seen](const StoredTask& task) {
      EXPECT_EQ(L"\\" + task.relative, task.path);
      std::string line = Narrow(task.path);
      if (!task.refused.Read()) line += " (" + Narrow(task.refused.Describe()) + ")";
      seen.push_back(line);
    });
    if (result != nullptr) {
      *result = walked;
    } else {
      EXPECT_TRUE(walked.Read()) << Narrow(walked.Describe());
    }
    std::sort(seen.begin(), seen.end());
    return seen;
  }

  TempDirectory dir_;
  std::string store_, outside_;
};

TEST_F(TaskStoreTest, EachDefinitionIsATaskPathAndTheSystemsOwnAreNeverListed) {
  for (const char* folder : {"/Vendor/Sub", "/Microsoft/Windows/Defrag", "/Microsoft/Office", "/microsoft/WINDOWS"}) {
    fs::create_directories(store_ + folder);
  }
  for (const char* file : {"/OneDrive Standalone Update Task-S-1-5-21-1-2-3-1001", "/Vendor/Updater",
                           "/Vendor/Sub/Deep", "/Microsoft/Windows/Defrag/ScheduledDefrag", "/Microsoft/Office/Task",
                           "/Microsoft/Windows.Task"}) {
    WriteFile(store_ + file, "<Task/>");
  }
  EXPECT_EQ((std::vector<std::string>{"\\Microsoft\\Office\\Task", "\\Microsoft\\Windows.Task",
                                      "\\OneDrive Standalone Update Task-S-1-5-21-1-2-3-1001",
                                      "\\Vendor\\Sub\\Deep", "\\Vendor\\Updater"}),
            Walk());
}

TEST_F(TaskStoreTest, ADefinitionOrASubfolderThatIsAReparsePointIsNamedButNeverReadOrEntered) {
  fs::create_directories(store_ + "/Vendor");
  ASSERT_EQ(0, symlink((outside_ + "/Planted").c_str(), (store_ + "/Linked").c_str())) << "symlink";
  ASSERT_EQ(0, symlink(outside_.c_str(), (store_ + "/Vendor/Junction").c_str())) << "symlink";
  // The system's own folder made a junction: left out as it always is.
  fs::create_directories(store_ + "/Microsoft");
  ASSERT_EQ(0, symlink(outside_.c_str(), (store_ + "/Microsoft/Windows").c_str())) << "symlink";
  const std::string refused = " (store entry attributes: error 1921 (a reparse point))";
  EXPECT_EQ((std::vector<std::string>{"\\Linked" + refused, "\\Vendor\\Junction" + refused}), Walk());
}

TEST_F(TaskStoreTest, TheWalkIsBoundedInDepth) {
  std::string folder = store_;
  for (size_t depth = 1; depth <= kDeepestRootedName + 2; ++depth) {
    folder += "/d";
    fs::create_directories(folder);
    WriteFile(folder + "/t", "<Task/>");
  }
  const std::vector<std::string> seen = Walk();
  // Files down to the deepest name a reading takes; below it, the file and
  // the folder one deeper are named as not plain, and nothing further down
  // is listed.
  std::string folder16;
  for (size_t depth = 0; depth < kDeepestRootedName; ++depth) folder16 += "\\d";
  const std::string refused = " (name: error 123 (not a plain name))";
  ASSERT_EQ(kDeepestRootedName + 1, seen.size());
  EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), folder16 + "\\t" + refused));
  EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), folder16 + "\\d" + refused));
}

// A standard user may create files and folders anywhere in the store (its
// rules let Authenticated Users add both, and make him the owner of each):
// past his allowance his entries are held back, counted, and his folders
// not entered, while every other owner's are still walked, wherever they
// lie and however many of his come first.
TEST_F(TaskStoreTest, OneOwnersEntriesCannotHideAnothers) {
  const std::string user = "S-1-5-21-9-9-9-1001";
  const size_t extra = 5;
  for (size_t i = 0; i < kMostStoreEntriesAnOwner + extra; ++i) {
    const std::string file = store_ + "/flood" + std::to_string(i);
    WriteFile(file, "");
    winhost::SetFileOwner(file, user);
  }
  fs::create_directories(store_ + "/His");
  winhost::SetFileOwner(store_ + "/His", user);
  WriteFile(store_ + "/His/Inside", "<Task/>");
  fs::create_directories(store_ + "/Vendor");
  WriteFile(store_ + "/Vendor/Updater", "<Task/>");  // the local system's
  // One whose owner cannot be read: it shares an allowance with its like.
  WriteFile(store_ + "/Vendor/Unowned", "<Task/>");
  winhost::SetFileOwner(store_ + "/Vendor/Unowned", "");

  FileRoot store;
  ASSERT_TRUE(store.Open(Wide(store_)).Read());
  size_t held_back = 0, his = 0;
  std::vector<std::string> others;
  const RootedResult walked = EachStoredTask(store, [&](const StoredTask& task) {
    if (task.path.compare(0, 6, L"\\flood") == 0 || task.path == L"\\His\\Inside") {
      ++his;
    } else {
      others.push_back(Narrow(task.path));
    }
  }, &held_back);
  ASSERT_TRUE(walked.Read()) << Narrow(walked.Describe());
  std::sort(others.begin(), others.end());
  EXPECT_EQ((std::vector<std::string>{"\\Vendor\\Unowned", "\\Vendor\\Updater"}), others);
  // His folder counts against his allowance of folders, his files against
  // that of files: it is entered (the file in it, the local system's, let
  // through), and of his files exactly his allowance is let through.
  EXPECT_EQ(kMostStoreEntriesAnOwner + 1, his);
  EXPECT_EQ(extra, held_back);
}

TEST_F(TaskStoreTest, TheSystemsOwnTasksAreThoseUnderMicrosoftWindows) {
  for (const wchar_t* path : {L"\\Microsoft\\Windows\\Defrag\\ScheduledDefrag", L"\\microsoft\\windows\\X"}) {
    EXPECT_TRUE(IsSystemTaskPath(path)) << Narrow(path);
  }
  for (const wchar_t* path : {L"\\Microsoft\\Windows", L"\\Microsoft\\WindowsUpdate\\X", L"\\Microsoft\\Office\\X",
                              L"\\MicrosoftEdgeUpdateTaskMachineUA", L"\\Vendor\\Microsoft\\Windows\\X", L""}) {
    EXPECT_FALSE(IsSystemTaskPath(path)) << Narrow(path);
  }
}

}  // namespace

namespace {
// A user's kMostStoreEntriesAWalk plain files in the store's root (he may
// create them) spend no walk's budget at the same place every time: a
// task in a folder listed after them is visited within a few walks.
TEST_F(TaskStoreTest, AUsersFloodInTheRootHidesNoFolderForGood) {
  const std::string user = "S-1-5-21-9-9-9-1001";
  for (size_t i = 0; i < kMostStoreEntriesAWalk; ++i) {
    const std::string file = store_ + "/f" + std::to_string(i);
    WriteFile(file, "");
    winhost::SetFileOwner(file, user);
  }
  fs::create_directories(store_ + "/Vendor");
  WriteFile(store_ + "/Vendor/Updater", "<Task/>");
  FileRoot store;
  ASSERT_TRUE(store.Open(Wide(store_)).Read());
  StoreOwners owners;
  size_t vendor_seen = 0;
  for (int walk = 0; walk < 12; ++walk) {
    size_t held_back = 0;
    const RootedResult walked = EachStoredTask(store, [&](const StoredTask& task) {
      if (task.path == L"\\Vendor\\Updater") ++vendor_seen;
    }, &held_back, &owners);
    ASSERT_TRUE(walked.Read()) << walked.call << ": error " << walked.error;
    EXPECT_NE(0u, held_back);
  }
  EXPECT_NE(0u, vendor_seen) << "\\Vendor\\Updater never visited in 12 walks";
}
}  // namespace
