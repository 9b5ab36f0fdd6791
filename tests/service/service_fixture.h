// Runs the whole program as the service control manager would start it, on
// the stand-in, with controls scripted against the service's waits.
#pragma once

#include <gtest/gtest.h>
#include <winhost.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "registry/layout.h"
#include "scan/scan_step.h"
#include "service/entry.h"
#include "support/accounts.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"

class ServiceTest : public ::testing::Test {
 public:
  static constexpr const char* kAdmin = "S-1-5-21-9-9-9-500";

 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    winhost::SetModulePath(dir_.Path() + "/gatewicksrv.exe");
    DeclareUser(kAdmin, L"admin", true);
    PutKey(HKEY_CURRENT_USER, kSettingsPath);
  }
  void TearDown() override { winhost::ResetAll(); }

  // Starts the program with no arguments, as the manager does, and sends the
  // controls `script` gives for each wait (numbered from 0) from within that
  // wait. Returns the exit code.
  int RunService(std::function<std::vector<DWORD>(size_t index, DWORD limit)> script) {
    winhost::SetStartedByManager(true);
    size_t index = 0;
    winhost::SetWaitHook([&](DWORD limit) {
      std::vector<DWORD> controls = script(index, limit);
      // A script that never stops the service would loop for ever.
      if (index++ > 10000) controls.push_back(SERVICE_CONTROL_STOP);
      for (DWORD control : controls) winhost::SendControl(control);
    });
    char program[] = "gatewicksrv.exe";
    char* argv[] = {program, nullptr};
    int code = GatewickMain(1, argv);
    winhost::SetWaitHook(nullptr);
    return code;
  }

  static std::vector<DWORD> States() {
    std::vector<DWORD> states;
    for (const SERVICE_STATUS& report : winhost::StatusReports()) {
      states.push_back(report.dwCurrentState);
    }
    return states;
  }

  TempDirectory dir_;
};
