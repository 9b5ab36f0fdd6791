// A task's state read below a states key whose rules deny reading it, on
// Wine's registry, which checks only the key opened as Windows does: the
// states read together are each as read alone, not refusals.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "base/owned.h"
#include "packaged/startup_state.h"
#include "support/registry_data.h"

namespace {

const std::string kUser = "S-1-5-21-9-9-9-1004";
const std::string kStates = kUser + "\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\"
                                    "CurrentVersion\\AppModel\\SystemAppData";
const std::wstring kFamily = L"MSTeams_8wekyb3d8bbwe";

// Gives the key `path` below HKEY_USERS the rules `sddl` (its DACL).
void SetRules(const std::string& path, const char* sddl, Here at = Here()) {
  // Frees the descriptor on each way out, including the early return of a failed assertion, which
  // ends this function but not the test that called it.
  OwnedLocal<PSECURITY_DESCRIPTOR> descriptor;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, descriptor.Receive(),
                                                                   nullptr))
      << "ConvertStringSecurityDescriptorToSecurityDescriptorA(" << sddl << "): error " << GetLastError() << " at "
      << at.file << ":" << at.line;
  OwnedKey key;
  // WRITE_DAC is all that is asked for, and KR does not include it, so a key whose rules deny KR
  // can still be opened here to have its rules replaced.
  const LSTATUS opened = RegOpenKeyExA(HKEY_USERS, path.c_str(), 0, WRITE_DAC, key.Receive());
  ASSERT_TRUE(Win32Returned("RegOpenKeyExA(" + path + ")", ERROR_SUCCESS, opened, at));
  const LSTATUS set = RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor.Get());
  ASSERT_TRUE(Win32Returned("RegSetKeySecurity(" + path + ")", ERROR_SUCCESS, set, at));
}

class DeniedStatesKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { DeleteTree(HKEY_USERS, kUser); }
  void TearDown() override {
    // Full access comes back first, because deleting the tree has to list subkeys, which denied KR
    // would refuse. The open in SetRules needs the states' key to exist, so each test of this
    // fixture must have made it.
    SetRules(kStates, "D:(A;;KA;;;WD)");
    DeleteTree(HKEY_USERS, kUser);
  }
};

TEST_F(DeniedStatesKeyTest, EachStateIsReadAsAlone) {
  // Makes the states' key along with the task's, before the rules go on. The length 4 is given
  // because the bytes 02 00 00 00 hold NULs.
  PutWideValue(HKEY_USERS, kStates + "\\MSTeams_8wekyb3d8bbwe\\On", L"State", REG_DWORD, std::string("\x02\0\0\0", 4));
  // The deny entry stands first and so wins for the read rights; the allow entry still grants the
  // rest, WRITE_DAC among them.
  SetRules(kStates, "D:(D;;KR;;;WD)(A;;KA;;;WD)");
  OwnedKey states;
  const std::wstring path(kStates.begin(), kStates.end());
  // Proves the denial is in force; without it the reads below would pass on an ordinary key.
  ASSERT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExW(HKEY_USERS, path.c_str(), 0, KEY_QUERY_VALUE, states.Receive()))
      << "the states' key still opens: nothing shown";
  states.Reset();
  const std::vector<StartupTaskState> together = ReadTaskStates(kUser, {{kFamily, L"On"}, {kFamily, L"Missing"}});
  ASSERT_EQ(2u, together.size());
  EXPECT_EQ(StartupTaskState::kValue, together[0].kind) << together[0].call << " " << together[0].error;
  EXPECT_EQ(DWORD(kStartupTaskOn), together[0].value);
  // A task with no key must still come out as missing, not as unreadable because of the denied key
  // above it.
  EXPECT_EQ(StartupTaskState::kMissing, together[1].kind) << together[1].call << " " << together[1].error;
  EXPECT_EQ(StartupTaskState::kValue, ReadTaskState(kUser, kFamily, L"On").kind);
}

}  // namespace
