// The service's registration as a package makes it: ours on a first
// install, an administrator's kept exactly across an upgrade or a repair.
#include "service/service_fixture.h"

#include "base/owned.h"
#include "service/configuration.h"
#include "service/install.h"

namespace {

class RegistrationTest : public ServiceTest {
 protected:
  std::wstring Image() const { return Wide(dir_.Path() + "/gatewicksrv.exe"); }
  static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
  std::string Quoted() const { return "\"" + dir_.Path() + "/gatewicksrv.exe\""; }
};

// What an administrator does with sc config, sc description, sc failure and
// sc privs.
void SetAsAdministrator(DWORD start_type) {
  const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(manager) << "OpenSCManagerA: " << GetLastError();
  const OwnedService service(OpenServiceA(manager.Get(), "gatewicksrv", SERVICE_CHANGE_CONFIG | SERVICE_START));
  ASSERT_TRUE(service) << "OpenServiceA: " << GetLastError();
  ASSERT_TRUE(ChangeServiceConfigA(service.Get(), SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, "Fleet guard"))
      << "ChangeServiceConfigA: " << GetLastError();
  char description[] = "Kept out of start-up by policy";
  SERVICE_DESCRIPTIONA text = {description};
  ASSERT_TRUE(ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_DESCRIPTION, &text)) << GetLastError();
  SC_ACTION actions[1] = {{SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSA failure = {3600, nullptr, nullptr, 1, actions};
  ASSERT_TRUE(ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) << GetLastError();
  char privileges[] = "SeChangeNotifyPrivilege\0";
  SERVICE_REQUIRED_PRIVILEGES_INFOA names = {privileges};
  ASSERT_TRUE(ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &names))
      << GetLastError();
}

TEST_F(RegistrationTest, AFirstInstallRegistersOursAndStartsIt) {
  EXPECT_EQ(Registration::kCreated, EnsureServiceRegistered(Image()));
  auto record = winhost::FindService("gatewicksrv");
  ASSERT_TRUE(record);
  EXPECT_EQ(DWORD(SERVICE_AUTO_START), record->start_type);
  EXPECT_EQ("スタートアップレジストリ監視／削除サービス", record->display_name);
  EXPECT_EQ(Quoted(), record->binary_path);
  EXPECT_EQ(3u, record->failure_actions.size());
  EXPECT_EQ("SeChangeNotifyPrivilege|SeTcbPrivilege", record->required_privileges);
  EXPECT_EQ(1, record->starts);
  EXPECT_EQ(0, winhost::OpenServiceHandleCount());
}

// An upgrade or a repair keeps every setting an administrator changed; only
// the image path follows the package's program. A disabled service stays
// disabled and is not started, and that is no failure.
TEST_F(RegistrationTest, AnAdministratorsRegistrationIsKept) {
  struct Case {
    const char* what;
    DWORD start_type;
    int starts;
  } cases[] = {
      {"started by hand", SERVICE_DEMAND_START, 1},
      {"disabled", SERVICE_DISABLED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    winhost::ResetAll();
    ASSERT_EQ(Registration::kCreated, EnsureServiceRegistered(L"C:\\Old\\gatewicksrv.exe"));
    SetAsAdministrator(c.start_type);
    winhost::StopService("gatewicksrv");  // as the package's stop leaves it
    auto before = winhost::FindService("gatewicksrv");
    ASSERT_TRUE(before);
    const int starts_before = before->starts;
    EXPECT_EQ(Registration::kKept, EnsureServiceRegistered(Image()));
    auto after = winhost::FindService("gatewicksrv");
    ASSERT_TRUE(after);
    EXPECT_EQ(c.start_type, after->start_type);
    EXPECT_EQ("Fleet guard", after->display_name);
    EXPECT_EQ("Kept out of start-up by policy", after->description);
    EXPECT_EQ(DWORD(3600), after->reset_period);
    ASSERT_EQ(1u, after->failure_actions.size());
    EXPECT_EQ(SC_ACTION_NONE, after->failure_actions[0].Type);
    EXPECT_EQ("SeChangeNotifyPrivilege", after->required_privileges);
    EXPECT_EQ(Quoted(), after->binary_path);
    EXPECT_EQ(starts_before + c.starts, after->starts);
    EXPECT_EQ(0, winhost::OpenServiceHandleCount());
  }
}

// The description goes through the Unicode call: on a machine whose code
// page is 1252 it is the same Japanese text, not its 932 bytes read as 1252.
TEST_F(RegistrationTest, TheDescriptionIsTheSameTextInAnyCodePage) {
  winhost::SetAnsiCodePage(1252);
  ASSERT_EQ(Registration::kCreated, EnsureServiceRegistered(Image()));
  auto record = winhost::FindService("gatewicksrv");
  ASSERT_TRUE(record);
  wchar_t expected[512] = {};
  ASSERT_LT(0, MultiByteToWideChar(932, 0, kDescription, -1, expected, 511)) << "MultiByteToWideChar";
  EXPECT_EQ(std::wstring(expected), record->wide_description);
}

}  // namespace
