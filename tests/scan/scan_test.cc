// One scan: the interval setting and the walk over the user hives.
#include <gtest/gtest.h>
#include <winhost.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "registry/layout.h"
#include "scan/lists_in_force.h"
#include "record/record.h"
#include "scan/administrators.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"
#include "scan/settings_in_force.h"
#include "scan/sweep.h"
#include "support/accounts.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"

namespace {

// These tests run Scan, and for some cases WatchedWorkPresent or ListsInForce, against the
// simulated registry, accounts, clock and module path that winhost holds. A typical test seeds
// settings, lists and start entries, runs one scan, then checks which values remain, what the log
// says, which keys were opened and what WaitRemaining holds. HKEY_CURRENT_USER carries the
// service's own settings, HKEY_USERS the users' lists and entries, and HKEY_LOCAL_MACHINE the
// policy and the machine-wide entries. That state is shared by the whole process, so the fixture
// resets it around every test, and table-driven tests must clear what one case leaves before the
// next.
const std::string kAdmin = "S-1-5-21-9-9-9-500";
// Hives are expected in text order, where "1001" sorts before "500", so this user comes before
// kAdmin in the unsorted log and in the list of key opens.
const std::string kUser = "S-1-5-21-9-9-9-1001";

// The result is relative to a root key: the tests pair it with HKEY_USERS, where the first path
// component is the user's SID.
std::string Under(const std::string& hive, const std::string& path) { return hive + "\\" + path; }
std::string Settings(const std::string& hive) { return Under(hive, kSettingsPath); }
// "lrun" names the list for machine-wide places and "crun" the list for the user's own places. An
// "lrun" counts only when its hive belongs to an administrator.
std::string List(const std::string& hive, const char* list) { return Settings(hive) + "\\" + list; }

// Unlike the per-user lists, both policy lists sit under HKEY_LOCAL_MACHINE, so they must be
// seeded with that root.
const std::string kPolicyMachineList = std::string(kPolicyPath) + "\\" + kMachineList;
const std::string kPolicyUserList = std::string(kPolicyPath) + "\\" + kUserList;

// Each test gets a new fixture and so its own temporary directory, which keeps one test's log out
// of the next one's expectations.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset has to come first: it would otherwise wipe the module path, clock and accounts set
    // up below.
    winhost::ResetAll();
    // A fatal failure here makes googletest skip the test body, so no test runs without a
    // directory for its log.
    ASSERT_TRUE(dir_.Create());
    // The log is expected beside the executable, so pointing the module path into the temporary
    // directory is what lets Log() find it there.
    winhost::SetModulePath(dir_.Path() + "/gatewicksrv.exe");
    SYSTEMTIME noon = {2026, 12, 0, 13, 12, 0, 0, 0};
    winhost::SetClock(noon);
    // The last argument says whether the account is an administrator. The tests rely on this pair
    // to show both outcomes for an "lrun" list.
    DeclareUser(kAdmin, L"admin", true);
    DeclareUser(kUser, L"user", false);
    // WaitRemaining is a global that Scan sets, so a value left by an earlier test could satisfy a
    // check without the scan having written it.
    WaitRemaining = 0;
  }
  void TearDown() override { winhost::ResetAll(); }

  // The bytes are stored as given, so a REG_SZ must bring its own terminator: std::string("2500",
  // 5) is four digits and the null. The key need not exist beforehand.
  void SetInterval(DWORD type, const std::string& bytes) {
    PutBytes(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, type, bytes);
  }
  // Stamps are cut off so that lines compare as plain text. A line reads entry, then root or SID
  // and place, then outcome: 削除 is a deletion, 削除失敗 a failed deletion and 監査 an audit. The whole
  // file is read, so a test with several cases must remove it between them.
  std::vector<std::string> Log() { return LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log")); }

  TempDirectory dir_;
};

// What was opened below a user's settings key after the first `skip` opens.
std::vector<std::string> OpensBelowSettings(size_t skip) {
  std::vector<std::string> opens;
  std::vector<winhost::KeyOpen> all = winhost::KeyOpens();
  // Starting at `skip` leaves out the opens made while the test was seeding the registry. The
  // caller takes that count from KeyOpens().size() just before the scan.
  for (size_t i = skip; i < all.size(); ++i) {
    const winhost::KeyOpen& open = all[i];
    // rfind with position 0 tests for a prefix. It drops the service's own settings under
    // HKEY_CURRENT_USER, which contain the same path but are not a user's.
    if (open.path.find(kSettingsPath) == std::string::npos ||
        open.path.rfind("HKEY_USERS\\", 0) != 0) {
      continue;
    }
    // An access mask other than plain KEY_READ is printed as its number, so a failed comparison
    // shows which rights were asked for instead.
    opens.push_back(open.path + (open.create ? " create " : " open ") +
                    (open.access == KEY_READ ? "read" : std::to_string(open.access)));
  }
  return opens;
}

TEST_F(ScanTest, ReadsTheIntervalAtEveryScan) {
  struct Case {
    const char* what;
    DWORD type;  // REG_NONE: no interval value; 0xFFFF: no settings key at all
    std::string bytes;
    DWORD wait;
    bool over;  // said to be set longer than the longest
  } cases[] = {
      {"2500 ms", REG_SZ, std::string("2500", 5), 2500, false},
      {"0 ms: back to back", REG_DWORD, std::string("\0\0\0\0", 4), 0, false},
      {"-1 is no interval: the longest, a day", REG_SZ, std::string("-1", 3), kLongestInterval, true},
      {"INFINITE is the longest", REG_DWORD, std::string("\xFF\xFF\xFF\xFF", 4), kLongestInterval, true},
      {"a day is the longest, and no more than it", REG_DWORD, std::string("\x00\x5C\x26\x05", 4),
       kLongestInterval, false},
      {"a day and a millisecond", REG_DWORD, std::string("\x01\x5C\x26\x05", 4), kLongestInterval, true},
      {"not numeric", REG_SZ, std::string("ten", 4), 10000, false},
      {"no interval value", REG_NONE, "", 10000, false},
      {"no settings key", 0xFFFF, "", 10000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteTree(HKEY_CURRENT_USER, "Software");
    if (c.type == REG_NONE) PutKey(HKEY_CURRENT_USER, kSettingsPath);
    if (c.type != REG_NONE && c.type != 0xFFFF) SetInterval(c.type, c.bytes);
    WaitRemaining = 1;
    EXPECT_TRUE(Scan());
    EXPECT_EQ(c.wait, WaitRemaining);
    EXPECT_EQ(c.over, ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath).over_maximum);
  }
}

