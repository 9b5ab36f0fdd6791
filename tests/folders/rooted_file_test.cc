// A file read from inside a root the system owns (the task store, a package
// root), whatever a user made of the names and folders below it: the
// host's symbolic links stand for junctions and symbolic links, its hard
// links for hard links, so that every hostile case here is a real one.
// (The stand-in leaves out share modes: that a held folder cannot be
// renamed is Windows' own, shown nowhere here.)
#include <gtest/gtest.h>
#include <unistd.h>
#include <winhost.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "folders/rooted_file.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  ASSERT_TRUE(file.good()) << "writing " << path;
}

void Symlink(const std::string& target, const std::string& link) {
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str())) << "symlink(" << target << ", " << link << ")";
}

const char* RefusalName(RootedRefusal refusal) {
  switch (refusal) {
    case RootedRefusal::kNone: return "kNone";
    case RootedRefusal::kBadName: return "kBadName";
    case RootedRefusal::kGone: return "kGone";
    case RootedRefusal::kDenied: return "kDenied";
    case RootedRefusal::kReparsePoint: return "kReparsePoint";
    case RootedRefusal::kLinked: return "kLinked";
    case RootedRefusal::kNotAFile: return "kNotAFile";
    case RootedRefusal::kOutside: return "kOutside";
    case RootedRefusal::kTooLarge: return "kTooLarge";
    case RootedRefusal::kUnreadable: return "kUnreadable";
  }
  return "?";
}

class RootedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    base_ = fs::canonical(dir_.Path()).string();
    root_ = base_ + "/WindowsApps";
    outside_ = base_ + "/Users/user";
    fs::create_directories(root_ + "/Package_1.0.0.0_x64__8wekyb3d8bbwe");
    fs::create_directories(outside_);
    WriteFile(root_ + "/Package_1.0.0.0_x64__8wekyb3d8bbwe/AppxManifest.xml", "<Package/>");
    WriteFile(outside_ + "/AppxManifest.xml", "the user's own");
  }
  void TearDown() override {
    winhost::SetFileOpenHook(nullptr);
    winhost::ResetAll();
  }

  void OpenRoot(FileRoot* root) {
    const RootedResult opened = root->Open(Wide(root_));
    ASSERT_TRUE(opened.Read()) << "FileRoot::Open(" << root_ << "): " << Narrow(opened.Describe());
  }

  TempDirectory dir_;
  std::string base_, root_, outside_;
};

TEST_F(RootedFileTest, AFileBelowTheRootIsReadWholeUpToItsCapAndNotAByteBeyond) {
  FileRoot root;
  OpenRoot(&root);
  fs::create_directories(root_ + "/A/B");
  WriteFile(root_ + "/A/B/exact", std::string(100, 'x'));
  WriteFile(root_ + "/A/B/over", std::string(101, 'x'));
  WriteFile(root_ + "/A/B/empty", "");

  std::string bytes;
  RootedResult read = root.ReadWhole(L"A\\B\\exact", 100, &bytes);
  EXPECT_TRUE(read.Read()) << Narrow(read.Describe());
  EXPECT_EQ(std::string(100, 'x'), bytes);
  read = root.ReadWhole(L"A\\B\\empty", 100, &bytes);
  EXPECT_TRUE(read.Read()) << Narrow(read.Describe());
  EXPECT_EQ("", bytes);

  // One byte over the cap is refused by its size, before a byte is read:
  // a file of 100 MB costs the same.
  bytes = "left over";
  read = root.ReadWhole(L"A\\B\\over", 100, &bytes);
  EXPECT_EQ(RootedRefusal::kTooLarge, read.refusal) << RefusalName(read.refusal);
  EXPECT_STREQ("file size", read.call);
  EXPECT_EQ("", bytes);

  read = root.ReadWhole(L"A\\B\\missing", 100, &bytes);
  EXPECT_EQ(RootedRefusal::kGone, read.refusal) << RefusalName(read.refusal);
  EXPECT_STREQ("CreateFileW", read.call);
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), read.error);
}

