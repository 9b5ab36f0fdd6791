// The rules in a scan: entries written with variables, expanded for each
// place's owner, and pattern lists beside each list, reaching what it
// reaches; refusals said once; audit mode first.
#include <gtest/gtest.h>
#include <winhost.h>


#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "record/events.h"
#include "record/record.h"
#include "registry/layout.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"
#include "scan/settings_in_force.h"
#include "scan/verdicts.h"
#include "support/accounts.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/temp_directory.h"
#include "support/text.h"

namespace {

const std::string kAdmin = "S-1-5-21-9-9-9-500";
const std::string kUser = "S-1-5-21-9-9-9-1001";
const std::string kElsewhere = "S-1-5-21-9-9-9-1002";  // a profile on another drive, folders redirected

std::string Under(const std::string& hive, const std::string& path) { return hive + "\\" + path; }
std::string Settings(const std::string& hive) { return Under(hive, kSettingsPath); }
const std::string kPolicy = kPolicyPath;
const std::string kProfiles = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
const std::string kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const std::wstring kChat = L"\"%LOCALAPPDATA%\\Chat\\Update.exe\" --processStart Chat.exe";

// A string value: its text and a terminating U+0000.
void PutText(HKEY root, const std::string& path, const std::wstring& name, DWORD type, const std::wstring& text,
             Here at = Here()) {
  PutWideValue(root, path, name, type, WideBytes(text), at);
}

class RulesScanTest : public ::testing::Test {
 protected:
  // His own Startup folder and the common one made, found where the shell
  // would find them, him logged on, scanning begun and the settings key
  // there; his folder's path.
  std::string HisStartupFolder() {
    namespace fs = std::filesystem;
    const std::string root = fs::canonical(dir_.Path()).string();
    const std::string own = root + "/Users/user/StartUp";
    fs::create_directories(own);
    fs::create_directories(root + "/ProgramData/StartUp");
    winhost::SetKnownFolder("", std::wstring(root.begin(), root.end()) + L"/ProgramData/StartUp");
    winhost::SetKnownFolder(kUser, std::wstring(own.begin(), own.end()));
    winhost::DeclareSession({2, kUser, {"S-1-5-32-545"}, false});
    OpenScanning();
    PutKey(HKEY_CURRENT_USER, kSettingsPath);
    return own;
  }
  void SetUp() override {
    winhost::ResetAll();
    ASSERT_TRUE(dir_.Create());
    winhost::SetModulePath(dir_.Path() + "/gatewicksrv.exe");
    DeclareUser(kAdmin, L"admin", true);
    DeclareUser(kUser, L"user", false);
    DeclareUser(kElsewhere, L"elsewhere", false);
    OpenEventSource();
    PutText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"SystemRoot", REG_SZ,
                 L"C:\\WINDOWS");
    Profile(kAdmin, L"C:\\Users\\admin");
    Profile(kUser, L"C:\\Users\\user");
    Profile(kElsewhere, L"D:\\Profiles\\elsewhere");
    // His local folder redirected: his expansion follows it.
    PutText(HKEY_USERS, Under(kElsewhere, kUserShellFolders), L"Local AppData", REG_EXPAND_SZ,
                 L"E:\\Local\\elsewhere");
  }
  void TearDown() override {
    CloseEventSource();
    winhost::ResetAll();
  }
  // The last event's strings, failing loudly when there is none.
  static std::vector<std::wstring> LastEvent() {
    const std::vector<winhost::ReportedEvent> events = winhost::ReportedEvents();
    EXPECT_FALSE(events.empty()) << "no event reported";
    return events.empty() ? std::vector<std::wstring>{} : events.back().strings;
  }

