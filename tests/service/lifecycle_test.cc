// The service's life cycle: status reports, the control table and the loop.
#include "base/owned.h"
#include "service/configuration.h"
#include "service/service_fixture.h"
#include "support/log_file.h"

#include <atomic>
#include <thread>

namespace {

using Script = std::map<size_t, std::vector<DWORD>>;

const std::string kAdminList = std::string(ServiceTest::kAdmin) + "\\" + kSettingsPath + "\\lrun";

class LifecycleTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    PutString(HKEY_USERS, kAdminList, "Updater", "C:\\u.exe");
    PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  }
};

struct ControlCase {
  const char* what;
  Script script;
  std::vector<DWORD> states;
  std::vector<DWORD> waits;  // their limits
};
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.what; }

class Controls : public LifecycleTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(Controls, SwitchTheStateAndTheLoopFinishesTheStop) {
  const ControlCase& c = GetParam();
  EXPECT_EQ(0, RunService([&](size_t index, DWORD) {
              auto found = c.script.find(index);
              return found == c.script.end() ? std::vector<DWORD>{} : found->second;
            }));
  EXPECT_EQ(c.states, States());
  EXPECT_EQ(c.waits, winhost::Waits());
  // The first scan followed the start at once.
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  for (const SERVICE_STATUS& report : winhost::StatusReports()) {
    EXPECT_EQ(DWORD(SERVICE_WIN32_OWN_PROCESS), report.dwServiceType);
    EXPECT_EQ(DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE), report.dwControlsAccepted);
    EXPECT_EQ(0u, report.dwWin32ExitCode);
    EXPECT_EQ(0u, report.dwServiceSpecificExitCode);
    // Only a pending stop or pause says how long it may take.
    bool pending = report.dwCurrentState == SERVICE_STOP_PENDING ||
                   report.dwCurrentState == SERVICE_PAUSE_PENDING;
    EXPECT_EQ(pending ? 1u : 0u, report.dwCheckPoint);
    EXPECT_EQ(pending ? 5000u : 0u, report.dwWaitHint);
  }
}

const DWORD S = SERVICE_CONTROL_STOP, P = SERVICE_CONTROL_PAUSE, C = SERVICE_CONTROL_CONTINUE,
            I = SERVICE_CONTROL_INTERROGATE;
const DWORD kRunning = SERVICE_RUNNING, kPaused = SERVICE_PAUSED, kPausePending = SERVICE_PAUSE_PENDING,
            kStopPending = SERVICE_STOP_PENDING, kStopped = SERVICE_STOPPED;

INSTANTIATE_TEST_SUITE_P(
    Table, Controls,
    ::testing::Values(
        // Controls end the wait at once; a paused service waits for the
        // next control, with no limit.
        ControlCase{"stop while waiting",
                    {{0, {S}}},
                    {kRunning, kStopPending, kStopped},
                    {10000}},
        ControlCase{"pause while waiting, then stop while paused",
                    {{0, {P}}, {1, {S}}},
                    {kRunning, kPausePending, kPaused, kStopPending, kStopped},
                    {10000, INFINITE}},
        ControlCase{"interrogate and continue while running, pause while paused",
                    {{0, {I, C}}, {1, {P}}, {2, {P}}, {3, {S}}},
                    {kRunning, kRunning, kRunning, kPausePending, kPaused, kPaused, kStopPending,
                     kStopped},
                    {10000, 10000, INFINITE, INFINITE}}),
    [](const ::testing::TestParamInfo<ControlCase>& info) {
      return "row" + std::to_string(info.index);
    });

// Controls from the dispatcher's thread while the loop works, then stops
// racing the loop's own stopped report: every report is one whole state
// (never a state with another's check point or hint), and nothing follows
// stopped but stopped.
TEST_F(LifecycleTest, ControlsFromAnotherThreadNeverMixTheirReports) {
  std::atomic<bool> done{false};
  std::thread sender([&] {
    const DWORD controls[] = {P, C, I, P, I, C};
    int sent = 0;
    for (int tries = 0; sent < 3000 && tries < 3000000 && !done; ++tries) {
      if (winhost::SendControl(controls[sent % 6])) {
        ++sent;
      } else {
        std::this_thread::yield();
      }
    }
    // Stops until the service has stopped: each one races the loop's own
    // stopped report.
    for (int tries = 0; !done && tries < 3000000; ++tries) {
      if (!winhost::SendControl(S)) std::this_thread::yield();
    }
  });
  EXPECT_EQ(0, RunService([](size_t, DWORD) { return std::vector<DWORD>{}; }));
  done = true;
  sender.join();
  const std::vector<SERVICE_STATUS> reports = winhost::StatusReports();
  ASSERT_FALSE(reports.empty());
  for (size_t i = 0; i < reports.size(); ++i) {
    const SERVICE_STATUS& report = reports[i];
    const bool pending = report.dwCurrentState == SERVICE_STOP_PENDING ||
                         report.dwCurrentState == SERVICE_PAUSE_PENDING;
    ASSERT_EQ(pending ? 1u : 0u, report.dwCheckPoint) << "report " << i << ", state " << report.dwCurrentState;
    ASSERT_EQ(pending ? 5000u : 0u, report.dwWaitHint) << "report " << i << ", state " << report.dwCurrentState;
    // Once stopped, an interrogation still on its way says stopped again.
    if (i > 0 && reports[i - 1].dwCurrentState == SERVICE_STOPPED) {
      ASSERT_EQ(DWORD(SERVICE_STOPPED), report.dwCurrentState) << "report " << i;
    }
  }
  EXPECT_EQ(DWORD(SERVICE_STOPPED), reports.back().dwCurrentState);
}

