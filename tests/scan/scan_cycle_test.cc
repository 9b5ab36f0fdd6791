// The wait between scans: one wait on the control event and the watched
// keys, whose limit is the time still due, and at most one scan a second.
#include <gtest/gtest.h>
#include <winhost.h>

#include <string>
#include <vector>

#include "registry/layout.h"
#include "resources/events.h"
#include "record/events.h"
#include "scan/administrators.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"
#include "support/accounts.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"

namespace {

const std::string kAdmin = "S-1-5-21-9-9-9-500";
const std::string kList = kAdmin + "\\" + kSettingsPath + "\\lrun";
const std::string kAdminRun = kAdmin + "\\" + kRunPath;

class ScanCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    winhost::SetModulePath(dir_.Path() + "/gatewicksrv.exe");
    DeclareUser(kAdmin, L"admin", true);
    PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "10000");
    PutString(HKEY_USERS, kList, "Updater", "C:\\u.exe");
    PutKey(HKEY_LOCAL_MACHINE, kPoliciesPath);  // there on every Windows
    control_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(nullptr, control_) << "CreateEventA";
    WaitRemaining = 0;
  }
  void TearDown() override { winhost::ResetAll(); }

  // Runs `steps` steps, calling `during_wait` with the number of each wait
  // (from 0) from within it.
  void Steps(int steps, std::function<void(size_t wait)> during_wait = nullptr) {
    size_t wait = 0;
    winhost::SetWaitHook([&](DWORD) {
      if (during_wait) during_wait(wait);
      ++wait;
    });
    for (int i = 0; i < steps; ++i) cycle_->Step(nullptr);
    winhost::SetWaitHook(nullptr);
  }
  // Made after SetUp, so that its watches see the keys the test put.
  void MakeCycle() { cycle_ = std::make_unique<ScanCycle>(control_); }
  size_t LogLines() const {
    return LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log")).size();
  }

  TempDirectory dir_;
  HANDLE control_ = nullptr;
  std::unique_ptr<ScanCycle> cycle_;
};

TEST_F(ScanCycleTest, ScansAtOnceThenWaitsOutTheIntervalInOneWait) {
  MakeCycle();
  Steps(1);  // the first scan needs no wait
  EXPECT_EQ(10000u, WaitRemaining);
  EXPECT_EQ(std::vector<DWORD>{}, winhost::Waits());

  Steps(1);
  EXPECT_EQ(std::vector<DWORD>{10000}, winhost::Waits());
  EXPECT_EQ(0u, WaitRemaining);
  Steps(1);  // and scans
  EXPECT_EQ(10000u, WaitRemaining);
  EXPECT_EQ(std::vector<DWORD>{10000}, winhost::Waits());
}

TEST_F(ScanCycleTest, HoweverShortTheIntervalScansAreASecondApart) {
  for (const char* interval : {"0", "1", "999"}) {
    SCOPED_TRACE(interval);
    winhost::ResetAll();
    WaitRemaining = 0;
    PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, interval);
    PutString(HKEY_USERS, kList, "Updater", "C:\\u.exe");
    MakeCycle();
    for (int step = 0; step < 5; ++step) Steps(1);
    // Scan, wait a second, scan, ...: three scans in five steps.
    EXPECT_EQ((std::vector<DWORD>{1000, 1000}), winhost::Waits());
  }
}