  static void Profile(const std::string& sid, const std::wstring& path) {
    PutText(HKEY_LOCAL_MACHINE, kProfiles + "\\" + sid, L"ProfileImagePath", REG_EXPAND_SZ, path);
    PutText(HKEY_USERS, Under(sid, kUserShellFolders), L"Local AppData", REG_EXPAND_SZ,
                 L"%USERPROFILE%\\AppData\\Local");
    PutText(HKEY_USERS, Under(sid, kUserShellFolders), L"AppData", REG_EXPAND_SZ,
                 L"%USERPROFILE%\\AppData\\Roaming");
  }
  static void Run(HKEY root, const std::string& hive, const std::wstring& name, const std::wstring& command,
                  DWORD type = REG_SZ) {
    PutText(root, hive.empty() ? std::string(kRunPath) : Under(hive, kRunPath), name, type, command);
  }
  static bool InRun(HKEY root, const std::string& hive, const std::wstring& name) {
    const std::vector<std::wstring> names =
        WideValueNames(root, hive.empty() ? std::string(kRunPath) : Under(hive, kRunPath));
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  std::vector<std::string> Log() {
    std::vector<std::string> lines = LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log"));
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  TempDirectory dir_;
};

// One policy entry written with %LOCALAPPDATA% names the entry of every
// user whose own folder it is, wherever his profile lies, and nothing
// where the path differs; in a machine-wide place it names nothing.
TEST_F(RulesScanTest, AnEntryWithVariablesNamesEachUsersOwnEntry) {
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun", L"Chat", REG_EXPAND_SZ, kChat);
  for (const wchar_t* name : {L"Chat", L"ChatOfAdmin", L"ChatOfElsewhere"}) {
    PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\lrun", name, REG_EXPAND_SZ, kChat);
  }
  Run(HKEY_USERS, kUser, L"Chat", L"\"C:\\Users\\user\\AppData\\Local\\Chat\\Update.exe\" --processStart Chat.exe");
  Run(HKEY_USERS, kElsewhere, L"Chat", L"\"E:\\Local\\elsewhere\\Chat\\Update.exe\" --processStart Chat.exe");
  // Another user's folder in his Run key: not his own, not named.
  Run(HKEY_USERS, kAdmin, L"Chat", L"\"C:\\Users\\user\\AppData\\Local\\Chat\\Update.exe\" --processStart Chat.exe");
  // The machine-wide Run key: %LOCALAPPDATA% is no one's there.
  Run(HKEY_LOCAL_MACHINE, "", L"Chat", L"\"C:\\Users\\user\\AppData\\Local\\Chat\\Update.exe\" --processStart Chat.exe");
  Run(HKEY_LOCAL_MACHINE, "", L"ChatOfAdmin", L"\"C:\\Users\\admin\\AppData\\Local\\Chat\\Update.exe\" --processStart Chat.exe");
  Run(HKEY_LOCAL_MACHINE, "", L"ChatOfElsewhere", L"\"E:\\Local\\elsewhere\\Chat\\Update.exe\" --processStart Chat.exe");
  // The service's own environment is no user's.
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\user\\AppData\\Local"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\user"));

  EXPECT_TRUE(Scan());

  EXPECT_FALSE(InRun(HKEY_USERS, kUser, L"Chat"));
  EXPECT_FALSE(InRun(HKEY_USERS, kElsewhere, L"Chat"));
  EXPECT_TRUE(InRun(HKEY_USERS, kAdmin, L"Chat"));
  EXPECT_EQ((std::vector<std::wstring>{L"Chat", L"ChatOfAdmin", L"ChatOfElsewhere"}),
            WideValueNames(HKEY_LOCAL_MACHINE, kRunPath));
  EXPECT_EQ((std::vector<std::string>{"Chat(" + kUser + " - run) - 削除", "Chat(" + kElsewhere + " - run) - 削除"}),
            Log());
  // The event names the rule as written and as it expanded.
  const std::vector<std::wstring> strings = LastEvent();
  const std::wstring rule = strings.empty() ? std::wstring() : strings.back();
  EXPECT_NE(std::wstring::npos, rule.find(L"%LOCALAPPDATA%")) << Shown(rule);
  EXPECT_NE(std::wstring::npos, rule.find(L"E:\\Local\\elsewhere\\Chat\\Update.exe")) << Shown(rule);
}

// A user writes his own shell folders: they steer the policy's entries in
// places he may change himself, never in a key his rules deny him (his
// locked Policies\Explorer\Run), where the policy acts as the service.
TEST_F(RulesScanTest, HisOwnVariablesNeverAimThePolicyIntoAKeyLockedAgainstHim) {
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("run\0policies\0\0", 15));
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun", L"Agent", REG_EXPAND_SZ, L"%LOCALAPPDATA%\\agent.exe");
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun_patterns", L"Corp*", REG_EXPAND_SZ, L"%LOCALAPPDATA%\\*");
  PutText(HKEY_USERS, Under(kUser, kUserShellFolders), L"Local AppData", REG_EXPAND_SZ, L"C:\\Corp");
  const std::string locked = Under(kUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run");
  PutText(HKEY_USERS, locked, L"Agent", REG_SZ, L"C:\\Corp\\agent.exe");
  PutText(HKEY_USERS, locked, L"CorpTool", REG_SZ, L"C:\\Corp\\tool.exe");
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, locked.c_str(), "D:(D;;KW;;;" + kUser + ")(A;;KA;;;WD)"))
      << "SetKeyRules";
  Run(HKEY_USERS, kUser, L"Agent", L"C:\\Corp\\agent.exe");
  // He is logged on: his rights there are told.
  winhost::DeclareSession({2, kUser, {"S-1-1-0", "S-1-5-11", "S-1-5-32-545"}, false});
  // What entries says beforehand is what the scan then does.
  const Verdicts verdicts =
      ReadVerdicts(ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath), Viewer{"S-1-5-18", true});
  std::vector<std::string> rows;
  for (const EntryVerdict& v : verdicts.entries) {
    rows.push_back(v.place + "|" + Shown(v.name) + "|" + ActionWord(v.action) + "|" + Shown(v.rule.name));
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ((std::vector<std::string>{kUser + " - policies run|Agent|kept: differs|",
                                      kUser + " - policies run|CorpTool|none|", kUser + " - run|Agent|delete|Agent"}),
            rows);
  EXPECT_TRUE(Scan());
  EXPECT_EQ((std::vector<std::wstring>{L"Agent", L"CorpTool"}), WideValueNames(HKEY_USERS, locked));
  // In his own Run key his folders are his to name: it goes.
  EXPECT_FALSE(InRun(HKEY_USERS, kUser, L"Agent"));
  EXPECT_EQ((std::vector<std::string>{"Agent(" + kUser + " - run) - 削除"}), Log());
}

