// The package roots as Wine's machine settings give them: no Appx key, so
// the WindowsApps folder of the machine's own ProgramFilesDir, read in the
// 64-bit view whatever the process.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "packaged/packages.h"

namespace {

TEST(PackageRootsUnderWine, TheProgramFilesOfTheMachine) {
  const std::vector<std::wstring> roots = PackageRoots();
  ASSERT_EQ(1u, roots.size());
  EXPECT_TRUE(CompareStringOrdinal(roots[0].c_str(), -1, L"C:\\Program Files\\WindowsApps", -1, TRUE) == CSTR_EQUAL);
  EXPECT_TRUE(IsUnderPackageRoot(L"\\\\?\\C:\\Program Files\\WindowsApps\\MSTeams_1.0.0.0_x64__8wekyb3d8bbwe", roots));
  EXPECT_FALSE(IsUnderPackageRoot(L"\\\\?\\C:\\Program Files (x86)\\WindowsApps\\x", roots));
}

}  // namespace
