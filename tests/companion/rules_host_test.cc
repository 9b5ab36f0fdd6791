// The companion's side of the rules: patterns refused as the service
// refuses them, an entry made general for every user from his own profile,
// and his lists as the `reg add` lines of the policy, byte for byte.
#include <gtest/gtest.h>
#include <winhost.h>

#include <string>
#include <vector>

#include "companion/lists.h"
#include "companion/rules.h"
#include "registry/layout.h"
#include "support/registry_data.h"
#include "support/text.h"

namespace {

// Runs the companion's rule functions against registry values and compares their results exactly.
// Each test writes its values with PutText or PutWideValue, calls the function, then checks the
// returned text or outcome and, where the function writes, the stored bytes and type. The lists
// sit under HKEY_CURRENT_USER at kSettingsPath, while profile, run and program folder data go to
// the roots where Windows keeps them. The tests share these keys, so the fixture resets the host
// on both sides of each one.
const std::string kSid = "S-1-5-21-9-9-9-1001";
const std::string kUserList = std::string(kSettingsPath) + "\\crun";
const std::string kMachinePatterns = std::string(kSettingsPath) + "\\lrun_patterns";

void PutText(HKEY root, const std::string& path, const std::wstring& name, DWORD type, const std::wstring& text) {
  PutWideValue(root, path, name, type, WideBytes(text));
}

class RulesHostTest : public ::testing::Test {
 protected:
  void SetUp() override { winhost::ResetAll(); }
  void TearDown() override { winhost::ResetAll(); }
};

TEST_F(RulesHostTest, PatternsAreRefusedAsTheServiceRefusesThem) {
  // Each refused row breaks one rule. The name "A*" has a literal letter, so only length can
  // refuse that row: its command is one asterisk plus `longest` letters, one character over the
  // limit. An empty command beside "?*" supplies no literal either.
  struct Case {
    const char* what;
    std::wstring name, command;
    PatternVerdict refused;
  } cases[] = {
      {"only wildcards", L"*", L"*", PatternVerdict::kAllWildcards},
      {"only wildcards, an empty command", L"?*", L"", PatternVerdict::kAllWildcards},
      {"too long", L"A*", L"*" + std::wstring(kUserPatternLimits.longest, L'x'), PatternVerdict::kTooLong},
      {"a literal name suffices", L"Edge*", L"*", PatternVerdict::kValid},
  };
  // Nothing is reset between rows, so each needs a name of its own; a repeated name could find the
  // value of an earlier row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatternChange change = BlockPattern(ListKind::kMachine, c.name, c.command);
    EXPECT_EQ(c.refused, change.refused);
    DWORD type = REG_NONE;
    const std::string stored = WideValueBytes(HKEY_CURRENT_USER, kMachinePatterns, c.name, &type);
    if (c.refused == PatternVerdict::kValid) {
      EXPECT_EQ(ListChange::kAdded, change.change);
      EXPECT_EQ(DWORD(REG_SZ), type);
      EXPECT_EQ(WideBytes(c.command), stored);
    } else {
      EXPECT_EQ("<no value>", stored) << "nothing written";
    }
  }
  // Relies on the last row having stored "Edge*". The lower-case spelling removes it, so case does
  // not matter, and the second call then finds nothing.
  EXPECT_EQ(ListChange::kRemoved, UnblockPattern(ListKind::kMachine, L"edge*").change);
  EXPECT_EQ(ListChange::kNotListed, UnblockPattern(ListKind::kMachine, L"Edge*").change);
}

TEST_F(RulesHostTest, AnEntryIsMadeGeneralFromTheUsersOwnProfile) {
  PutText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + kSid,
          L"ProfileImagePath", REG_EXPAND_SZ, L"C:\\Users\\jos\u00e9");
  // The folder is found in two steps: %USERPROFILE% becomes the ProfileImagePath above, giving
  // C:\Users\josé\AppData\Local, which is the start of the command below. The accented letter
  // shows that the path survives as wide text.
  PutText(HKEY_USERS, kSid + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
          L"Local AppData", REG_EXPAND_SZ, L"%USERPROFILE%\\AppData\\Local");
  PutText(HKEY_CURRENT_USER, kUserList, L"Chat", REG_SZ,
          L"\"C:\\Users\\jos\u00e9\\AppData\\Local\\Chat\\Update.exe\" --processStart Chat.exe");
  // The service's own environment says otherwise: it is not asked.
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Elsewhere"));

  const MadeGeneral made = MakeListedGeneral(ListKind::kUser, L"Chat", kSid);

  ASSERT_EQ(GeneralOutcome::kGeneral, made.outcome);
  const std::wstring general = L"\"%LOCALAPPDATA%\\Chat\\Update.exe\" --processStart Chat.exe";
  EXPECT_EQ(general, made.written);
  EXPECT_EQ(ERROR_SUCCESS, made.error);
  DWORD type = REG_NONE;
  EXPECT_EQ(WideBytes(general), WideValueBytes(HKEY_CURRENT_USER, kUserList, L"Chat", &type));
  // The entry was stored as REG_SZ. The type has to change with the text, because %LOCALAPPDATA%
  // in a REG_SZ value is not marked for expansion.
  EXPECT_EQ(DWORD(REG_EXPAND_SZ), type);
  // Without his profile, nothing changes.
  EXPECT_EQ(GeneralOutcome::kNoProfile, MakeListedGeneral(ListKind::kUser, L"Chat", "").outcome);
}