// A Run value holding the entry as written matches it, as every entry
// always has, whatever its type; one holding another user's expansion does
// not.
TEST_F(RulesScanTest, AnExpandableRunValueMatchesTheEntryAsWritten) {
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun", L"Chat", REG_EXPAND_SZ, kChat);
  Run(HKEY_USERS, kUser, L"Chat", kChat, REG_EXPAND_SZ);
  Run(HKEY_USERS, kAdmin, L"Chat", kChat, REG_SZ);
  Run(HKEY_USERS, kElsewhere, L"Chat", L"\"E:\\Local\\someone else\\Chat\\Update.exe\" --processStart Chat.exe", REG_SZ);
  EXPECT_TRUE(Scan());
  EXPECT_FALSE(InRun(HKEY_USERS, kUser, L"Chat"));
  EXPECT_FALSE(InRun(HKEY_USERS, kAdmin, L"Chat"));
  EXPECT_TRUE(InRun(HKEY_USERS, kElsewhere, L"Chat"));
}

// The policy's machine pattern list: two hashed names go, one that does
// not match stays; names match letter case aside.
TEST_F(RulesScanTest, APolicyPatternDeletesEveryNameItMatches) {
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\lrun_patterns", L"microsoftedgeautolaunch_*", REG_SZ,
               L"*\\msedge.exe\" --no-startup-window*");
  const std::wstring edge = L"\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" --no-startup-window";
  Run(HKEY_LOCAL_MACHINE, "", L"MicrosoftEdgeAutoLaunch_0123456789ABCDEF0123456789ABCDEF", edge);
  Run(HKEY_LOCAL_MACHINE, "", L"MicrosoftEdgeAutoLaunch_FEDCBA9876543210FEDCBA9876543210", edge + L" --win-session-start");
  Run(HKEY_LOCAL_MACHINE, "", L"MicrosoftEdgeUpdate", edge);
  Run(HKEY_LOCAL_MACHINE, "", L"MicrosoftEdgeAutoLaunch_other", L"C:\\other.exe --no-startup-window");
  EXPECT_TRUE(Scan());
  EXPECT_EQ((std::vector<std::wstring>{L"MicrosoftEdgeAutoLaunch_other", L"MicrosoftEdgeUpdate"}),
            WideValueNames(HKEY_LOCAL_MACHINE, kRunPath));
  EXPECT_EQ((std::vector<std::string>{"MicrosoftEdgeAutoLaunch_0123456789ABCDEF0123456789ABCDEF(HKEY_LOCAL_MACHINE - run) - 削除",
                                      "MicrosoftEdgeAutoLaunch_FEDCBA9876543210FEDCBA9876543210(HKEY_LOCAL_MACHINE - run) - 削除"}),
            Log());
}

// A pattern of only wildcards names everything: it is never applied,
// and said once however many scans find it.
TEST_F(RulesScanTest, AnAllWildcardPatternIsRefusedOnce) {
  struct Case {
    const wchar_t* name;
    const wchar_t* command;
  } cases[] = {{L"*", L"*"}, {L"?*", L"**?"}, {L"*", L""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.name) + " = " + Shown(c.command));
    DeleteTree(HKEY_LOCAL_MACHINE, kPolicy);
    PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\lrun_patterns", c.name, REG_SZ, c.command);
    Run(HKEY_LOCAL_MACHINE, "", L"Anything", L"C:\\a.exe");
    Run(HKEY_USERS, kUser, L"Anything", L"C:\\a.exe");
    const size_t before = LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log")).size();
    EXPECT_TRUE(Scan());
    EXPECT_TRUE(Scan());
    EXPECT_TRUE(InRun(HKEY_LOCAL_MACHINE, "", L"Anything"));
    EXPECT_TRUE(InRun(HKEY_USERS, kUser, L"Anything"));
    // Said once, for the list it is in, however many scans find it.
    const std::vector<std::string> log = LogLinesAfterStamp(ReadLogBytes(dir_.Path() + "/gatewick.log"));
    EXPECT_EQ(std::vector<std::string>{Shown(c.name) + "(HKEY_LOCAL_MACHINE\\" + kPolicy + "\\lrun_patterns) - パターン拒否"},
              std::vector<std::string>(log.begin() + std::min(before, log.size()), log.end()));
  }
}