// Only the Run key is made when missing, in the process's own view: every
// other place is swept where it exists, and never created.
TEST_F(ScanTest, OnlyTheRunKeyIsMadeWhenMissing) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ,
           std::string("run\0runonce\0policies\0\0", 23));
  PutString(HKEY_USERS, List(kUser, "crun"), "Mine", "C:\\m.exe");
  PutString(HKEY_USERS, List(kAdmin, "lrun"), "Ours", "C:\\o.exe");
  EXPECT_TRUE(Scan());
  for (const StartPlace& place : kStartPlaces) {
    if (&place.kind() != &RegistryValues()) continue;  // keys only
    EXPECT_EQ(place.made, KeyExists(HKEY_USERS, Under(kUser, place.path))) << place.path;
    EXPECT_EQ(place.made, KeyExists(HKEY_LOCAL_MACHINE, place.path)) << place.path;
  }
}

TEST_F(ScanTest, SweepsEachOrdinaryUsersListsAndNothingElse) {
  // A value other than the default of 10000 shows that the scan read the interval from the
  // settings.
  SetInterval(REG_SZ, std::string("5000", 5));
  // Administrator: both lists apply.
  PutString(HKEY_USERS, List(kAdmin, "lrun"), "Updater", "C:\\Tools\\upd.exe");
  PutString(HKEY_USERS, List(kAdmin, "crun"), "Mine", "C:\\mine.exe");
  PutString(HKEY_USERS, Under(kAdmin, kRunPath), "Mine", "C:\\mine.exe");
  // This entry is on no list, so it must survive a sweep that opens its key and deletes its
  // neighbour.
  PutString(HKEY_USERS, Under(kAdmin, kRunPath), "Keep", "C:\\keep.exe");
  // Standard user: the machine-wide list is not enforced, the own one is.
  PutString(HKEY_USERS, List(kUser, "lrun"), "Other", "C:\\other.exe");
  PutString(HKEY_USERS, List(kUser, "crun"), "Chat", "C:\\chat.exe");
  PutString(HKEY_USERS, Under(kUser, kRunPath), "Chat", "C:\\chat.exe");
  // The classes hive shares the user's SID as its prefix. A check on the prefix alone would take
  // it for a user and create a Run key inside it.
  PutKey(HKEY_USERS, kUser + "_Classes\\Software");
  // System, service and default hives are never swept, lists or not.
  for (const char* hive : {"S-1-5-18", "S-1-5-19", ".DEFAULT"}) {
    PutString(HKEY_USERS, List(hive, "lrun"), "System", "C:\\system.exe");
    PutString(HKEY_USERS, List(hive, "crun"), "Own", "C:\\own.exe");
    PutString(HKEY_USERS, Under(hive, kRunPath), "Own", "C:\\own.exe");
  }
  // A user without settings.
  PutKey(HKEY_USERS, "S-1-5-21-9-9-9-1002\\Software");
  // The three machine-wide entries differ only in whose list names them: an administrator's, a
  // standard user's and a system hive's. Only the first may go.
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\Tools\\upd.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Other", "C:\\other.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "System", "C:\\system.exe");

  EXPECT_TRUE(Scan());

  EXPECT_EQ(5000u, WaitRemaining);
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Other"));
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "System"));
  EXPECT_FALSE(HasValue(HKEY_USERS, Under(kAdmin, kRunPath), "Mine"));
  EXPECT_TRUE(HasValue(HKEY_USERS, Under(kAdmin, kRunPath), "Keep"));
  EXPECT_FALSE(HasValue(HKEY_USERS, Under(kUser, kRunPath), "Chat"));
  for (const char* hive : {"S-1-5-18", "S-1-5-19", ".DEFAULT"}) {
    EXPECT_TRUE(HasValue(HKEY_USERS, Under(hive, kRunPath), "Own")) << hive;
  }
  // Seeding made only the Software key in this hive, so a Microsoft key below it could only come
  // from the scan creating a Run key for a user who has no list in force.
  EXPECT_FALSE(KeyExists(HKEY_USERS, "S-1-5-21-9-9-9-1002\\Software\\Microsoft"));
  EXPECT_FALSE(KeyExists(HKEY_USERS, kUser + "_Classes\\Software\\Microsoft"));
  // The machine-wide places first, then each hive's own, in name order:
  // ...-1001 before ...-500.
  EXPECT_EQ((std::vector<std::string>{"Updater(HKEY_LOCAL_MACHINE - run) - 削除",
                                      "Chat(S-1-5-21-9-9-9-1001 - run) - 削除",
                                      "Mine(S-1-5-21-9-9-9-500 - run) - 削除"}),
            Log());
  // Every key opened during the scan must be closed again; a handle leaked per scan would add up,
  // since the service scans at intervals.
  EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
  EXPECT_TRUE(winhost::MessageBoxes().empty());
}

