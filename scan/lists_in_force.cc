#include "scan/lists_in_force.h"

#include "registry/owned_key.h"

namespace {

const DWORD kHiveNameCapacity = 260;

std::string Join(const std::string& parent, const char* child) { return parent + "\\" + child; }

}  // namespace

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

namespace {

// The lists of one user hive in force, in the order they are swept: his
// machine list (`machine`) and his own (`own`), when he has settings; the
// policy's user list for his places.
void AddHiveLists(const std::string& hive, bool settings, bool policy, bool machine, bool own,
                  AdministratorAnswers* administrators, std::vector<std::string>* unread,
                  std::vector<ListInForce>* lists) {
  const std::string settings_key = Join(hive, kSettingsPath);
  if (settings && (machine || own)) {
    OwnedKey key;
    const LSTATUS status = OpenOwnedKey(HKEY_USERS, settings_key.c_str(), OPEN_READONLY, &key);
    if (status == ERROR_SUCCESS) {
      // Only an administrator's machine list: the service must not delete
      // for a user what he could not delete himself.
      if (machine && IsLocalAdministrator(hive.c_str(), administrators)) {
        lists->push_back({HKEY_USERS, Join(settings_key, kMachineList), OPEN_READONLY, hive, "", true});
      }
      if (own) lists->push_back({HKEY_USERS, Join(settings_key, kUserList), OPEN_READONLY, hive, hive, true});
    } else if (status != ERROR_FILE_NOT_FOUND && unread != nullptr) {
      unread->push_back("HKEY_USERS\\" + settings_key);
    }
  }
  // The policy's user list, for every user; his Run key is not made for it.
  if (policy && own) {
    lists->push_back({HKEY_LOCAL_MACHINE, Join(kPolicyPath, kUserList), kPolicyOpenMode, "", hive, false});
  }
}

ListInForce PolicyMachineList() {
  return {HKEY_LOCAL_MACHINE, Join(kPolicyPath, kMachineList), kPolicyOpenMode, "", "", true};
}

}  // namespace

std::vector<ListInForce> ListsInForce(bool settings, bool policy, AdministratorAnswers* administrators,
                                      std::vector<std::string>* unread, const std::vector<std::string>* hives) {
  std::vector<ListInForce> lists;
  if (!settings && !policy) return lists;
  if (policy) lists.push_back(PolicyMachineList());
  for (const std::string& hive : hives != nullptr ? *hives : LoadedUserHives()) {
    AddHiveLists(hive, settings, policy, true, true, administrators, unread, &lists);
  }
  return lists;
}

std::vector<ListInForce> ListsInForceFor(const std::string& hive, bool settings, bool policy,
                                         AdministratorAnswers* administrators,
                                         std::vector<std::string>* unread) {
  std::vector<ListInForce> lists;
  if (!settings && !policy) return lists;
  if (!hive.empty()) {
    AddHiveLists(hive, settings, policy, false, true, administrators, unread, &lists);
    return lists;
  }
  if (policy) lists.push_back(PolicyMachineList());
  for (const std::string& user : LoadedUserHives()) {
    AddHiveLists(user, settings, false, true, false, administrators, unread, &lists);
  }
  return lists;
}

std::string ListKeyText(const ListInForce& list) {
  return (list.root == HKEY_USERS ? "HKEY_USERS\\" : "HKEY_LOCAL_MACHINE\\") + list.path;
}