// A user's pattern list reaches what his list reaches: his own places
// where he may delete values himself, never another's, never the
// machine's unless he is an administrator.
TEST_F(RulesScanTest, AUsersPatternsReachOnlyWhatHisListReaches) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  const std::wstring updater = L"C:\\Users\\user\\AppData\\Local\\Updater\\updater.exe";
  PutText(HKEY_USERS, Settings(kUser) + "\\crun_patterns", L"Updater*", REG_SZ, L"*\\updater.exe");
  PutText(HKEY_USERS, Settings(kUser) + "\\lrun_patterns", L"Updater*", REG_SZ, L"*\\updater.exe");
  Run(HKEY_USERS, kUser, L"UpdaterA", updater);
  Run(HKEY_USERS, kAdmin, L"UpdaterA", updater);
  Run(HKEY_LOCAL_MACHINE, "", L"UpdaterA", updater);
  EXPECT_TRUE(Scan());
  EXPECT_FALSE(InRun(HKEY_USERS, kUser, L"UpdaterA"));
  EXPECT_TRUE(InRun(HKEY_USERS, kAdmin, L"UpdaterA"));
  EXPECT_TRUE(InRun(HKEY_LOCAL_MACHINE, "", L"UpdaterA"));

  // Where his rules deny him deleting values, his patterns do not reach.
  Run(HKEY_USERS, kUser, L"UpdaterB", updater);
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, Under(kUser, kRunPath).c_str(), "D:(D;;KW;;;" + kUser + ")(A;;KA;;;WD)"));
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(InRun(HKEY_USERS, kUser, L"UpdaterB"));
  // Locked as Group Policy locks a key, he reads it only: his patterns
  // delete nothing there either.
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, Under(kUser, kRunPath).c_str(),
                                   "O:BAG:SYD:P(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;" + kUser + ")"));
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(InRun(HKEY_USERS, kUser, L"UpdaterB"));
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, Under(kUser, kRunPath).c_str(), "D:(A;;KA;;;WD)"));

  // An administrator's machine pattern list reaches the machine's.
  PutText(HKEY_USERS, Settings(kAdmin) + "\\lrun_patterns", L"Updater*", REG_SZ, L"*\\updater.exe");
  EXPECT_TRUE(Scan());
  EXPECT_FALSE(InRun(HKEY_LOCAL_MACHINE, "", L"UpdaterA"));
}

// Audit mode first: a pattern deletes nothing and says 監査.
TEST_F(RulesScanTest, AuditModeWithAPatternDeletesNothing) {
  PutString(HKEY_LOCAL_MACHINE, kPolicy, kPolicyModeValue, "audit");
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun_patterns", L"Chat*", REG_EXPAND_SZ,
               L"\"%LOCALAPPDATA%\\Chat\\*");
  Run(HKEY_USERS, kUser, L"ChatUpdate", L"\"C:\\Users\\user\\AppData\\Local\\Chat\\Update.exe\" --processStart Chat.exe");
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(InRun(HKEY_USERS, kUser, L"ChatUpdate"));
  EXPECT_EQ(std::vector<std::string>{"ChatUpdate(" + kUser + " - run) - 監査"}, Log());
  ASSERT_FALSE(winhost::ReportedEvents().empty());
  EXPECT_EQ(DWORD(1500), winhost::ReportedEvents().back().id);
}