struct ChangeCase {
  const char* what;
  std::function<void()> before;  // before the first scan
  std::function<void()> change;
  std::function<void()> check;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

class WatchedChanges : public ScanCycleTest, public ::testing::WithParamInterface<ChangeCase> {};

// A change to a watched key ends the wait; the scan follows a second after
// the last one began.
TEST_P(WatchedChanges, StartAScanWithinASecond) {
  GetParam().before();
  MakeCycle();
  Steps(1);  // scans, arms the watches
  Steps(3, [&](size_t wait) {
    if (wait == 0) GetParam().change();
  });
  // The interval's wait ended on the change; a second's wait, then the scan.
  EXPECT_EQ((std::vector<DWORD>{10000, 1000}), winhost::Waits());
  GetParam().check();
}

const std::string kLateHive = "S-1-5-21-9-9-9-1005";

INSTANTIATE_TEST_SUITE_P(
    Keys, WatchedChanges,
    ::testing::Values(
        ChangeCase{"a listed entry in the machine-wide Run key", [] {},
                   [] { PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe"); },
                   [] { EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater")); }},
        ChangeCase{"a machine policy written for the first time",
                   [] { PutString(HKEY_LOCAL_MACHINE, kRunPath, "Polled", "C:\\p.exe"); },
                   [] {
                     PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kMachineList,
                               "Polled", "C:\\p.exe");
                   },
                   [] { EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Polled")); }},
        ChangeCase{"a new interval", [] {},
                   [] { PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "7777"); },
                   [] { EXPECT_EQ(7777u, WaitRemaining); }},
        ChangeCase{"an entry added to a policy list that exists",
                   [] {
                     PutString(HKEY_LOCAL_MACHINE, kRunPath, "Polled", "C:\\p.exe");
                     PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kMachineList,
                               "Earlier", "C:\\e.exe");
                   },
                   [] {
                     PutString(HKEY_LOCAL_MACHINE, std::string(kPolicyPath) + "\\" + kMachineList,
                               "Polled", "C:\\p.exe");
                   },
                   [] { EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Polled")); }},
        ChangeCase{"a listed entry in a Run key deleted and made again",
                   [] { PutKey(HKEY_LOCAL_MACHINE, kRunPath); },
                   [] {
                     // Deleting it ends the wait: the scan after it watches the new key.
                     DeleteTree(HKEY_LOCAL_MACHINE, kRunPath);
                     PutKey(HKEY_LOCAL_MACHINE, kRunPath);
                   },
                   [] {}},
        ChangeCase{"a hive loaded under HKEY_USERS", [] {},
                   [] {
                     DeclareUser(kLateHive, L"late", false);
                     PutString(HKEY_USERS, kLateHive + "\\" + kSettingsPath + "\\crun", "Chat",
                               "C:\\c.exe");
                     PutString(HKEY_USERS, kLateHive + "\\" + kRunPath, "Chat", "C:\\c.exe");
                   },
                   [] { EXPECT_FALSE(HasValue(HKEY_USERS, kLateHive + "\\" + kRunPath, "Chat")); }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
      return "row" + std::to_string(info.index);
    });

TEST_F(ScanCycleTest, ARunKeyDeletedAndMadeAgainIsWatchedAnew) {
  MakeCycle();
  Steps(1);
  Steps(3, [](size_t wait) {
    if (wait != 0) return;
    DeleteTree(HKEY_LOCAL_MACHINE, kRunPath);
    PutKey(HKEY_LOCAL_MACHINE, kRunPath);
  });
  // The new key is watched: an entry written into it brings a scan.
  Steps(3, [](size_t wait) {
    if (wait == 0) PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  });
  EXPECT_EQ((std::vector<DWORD>{10000, 1000, 10000, 1000}), winhost::Waits());
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
}

TEST_F(ScanCycleTest, ANewIntervalWrittenDuringAScanTakesEffectASecondLater) {
  PutString(HKEY_USERS, kAdminRun, "Mine", "C:\\m.exe");
  PutString(HKEY_USERS, kAdmin + "\\" + kSettingsPath + "\\crun", "Mine", "C:\\m.exe");
  winhost::SetValueDeletedHook([](const std::string&) {
    winhost::AdvanceTicks(300);  // the scan takes its time
    PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "3600000");
  });
  MakeCycle();
  Steps(1);  // scans: reads 10 s, then the new value comes
  winhost::SetValueDeletedHook(nullptr);
  Steps(2);
  // The rest of the second since the scan began, then the scan that reads it.
  EXPECT_EQ(std::vector<DWORD>{700}, winhost::Waits());
  EXPECT_EQ(3600000u, WaitRemaining);
}

// Paused (or stopped) in the middle of a scan: the scan starts over at once
// after a continue, even when a change during it also asks for one.
bool paused = false;
bool Paused() { return paused; }

TEST_F(ScanCycleTest, AScanPausedWhileAChangeCameStartsOverAtOnce) {
  PutString(HKEY_USERS, kAdminRun, "Mine", "C:\\m.exe");
  PutString(HKEY_USERS, kAdminRun, "Next", "C:\\n.exe");
  PutString(HKEY_USERS, kAdmin + "\\" + kSettingsPath + "\\crun", "Mine", "C:\\m.exe");
  PutString(HKEY_USERS, kAdmin + "\\" + kSettingsPath + "\\crun", "Next", "C:\\n.exe");
  winhost::SetValueDeletedHook([](const std::string&) {
    PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "20000");
    paused = true;
  });
  MakeCycle();
  paused = false;
  cycle_->Step(Paused);
  winhost::SetValueDeletedHook(nullptr);
  paused = false;
  cycle_->Step(Paused);
  EXPECT_EQ(std::vector<DWORD>{}, winhost::Waits());
  EXPECT_EQ(20000u, WaitRemaining);
}

// Asked before each list entry: the sweep of the one list asks twice (its
// entry, then its end); the third question is the look's first (the Run key
// holds a value still, so the look has something to read).
int questions = 0;
bool PausedInTheLook() { return ++questions >= 3; }

TEST_F(ScanCycleTest, ALookAfterTheScanPausedScansAgainASecondLater) {
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Unlisted", "C:\\x.exe");
  MakeCycle();
  questions = 0;
  cycle_->Step(PausedInTheLook);
  EXPECT_EQ(3, questions);
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  Steps(2);
  EXPECT_EQ(std::vector<DWORD>{1000}, winhost::Waits());
}

TEST_F(ScanCycleTest, AnotherEntryComingBackWhileARefusedOneGoesIsSeen) {
  const std::string policy_list = std::string(kPolicyPath) + "\\" + kMachineList;
  PutString(HKEY_LOCAL_MACHINE, policy_list, "Refused", "C:\\r.exe");
  PutString(HKEY_LOCAL_MACHINE, policy_list, "Back", "C:\\b.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Refused", "C:\\r.exe");
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, kRunPath, winhost::kDenyValueDelete));
  // The user's sweep comes after the machine's: by then the refused entry
  // goes and another listed one comes back, one for one.
  PutString(HKEY_USERS, kAdminRun, "Mine", "C:\\m.exe");
  PutString(HKEY_USERS, kAdmin + "\\" + kSettingsPath + "\\crun", "Mine", "C:\\m.exe");
  winhost::SetValueDeletedHook([](const std::string& name) {
    if (name != "Mine") return;
    ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, kRunPath, 0));
    TestKey run(HKEY_LOCAL_MACHINE, kRunPath, KEY_ALL_ACCESS, false, Here());
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(run.Get(), "Refused")) << "RegDeleteValueA";
    SetString(run.Get(), "Back", "C:\\b.exe");
  });
  MakeCycle();
  Steps(1);
  winhost::SetValueDeletedHook(nullptr);
  Steps(2);
  EXPECT_EQ(std::vector<DWORD>{1000}, winhost::Waits());
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Back"));
}

