// The host build's answer to the administrator check: a set the tests fill.
// The Windows build asks the account database instead.
#include <mutex>

#include "scan/scan.h"
#include "winhost.h"

namespace {

std::mutex mutex;
std::set<std::string>& Administrators() {
  static std::set<std::string>* sids = new std::set<std::string>;
  return *sids;
}

}  // namespace

bool IsLocalAdministrator(const char* sid) {
  std::lock_guard<std::mutex> lock(mutex);
  return sid != nullptr && Administrators().count(sid) != 0;
}

namespace winhost {

void SetAdministrators(const std::set<std::string>& sids) {
  std::lock_guard<std::mutex> lock(mutex);
  Administrators() = sids;
}

}  // namespace winhost