TEST_F(ScanTest, MissingRunKeysAreCreatedOnlyForUsersWithSettings) {
  struct Case {
    const char* what;
    bool administrator;
    bool machine_run_created;
  } cases[] = {
      {"administrator", true, true},
      {"standard user", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case creates the machine Run key, so the second could not show that a standard
    // user's settings leave it missing without starting from an empty registry.
    winhost::ResetRegistry();
    WaitRemaining = 0;
    const std::string hive = c.administrator ? kAdmin : kUser;
    PutKey(HKEY_CURRENT_USER, kSettingsPath);
    // The hive gets a bare settings key with no lists in it, which is enough for the Run key to be
    // created though there is nothing to delete.
    PutKey(HKEY_USERS, Settings(hive));

    EXPECT_TRUE(Scan());
    // A standard user's lists never make the service open a machine-wide
    // key to sweep it (the look at what appeared there only reads values).
    bool machine_opened = false;
    for (const winhost::KeyOpen& open : winhost::KeyOpens()) {
      // A plain read of this key is allowed in both cases, so only an open that may create it or
      // set values counts as opening it for a sweep.
      machine_opened = machine_opened || (open.path == "HKEY_LOCAL_MACHINE\\" + std::string(kRunPath) &&
                                          (open.create || (open.access & KEY_SET_VALUE) != 0));
    }
    EXPECT_EQ(c.administrator, machine_opened);

    const char kVersionPath[] = "Software\\Microsoft\\Windows\\CurrentVersion";
    // Comparing the complete list of subkeys also catches a RunOnce or policies key made by
    // mistake, which a check for the Run key alone would miss.
    EXPECT_EQ(std::vector<std::string>{"run"}, SubkeyNames(HKEY_USERS, Under(hive, kVersionPath)));
    EXPECT_EQ(c.machine_run_created, KeyExists(HKEY_LOCAL_MACHINE, kRunPath));
    if (c.machine_run_created) {
      EXPECT_EQ(std::vector<std::string>{"run"}, SubkeyNames(HKEY_LOCAL_MACHINE, kVersionPath));
    }
    // The lists are only ever read: none is made.
    EXPECT_EQ(std::vector<std::string>{}, SubkeyNames(HKEY_USERS, Settings(hive)));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
  }
}

TEST_F(ScanTest, SettingsAndListsAreOpenedForReadingOnly) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutString(HKEY_USERS, List(kAdmin, "lrun"), "Updater", "C:\\u.exe");
  PutString(HKEY_USERS, List(kAdmin, "crun"), "Mine", "C:\\mine.exe");
  PutKey(HKEY_USERS, Settings(kUser));
  const size_t before = winhost::KeyOpens().size();

  EXPECT_TRUE(Scan());

  // Settings and lists are opened for reading only, and never created.
  const std::string admin = "HKEY_USERS\\" + Settings(kAdmin);
  const std::string user = "HKEY_USERS\\" + Settings(kUser);
  // The settings keys first (which lists are in force), then each list
  // once: the machine-wide ones, then each hive's own. The look at what
  // appeared goes by what the sweep read.
  // Each list's pattern list beside it is read through the same list in
  // force, and so just as read only.
  EXPECT_EQ((std::vector<std::string>{user + " open read", admin + " open read", admin + "\\lrun open read",
                                      admin + "\\lrun_patterns open read", user + "\\crun open read",
                                      user + "\\crun_patterns open read", admin + "\\crun open read",
                                      admin + "\\crun_patterns open read"}),
            OpensBelowSettings(before));
  EXPECT_FALSE(KeyExists(HKEY_USERS, List(kUser, "crun")));
  EXPECT_FALSE(KeyExists(HKEY_USERS, List(kUser, "lrun")));
}

TEST_F(ScanTest, LookingForWorkOnlyReadsAndOnlyWhatIsWatched) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutString(HKEY_USERS, List(kAdmin, "lrun"), "Updater", "C:\\u.exe");
  PutString(HKEY_USERS, List(kAdmin, "crun"), "Mine", "C:\\mine.exe");
  PutString(HKEY_LOCAL_MACHINE, kPolicyUserList, "Mine", "C:\\mine.exe");
  // WatchedWorkPresent reports through this set, and its return value says only whether the look
  // was completed: it is true here with nothing found.
  EntrySet present;
  EXPECT_TRUE(WatchedWorkPresent(&present));
  EXPECT_EQ(EntrySet{}, present);
  // A user's own Run key is not watched: what is in it waits for the interval.
  PutString(HKEY_USERS, Under(kAdmin, kRunPath), "Mine", "C:\\mine.exe");
  // Both the administrator's own list and the policy's user list name this entry, so it is the
  // place, not a missing list, that keeps it out of the result.
  EXPECT_TRUE(WatchedWorkPresent(&present));
  EXPECT_EQ(EntrySet{}, present);

  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  const size_t before = winhost::KeyOpens().size();
  EXPECT_TRUE(WatchedWorkPresent(&present));
  EXPECT_EQ((EntrySet{{kMachineRunLabel, L"Updater"}}), present);
  std::vector<winhost::KeyOpen> opens = winhost::KeyOpens();
  // These checks cover every open since `before`, not only those of the Run key, so looking for
  // work may not write or create anywhere.
  for (size_t i = before; i < opens.size(); ++i) {
    EXPECT_FALSE(opens[i].create) << opens[i].path;
    // The 64-bit view flag is masked out because it selects a registry view and grants no right;
    // the policy key, for one, is opened with it.
    EXPECT_EQ(DWORD(KEY_READ), opens[i].access & ~DWORD(KEY_WOW64_64KEY)) << opens[i].path;
  }
  // Every covered machine-wide place is looked at; a user's own still not.
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("run\0runonce\0\0", 13));
  // Index 1 is the RunOnce place, as the label expected below shows. The tests depend on this
  // order in kStartPlaces.
  PutString(HKEY_LOCAL_MACHINE, kStartPlaces[1].path, "Updater", "C:\\u.exe");
  PutString(HKEY_USERS, Under(kAdmin, kStartPlaces[1].path), "Mine", "C:\\mine.exe");
  present.clear();
  EXPECT_TRUE(WatchedWorkPresent(&present));
  EXPECT_EQ((EntrySet{{kMachineRunLabel, L"Updater"}, {"HKEY_LOCAL_MACHINE - runonce", L"Updater"}}), present);
  // Nothing was deleted or logged.
  EXPECT_TRUE(HasValue(HKEY_USERS, Under(kAdmin, kRunPath), "Mine"));
  // Finding an entry and deleting it are separate: WatchedWorkPresent leaves the value in place
  // for a later Scan.
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  EXPECT_TRUE(Log().empty());
}