TEST_F(ScanCycleTest, AFailedWaitWaitsASecondInsteadOfSpinning) {
  MakeCycle();
  Steps(1);
  const DWORD before = GetTickCount();
  // The wait is given a handle that is no longer valid.
  Steps(1, [&](size_t) { EXPECT_TRUE(CloseHandle(control_)) << "CloseHandle"; });
  EXPECT_LE(1000u, GetTickCount() - before);
  EXPECT_EQ(9000u, WaitRemaining);
}

TEST_F(ScanCycleTest, TheTimeWaitedIsTakenOffWithoutWrapping) {
  struct Case {
    const char* what;
    const char* interval;
    DWORD awake_after;  // what the clock says when the control wakes the wait
    DWORD remaining;
  } cases[] = {
      {"a wake-up later than the interval by the clock", "10000", 20000, 0},
      {"an interval of -1 waits a day, whatever wakes it", "-1", 5, kLongestInterval - 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, c.interval);
    MakeCycle();
    Steps(1);
    Steps(1, [&](size_t) {
      winhost::AdvanceTicks(c.awake_after);
      SetEvent(control_);
    });
    EXPECT_EQ(c.remaining, WaitRemaining);
  }
}

TEST_F(ScanCycleTest, TheAdministratorCheckIsAskedOncePerHiveInAStepLookIncluded) {
  size_t before = winhost::AccountQueries();
  IsLocalAdministrator(kAdmin.c_str());
  const size_t one_check = winhost::AccountQueries() - before;
  MakeCycle();
  before = winhost::AccountQueries();
  Steps(1);  // the scan and the look after it
  EXPECT_EQ(one_check, winhost::AccountQueries() - before);
}

TEST_F(ScanCycleTest, ChangesInALoopScanOnceASecondAndLogEveryDeletion) {
  MakeCycle();
  std::vector<DWORD> deleted_at;
  winhost::SetValueDeletedHook([&](const std::string&) { deleted_at.push_back(GetTickCount()); });
  // A program that writes its entry back whenever it looks.
  Steps(40, [](size_t) { PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe"); });
  ASSERT_GE(deleted_at.size(), 10u);
  for (size_t i = 1; i < deleted_at.size(); ++i) {
    EXPECT_GE(deleted_at[i] - deleted_at[i - 1], 1000u) << "deletion " << i;
  }
  EXPECT_EQ(deleted_at.size(), LogLines());
}

TEST_F(ScanCycleTest, AnEntryWrittenBackBeforeTheWatchIsSetIsFoundAfterASecond) {
  MakeCycle();
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  int deletions = 0;
  // A program that restores its entry the moment it goes, three times.
  winhost::SetValueDeletedHook([&](const std::string&) {
    if (++deletions <= 3) PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  });
  Steps(8);
  EXPECT_EQ(4, deletions);
  EXPECT_EQ((std::vector<DWORD>{1000, 1000, 1000, 10000}), winhost::Waits());
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
}

TEST_F(ScanCycleTest, ARefusedDeletionWaitsForTheIntervalNotASecond) {
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, kRunPath, winhost::kDenyValueDelete));
  MakeCycle();
  Steps(3);
  // Tried and refused, logged; then the whole interval before trying again,
  // which, within the hour, is counted but not logged.
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  EXPECT_EQ(std::vector<DWORD>{10000}, winhost::Waits());
  EXPECT_EQ(1u, LogLines());
}