// Names a record or a task's path can hold: each is refused before anything
// is opened.
TEST_F(RootedFileTest, ANameThatIsNotPlainComponentsOpensNothing) {
  FileRoot root;
  OpenRoot(&root);
  std::vector<std::string> opened;
  winhost::SetFileOpenHook([&opened](const std::string& path) { opened.push_back(path); });
  std::wstring deep;
  for (size_t i = 0; i <= kDeepestRootedName; ++i) deep += L"d\\";
  deep += L"f";
  const std::wstring names[] = {
      L"",
      L"..\\Users\\user\\AppxManifest.xml",
      L"Package_1.0.0.0_x64__8wekyb3d8bbwe\\..\\..\\Users\\user\\AppxManifest.xml",
      L".\\Package_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml",
      L"\\Users\\user\\AppxManifest.xml",
      L"C:\\Users\\user\\AppxManifest.xml",
      L"\\\\server\\share\\AppxManifest.xml",
      L"\\\\?\\C:\\Users\\user\\AppxManifest.xml",
      L"Package_1.0.0.0_x64__8wekyb3d8bbwe\\\\AppxManifest.xml",
      L"Package_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml\\",
      L"Package_1.0.0.0_x64__8wekyb3d8bbwe/../../Users/user/AppxManifest.xml",
      L"Package_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml:stream",
      L"Package_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml.",
      L"Package_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml ",
      L"Package_1.0.0.0_x64__8wekyb3d8bbwe\\*",
      L"Package_1.0.0.0_x64__8wekyb3d8bbwe\\Appx\nManifest.xml",
      L"CON",
      L"nul.xml",
      L"Aux .xml",
      L"COM1",
      L"lpt9.txt",
      L"CONOUT$",
      L"COM\u00B9",
      deep,
      std::wstring(256, L'n'),
  };
  for (const std::wstring& name : names) {
    std::string bytes = "left over";
    const RootedResult read = root.ReadWhole(name, 1024, &bytes);
    EXPECT_EQ(RootedRefusal::kBadName, read.refusal) << Narrow(name) << ": " << RefusalName(read.refusal);
    EXPECT_EQ("", bytes) << Narrow(name);
    EXPECT_FALSE(IsPlainRelativeName(name)) << Narrow(name);
  }
  EXPECT_EQ(std::vector<std::string>(), opened);
  // Names that merely look alike are plain.
  for (const wchar_t* plain : {L"CONSOLE", L"COM10", L"con-tool.xml", L"a..b", L".hidden", L"Folder\\Name"}) {
    EXPECT_TRUE(IsPlainRelativeName(plain)) << Narrow(plain);
  }
}

// What a user can make below a root he can name through a record or a task
// (or, for the cases of the root itself, what an administrator's mistake
// makes of it): nothing is read from outside, nor through a link.
TEST_F(RootedFileTest, NoReparsePointOrLinkBelowTheRootIsFollowed) {
  const std::string package = root_ + "/Package_1.0.0.0_x64__8wekyb3d8bbwe";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::wstring name;
    RootedRefusal refusal;
  };
  const std::vector<Case> cases = {
      {"a manifest that is a link to a file outside",
       [&] {
         fs::create_directories(root_ + "/P1_1.0.0.0_x64__8wekyb3d8bbwe");
         Symlink(outside_ + "/AppxManifest.xml", root_ + "/P1_1.0.0.0_x64__8wekyb3d8bbwe/AppxManifest.xml");
       },
       L"P1_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml", RootedRefusal::kReparsePoint},
      {"a manifest that is a link to another package's",
       [&] {
         fs::create_directories(root_ + "/P2_1.0.0.0_x64__8wekyb3d8bbwe");
         Symlink(package + "/AppxManifest.xml", root_ + "/P2_1.0.0.0_x64__8wekyb3d8bbwe/AppxManifest.xml");
       },
       L"P2_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml", RootedRefusal::kReparsePoint},
      {"a package folder that is a junction to the user's folder",
       [&] { Symlink(outside_, root_ + "/P3_1.0.0.0_x64__8wekyb3d8bbwe"); },
       L"P3_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml", RootedRefusal::kReparsePoint},
      {"a package folder that is a junction to another package's",
       [&] { Symlink(package, root_ + "/P4_1.0.0.0_x64__8wekyb3d8bbwe"); },
       L"P4_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml", RootedRefusal::kReparsePoint},
      {"a definition that is a link", [&] { Symlink(outside_ + "/AppxManifest.xml", root_ + "/Task"); }, L"Task",
       RootedRefusal::kReparsePoint},
      {"a store subfolder that is a junction, deeper down",
       [&] {
         fs::create_directories(root_ + "/Vendor");
         Symlink(outside_, root_ + "/Vendor/Sub");
       },
       L"Vendor\\Sub\\AppxManifest.xml", RootedRefusal::kReparsePoint},
      {"a hard link of the user's file",
       [&] {
         fs::create_directories(root_ + "/P5_1.0.0.0_x64__8wekyb3d8bbwe");
         ASSERT_EQ(0, link((outside_ + "/AppxManifest.xml").c_str(),
                           (root_ + "/P5_1.0.0.0_x64__8wekyb3d8bbwe/AppxManifest.xml").c_str()))
             << "link";
       },
       L"P5_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml", RootedRefusal::kLinked},
      {"a file where a folder is named",
       [&] { WriteFile(root_ + "/Flat", "a file"); }, L"Flat\\AppxManifest.xml", RootedRefusal::kNotAFile},
  };
  FileRoot root;
  OpenRoot(&root);
  for (const Case& c : cases) {
    c.make();
    std::string bytes;
    const RootedResult read = root.ReadWhole(c.name, 1024, &bytes);
    EXPECT_EQ(c.refusal, read.refusal) << c.what << ": " << RefusalName(read.refusal) << ", " << Narrow(read.Describe());
    EXPECT_EQ("", bytes) << c.what;
  }
  // The package itself is read, through no link.
  std::string bytes;
  EXPECT_TRUE(root.ReadWhole(L"Package_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml", 1024, &bytes).Read());
  EXPECT_EQ("<Package/>", bytes);
}

