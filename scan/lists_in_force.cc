#include "scan/lists_in_force.h"

#include "registry/rega.h"

namespace {

const DWORD kHiveNameCapacity = 260;

std::string Join(const std::string& parent, const char* child) { return parent + "\\" + child; }

bool KeyExists(HKEY root, const std::string& path, unsigned mode) {
  REGA key;
  if (!key.OpenKey(root, path.c_str(), mode)) return false;
  key.CloseKey();
  return true;
}

}  // namespace

std::vector<PlaceKey> ListInForce::Places(unsigned places) const {
  if (MachineWide()) return MachinePlaceKeys(places);
  return UserPlaceKeys(places, HKEY_USERS, hive.c_str(), hive.c_str());
}

std::vector<std::string> LoadedUserHives() {
  std::vector<std::string> hives;
  for (DWORD index = 0;; ++index) {
    char hive[kHiveNameCapacity] = {};
    DWORD size = kHiveNameCapacity;
    const LSTATUS status = RegEnumKeyExA(HKEY_USERS, index, hive, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return hives;
    // A name too long for a hive, or one gone meanwhile: the next one.
    if (status == ERROR_SUCCESS && IsUserHive(hive)) hives.push_back(hive);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return hives;
  }
}

std::vector<ListInForce> ListsInForce(bool settings, bool policy, AdministratorAnswers* administrators) {
  std::vector<ListInForce> lists;
  if (!settings && !policy) return lists;
  if (policy) {
    lists.push_back({HKEY_LOCAL_MACHINE, Join(kPolicyPath, kMachineList), kPolicyOpenMode, "", "", true});
  }
  for (const std::string& hive : LoadedUserHives()) {
    const std::string own = Join(hive, kSettingsPath);
    if (settings && KeyExists(HKEY_USERS, own, OPEN_READONLY)) {
      // Only an administrator's machine list: the service must not delete
      // for a user what he could not delete himself.
      if (IsLocalAdministrator(hive.c_str(), administrators)) {
        lists.push_back({HKEY_USERS, Join(own, kMachineList), OPEN_READONLY, hive, "", true});
      }
      lists.push_back({HKEY_USERS, Join(own, kUserList), OPEN_READONLY, hive, hive, true});
    }
    // The policy's user list, for every user; his Run key is not made for it.
    if (policy) {
      lists.push_back({HKEY_LOCAL_MACHINE, Join(kPolicyPath, kUserList), kPolicyOpenMode, "", hive, false});
    }
  }
  return lists;
}