// The events' burst window is the interval in force: a program that writes
// its entry back within one interval brings one event, not one per 10 s.
TEST_F(ScanCycleTest, TheEventWindowIsTheSettingsInForce) {
  PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "60000");
  OpenEventSource();
  MakeCycle();
  for (int i = 0; i < 4; ++i) {
    PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
    for (int step = 0; step < 4 && HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"); ++step) Steps(1);
    ASSERT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
    winhost::AdvanceTicks(15000);
  }
  CloseEventSource();
  EXPECT_EQ(4u, LogLines());
  EXPECT_EQ(1u, winhost::ReportedEvents().size());
}

// A listed entry written to any machine-wide place is gone a second later,
// not at the interval: every place is watched.
TEST_F(ScanCycleTest, EveryMachineWidePlaceIsWatched) {
  PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "600000");
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ,
           std::string("run\0runonce\0policies\0\0", 23));
  for (const StartPlace& place : kStartPlaces) {
    if (&place.kind() == &RegistryValues()) PutKey(HKEY_LOCAL_MACHINE, place.path);
  }
  MakeCycle();
  Steps(1);
  for (const StartPlace& place : kStartPlaces) {
    if (&place.kind() != &RegistryValues()) continue;  // keys only
    SCOPED_TRACE(place.word);
    const DWORD before = GetTickCount();
    bool written = false;
    for (int step = 0; step < 4 && (!written || HasValue(HKEY_LOCAL_MACHINE, place.path, "Updater")); ++step) {
      Steps(1, [&](size_t) {
        if (!written) PutString(HKEY_LOCAL_MACHINE, place.path, "Updater", "C:\\u.exe");
        written = true;
      });
    }
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, place.path, "Updater"));
    EXPECT_GE(1000u, GetTickCount() - before) << "waited for the interval";
  }
}

// So is the common Startup folder: a listed file dropped there is moved a
// second later.
TEST_F(ScanCycleTest, TheCommonStartupFolderIsWatched) {
  const std::string folder = dir_.Path() + "/StartUp";
  ASSERT_TRUE(CreateDirectoryW(WidePath(folder).c_str(), nullptr)) << "CreateDirectoryW: " << GetLastError();
  winhost::SetKnownFolder("", WidePath(folder));
  PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "600000");
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("startup\0\0", 9));
  PutString(HKEY_USERS, kList, "Updater.bat", (folder + "\\Updater.bat").c_str());
  MakeCycle();
  Steps(1);
  const DWORD before = GetTickCount();
  bool written = false;
  for (int step = 0; step < 4 && (!written || std::filesystem::exists(folder + "/Updater.bat")); ++step) {
    Steps(1, [&](size_t) {
      if (!written) PutFile(folder + "/Updater.bat", "u");
      written = true;
    });
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/Updater.bat"));
  EXPECT_GE(1000u, GetTickCount() - before) << "waited for the interval";
}

// A place the lists do not cover is not watched: a file dropped into the
// common Startup folder while only the Run keys are covered starts no scan.
// Once covered (the settings' watch starts the scan that reads it), the
// folder is watched from then on.
TEST_F(ScanCycleTest, OnlyCoveredPlacesAreWatched) {
  const std::string folder = dir_.Path() + "/StartUp";
  ASSERT_TRUE(CreateDirectoryW(WidePath(folder).c_str(), nullptr)) << "CreateDirectoryW: " << GetLastError();
  winhost::SetKnownFolder("", WidePath(folder));
  PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "600000");
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("run\0\0", 5));
  PutString(HKEY_USERS, kList, "Updater.bat", (folder + "\\Updater.bat").c_str());
  MakeCycle();
  Steps(1);
  DWORD before = GetTickCount();
  Steps(1, [&](size_t wait) {
    if (wait == 0) PutFile(folder + "/Other.bat", "o");
  });
  EXPECT_LE(600000u, GetTickCount() - before) << "a change in a place not covered ended the wait";

  before = GetTickCount();
  bool covered = false;
  for (int step = 0; step < 4 && !covered; ++step) {
    Steps(1, [&](size_t) {
      if (covered) return;
      PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("run\0startup\0\0", 13));
      covered = true;
    });
  }
  bool written = false;
  for (int step = 0; step < 6 && (!written || std::filesystem::exists(folder + "/Updater.bat")); ++step) {
    Steps(1, [&](size_t) {
      if (!written) PutFile(folder + "/Updater.bat", "u");
      written = true;
    });
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/Updater.bat"));
  EXPECT_GE(5000u, GetTickCount() - before) << "waited for the interval";
}