TEST_F(LifecycleTest, PausedTimeDoesNotCountTowardsTheNextScan) {
  PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "3000");
  RunService([&](size_t index, DWORD) -> std::vector<DWORD> {
    if (index == 0) {
      // A second into the wait, a minute's pause begins.
      winhost::AdvanceTicks(1000);
      return {SERVICE_CONTROL_PAUSE};
    }
    if (index == 1) {
      winhost::AdvanceTicks(60000);
      return {SERVICE_CONTROL_CONTINUE};
    }
    return {SERVICE_CONTROL_STOP};
  });
  // Continued, the service waits out the two seconds still due.
  EXPECT_EQ((std::vector<DWORD>{3000, INFINITE, 2000}), winhost::Waits());
  EXPECT_EQ((std::vector<DWORD>{kRunning, kPausePending, kPaused, kRunning, kStopPending, kStopped}),
            States());
}

TEST_F(LifecycleTest, AChangeWhilePausedIsActedOnWhenContinued) {
  RunService([&](size_t index, DWORD) -> std::vector<DWORD> {
    if (index == 0) return {SERVICE_CONTROL_PAUSE};
    if (index == 1) {
      PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
      winhost::AdvanceTicks(5000);
      return {SERVICE_CONTROL_CONTINUE};
    }
    if (index == 2) return {};
    return {SERVICE_CONTROL_STOP};
  });
  // Continued, the change ended the next wait at once and the scan followed.
  EXPECT_EQ((std::vector<DWORD>{10000, INFINITE, 10000, 10000}), winhost::Waits());
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  EXPECT_EQ(2u, LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log")).size());
}

// A list of `count` entries, all present in the machine-wide Run key.
void ListMany(int count) {
  for (int i = 0; i < count; ++i) {
    std::string name = "Entry" + std::to_string(1000 + i);
    PutString(HKEY_USERS, kAdminList, name.c_str(), "C:\\e.exe");
    PutString(HKEY_LOCAL_MACHINE, kRunPath, name.c_str(), "C:\\e.exe");
  }
}

TEST_F(LifecycleTest, ALongSweepYieldsToAStopBetweenTwoEntries) {
  ListMany(200);
  int deleted = 0;
  winhost::SetValueDeletedHook([&](const std::string&) {
    if (++deleted == 10) winhost::SendControl(SERVICE_CONTROL_STOP);
  });
  EXPECT_EQ(0, RunService([](size_t, DWORD) { return std::vector<DWORD>{}; }));

  // The tenth deletion was finished and logged; nothing after it was tried.
  EXPECT_EQ(10, deleted);
  EXPECT_EQ(10u, LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log")).size());
  EXPECT_EQ(191u, ValueNames(HKEY_LOCAL_MACHINE, kRunPath).size());
  EXPECT_EQ((std::vector<DWORD>{kRunning, kStopPending, kStopped}), States());
  EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
}

TEST_F(LifecycleTest, ALongSweepYieldsToAPauseAndStartsOverOnContinue) {
  ListMany(200);
  int deleted = 0;
  winhost::SetValueDeletedHook([&](const std::string&) {
    if (++deleted == 10) winhost::SendControl(SERVICE_CONTROL_PAUSE);
  });
  std::vector<size_t> present;  // Run entries at each wait
  RunService([&](size_t index, DWORD) -> std::vector<DWORD> {
    present.push_back(ValueNames(HKEY_LOCAL_MACHINE, kRunPath).size());
    if (index == 0) return {SERVICE_CONTROL_CONTINUE};
    return {SERVICE_CONTROL_STOP};
  });
  // Pause pending while the sweep finished its entry, paused once it had
  // yielded (after ten deletions); continued, the scan started over at once.
  EXPECT_EQ((std::vector<DWORD>{kRunning, kPausePending, kPaused, kRunning, kStopPending, kStopped}),
            States());
  EXPECT_EQ((std::vector<size_t>{191, 0}), present);
  EXPECT_EQ((std::vector<DWORD>{INFINITE, 10000}), winhost::Waits());
  EXPECT_EQ(201, deleted);
}

TEST_F(LifecycleTest, AContinueWhileAPauseIsPendingKeepsTheServiceRunning) {
  ListMany(20);
  int deleted = 0;
  winhost::SetValueDeletedHook([&](const std::string&) {
    if (++deleted != 5) return;
    winhost::SendControl(SERVICE_CONTROL_PAUSE);
    winhost::SendControl(SERVICE_CONTROL_CONTINUE);
  });
  RunService([](size_t, DWORD) { return std::vector<DWORD>{SERVICE_CONTROL_STOP}; });
  EXPECT_EQ((std::vector<DWORD>{kRunning, kPausePending, kRunning, kStopPending, kStopped}), States());
}

TEST_F(LifecycleTest, StartAndStopAreEventsAndTheRegistrationIsMadeSureOf) {
  // As the package registers it under Wine: the path unquoted, the bare
  // service name as display name, no description, recovery or privileges.
  {
    const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager) << "OpenSCManagerA: expected a handle, got error " << GetLastError();
    const std::string unquoted = dir_.Path() + "/Program Files/gatewicksrv.exe";
    const OwnedService made(CreateServiceA(manager.Get(), "gatewicksrv", "gatewicksrv", SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                           unquoted.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(made) << "CreateServiceA: expected a handle, got error " << GetLastError();
  }
  ASSERT_EQ(0, winhost::OpenServiceHandleCount());

  RunService([](size_t, DWORD) { return std::vector<DWORD>{SERVICE_CONTROL_STOP}; });

  const std::vector<winhost::ReportedEvent> events = winhost::ReportedEvents();
  ASSERT_LE(2u, events.size());
  EXPECT_EQ(1000u, events.front().id);
  EXPECT_EQ(1001u, events.back().id);
  auto record = winhost::FindService("gatewicksrv");
  ASSERT_TRUE(record);
  EXPECT_EQ("\"" + dir_.Path() + "/gatewicksrv.exe\"", record->binary_path);
  EXPECT_EQ(3u, record->failure_actions.size());
  EXPECT_EQ("SeChangeNotifyPrivilege|SeTcbPrivilege", record->required_privileges);
  EXPECT_EQ(kDisplayName, record->display_name);
  EXPECT_EQ(kDescription, record->description);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kEventSourcesPath) + "\\" + kEventSource));
}