TEST_F(ScanTest, LookingForWorkHonoursAnInterruption) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutString(HKEY_USERS, List(kAdmin, "lrun"), "Updater", "C:\\u.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  EntrySet present;
  // The callback asks for a stop at once. The call returns false and the set stays empty although
  // a listed entry is present, so a caller must not read an empty set as "no work" without
  // checking the result.
  EXPECT_FALSE(WatchedWorkPresent(&present, [] { return true; }));
  EXPECT_EQ(EntrySet{}, present);
}

TEST_F(ScanTest, EachHiveIsCheckedForAdministratorOnceWhileTheAnswersLive) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  for (const std::string& hive : {kAdmin, kUser}) {
    PutString(HKEY_USERS, List(hive, "lrun"), "Updater", "C:\\u.exe");
  }
  // The caller owns this cache, so the answers live as long as it chooses. Scan fills it and
  // WatchedWorkPresent then uses the same one.
  AdministratorAnswers answers;
  const size_t before = winhost::AccountQueries();
  EXPECT_TRUE(Scan(nullptr, nullptr, &answers));
  EntrySet present;
  EXPECT_TRUE(WatchedWorkPresent(&present, nullptr, &answers));
  EXPECT_EQ((AdministratorAnswers{{kUser, false}, {kAdmin, true}}), answers);
  // This counts the queries of both calls together. If the scan costs q and the look w, this is q
  // + w, and the check below, where a scan without a cache must cost just as much, holds only when
  // w is 0.
  const size_t once = winhost::AccountQueries() - before;
  EXPECT_TRUE(Scan());
  EXPECT_EQ(once, winhost::AccountQueries() - before - once) << "a scan without answers asks as often";
}

TEST_F(ScanTest, UserHivesAreLocalDomainAndEntraAccountsButNeverClassesHives) {
  const std::string entra = "S-1-12-1-1111-2222-3333-4444";
  // The second classes hive is spelled in capitals because registry key names ignore case, so the
  // suffix has to be recognised in either form.
  const std::vector<std::string> hives = {kAdmin, entra, kAdmin + "_Classes", entra + "_CLASSES",
                                          "S-1-5-18", "S-1-5-19", ".DEFAULT"};
  // A policy user list applies to every user hive without any settings of the user's own, which
  // makes it a probe for which hives the scan takes for users.
  PutString(HKEY_LOCAL_MACHINE, kPolicyUserList, "PolUser", "C:\\pu.exe");
  for (const std::string& hive : hives) {
    PutString(HKEY_USERS, Under(hive, kRunPath), "PolUser", "C:\\pu.exe");
  }
  // An Entra user's own lists are enforced too; his hive is loaded because
  // he is logged on, and his token tells his rights.
  winhost::DeclareSession({3, entra, {"S-1-1-0", "S-1-5-11"}, false});
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutString(HKEY_USERS, List(entra, "crun"), "Mine", "C:\\m.exe");
  PutString(HKEY_USERS, Under(entra, kRunPath), "Mine", "C:\\m.exe");

  EXPECT_TRUE(Scan());

  for (const std::string& hive : hives) {
    // Only the two exact SIDs are users. Their classes hives and the system hives must keep the
    // entry.
    const bool user = hive == kAdmin || hive == entra;
    EXPECT_EQ(!user, HasValue(HKEY_USERS, Under(hive, kRunPath), "PolUser")) << hive;
  }
  EXPECT_FALSE(HasValue(HKEY_USERS, Under(entra, kRunPath), "Mine"));
}


TEST_F(ScanTest, PolicyListsApplyToEveryUserAndWithoutServiceSettings) {
  // These two hives have no settings key. One has a Run key with a listed entry, the other has no
  // Run key at all, which separates sweeping an existing key from creating one.
  const std::string no_settings = "S-1-5-21-9-9-9-1003";
  const std::string no_run_key = "S-1-5-21-9-9-9-1004";
  PutString(HKEY_LOCAL_MACHINE, kPolicyMachineList, "PolMachine", "C:\\pm.exe");
  PutString(HKEY_LOCAL_MACHINE, kPolicyUserList, "PolUser", "C:\\pu.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "PolMachine", "C:\\pm.exe");
  PutKey(HKEY_USERS, Settings(kAdmin));
  PutString(HKEY_USERS, Under(kAdmin, kRunPath), "PolUser", "C:\\pu.exe");
  PutString(HKEY_USERS, Under(no_settings, kRunPath), "PolUser", "C:\\pu.exe");
  // The command is the same as the listed entry's but the name differs. It stays, so a matching
  // command alone is not enough for deletion.
  PutString(HKEY_USERS, Under(no_settings, kRunPath), "Other", "C:\\pu.exe");
  PutKey(HKEY_USERS, no_run_key + "\\Software");
  // No settings key of the service's own: the policy applies all the same.

  EXPECT_TRUE(Scan());

  // Neither the settings nor the policy gives an interval, so the default of 10000 ms applies.
  EXPECT_EQ(10000u, WaitRemaining);
  EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "PolMachine"));
  EXPECT_FALSE(HasValue(HKEY_USERS, Under(kAdmin, kRunPath), "PolUser"));
  EXPECT_EQ(std::vector<std::string>{"Other"}, ValueNames(HKEY_USERS, Under(no_settings, kRunPath)));
  // The policy's user list sweeps a Run key that exists but does not cause one to be created; for
  // that the user needs a settings key.
  EXPECT_FALSE(KeyExists(HKEY_USERS, Under(no_run_key, kRunPath)));
  EXPECT_EQ((std::vector<std::string>{"PolMachine(HKEY_LOCAL_MACHINE - run) - 削除",
                                      "PolUser(S-1-5-21-9-9-9-1003 - run) - 削除",
                                      "PolUser(S-1-5-21-9-9-9-500 - run) - 削除"}),
            Sorted(Log()));
}