// Audit mode deletes nothing, records each would-be deletion once (not at
// every scan, and without a scan a second), and enforce, once set, deletes
// within a second.
TEST_F(ScanCycleTest, AuditModeDeletesNothingUntilEnforced) {
  PutString(HKEY_CURRENT_USER, kSettingsPath, kModeValue, "audit");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  OpenEventSource();
  MakeCycle();
  Steps(6);
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  EXPECT_EQ((std::vector<std::string>{"Updater(HKEY_LOCAL_MACHINE - run) - 監査"}),
            LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log")));
  for (DWORD wait : winhost::Waits()) EXPECT_EQ(10000u, wait) << "scans a second apart";
  ASSERT_EQ(1u, winhost::ReportedEvents().size());
  EXPECT_EQ(DWORD(MSG_AUDITED), winhost::ReportedEvents()[0].id);

  const DWORD before = GetTickCount();
  for (int step = 0; step < 4 && HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"); ++step) {
    Steps(1, [&](size_t) { PutString(HKEY_CURRENT_USER, kSettingsPath, kModeValue, "enforce"); });
  }
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  EXPECT_GE(1000u, GetTickCount() - before) << "waited for the interval";
  EXPECT_EQ("Updater(HKEY_LOCAL_MACHINE - run) - 削除",
            LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log")).back());
  CloseEventSource();
}

TEST_F(ScanCycleTest, TheScansOwnDeletionsAreNoChange) {
  MakeCycle();
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  Steps(2);
  // Deleted, then the whole interval's wait: no scan a second later.
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  EXPECT_EQ(std::vector<DWORD>{10000}, winhost::Waits());
  EXPECT_EQ(0u, WaitRemaining);
}

TEST_F(ScanCycleTest, AControlEndsTheWaitAndTheTimeWaitedCounts) {
  MakeCycle();
  Steps(1);
  Steps(2, [&](size_t wait) {
    if (wait == 0) {
      winhost::AdvanceTicks(4000);
      SetEvent(control_);
    }
  });
  // 4 s of the 10 s had gone when the control came; the next wait is for the rest.
  EXPECT_EQ((std::vector<DWORD>{10000, 6000}), winhost::Waits());
  EXPECT_EQ(0u, WaitRemaining);
}

TEST_F(ScanCycleTest, AKeyMissingAtFirstIsWatchedFromTheScanAfterItAppears) {
  DeleteTree(HKEY_CURRENT_USER, "Software");
  MakeCycle();
  Steps(1);  // no settings key: nothing swept, 10 s, the watch not set up
  Steps(3, [](size_t wait) {
    if (wait == 0) PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "5000");
  });
  // The wait was not cut short; the scan after it set the watch up.
  EXPECT_EQ((std::vector<DWORD>{10000, 5000}), winhost::Waits());
  // Now a new interval ends the wait: a second later, the scan reads it.
  Steps(4, [](size_t wait) {
    if (wait == 0) PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, "3000");
  });
  EXPECT_EQ((std::vector<DWORD>{10000, 5000, 5000, 1000}), winhost::Waits());
  EXPECT_EQ(3000u, WaitRemaining);
}

TEST_F(ScanCycleTest, NoKeyInsideAUsersHiveStaysOpenBetweenScans) {
  PutString(HKEY_USERS, kAdminRun, "Mine", "C:\\m.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Other", "C:\\o.exe");
  MakeCycle();
  Steps(1);
  EXPECT_EQ((std::vector<std::string>{"HKEY_CURRENT_USER\\" + std::string(kSettingsPath),
                                      "HKEY_LOCAL_MACHINE\\" + std::string(kRunPath),
                                      "HKEY_LOCAL_MACHINE\\" + std::string(kPoliciesPath)}),
            winhost::OpenHandlePaths());
  cycle_.reset();
  EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
}

}  // namespace