TEST_F(RulesHostTest, TheListsAreTheRegAddLinesOfThePolicy) {
  PutText(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\lrun", L"Updater", REG_SZ, L"\"C:\\Program Files\\u.exe\" /q");
  PutText(HKEY_CURRENT_USER, kMachinePatterns, L"MicrosoftEdgeAutoLaunch_*", REG_SZ,
          L"*\\msedge.exe\" --no-startup-window*");
  PutText(HKEY_CURRENT_USER, kUserList, L"Chat", REG_EXPAND_SZ, L"\"%LOCALAPPDATA%\\Chat\\Update.exe\" 50%");
  PutText(HKEY_CURRENT_USER, kUserList, L"Dir", REG_SZ, L"C:\\dir\\");
  // The explicit length keeps the zero bytes, which would otherwise end the string after one byte.
  // A value that is not text yields no line and is not counted in the closing remark.
  PutWideValue(HKEY_CURRENT_USER, kUserList, L"Number", REG_DWORD, std::string("\1\0\0\0", 4));
  // As the unwanted program wrote them: nothing of them may become a command
  // of the batch file, nor a line of its own.
  PutText(HKEY_CURRENT_USER, kUserList, L"Hostile", REG_SZ, L"C:\\a.exe\" & calc.exe & \"");
  PutText(HKEY_CURRENT_USER, kUserList, L"Two\r\ncalc.exe\r\n", REG_SZ, L"C:\\b.exe");

  // Opens a quote that each expected line closes after its subkey. The lines name the policy key
  // under HKLM, not the settings key the values were read from.
  const std::string policy = std::string("\"HKLM\\") + kPolicyPath;
  // Two parsers read each line. For reg, an inner quote becomes \". The batch interpreter ignores
  // that backslash and sees the quote close, so each & after it stands outside quotes and needs a
  // caret. Percent signs are doubled, hence 50% becomes 50%%. The name with line breaks is
  // replaced by a remark counting one omission.
  EXPECT_EQ(
      "reg add " + policy + "\\lrun\" /v \"Updater\" /t REG_SZ /d \"\\\"C:\\Program Files\\u.exe\\\" /q\" /f\r\n" +
          "reg add " + policy + "\\lrun_patterns\" /v \"MicrosoftEdgeAutoLaunch_*\" /t REG_SZ /d " +
          "\"*\\msedge.exe\\\" --no-startup-window*\" /f\r\n" +
          "reg add " + policy + "\\crun\" /v \"Chat\" /t REG_EXPAND_SZ /d " +
          "\"\\\"%%LOCALAPPDATA%%\\Chat\\Update.exe\\\" 50%%\" /f\r\n" +
          "reg add " + policy + "\\crun\" /v \"Dir\" /t REG_SZ /d \"C:\\dir\\\\\" /f\r\n" +
          "reg add " + policy + "\\crun\" /v \"Hostile\" /t REG_SZ /d \"C:\\a.exe\\\" ^& calc.exe ^& \\\"\" /f\r\n" +
          "rem 改行または制御文字を含む項目を 1 件省略しました (crun)\r\n",
      ListsAsRegLines());
}

// gatewick list shows each pattern as written and as it expands, and the
// service's refusal where there is one.
TEST_F(RulesHostTest, ListedPatternsSayWhatTheServiceMakesOfThem) {
  PutText(HKEY_CURRENT_USER, kMachinePatterns, L"*", REG_SZ, L"*");
  PutText(HKEY_CURRENT_USER, kMachinePatterns, L"Chat*", REG_EXPAND_SZ, L"%LOCALAPPDATA%\\Chat\\*");
  PutText(HKEY_CURRENT_USER, kMachinePatterns, L"Tool*", REG_EXPAND_SZ, L"%ProgramFiles%\\Tool\\*");
  // Source of the expansion expected for "Tool*": %ProgramFiles%\Tool\* becomes C:\Program
  // Files\Tool\*.
  PutText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir", REG_SZ,
          L"C:\\Program Files");
  Enforcement enforcement;
  // Covers three outcomes: refused, variables that do not expand, and expanded but without a
  // match, since the list of placed entries is empty.
  EXPECT_EQ("pattern machine  * = *  refused: only wildcards\r\n"
            "pattern machine  Chat* = %LOCALAPPDATA%\\Chat\\*  matches nothing here: its variables do not expand\r\n"
            "pattern machine  Tool* = %ProgramFiles%\\Tool\\* -> C:\\Program Files\\Tool\\*  matches nothing now\r\n",
            PatternsAsLines(ReadPatternLists(enforcement, PlacedEntries())));
}

// gatewick list shows an entry that Task Manager turned off where it stands.
TEST_F(RulesHostTest, ListShowsAnEntryOffInTaskManager) {
  PutText(HKEY_CURRENT_USER, std::string(kSettingsPath) + "\\lrun", L"Paused", REG_SZ, L"C:\\paused.exe");
  PutText(HKEY_LOCAL_MACHINE, kRunPath, L"Paused", REG_SZ, L"C:\\paused.exe");
  // The value name must equal that of the Run entry, as this is what ties the two together. The
  // length of 12 keeps the zero bytes in the data.
  PutWideValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
               L"Paused", REG_BINARY, std::string("\x03\0\0\0\0\0\0\0\0\0\0\0", 12));
  Enforcement enforcement;
  enforcement.user_sid = kSid;
  const std::vector<ListedEntry> entries = ReadLists(enforcement);
  // Stops the test here on a wrong count, so that entries[0] is not read from an empty vector.
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("run: present, off in Task Manager", entries[0].places);
}

}  // namespace