// What the companion is told is what the scan then does: the verdicts go
// by the same rule, and name the entry or pattern that decides each row.
TEST_F(RulesScanTest, TheVerdictsNameTheRuleAndAgreeWithTheScan) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun", L"Chat", REG_EXPAND_SZ, kChat);
  PutText(HKEY_USERS, Settings(kUser) + "\\crun_patterns", L"Updater*", REG_SZ, L"*\\updater.exe");
  Run(HKEY_USERS, kUser, L"Chat", L"\"C:\\Users\\user\\AppData\\Local\\Chat\\Update.exe\" --processStart Chat.exe");
  Run(HKEY_USERS, kUser, L"UpdaterX", L"C:\\x\\updater.exe");
  Run(HKEY_USERS, kUser, L"Kept", L"C:\\kept.exe");
  Run(HKEY_USERS, kAdmin, L"Chat", L"\"C:\\Users\\user\\AppData\\Local\\Chat\\Update.exe\" --processStart Chat.exe");

  const Verdicts verdicts =
      ReadVerdicts(ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath), Viewer{"S-1-5-18", true});
  std::vector<std::string> rows;
  for (const EntryVerdict& v : verdicts.entries) {
    rows.push_back(v.place + "|" + Shown(v.name) + "|" + ActionWord(v.action) + "|" + Shown(v.rule.name) + "|" +
                   Shown(v.rule.expanded) + (v.rule.pattern ? "|pattern" : ""));
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ((std::vector<std::string>{
                kUser + " - run|Chat|delete|Chat|\"C:\\Users\\user\\AppData\\Local\\Chat\\Update.exe\" --processStart Chat.exe",
                kUser + " - run|Kept|none||",
                kUser + " - run|UpdaterX|delete|Updater*||pattern",
                kAdmin + " - run|Chat|kept: differs||",
            }),
            rows);

  EXPECT_TRUE(Scan());
  EXPECT_EQ((std::vector<std::wstring>{L"Kept"}), WideValueNames(HKEY_USERS, Under(kUser, kRunPath)));
  EXPECT_TRUE(InRun(HKEY_USERS, kAdmin, L"Chat"));
}

// An entry switched off in Task Manager shows so, and a listed one is
// deleted all the same; its switch stays as it is.
TEST_F(RulesScanTest, AnEntryOffInTaskManagerShowsOffAndIsStillDeleted) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  const std::string approved = Under(kUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");
  PutWideValue(HKEY_USERS, approved, L"Listed", REG_BINARY, std::string("\x03\0\0\0\0\0\0\0\0\0\0\0", 12));
  PutWideValue(HKEY_USERS, approved, L"Free", REG_BINARY, std::string("\x03\0\0\0\0\0\0\0\0\0\0\0", 12));
  PutWideValue(HKEY_USERS, approved, L"On", REG_BINARY, std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12));
  PutText(HKEY_USERS, Settings(kUser) + "\\crun", L"Listed", REG_SZ, L"C:\\listed.exe");
  Run(HKEY_USERS, kUser, L"Listed", L"C:\\listed.exe");
  Run(HKEY_USERS, kUser, L"Free", L"C:\\free.exe");
  Run(HKEY_USERS, kUser, L"On", L"C:\\on.exe");

  const Verdicts verdicts =
      ReadVerdicts(ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath), Viewer{"S-1-5-18", true});
  std::vector<std::string> rows;
  for (const EntryVerdict& v : verdicts.entries) {
    rows.push_back(Shown(v.name) + "|" + ActionWord(v.action) + (v.off ? "|off" : ""));
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ((std::vector<std::string>{"Free|none|off", "Listed|delete|off", "On|none"}), rows);

  EXPECT_TRUE(Scan());
  EXPECT_FALSE(InRun(HKEY_USERS, kUser, L"Listed"));
  EXPECT_EQ((std::vector<std::wstring>{L"Free", L"Listed", L"On"}), WideValueNames(HKEY_USERS, approved));
}

// A pattern that costs the most: a `?` segment of 1,021 after a `*`,
// searched by trying each start of a long command line of `a`s; with it,
// one entry of 32,000 `a`s costs more than a whole budget.
const std::wstring kDearPattern = L"*" + std::wstring(1020, L'a') + L"?b*";
const std::wstring kDearCommand(32000, L'a');

// The log lines that say the list `list` text refused something.
size_t RefusalsOf(const std::vector<std::string>& log, const std::string& list) {
  return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
    return line.find("(" + list + ") - パターン拒否") != std::string::npos;
  }));
}

// The verdicts charge the budgets the sweep charges: once his own dear
// entry spends his, what his patterns would name after it shows not
// judged, as the scan leaves it, never delete.
TEST_F(RulesScanTest, TheVerdictsShowNotJudgedOnceHisBudgetIsSpent) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  PutText(HKEY_USERS, Settings(kUser) + "\\crun_patterns", L"*", REG_SZ, kDearPattern);
  PutText(HKEY_USERS, Settings(kUser) + "\\crun_patterns", L"Evil*", REG_SZ, L"*\\evil.bat");
  // Dear enough to spend his budget, not one of the policy's size.
  Run(HKEY_USERS, kUser, L"Dear", std::wstring(12000, L'a'));
  Run(HKEY_USERS, kUser, L"Evil", L"C:\\evil.bat");
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, Under(kUser, kRunPath).c_str(), "D:(A;;KA;;;" + kUser + ")"));
  const Verdicts verdicts =
      ReadVerdicts(ReadSettingsInForce(HKEY_CURRENT_USER, kSettingsPath), Viewer{"S-1-5-18", true});
  std::vector<std::string> rows;
  for (const EntryVerdict& v : verdicts.entries) {
    if (v.place == kUser + " - run") rows.push_back(Shown(v.name) + "|" + ActionWord(v.action));
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ((std::vector<std::string>{"Dear|not judged: the patterns' budget is spent",
                                      "Evil|not judged: the patterns' budget is spent"}),
            rows);
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(InRun(HKEY_USERS, kUser, L"Evil")) << "the scan did not judge it either";
}