TEST_F(ScanTest, ThePolicyKeyIsOnlyEverRead) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutKey(HKEY_USERS, Settings(kAdmin));
  EXPECT_TRUE(Scan());
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Policies"));

  PutString(HKEY_LOCAL_MACHINE, kPolicyUserList, "PolUser", "C:\\pu.exe");
  const size_t before = winhost::KeyOpens().size();
  EXPECT_TRUE(Scan());
  std::vector<winhost::KeyOpen> opens = winhost::KeyOpens();
  size_t policy_opens = 0;
  for (size_t i = before; i < opens.size(); ++i) {
    if (opens[i].path.find("Policies") == std::string::npos) continue;
    ++policy_opens;
    EXPECT_FALSE(opens[i].create) << opens[i].path;
    EXPECT_EQ(DWORD(KEY_READ | KEY_WOW64_64KEY), opens[i].access) << opens[i].path;
  }
  // The key, its machine list and its patterns (missing), its user list
  // and its patterns: once each.
  EXPECT_EQ(5u, policy_opens);
}

TEST_F(ScanTest, ThePolicyIntervalOverrides) {
  struct Case {
    const char* what;
    const char* settings_interval;  // null: no settings key
    bool policy_key;
    // A REG_DWORD is given as its bytes in little-endian order: 58 1B 00 00 is 0x1B58, or 7000.
    // The trailing nulls mean it cannot be handled as an ordinary C string.
    const char* policy_interval;    // null: no value; four bytes for a REG_DWORD, else text
    DWORD wait;
  } cases[] = {
      {"policy over settings", "5000", true, "\x58\x1B\0\0", 7000},
      {"policy without settings", nullptr, true, "\x58\x1B\0\0", 7000},
      {"policy key without an interval", "5000", true, nullptr, 5000},
      {"no policy", "5000", false, nullptr, 5000},
      {"a policy interval that is no number leaves the settings' in force", "5000", true, "fast",
       5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteTree(HKEY_CURRENT_USER, "Software");
    // Both trees go before each case, since a policy left over from the case before would override
    // this one's settings.
    DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Policies");
    if (c.settings_interval) PutString(HKEY_CURRENT_USER, kSettingsPath, kIntervalValue, c.settings_interval);
    if (c.policy_key) PutKey(HKEY_LOCAL_MACHINE, kPolicyPath);
    if (c.policy_interval) {
      // Built without a length, the string ends at the first null, so a REG_DWORD case compares as
      // its first two bytes and takes the other branch, where the length of 4 keeps all its bytes.
      if (std::string(c.policy_interval) == "fast") {
        PutString(HKEY_LOCAL_MACHINE, kPolicyPath, kPolicyIntervalValue, c.policy_interval);
      } else {
        PutBytes(HKEY_LOCAL_MACHINE, kPolicyPath, kPolicyIntervalValue, REG_DWORD, std::string(c.policy_interval, 4));
      }
    }
    EXPECT_TRUE(Scan());
    EXPECT_EQ(c.wait, WaitRemaining);
  }
}

TEST_F(ScanTest, AnEntryListedTwiceIsAttemptedOnce) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutString(HKEY_USERS, List(kAdmin, "lrun"), "Updater", "C:\\u.exe");
  PutString(HKEY_USERS, List(kAdmin, "crun"), "Mine", "C:\\m.exe");
  // The same two entries are now named by a user's list and by the policy's. Were each list worked
  // through by itself, the second attempt would concern an entry already gone; one log line per
  // entry shows that the lists are merged first.
  PutString(HKEY_LOCAL_MACHINE, kPolicyMachineList, "Updater", "C:\\u.exe");
  PutString(HKEY_LOCAL_MACHINE, kPolicyUserList, "Mine", "C:\\m.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  PutString(HKEY_USERS, Under(kAdmin, kRunPath), "Mine", "C:\\m.exe");

  EXPECT_TRUE(Scan());

  EXPECT_EQ((std::vector<std::string>{"Mine(S-1-5-21-9-9-9-500 - run) - 削除",
                                      "Updater(HKEY_LOCAL_MACHINE - run) - 削除"}),
            Sorted(Log()));
}

TEST_F(ScanTest, AKeyThatRefusesTheSweepCostsOnlyItsOwnEntries) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutString(HKEY_USERS, List(kAdmin, "lrun"), "Updater", "C:\\u.exe");
  // This listed entry is not in the Run key. It separates a refusal that matters from one where
  // there was nothing to delete.
  PutString(HKEY_USERS, List(kAdmin, "lrun"), "Absent", "C:\\a.exe");
  PutString(HKEY_USERS, List(kAdmin, "crun"), "Mine", "C:\\mine.exe");
  PutString(HKEY_USERS, Under(kAdmin, kRunPath), "Mine", "C:\\mine.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
  // Access is denied only after seeding, because the helpers above must still be able to write to
  // the key. Opening it for reading still works, which is how the scan can tell the present entry
  // from the absent one.
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, kRunPath, winhost::kDenyWriteOpen));

  EntrySet refused;
  // A refused key does not make the scan fail: it still returns true, and the refusal is reported
  // only through this set and the log.
  EXPECT_TRUE(Scan(nullptr, &refused));

  // The entry present is a refused deletion, logged; the absent one is not.
  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  EXPECT_FALSE(HasValue(HKEY_USERS, Under(kAdmin, kRunPath), "Mine"));
  EXPECT_EQ((std::vector<std::string>{"Mine(S-1-5-21-9-9-9-500 - run) - 削除",
                                      "Updater(HKEY_LOCAL_MACHINE - run) - 削除失敗"}),
            Sorted(Log()));
  EXPECT_EQ((EntrySet{{kMachineRunLabel, L"Updater"}}), refused);
  EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
}