// What an administrator changed (sc config, sc failure, sc privs) stays:
// the service completes a registration, it never reverts one.
TEST_F(LifecycleTest, AnAdministratorsHardeningIsNeverReverted) {
  char program[] = "gatewicksrv.exe";
  char install[] = "install";
  char* argv[] = {program, install, nullptr};
  ASSERT_EQ(0, GatewickMain(2, argv));
  {
    const OwnedService manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(manager) << "OpenSCManagerA: expected a handle, got error " << GetLastError();
    const OwnedService service(OpenServiceA(manager.Get(), "gatewicksrv", SERVICE_ALL_ACCESS));
    ASSERT_TRUE(service) << "OpenServiceA: expected a handle, got error " << GetLastError();
    char privileges[] = "SeChangeNotifyPrivilege\0";
    SERVICE_REQUIRED_PRIVILEGES_INFOA hardened = {privileges};
    EXPECT_TRUE(ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &hardened));
    SC_ACTION once = {SC_ACTION_RESTART, 120000};
    SERVICE_FAILURE_ACTIONSA recovery = {3600, nullptr, nullptr, 1, &once};
    EXPECT_TRUE(ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, &recovery));
    char description[] = "Start-up guard";
    SERVICE_DESCRIPTIONA described = {description};
    EXPECT_TRUE(ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_DESCRIPTION, &described));
    EXPECT_TRUE(ChangeServiceConfigA(service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Start-up guard"));
  }
  ASSERT_EQ(0, winhost::OpenServiceHandleCount());

  RunService([](size_t, DWORD) { return std::vector<DWORD>{SERVICE_CONTROL_STOP}; });

  auto record = winhost::FindService("gatewicksrv");
  ASSERT_TRUE(record);
  EXPECT_EQ("SeChangeNotifyPrivilege", record->required_privileges);
  ASSERT_EQ(1u, record->failure_actions.size());
  EXPECT_EQ(120000u, record->failure_actions[0].Delay);
  EXPECT_EQ(3600u, record->reset_period);
  EXPECT_EQ("Start-up guard", record->description);
  EXPECT_EQ("Start-up guard", record->display_name);
}

TEST_F(LifecycleTest, FailedHandlerRegistrationShowsABoxAndReportsNothing) {
  winhost::FailHandlerRegistration(true);
  EXPECT_EQ(0, RunService([](size_t, DWORD) { return std::vector<DWORD>{}; }));
  EXPECT_TRUE(winhost::StatusReports().empty());
  auto boxes = winhost::MessageBoxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("サービスハンドラの登録に失敗しました。", boxes[0].text);
  EXPECT_EQ("gatewicksrv", boxes[0].caption);
  EXPECT_EQ(0x200010u, boxes[0].type);
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
}

}  // namespace