// What a user's patterns cost a scan is one budget, whatever the kinds of
// place his list reaches: once his own dear entry spends it in his Run
// key, his patterns judge nothing more in his other places that scan (and
// that is said once); the next scan takes them up after that entry. The
// policy's patterns have a budget of their own in each user's places: his
// spending leaves them judged in his places, and theirs spent in his
// leaves them judged in another's.
TEST_F(RulesScanTest, AUsersPatternsHaveOneBudgetAcrossKindsAndNeverSpendThePolicys) {
  namespace fs = std::filesystem;
  const std::string own = HisStartupFolder();
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("run\0runonce\0startup\0\0", 21));
  PutText(HKEY_USERS, Settings(kUser) + "\\crun_patterns", L"*", REG_SZ, kDearPattern);
  PutText(HKEY_USERS, Settings(kUser) + "\\crun_patterns", L"Evil*", REG_SZ, L"*\\evil.bat");
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun_patterns", L"Policy*", REG_SZ, L"*\\policy.exe");
  Run(HKEY_USERS, kUser, L"Dear", kDearCommand);
  Run(HKEY_USERS, kUser, L"PolicyMine", L"C:\\policy.exe");
  const std::string run_once = Under(kUser, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
  PutText(HKEY_USERS, run_once, L"EvilOnce", REG_SZ, L"C:\\evil.bat");
  // His keys, his to change: his own list reaches them.
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, Under(kUser, kRunPath).c_str(), "D:(A;;KA;;;" + kUser + ")"));
  ASSERT_TRUE(winhost::SetKeyRules(HKEY_USERS, run_once.c_str(), "D:(A;;KA;;;" + kUser + ")"));
  {
    std::ofstream file(own + "/Evil.bat", std::ios::binary);
    file << "@echo off";
    ASSERT_TRUE(file.good()) << "writing " << own << "/Evil.bat";
  }
  const std::string his_list = "HKEY_USERS\\" + Settings(kUser) + "\\crun_patterns";
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(InRun(HKEY_USERS, kUser, L"Dear"));
  EXPECT_TRUE(fs::exists(own + "/Evil.bat")) << "his spent budget still judged his folder";
  EXPECT_TRUE(WideValueNames(HKEY_USERS, run_once) == std::vector<std::wstring>{L"EvilOnce"});
  EXPECT_FALSE(InRun(HKEY_USERS, kUser, L"PolicyMine")) << "his spending spent the policy's";
  Run(HKEY_USERS, kUser, L"PolicyMine", L"C:\\policy.exe");
  // The next scan begins after the entry that spent it all alone.
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(InRun(HKEY_USERS, kUser, L"Dear"));
  EXPECT_TRUE(WideValueNames(HKEY_USERS, run_once).empty());
  EXPECT_FALSE(fs::exists(own + "/Evil.bat"));
  EXPECT_FALSE(InRun(HKEY_USERS, kUser, L"PolicyMine"));
  EXPECT_EQ(1u, RefusalsOf(Log(), his_list));

  // The policy's dear pattern, first: his Dear spends its budget in his
  // places, and another user's entry is judged all the same.
  DeleteTree(HKEY_LOCAL_MACHINE, kPolicy);
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun_patterns", L"*", REG_SZ, kDearPattern);
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun_patterns", L"Policy*", REG_SZ, L"*\\policy.exe");
  Run(HKEY_USERS, kElsewhere, L"PolicyTheirs", L"C:\\policy.exe");
  EXPECT_TRUE(Scan());
  EXPECT_FALSE(InRun(HKEY_USERS, kElsewhere, L"PolicyTheirs"));
  CloseScanning();
}