// So when the key holds more values than the list has entries, and every
// listed entry is tried against it: the absent one is still no refusal.
TEST_F(ScanTest, AKeyThatRefusesTheSweepLogsOnlyTheListedEntriesItHolds) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutString(HKEY_USERS, List(kAdmin, "lrun"), "Updater", "C:\\u.exe");
  PutString(HKEY_USERS, List(kAdmin, "lrun"), "Absent", "C:\\a.exe");
  for (const char* name : {"Updater", "Driver", "Audio", "Backup"}) {
    PutString(HKEY_LOCAL_MACHINE, kRunPath, name, name == std::string("Updater") ? "C:\\u.exe" : "C:\\x.exe");
  }
  ASSERT_TRUE(winhost::DenyKeyAccess(HKEY_LOCAL_MACHINE, kRunPath, winhost::kDenyWriteOpen));

  EntrySet refused;
  EXPECT_TRUE(Scan(nullptr, &refused));

  EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
  EXPECT_EQ(std::vector<std::string>{"Updater(HKEY_LOCAL_MACHINE - run) - 削除失敗"}, Log());
  EXPECT_EQ((EntrySet{{kMachineRunLabel, L"Updater"}}), refused);
}

// A user owns his Run key and may deny the service any right in its access
// rules; the service asks only for reading, setting and deleting values,
// and for reading the rules, by which his own list reaches the key only if
// he may delete values there himself: without them his entries there are
// refusals on record, never deletions.
TEST_F(ScanTest, AUsersRunKeyIsOpenedWithTheRightsTheSweepNeedsOnly) {
  struct Case {
    const char* what;
    // These are the rights taken away from the service on the user's Run key; everything else
    // stays allowed, so each case tests one dependency or one combination.
    REGSAM denied;
    bool deleted;
    std::vector<std::string> log;
  } cases[] = {
      {"changing its permissions denied", WRITE_DAC, true, {"Mine(S-1-5-21-9-9-9-1001 - run) - 削除"}},
      {"taking ownership denied", WRITE_OWNER, true, {"Mine(S-1-5-21-9-9-9-1001 - run) - 削除"}},
      {"reading its permissions denied: his rights there cannot be told", READ_CONTROL, false,
       {"Mine(S-1-5-21-9-9-9-1001 - run) - 削除失敗"}},
      {"making subkeys denied", KEY_CREATE_SUB_KEY, true, {"Mine(S-1-5-21-9-9-9-1001 - run) - 削除"}},
      {"setting values denied: present entries refused", KEY_SET_VALUE, false,
       {"Mine(S-1-5-21-9-9-9-1001 - run) - 削除失敗"}},
      // The look at what is present asks for reading values only.
      {"setting values and reading permissions denied: present entries refused",
       KEY_SET_VALUE | READ_CONTROL, false, {"Mine(S-1-5-21-9-9-9-1001 - run) - 削除失敗"}},
      {"reading values denied: every listed entry refused", KEY_QUERY_VALUE, false,
       {"Absent(S-1-5-21-9-9-9-1001 - run) - 削除失敗", "Mine(S-1-5-21-9-9-9-1001 - run) - 削除失敗"}},
  };
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteTree(HKEY_USERS, kUser);
    CloseScanning();
    // Log() returns the whole file, so lines from the previous case would otherwise be counted in
    // this one.
    std::remove((dir_.Path() + "/gatewick.log").c_str());
    PutString(HKEY_USERS, List(kUser, "crun"), "Mine", "C:\\mine.exe");
    PutString(HKEY_USERS, List(kUser, "crun"), "Absent", "C:\\absent.exe");
    PutString(HKEY_USERS, Under(kUser, kRunPath), "Mine", "C:\\mine.exe");
    ASSERT_TRUE(winhost::DenyKeyRights(HKEY_USERS, Under(kUser, kRunPath).c_str(), c.denied));

    EntrySet refused;
    EXPECT_TRUE(Scan(nullptr, &refused));
    // A mask of 0 denies nothing, so the checks below and the DeleteTree of the next case do not
    // run under this case's denial.
    ASSERT_TRUE(winhost::DenyKeyRights(HKEY_USERS, Under(kUser, kRunPath).c_str(), 0));

    EXPECT_EQ(!c.deleted, HasValue(HKEY_USERS, Under(kUser, kRunPath), "Mine"));
    EXPECT_EQ(c.log, Sorted(Log()));
    // Every refusal is logged once and returned once, so the log length gives the expected count:
    // one where only "Mine" is known to be present, two where values cannot be read and "Absent"
    // has to be counted as well.
    EXPECT_EQ(c.deleted ? 0u : c.log.size(), refused.size());
    EXPECT_EQ(std::vector<std::string>{}, winhost::OpenHandlePaths());
  }
}