TEST_F(RootedFileTest, AFolderSwappedForAJunctionAsTheFileIsOpenedIsCaughtByTheFinalPath) {
  fs::create_directories(root_ + "/Vendor");
  WriteFile(root_ + "/Vendor/Task", "in the store");
  WriteFile(outside_ + "/Task", "the user's own");
  FileRoot root;
  OpenRoot(&root);
  bool swapped = false;
  winhost::SetFileOpenHook([&](const std::string& path) {
    if (swapped || path != root_ + "/Vendor/Task") return;
    swapped = true;
    fs::rename(root_ + "/Vendor", root_ + "/Vendor.old");
    fs::create_directory_symlink(outside_, root_ + "/Vendor");
  });
  std::string bytes;
  const RootedResult read = root.ReadWhole(L"Vendor\\Task", 1024, &bytes);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(RootedRefusal::kOutside, read.refusal) << RefusalName(read.refusal);
  EXPECT_STREQ("final path", read.call);
  EXPECT_EQ("", bytes);
}

TEST_F(RootedFileTest, ARootReachedThroughALinkIsNotOpened) {
  // The root a link itself, or a folder above it one: its final path is
  // another than its name.
  Symlink(root_, base_ + "/Linked");
  fs::create_directories(base_ + "/Above");
  Symlink(base_, base_ + "/Above/Base");
  struct Case {
    std::string path;
    RootedRefusal refusal;
  };
  for (const Case& c : {Case{base_ + "/Linked", RootedRefusal::kReparsePoint},
                        Case{base_ + "/Above/Base/WindowsApps", RootedRefusal::kOutside},
                        Case{base_ + "/Missing", RootedRefusal::kGone}}) {
    FileRoot root;
    const RootedResult opened = root.Open(Wide(c.path));
    EXPECT_EQ(c.refusal, opened.refusal) << c.path << ": " << RefusalName(opened.refusal);
    std::string bytes;
    EXPECT_FALSE(root.ReadWhole(L"Package_1.0.0.0_x64__8wekyb3d8bbwe\\AppxManifest.xml", 1024, &bytes).Read())
        << c.path;
  }
  // A trailing separator is the root itself.
  FileRoot root;
  EXPECT_TRUE(root.Open(Wide(root_ + "/")).Read());
}

TEST_F(RootedFileTest, AFolderIsListedWithItsReparsePointsMarkedAndUpToItsCap) {
  fs::create_directories(root_ + "/Store/Folder");
  WriteFile(root_ + "/Store/Task", "12345");
  Symlink(outside_, root_ + "/Store/Junction");
  Symlink(outside_ + "/AppxManifest.xml", root_ + "/Store/Link");
  FileRoot root;
  OpenRoot(&root);
  std::vector<std::string> listed;
  unsigned long long task_size = 0;
  RootedResult result = root.List(L"Store", 10, [&](const RootedEntry& entry) {
    listed.push_back(Narrow(entry.name) + (entry.folder ? " folder" : "") + (entry.reparse_point ? " reparse" : ""));
    if (entry.name == L"Task") task_size = entry.size;
  });
  EXPECT_TRUE(result.Read()) << Narrow(result.Describe());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ((std::vector<std::string>{"Folder folder", "Junction folder reparse", "Link reparse", "Task"}), listed);
  EXPECT_EQ(5u, task_size);

  size_t seen = 0;
  result = root.List(L"Store", 3, [&seen](const RootedEntry&) { ++seen; });
  EXPECT_EQ(RootedRefusal::kTooLarge, result.refusal) << RefusalName(result.refusal);
  EXPECT_EQ(3u, seen);
  // A listing through a junction is refused like a reading.
  result = root.List(L"Store\\Junction", 10, [](const RootedEntry&) { ADD_FAILURE() << "listed through a junction"; });
  EXPECT_EQ(RootedRefusal::kReparsePoint, result.refusal) << RefusalName(result.refusal);
}