// A place holding more pattern hits than a sweep keeps at once has the
// rest left for the next scan, and says so once on the record.
TEST_F(RulesScanTest, HitsPastWhatASweepKeepsAreSaidOnceAndLeftForTheNext) {
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\lrun_patterns", L"Long*", REG_SZ, L"*\\long.exe");
  // 40 names of 16,000 characters: more than the 1 MiB kept.
  for (int i = 0; i < 40; ++i) {
    wchar_t tag[8];
    swprintf(tag, 8, L"%02d", i);
    Run(HKEY_LOCAL_MACHINE, "", L"Long" + std::wstring(16000, L'x') + tag, L"C:\\long.exe");
  }
  const std::string list = "HKEY_LOCAL_MACHINE\\" + kPolicy + "\\lrun_patterns";
  EXPECT_TRUE(Scan());
  const size_t left = WideValueNames(HKEY_LOCAL_MACHINE, kRunPath).size();
  EXPECT_LT(0u, left);
  EXPECT_GT(40u, left);
  EXPECT_EQ(1u, RefusalsOf(Log(), list));
  const std::vector<winhost::ReportedEvent> events = winhost::ReportedEvents();
  EXPECT_EQ(1, std::count_if(events.begin(), events.end(), [](const winhost::ReportedEvent& event) {
              return event.id == 1301 && !event.strings.empty() && event.strings.back() == L"一か所の一致の保持上限到達";
            }));
  // The rest at the next scans, said no more.
  for (int scan = 0; scan < 10 && !WideValueNames(HKEY_LOCAL_MACHINE, kRunPath).empty(); ++scan) {
    EXPECT_TRUE(Scan());
  }
  EXPECT_TRUE(WideValueNames(HKEY_LOCAL_MACHINE, kRunPath).empty());
  EXPECT_EQ(1u, RefusalsOf(Log(), list));
}

// A place a pattern list named nothing in is read at every scan but not
// matched again for it while neither changes: neither the place (a value
// written), nor the pattern list, nor what its patterns expand to (his
// variables). After each such change the place is matched too (read once
// more), and what the patterns now name goes.
TEST_F(RulesScanTest, APlaceThePatternsNamedNothingInIsMatchedAgainOnlyOnceSomethingChanged) {
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun_patterns", L"Chat*", REG_EXPAND_SZ, L"\"%LOCALAPPDATA%\\Chat\\*");
  // Many values, more than any other key read holds: reading his Run key
  // is telling by the indexes read.
  const DWORD kValues = 40;
  for (DWORD i = 0; i < kValues; ++i) Run(HKEY_USERS, kUser, L"Keep" + std::to_wstring(i), L"C:\\keep.exe");
  Run(HKEY_USERS, kUser, L"ChatRedirected", L"\"E:\\Local\\user\\Chat\\Update.exe\"");
  Run(HKEY_USERS, kUser, L"Other", L"\"C:\\Users\\user\\AppData\\Local\\Other\\Update.exe\"");
  size_t deep_reads = 0;
  winhost::SetValueEnumeratedHook([&](HKEY, DWORD index) { deep_reads += index >= kValues / 2; });
  struct Case {
    const char* what;
    std::function<void()> change;
    const wchar_t* goes;
  } cases[] = {
      {"a value written to his Run key",
       [] { Run(HKEY_USERS, kUser, L"ChatNew", L"\"C:\\Users\\user\\AppData\\Local\\Chat\\Update.exe\""); },
       L"ChatNew"},
      {"the pattern list changed",
       [] { PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun_patterns", L"Other", REG_EXPAND_SZ, L"*\\Other\\*"); },
       L"Other"},
      {"what the pattern expands to changed",
       [] {
         PutText(HKEY_USERS, Under(kUser, kUserShellFolders), L"Local AppData", REG_EXPAND_SZ, L"E:\\Local\\user");
       },
       L"ChatRedirected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Scan());
    deep_reads = 0;
    EXPECT_TRUE(Scan());
    const size_t unchanged = deep_reads;
    EXPECT_LT(0u, unchanged) << "his Run key is read at every scan";
    c.change();
    EXPECT_TRUE(InRun(HKEY_USERS, kUser, c.goes));
    deep_reads = 0;
    EXPECT_TRUE(Scan());
    EXPECT_FALSE(InRun(HKEY_USERS, kUser, c.goes));
    EXPECT_LT(unchanged, deep_reads) << "read, then matched";
  }
  winhost::SetValueEnumeratedHook(nullptr);
}

// The key's last write time as RegQueryInfoKeyW gives it.
FILETIME LastWrite(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key)) << "RegOpenKeyExA(" << path << ")";
  FILETIME written = {};
  EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, &written))
      << "RegQueryInfoKeyW(" << path << ")";
  RegCloseKey(key);
  return written;
}