// A listed entry is deleted from every place its list's scope covers, and
// from no other: the places setting (the policy's wins) says which.
TEST_F(ScanTest, ThePlacesSettingSaysWhereTheListsApply) {
  // Indexes 1 and 2 are the RunOnce and policies places, matching the labels in the expected log
  // lines.
  const char* kOnce = kStartPlaces[1].path;
  const char* kPolicies = kStartPlaces[2].path;
  struct Case {
    const char* what;
    std::string settings_places;  // REG_MULTI_SZ; empty: none
    // This has the same format as the settings' value. If it is present at all it decides, even
    // when none of its words is known; an unusable policy interval, by contrast, falls back to the
    // settings.
    std::string policy_places;
    std::vector<std::string> log;
  } cases[] = {
      {"missing: the Run key alone", "", "",
       {"Mine(" + kAdmin + " - run) - 削除", "Updater(HKEY_LOCAL_MACHINE - run) - 削除"}},
      {"RunOnce alone", std::string("runonce\0\0", 9), "",
       {"Mine(" + kAdmin + " - runonce) - 削除", "Updater(HKEY_LOCAL_MACHINE - runonce) - 削除"}},
      {"all three, any letter case", std::string("RUN\0runonce\0Policies\0\0", 22), "",
       {"Mine(" + kAdmin + " - policies run) - 削除", "Mine(" + kAdmin + " - run) - 削除",
        "Mine(" + kAdmin + " - runonce) - 削除", "Updater(HKEY_LOCAL_MACHINE - policies run) - 削除",
        "Updater(HKEY_LOCAL_MACHINE - run) - 削除", "Updater(HKEY_LOCAL_MACHINE - runonce) - 削除"}},
      {"the policy's wins", std::string("policies\0\0", 10), std::string("runonce\0\0", 9),
       {"Mine(" + kAdmin + " - runonce) - 削除", "Updater(HKEY_LOCAL_MACHINE - runonce) - 削除"}},
      {"no word it knows: the Run key alone", std::string("runonec\0\0", 9), "",
       {"Mine(" + kAdmin + " - run) - 削除", "Updater(HKEY_LOCAL_MACHINE - run) - 削除"}},
      {"the policy's naming no word it knows: the Run key alone, not the settings'",
       std::string("runonce\0\0", 9), std::string("runonec\0\0", 9),
       {"Mine(" + kAdmin + " - run) - 削除", "Updater(HKEY_LOCAL_MACHINE - run) - 削除"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseScanning();
    std::remove((dir_.Path() + "/gatewick.log").c_str());
    DeleteTree(HKEY_CURRENT_USER, "Software");
    // This removes the policy as well as the machine-wide start entries, so a policy places value
    // cannot carry over into a case that has none.
    DeleteTree(HKEY_LOCAL_MACHINE, "Software");
    DeleteTree(HKEY_USERS, kAdmin);
    DeleteTree(HKEY_USERS, kUser);
    PutKey(HKEY_CURRENT_USER, kSettingsPath);
    if (!c.settings_places.empty()) {
      PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, c.settings_places);
    }
    if (!c.policy_places.empty()) {
      PutBytes(HKEY_LOCAL_MACHINE, kPolicyPath, kPolicyPlacesValue, REG_MULTI_SZ, c.policy_places);
    }
    PutString(HKEY_USERS, List(kAdmin, "lrun"), "Updater", "C:\\u.exe");
    PutString(HKEY_USERS, List(kAdmin, "crun"), "Mine", "C:\\m.exe");
    // A standard user's machine list is no list, in any place.
    PutString(HKEY_USERS, List(kUser, "lrun"), "Other", "C:\\o.exe");
    // Every place is filled whatever the case covers, so the log shows both sides: with all three
    // places on there are 2 entries × 3 places = 6 lines, with one place only 2.
    for (const char* place : {kRunPath, kOnce, kPolicies}) {
      PutString(HKEY_LOCAL_MACHINE, place, "Updater", "C:\\u.exe");
      PutString(HKEY_LOCAL_MACHINE, place, "Other", "C:\\o.exe");
      PutString(HKEY_USERS, Under(kAdmin, place), "Mine", "C:\\m.exe");
    }

    EXPECT_TRUE(Scan());

    EXPECT_EQ(c.log, Sorted(Log()));
    for (const char* place : {kRunPath, kOnce, kPolicies}) {
      // This entry is named only by the standard user's "lrun", so it must survive in all places,
      // including the covered ones.
      EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, place, "Other")) << place;
    }
  }
}

// Each place asks for the rights the sweep needs, and a place that refuses
// them costs its own entries only, as the Run key does.
TEST_F(ScanTest, APlaceThatRefusesTheSweepCostsOnlyItsOwnEntries) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ,
           std::string("run\0runonce\0policies\0\0", 23));
  PutString(HKEY_USERS, List(kUser, "crun"), "Mine", "C:\\m.exe");
  for (const StartPlace& place : kStartPlaces) {
    if (&place.kind() != &RegistryValues()) continue;  // keys only
    PutString(HKEY_USERS, Under(kUser, place.path), "Mine", "C:\\m.exe");
  }
  struct Case {
    REGSAM denied;
    const char* status;
  } cases[] = {{KEY_SET_VALUE, "削除失敗"}, {READ_CONTROL, "削除失敗"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CloseScanning();
    std::remove((dir_.Path() + "/gatewick.log").c_str());
    for (const StartPlace& place : kStartPlaces) {
      if (&place.kind() != &RegistryValues()) continue;  // keys only
      PutString(HKEY_USERS, Under(kUser, place.path), "Mine", "C:\\m.exe");
    }
    ASSERT_TRUE(winhost::DenyKeyRights(HKEY_USERS, Under(kUser, kStartPlaces[1].path).c_str(), c.denied));
    EXPECT_TRUE(Scan());
    ASSERT_TRUE(winhost::DenyKeyRights(HKEY_USERS, Under(kUser, kStartPlaces[1].path).c_str(), 0));
    EXPECT_EQ((std::vector<std::string>{"Mine(" + kUser + " - policies run) - 削除",
                                        "Mine(" + kUser + " - run) - 削除",
                                        "Mine(" + kUser + " - runonce) - " + c.status}),
              Sorted(Log()));
  }
}