// A 32-bit program on 64-bit Windows: System32 is redirected to SysWOW64,
// and Sysnative, its way to the real one, ends at a final path that is not
// its name: either way the root's own check refuses it. A root opened in the native view is the real System32's, read
// and listed with the thread's redirection off for its opens only and on
// again after each call, refused or not; a failure to turn it off is the
// refusal, naming the call.
TEST_F(RootedFileTest, ANativeRootIsTheRealSystemFolderWithRedirectionOffOnlyForItsOpens) {
  const std::string system32 = base_ + "/Windows/System32", syswow64 = base_ + "/Windows/SysWOW64";
  fs::create_directories(system32 + "/Tasks/Vendor");
  fs::create_directories(syswow64 + "/Tasks/Vendor");
  WriteFile(system32 + "/Tasks/Vendor/Updater", "native");
  WriteFile(syswow64 + "/Tasks/Vendor/Updater", "redirected");
  winhost::DeclareWow64(system32, syswow64);
  const std::wstring store = Wide(system32 + "/Tasks");
  const std::wstring alias = Wide(base_ + "/Windows/Sysnative/Tasks");

  // In the process's own view the store opened is SysWOW64's, whose final
  // path is not the name asked for.
  std::string bytes;
  FileRoot own;
  EXPECT_EQ(RootedRefusal::kOutside, own.Open(store).refusal);
  FileRoot sysnative;
  EXPECT_EQ(RootedRefusal::kOutside, sysnative.Open(alias).refusal);

  FileRoot native;
  ASSERT_TRUE(native.Open(store, RootView::kNative).Read());
  EXPECT_FALSE(winhost::Wow64RedirectionOff());
  ASSERT_TRUE(native.ReadWhole(L"Vendor\\Updater", 100, &bytes).Read());
  EXPECT_EQ("native", bytes);
  EXPECT_FALSE(winhost::Wow64RedirectionOff());
  bool redirection_off_in_visit = true;
  std::vector<std::string> names;
  ASSERT_TRUE(native.List(L"Vendor", 10, [&](const RootedEntry& entry) {
    redirection_off_in_visit = winhost::Wow64RedirectionOff();
    names.push_back(Narrow(entry.name));
  }).Read());
  EXPECT_EQ(std::vector<std::string>{"Updater"}, names);
  EXPECT_FALSE(redirection_off_in_visit) << "the caller's visit runs with redirection as it was";
  EXPECT_EQ(RootedRefusal::kGone, native.ReadWhole(L"Vendor\\Missing", 100, &bytes).refusal);
  EXPECT_EQ(RootedRefusal::kGone, native.List(L"Missing", 10, [](const RootedEntry&) {}).refusal);
  EXPECT_FALSE(winhost::Wow64RedirectionOff()) << "on again after a refusal too";

  winhost::FailWow64Disable(ERROR_ACCESS_DENIED);
  const RootedResult failed = native.ReadWhole(L"Vendor\\Updater", 100, &bytes);
  EXPECT_EQ(RootedRefusal::kDenied, failed.refusal);
  EXPECT_STREQ("Wow64DisableWow64FsRedirection", failed.call);
  EXPECT_EQ("", bytes);
  FileRoot unopened;
  winhost::FailWow64Disable(ERROR_INVALID_FUNCTION);
  EXPECT_STREQ("Wow64DisableWow64FsRedirection", unopened.Open(store, RootView::kNative).call);

  // A 64-bit process has nothing to turn off: the native view is its own.
  winhost::DeclareWow64(std::string(), std::string());
  FileRoot sixty_four;
  ASSERT_TRUE(sixty_four.Open(store, RootView::kNative).Read());
  ASSERT_TRUE(sixty_four.ReadWhole(L"Vendor\\Updater", 100, &bytes).Read());
  EXPECT_EQ("native", bytes);
}

}  // namespace