// A user who writes a value the policy's pattern names into his own Run
// key and sets the key's last write time back to what it was
// (NtSetInformationKey KeyWriteTimeInformation, which his KEY_SET_VALUE
// allows) sees it go at the next scan, as if he had not.
TEST_F(RulesScanTest, ASetBackLastWriteTimeHidesNoNamedEntry) {
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun_patterns", L"Chat*", REG_SZ, L"*\\chat.exe");
  const std::string run = Under(kUser, kRunPath);
  for (const bool forged : {false, true}) {
    SCOPED_TRACE(forged ? "last write time set back" : "left as written");
    Run(HKEY_USERS, kUser, L"Keep", L"C:\\keep.exe");
    EXPECT_TRUE(Scan());
    EXPECT_TRUE(Scan());
    const FILETIME before = LastWrite(HKEY_USERS, run);
    Run(HKEY_USERS, kUser, L"ChatEvil", L"C:\\chat.exe");
    if (forged) {
      ASSERT_TRUE(winhost::SetKeyWriteTime(HKEY_USERS, run.c_str(), before));
    }
    for (int scan = 0; scan < 3; ++scan) EXPECT_TRUE(Scan());
    EXPECT_FALSE(InRun(HKEY_USERS, kUser, L"ChatEvil")) << "the policy's pattern names it";
    DeleteTree(HKEY_USERS, run);
  }
}

// A user who rewrites his own pattern list at each scan with 256 new
// patterns, each too long (a command pattern of 128 Ki code units), has
// the record keep its 520 refusals of his as said, each cut: what he
// chooses the lengths of is not what is held.
TEST_F(RulesScanTest, AUsersRefusedPatternsHeldAreBoundedInBytes) {
  PutKey(HKEY_CURRENT_USER, kSettingsPath);
  const std::string list = Settings(kUser) + "\\crun_patterns";
  const std::wstring long_command(128 * 1024, L'x');
  for (int scan = 0; scan < 3; ++scan) {
    DeleteTree(HKEY_USERS, list);
    for (int i = 0; i < 256; ++i) {
      PutText(HKEY_USERS, list, L"P" + std::to_wstring(scan * 256 + i), REG_SZ, long_command);
    }
    EXPECT_TRUE(Scan());
  }
  DeleteTree(HKEY_USERS, list);
  EXPECT_TRUE(Scan());
  EXPECT_EQ(kMostPatternRefusalsOfAccount, RememberedPatternRefusals(kUser.c_str()));
  // Each held cut, whatever he wrote: 128 Ki code units would be 68 M.
  EXPECT_GE(kMostPatternRefusalsOfAccount * (2 * kRefusalHeld + 512), RememberedPatternRefusalUnits(kUser.c_str()));
}

// A standard user who stuffs his own Run key with values the policy's
// pattern's name part takes and whose long command lines its command part
// must search spends the policy's budget in his places each scan; the
// next scan takes up where it stopped, so what the policy's pattern names
// there after them (in his Run key, and in his Startup folder) goes all the
// same, the spend said once against him and the place that spent it.
TEST_F(RulesScanTest, StuffingHisRunKeyDelaysThePolicysPatternsInHisPlacesBySomeScansOnly) {
  namespace fs = std::filesystem;
  const std::string own = HisStartupFolder();
  PutBytes(HKEY_CURRENT_USER, kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("run\0startup\0\0", 13));
  PutText(HKEY_LOCAL_MACHINE, kPolicy + "\\crun_patterns", L"Chat*", REG_SZ, L"*\\chat.*");
  for (const bool stuffed : {false, true}) {
    SCOPED_TRACE(stuffed ? "his Run key stuffed" : "as it is");
    if (stuffed) {
      for (int i = 0; i < 600; ++i) Run(HKEY_USERS, kUser, L"Chat" + std::to_wstring(1000 + i), std::wstring(32000, L'a'));
    }
    Run(HKEY_USERS, kUser, L"ChatRun", L"C:\\chat.exe");
    {
      std::ofstream file(own + "/Chat.bat", std::ios::binary);
      file << "@echo off";
      ASSERT_TRUE(file.good()) << "writing " << own << "/Chat.bat";
    }
    // Each scan judges a budget's worth of his stuffing: a few scans.
    int scans = 0;
    for (; scans < 16 && (InRun(HKEY_USERS, kUser, L"ChatRun") || fs::exists(own + "/Chat.bat")); ++scans) {
      EXPECT_TRUE(Scan());
    }
    EXPECT_FALSE(InRun(HKEY_USERS, kUser, L"ChatRun")) << "the policy names it";
    EXPECT_FALSE(fs::exists(own + "/Chat.bat")) << "the policy names it";
    EXPECT_EQ(stuffed ? 1u : 0u, RememberedPatternRefusals(kUser.c_str())) << "the spend, against him";
  }
  CloseScanning();
}

}  // namespace