// Audit mode tells what it would do: where the entry could only fail to go,
// the refusal it would be, not an audit.
TEST_F(ScanTest, AuditModeRecordsARefusalWhereTheSweepIsRefused) {
  PutString(HKEY_CURRENT_USER, kSettingsPath, kModeValue, "audit");
  PutString(HKEY_USERS, List(kUser, "crun"), "Mine", "C:\\m.exe");
  PutString(HKEY_USERS, List(kUser, "crun"), "Held", "C:\\h.exe");
  PutString(HKEY_USERS, Under(kUser, kRunPath), "Mine", "C:\\m.exe");
  // The two listed entries lie in different places so that a single scan gives both outcomes: one
  // place would allow the deletion, the other is about to refuse it.
  PutString(HKEY_USERS, Under(kUser, kStartPlaces[1].path), "Held", "C:\\h.exe");
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("run\0runonce\0\0", 13));
  ASSERT_TRUE(winhost::DenyKeyRights(HKEY_USERS, Under(kUser, kStartPlaces[1].path).c_str(), KEY_SET_VALUE));
  EXPECT_TRUE(Scan());
  // Even in audit mode the scan has to find out whether the place would grant the needed rights;
  // otherwise "Held" would be logged as an audit and promise a deletion that could not happen.
  EXPECT_EQ((std::vector<std::string>{"Held(" + kUser + " - runonce) - 削除失敗", "Mine(" + kUser + " - run) - 監査"}),
            Sorted(Log()));
}

// Whose allowance an attempt spends: a user's own list in his own places
// only; never the policy's list, nor an administrator's machine list.
TEST_F(ScanTest, OnlyAUsersOwnListSpendsHisAllowance) {
  // The policy key is created without any list in it. Its lists still appear in the result, so a
  // list counts as in force by its scope and not by its contents.
  PutKey(HKEY_LOCAL_MACHINE, kPolicyPath);
  PutString(HKEY_USERS, List(kAdmin, "lrun"), "Updater", "C:\\u.exe");
  PutString(HKEY_USERS, List(kUser, "crun"), "Mine", "C:\\m.exe");
  AdministratorAnswers answers;
  std::vector<std::string> charged;
  for (const ListInForce& list : ListsInForce(true, true, &answers)) {
    // Each list becomes "name|requester|account": the name is what follows the last backslash, and
    // "-" stands for a null Account(), meaning that nobody's allowance is charged. An empty
    // requester marks a policy list.
    charged.push_back(list.path.substr(list.path.rfind('\\') + 1) + "|" + list.requester + "|" +
                      (list.Account() != nullptr ? list.Account() : "-"));
  }
  std::sort(charged.begin(), charged.end());
  // There are six lists: the policy's "lrun" once, its "crun" once for each of the two hives, the
  // administrator's "lrun" and "crun", and the standard user's "crun". His "lrun" is absent, as he
  // is no administrator. The administrator's "lrun" names him as requester but charges no account.
  EXPECT_EQ((std::vector<std::string>{"crun|" + kUser + "|" + kUser, "crun|" + kAdmin + "|" + kAdmin, "crun||-",
                                      "crun||-", "lrun|" + kAdmin + "|-", "lrun||-"}),
            charged);
}

// The mode: the policy's wins; missing is enforce; any other word is audit,
// so that a typo never starts deleting.
TEST_F(ScanTest, TheModeSettingAndThePolicysMode) {
  struct Case {
    // Text starting with "#" is this table's own notation for a REG_DWORD: "#1" is stored as the
    // number 1, not as a string.
    const char* settings;  // null: none
    const char* policy;
    bool deleted;
  } cases[] = {
      {nullptr, nullptr, true}, {"enforce", nullptr, true},  {"audit", nullptr, false},
      {"AUDIT", nullptr, false}, {"enforced", nullptr, false}, {"audit", "enforce", true},
      {"enforce", "audit", false},
      // Not a string ("#" and a REG_DWORD): audit, wherever it stands.
      {"#1", nullptr, false}, {"enforce", "#1", false}, {"#0", "#0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings ? c.settings : "-") + " / " + (c.policy ? c.policy : "-"));
    CloseScanning();
    DeleteTree(HKEY_CURRENT_USER, "Software");
    DeleteTree(HKEY_LOCAL_MACHINE, "Software");
    PutKey(HKEY_CURRENT_USER, kSettingsPath);
    auto put = [](HKEY root, const char* path, const char* value, const char* mode) {
      if (mode == nullptr) return;
      if (mode[0] != '#') return PutString(root, path, value, mode);
      // The digit becomes the lowest byte and three nulls follow, which is the little-endian
      // REG_DWORD: "#1" gives 01 00 00 00.
      PutBytes(root, path, value, REG_DWORD, std::string(1, char(mode[1] - '0')) + std::string(3, '\0'));
    };
    put(HKEY_CURRENT_USER, kSettingsPath, kModeValue, c.settings);
    put(HKEY_LOCAL_MACHINE, kPolicyPath, kPolicyModeValue, c.policy);
    PutString(HKEY_USERS, List(kAdmin, "lrun"), "Updater", "C:\\u.exe");
    PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\u.exe");
    // The set receives entries that the scan left in place, whether refused or only audited, so it
    // must be empty exactly when the entry was deleted.
    EntrySet stays;
    EXPECT_TRUE(Scan(nullptr, &stays));
    EXPECT_EQ(!c.deleted, HasValue(HKEY_LOCAL_MACHINE, kRunPath, "Updater"));
    EXPECT_EQ(c.deleted ? 0u : 1u, stays.size()) << "an audited entry stays, as a refused one";
  }
}

}  // namespace
