// The service's life cycle: status reports, the control table and the loop.
#include "service/service_fixture.h"

namespace {

using Script = std::map<size_t, std::vector<DWORD>>;

class LifecycleTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    PutString(HKEY_USERS, std::string(kAdmin) + "\\" + kSettings + "\\lrun", "Updater", "C:\\u.exe");
    PutString(HKEY_LOCAL_MACHINE, kRun, "Updater", "C:\\u.exe");
  }
};

TEST_F(LifecycleTest, ControlsSwitchTheStateAndTheLoopFinishesTheStop) {
  const DWORD S = SERVICE_CONTROL_STOP, P = SERVICE_CONTROL_PAUSE, C = SERVICE_CONTROL_CONTINUE,
              I = SERVICE_CONTROL_INTERROGATE;
  struct Case {
    const char* what;
    Script script;
    std::vector<DWORD> states;
    std::vector<DWORD> sleeps;
  } cases[] = {
      // The stop arrives in the step that scans: stop pending is reported at
      // once, the scan still runs, then stopped follows.
      {"stop during a scan", {{0, {S}}}, {4, 3, 1}, {0}},
      {"pause during a scan, then stop while paused", {{0, {P}}, {3, {S}}}, {4, 7, 3, 1},
       {0, 1000, 1000, 1000}},
      {"interrogate and continue while running, pause while paused",
       {{0, {I, C}}, {1, {P}}, {2, {P}}, {3, {S}}}, {4, 4, 4, 7, 7, 3, 1},
       {0, 1000, 1000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    winhost::ResetAll();
    SetUp();
    EXPECT_EQ(0, RunService([&](size_t index, DWORD) {
                auto found = c.script.find(index);
                return found == c.script.end() ? std::vector<DWORD>{} : found->second;
              }));
    EXPECT_EQ(c.states, States());
    EXPECT_EQ(c.sleeps, winhost::Sleeps());
    // The scan that the first step began ran to its end.
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRun, "Updater"));
    for (const SERVICE_STATUS& report : winhost::StatusReports()) {
      EXPECT_EQ(0x10u, report.dwServiceType);
      EXPECT_EQ(3u, report.dwControlsAccepted);
      EXPECT_EQ(0u, report.dwWin32ExitCode);
      EXPECT_EQ(0u, report.dwServiceSpecificExitCode);
      EXPECT_EQ(0u, report.dwCheckPoint);
      EXPECT_EQ(0u, report.dwWaitHint);
    }
  }
}

TEST_F(LifecycleTest, PausedTimeDoesNotCountTowardsTheNextScan) {
  PutString(HKEY_CURRENT_USER, kSettings, "tvark7gatewick_interval", "3000");
  std::vector<bool> present;  // whether the entry stood at each sleep
  RunService([&](size_t index, DWORD) -> std::vector<DWORD> {
    present.push_back(HasValue(HKEY_LOCAL_MACHINE, kRun, "Updater"));
    if (index == 1) {
      // After the first scan: the entry comes back and a minute's pause begins.
      PutString(HKEY_LOCAL_MACHINE, kRun, "Updater", "C:\\u.exe");
      return {SERVICE_CONTROL_PAUSE};
    }
    if (index == 61) return {SERVICE_CONTROL_CONTINUE};
    if (index == 64) return {SERVICE_CONTROL_STOP};
    return {};
  });
  // Sleep 1 took the first second off the 3000 ms; the 60 paused ones took
  // nothing; sleeps 62 and 63 took the rest, and the scan followed.
  ASSERT_EQ(65u, present.size());
  for (size_t index = 2; index <= 63; ++index) EXPECT_TRUE(present[index]) << index;
  EXPECT_FALSE(present[64]);
  EXPECT_EQ((std::vector<DWORD>{4, 7, 4, 3, 1}), States());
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
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRun, "Updater"));
}

}  // namespace
