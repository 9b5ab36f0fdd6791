// Entries written with variables: expanded for the place's owner from the
// machine's settings and the user's profile as Windows keeps them (scratch
// keys stand for HKEY_LOCAL_MACHINE and HKEY_USERS), never from the
// service's environment; and a user's command line made general.
#include "rules/variables.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/registry_data.h"
#include "support/scratch_key.h"
#include "support/text.h"

#if !defined(_WIN32)
#include "winhost.h"
#endif

namespace {

constexpr char kAlice[] = "S-1-5-21-1-2-3-1001";

std::string Expandable(const std::wstring& text) { return WideBytes(text); }

// A machine and one user, alice, as Windows writes them.
class ProfileFixture : public ::testing::Test {
 protected:
  ProfileFixture() : machine_("rules_machine"), users_("rules_users") {
    const HKEY m = machine_.Key();
    PutWide(m, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"SystemRoot", REG_SZ, L"C:\\WINDOWS");
    const char* version = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    PutWide(m, version, L"ProgramFilesDir", REG_SZ, L"C:\\Program Files");
    PutWide(m, version, L"ProgramFilesDir (x86)", REG_SZ, L"C:\\Program Files (x86)");
    PutWide(m, version, L"ProgramW6432Dir", REG_SZ, L"C:\\Program Files");
    PutWide(m, version, L"CommonFilesDir", REG_SZ, L"C:\\Program Files\\Common Files");
    PutWide(m, version, L"CommonFilesDir (x86)", REG_SZ, L"C:\\Program Files (x86)\\Common Files");
    const std::string profiles = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    PutWide(m, profiles, L"ProgramData", REG_EXPAND_SZ, L"%SystemDrive%\\ProgramData");
    PutWide(m, profiles, L"Public", REG_EXPAND_SZ, L"%SystemDrive%\\Users\\Public");
    PutWide(m, profiles + "\\" + kAlice, L"ProfileImagePath", REG_EXPAND_SZ, L"%SystemDrive%\\Users\\alice");
    const HKEY u = users_.Key();
    const std::string volatile_environment = std::string(kAlice) + "\\Volatile Environment";
    PutWide(u, volatile_environment, L"USERNAME", REG_SZ, L"alice");
    PutWide(u, volatile_environment, L"HOMEDRIVE", REG_SZ, L"C:");
    PutWide(u, volatile_environment, L"HOMEPATH", REG_SZ, L"\\Users\\alice");
    PutWide(u, UserShellFolders(), L"AppData", REG_EXPAND_SZ, L"%USERPROFILE%\\AppData\\Roaming");
    PutWide(u, UserShellFolders(), L"Local AppData", REG_EXPAND_SZ, L"%USERPROFILE%\\AppData\\Local");
  }

  static std::string UserShellFolders(const char* sid = kAlice) {
    return std::string(sid) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  }
  static std::string ShellFolders(const char* sid = kAlice) {
    return std::string(sid) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  }
  static void PutWide(HKEY root, const std::string& path, const std::wstring& name, DWORD type,
                      const std::wstring& text, Here at = Here()) {
    TestKey key(root, path, KEY_ALL_ACCESS, true, at);
    if (key) SetWideValue(key.Get(), name, type, Expandable(text), at);
  }

  PlaceVariables Machine() const { return ReadMachineVariables(machine_.Key()); }
  PlaceVariables User(const char* sid = kAlice) const {
    return ReadUserVariables(Machine(), machine_.Key(), users_.Key(), sid);
  }

  ScratchKey machine_;
  ScratchKey users_;
};

struct Row {
  std::wstring written;
  ExpansionOutcome outcome;
  std::wstring expanded;  // with kExpanded
};

void ExpectRows(const PlaceVariables& variables, const std::vector<Row>& rows, const char* scope) {
  for (const Row& row : rows) {
    const Expansion expansion = ExpandForPlace(row.written, variables);
    EXPECT_EQ(row.outcome, expansion.outcome) << scope << ": " << Shown(row.written);
    if (row.outcome == ExpansionOutcome::kExpanded) {
      EXPECT_EQ(row.expanded, expansion.text) << scope << ": " << Shown(row.written);
    } else {
      EXPECT_TRUE(expansion.text.empty()) << "never expanded to something partial";
    }
  }
}

TEST_F(ProfileFixture, MachinePlacesExpandTheMachinesVariablesOnly) {
  const PlaceVariables machine = Machine();
  EXPECT_TRUE(machine.Problems().empty());
  ExpectRows(machine,
             {
                 {L"%SystemRoot%\\System32\\x.exe", ExpansionOutcome::kExpanded, L"C:\\WINDOWS\\System32\\x.exe"},
                 {L"%windir%\\x.exe", ExpansionOutcome::kExpanded, L"C:\\WINDOWS\\x.exe"},
                 {L"%SYSTEMDRIVE%\\x.exe", ExpansionOutcome::kExpanded, L"C:\\x.exe"},
                 {L"\"%ProgramFiles%\\V\\v.exe\" /s", ExpansionOutcome::kExpanded, L"\"C:\\Program Files\\V\\v.exe\" /s"},
                 {L"%ProgramFiles(x86)%\\v.exe", ExpansionOutcome::kExpanded, L"C:\\Program Files (x86)\\v.exe"},
                 {L"%ProgramW6432%\\v.exe", ExpansionOutcome::kExpanded, L"C:\\Program Files\\v.exe"},
                 {L"%CommonProgramFiles%\\c.exe", ExpansionOutcome::kExpanded, L"C:\\Program Files\\Common Files\\c.exe"},
                 {L"%CommonProgramFiles(x86)%\\c.exe", ExpansionOutcome::kExpanded,
                  L"C:\\Program Files (x86)\\Common Files\\c.exe"},
                 {L"%ProgramData%\\d.exe", ExpansionOutcome::kExpanded, L"C:\\ProgramData\\d.exe"},
                 {L"%public%\\p.exe", ExpansionOutcome::kExpanded, L"C:\\Users\\Public\\p.exe"},
                 // A user's variable names no folder of the machine.
                 {L"%APPDATA%\\x.exe", ExpansionOutcome::kUserVariableInMachinePlace, L""},
                 {L"%ProgramFiles%\\%USERNAME%.exe", ExpansionOutcome::kUserVariableInMachinePlace, L""},
                 {L"%USERPROFILE%", ExpansionOutcome::kUserVariableInMachinePlace, L""},
                 {L"%TEMP%\\x.exe", ExpansionOutcome::kUnknownVariable, L""},
             },
             "machine");
}

TEST_F(ProfileFixture, UserPlacesExpandHisProfileAsWindowsKeepsIt) {
  const PlaceVariables alice = User();
  EXPECT_TRUE(alice.Problems().empty());
  ExpectRows(alice,
             {
                 {L"%USERPROFILE%\\x.exe", ExpansionOutcome::kExpanded, L"C:\\Users\\alice\\x.exe"},
                 {L"\"%APPDATA%\\V\\v.exe\" -b", ExpansionOutcome::kExpanded,
                  L"\"C:\\Users\\alice\\AppData\\Roaming\\V\\v.exe\" -b"},
                 {L"%LocalAppData%\\v.exe", ExpansionOutcome::kExpanded, L"C:\\Users\\alice\\AppData\\Local\\v.exe"},
                 {L"%HOMEDRIVE%%HOMEPATH%\\h.exe", ExpansionOutcome::kExpanded, L"C:\\Users\\alice\\h.exe"},
                 {L"%ProgramFiles%\\%USERNAME%.exe", ExpansionOutcome::kExpanded, L"C:\\Program Files\\alice.exe"},
                 {L"%FOO%", ExpansionOutcome::kUnknownVariable, L""},
                 {L"%USERDOMAIN%\\x", ExpansionOutcome::kUnknownVariable, L""},
             },
             "alice");
}

// What is not a reference stays as it is.
TEST_F(ProfileFixture, APercentThatBeginsNoReferenceStays) {
  ExpectRows(User(),
             {
                 {L"50%", ExpansionOutcome::kExpanded, L"50%"},
                 {L"%%", ExpansionOutcome::kExpanded, L"%%"},
                 {L"%", ExpansionOutcome::kExpanded, L"%"},
                 {L"%APPDATA", ExpansionOutcome::kExpanded, L"%APPDATA"},
                 {L"x.exe %APPDATA\\y", ExpansionOutcome::kExpanded, L"x.exe %APPDATA\\y"},
                 {L"% x%", ExpansionOutcome::kExpanded, L"% x%"},
                 {L"100% %USERNAME%", ExpansionOutcome::kExpanded, L"100% alice"},
                 {L"%%USERNAME%", ExpansionOutcome::kExpanded, L"%alice"},
                 {L"%USERNAME%%", ExpansionOutcome::kExpanded, L"alice%"},
                 {L"%USERNAME%%%", ExpansionOutcome::kExpanded, L"alice%%"},
                 {L"%" + std::wstring(65, L'A') + L"%", ExpansionOutcome::kExpanded, L"%" + std::wstring(65, L'A') + L"%"},
                 {L"%" + std::wstring(64, L'A') + L"%", ExpansionOutcome::kUnknownVariable, L""},
             },
             "alice");
}

// The service runs as the local system account: its environment says
// nothing of a user's profile. A decoy there is never used.
TEST_F(ProfileFixture, TheServicesOwnEnvironmentIsNeverUsed) {
  const wchar_t* names[] = {L"USERPROFILE", L"APPDATA", L"LOCALAPPDATA", L"USERNAME", L"HOMEDRIVE",
                            L"HOMEPATH",    L"SystemRoot", L"ProgramFiles", L"ProgramData", L"TEMP"};
  for (const wchar_t* name : names) {
    ASSERT_TRUE(SetEnvironmentVariableW(name, L"D:\\decoy")) << "SetEnvironmentVariableW: " << GetLastError();
  }
  const PlaceVariables alice = User();
  EXPECT_EQ(L"C:\\Users\\alice\\AppData\\Roaming\\v.exe", ExpandForPlace(L"%APPDATA%\\v.exe", alice).text);
  EXPECT_EQ(L"C:\\Program Files\\v.exe", ExpandForPlace(L"%ProgramFiles%\\v.exe", alice).text);
  EXPECT_EQ(ExpansionOutcome::kUnknownVariable, ExpandForPlace(L"%TEMP%\\v.exe", alice).outcome);
  // A user with no profile: his variables have no value, whatever the
  // environment says.
  const PlaceVariables nobody = User("S-1-5-21-1-2-3-1002");
  EXPECT_EQ(ExpansionOutcome::kVariableMissing, ExpandForPlace(L"%USERPROFILE%\\v.exe", nobody).outcome);
  EXPECT_EQ(ExpansionOutcome::kVariableMissing, ExpandForPlace(L"%APPDATA%\\v.exe", nobody).outcome);
  EXPECT_EQ(ExpansionOutcome::kVariableMissing, ExpandForPlace(L"%USERNAME%", nobody).outcome);
  // An empty machine: nothing of the machine either.
  ScratchKey empty("rules_empty_machine");
  const PlaceVariables bare = ReadMachineVariables(empty.Key());
  EXPECT_EQ(ExpansionOutcome::kVariableMissing, ExpandForPlace(L"%SystemRoot%\\v.exe", bare).outcome);
  for (const wchar_t* name : names) SetEnvironmentVariableW(name, nullptr);
}

TEST_F(ProfileFixture, AMissingProfileOrFolderMatchesNothing) {
  // His profile list entry is gone: his folders written with %USERPROFILE%
  // cannot be told.
  DeleteTree(machine_.Key(), std::string("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") + kAlice);
  const PlaceVariables alice = User();
  EXPECT_EQ(ExpansionOutcome::kVariableMissing, ExpandForPlace(L"%USERPROFILE%\\x.exe", alice).outcome);
  EXPECT_EQ(ExpansionOutcome::kVariableMissing, ExpandForPlace(L"%APPDATA%\\x.exe", alice).outcome);
  EXPECT_EQ(L"alice", ExpandForPlace(L"%USERNAME%", alice).text);
  // Shell Folders, which Windows writes expanded, stands in for them.
  PutWide(users_.Key(), ShellFolders(), L"AppData", REG_SZ, L"C:\\Users\\alice\\AppData\\Roaming");
  EXPECT_EQ(L"C:\\Users\\alice\\AppData\\Roaming\\x.exe", ExpandForPlace(L"%APPDATA%\\x.exe", User()).text);
  // An empty value is no value: never expanded to nothing.
  PutWide(users_.Key(), std::string(kAlice) + "\\Volatile Environment", L"USERNAME", REG_SZ, L"");
  EXPECT_EQ(ExpansionOutcome::kVariableMissing, ExpandForPlace(L"x%USERNAME%.exe", User()).outcome);
}

TEST_F(ProfileFixture, RedirectedShellFoldersAreHisInHisPlaces) {
  PutWide(users_.Key(), UserShellFolders(), L"AppData", REG_EXPAND_SZ, L"\\\\server\\home\\%USERNAME%\\Roaming");
  PutWide(users_.Key(), UserShellFolders(), L"Local AppData", REG_SZ, L"D:\\Local");
  // Shell Folders is older than the redirection: User Shell Folders wins.
  PutWide(users_.Key(), ShellFolders(), L"AppData", REG_SZ, L"C:\\Users\\alice\\AppData\\Roaming");
  const PlaceVariables alice = User();
  EXPECT_EQ(L"\\\\server\\home\\alice\\Roaming\\v.exe", ExpandForPlace(L"%APPDATA%\\v.exe", alice).text);
  EXPECT_EQ(L"D:\\Local\\v.exe", ExpandForPlace(L"%LOCALAPPDATA%\\v.exe", alice).text);
  // What he writes is text: never expanded again.
  PutWide(users_.Key(), std::string(kAlice) + "\\Volatile Environment", L"USERNAME", REG_SZ, L"%SystemRoot%");
  EXPECT_EQ(L"%SystemRoot%.exe", ExpandForPlace(L"%USERNAME%.exe", User()).text);
  // The machine's places never see any of it.
  EXPECT_EQ(ExpansionOutcome::kUserVariableInMachinePlace, ExpandForPlace(L"%APPDATA%\\v.exe", Machine()).outcome);
}

TEST_F(ProfileFixture, AValueWithWildcardsExpandsNoPattern) {
  PutWide(users_.Key(), UserShellFolders(), L"AppData", REG_SZ, L"C:\\*");
  const PlaceVariables alice = User();
  EXPECT_EQ(ExpansionOutcome::kWildcardInValue,
            ExpandForPlace(L"%APPDATA%\\v.exe", alice, ExpansionUse::kPattern).outcome);
  EXPECT_EQ(L"C:\\*\\v.exe", ExpandForPlace(L"%APPDATA%\\v.exe", alice, ExpansionUse::kCommandLine).text);
  EXPECT_EQ(L"C:\\Users\\alice\\*.exe", ExpandForPlace(L"%USERPROFILE%\\*.exe", alice, ExpansionUse::kPattern).text);
}

TEST_F(ProfileFixture, AnExpansionPastItsBoundMatchesNothing) {
  PutWide(users_.Key(), UserShellFolders(), L"AppData", REG_SZ, L"C:\\" + std::wstring(20000, L'a'));
  const PlaceVariables alice = User();
  EXPECT_EQ(ExpansionOutcome::kExpanded, ExpandForPlace(L"%APPDATA%", alice).outcome);
  EXPECT_EQ(ExpansionOutcome::kTooLong, ExpandForPlace(L"%APPDATA% %APPDATA%", alice).outcome);
}

#if !defined(_WIN32)
// A scope is read once, by a few opens; expanding entries reads nothing.
TEST_F(ProfileFixture, AScopeIsReadOnceAndExpandingReadsNothing) {
  const size_t before = winhost::KeyOpens().size();
  const PlaceVariables alice = User();
  const size_t reading = winhost::KeyOpens().size() - before;
  EXPECT_LE(reading, 7u) << "the machine's three keys and the user's four";
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(ExpandForPlace(L"\"%APPDATA%\\V" + std::to_wstring(i) + L"\\v.exe\"", alice).Expanded());
  }
  EXPECT_EQ(before + reading, winhost::KeyOpens().size());
}
#endif

TEST(EntryWithVariables, MatchesTheExpansionOrTheEntryAsWrittenInAnExpandableValue) {
  PlaceVariables machine;
  machine.Set(Variable::kProgramFiles, L"C:\\Program Files");
  const std::wstring written = L"%ProgramFiles%\\v.exe";
  const Expansion expanded = ExpandForPlace(written, machine);
  ASSERT_TRUE(expanded.Expanded());
  EXPECT_TRUE(EntryWithVariablesMatches(expanded, written, REG_SZ, L"C:\\Program Files\\v.exe"));
  EXPECT_TRUE(EntryWithVariablesMatches(expanded, written, REG_EXPAND_SZ, L"C:\\Program Files\\v.exe"));
  EXPECT_TRUE(EntryWithVariablesMatches(expanded, written, REG_EXPAND_SZ, written));
  // As written, character for character, an entry matches as every entry
  // always has, whatever the Run value's type (a list copied from a Run
  // value keeps working as it did).
  EXPECT_TRUE(EntryWithVariablesMatches(expanded, written, REG_SZ, written));
  EXPECT_FALSE(EntryWithVariablesMatches(expanded, written, REG_SZ, L"c:\\program files\\v.exe"));
  // An entry that expands to nothing here matches only as written: never
  // its expansion's look-alikes.
  const std::wstring unknown = L"%TEMP%\\v.exe";
  EXPECT_TRUE(EntryWithVariablesMatches(ExpandForPlace(unknown, machine), unknown, REG_EXPAND_SZ, unknown));
  EXPECT_FALSE(EntryWithVariablesMatches(ExpandForPlace(unknown, machine), unknown, REG_SZ, L"\\v.exe"));
  const std::wstring user = L"%APPDATA%\\v.exe";
  EXPECT_TRUE(EntryWithVariablesMatches(ExpandForPlace(user, machine), user, REG_EXPAND_SZ, user));
  EXPECT_FALSE(EntryWithVariablesMatches(ExpandForPlace(user, machine), user, REG_SZ, L"\\v.exe"));
}

// --- made general for every user ----------------------------------------------

PlaceVariables Al() {
  PlaceVariables al = PlaceVariables::ForUser(PlaceVariables());
  al.Set(Variable::kUserProfile, L"C:\\Users\\al");
  al.Set(Variable::kAppData, L"C:\\Users\\al\\AppData\\Roaming");
  al.Set(Variable::kLocalAppData, L"C:\\Users\\al\\AppData\\Local");
  return al;
}

TEST(GeneralForEveryUser, ReplacesHisFoldersWhereAPathBegins) {
  struct Case {
    std::wstring command;
    GeneralOutcome outcome;
    std::wstring general;
    size_t replaced;
  };
  const Case cases[] = {
      {L"\"C:\\Users\\al\\AppData\\Roaming\\V\\v.exe\" /b", GeneralOutcome::kGeneral, L"\"%APPDATA%\\V\\v.exe\" /b", 1},
      {L"C:\\Users\\al\\AppData\\Local\\v.exe", GeneralOutcome::kGeneral, L"%LOCALAPPDATA%\\v.exe", 1},
      {L"C:\\Users\\al\\AppData\\LocalLow\\v.exe", GeneralOutcome::kGeneral, L"%USERPROFILE%\\AppData\\LocalLow\\v.exe", 1},
      {L"C:\\Users\\al\\v.exe --log=C:\\Users\\al\\log.txt", GeneralOutcome::kGeneral,
       L"%USERPROFILE%\\v.exe --log=%USERPROFILE%\\log.txt", 2},
      {L"\"C:\\Users\\al\"", GeneralOutcome::kGeneral, L"\"%USERPROFILE%\"", 1},
      {L"C:\\Users\\al", GeneralOutcome::kGeneral, L"%USERPROFILE%", 1},
      // Not his folder: a longer name, or not where a path begins.
      {L"C:\\Users\\alice\\v.exe", GeneralOutcome::kGeneral, L"C:\\Users\\alice\\v.exe", 0},
      {L"C:\\Users\\al.old\\v.exe", GeneralOutcome::kGeneral, L"C:\\Users\\al.old\\v.exe", 0},
      {L"D:\\C:\\Users\\al\\v.exe", GeneralOutcome::kGeneral, L"D:\\C:\\Users\\al\\v.exe", 0},
      {L"C:\\x.exe", GeneralOutcome::kGeneral, L"C:\\x.exe", 0},
      // A `%` that begins no reference stays, and reads back as it was.
      {L"C:\\Users\\al\\v.exe 50% %", GeneralOutcome::kGeneral, L"%USERPROFILE%\\v.exe 50% %", 1},
      // Refused: a reference the entry would take for a variable; his
      // folder in another letter case (command lines compare exactly).
      {L"%APPDATA%\\v.exe", GeneralOutcome::kReference, L"", 0},
      {L"C:\\Users\\al\\v.exe %FOO%", GeneralOutcome::kReference, L"", 0},
      {L"c:\\users\\AL\\v.exe", GeneralOutcome::kFolderCase, L"", 0},
  };
  PlaceVariables bob = PlaceVariables::ForUser(PlaceVariables());
  bob.Set(Variable::kUserProfile, L"C:\\Users\\bob");
  bob.Set(Variable::kAppData, L"C:\\Users\\bob\\AppData\\Roaming");
  bob.Set(Variable::kLocalAppData, L"C:\\Users\\bob\\AppData\\Local");
  for (const Case& c : cases) {
    const Generalization general = GeneralForEveryUser(c.command, Al());
    EXPECT_EQ(c.outcome, general.outcome) << Shown(c.command);
    EXPECT_EQ(c.general, general.text) << Shown(c.command);
    EXPECT_EQ(c.replaced, general.replaced) << Shown(c.command);
    if (general.outcome != GeneralOutcome::kGeneral) continue;
    // It names his line for him, and the same place for another user.
    EXPECT_EQ(c.command, ExpandForPlace(general.text, Al()).text) << Shown(c.command);
    const Expansion for_bob = ExpandForPlace(general.text, bob);
    ASSERT_TRUE(for_bob.Expanded()) << Shown(c.command);
    if (c.replaced > 0) {
      EXPECT_EQ(std::wstring::npos, for_bob.text.find(L"\\al\\")) << Shown(c.command);
    }
  }
}

TEST(GeneralForEveryUser, AFolderEndingInABackslashLeavesItToAShorterOne) {
  PlaceVariables al = Al();
  al.Set(Variable::kLocalAppData, L"C:\\Users\\al\\AppData\\Local\\");
  const std::wstring command = L"C:\\Users\\al\\AppData\\Local\\v.exe";
  const Generalization general = GeneralForEveryUser(command, al);
  EXPECT_EQ(GeneralOutcome::kGeneral, general.outcome);
  EXPECT_EQ(L"%USERPROFILE%\\AppData\\Local\\v.exe", general.text);
  EXPECT_EQ(command, ExpandForPlace(general.text, al).text);
}

TEST(GeneralForEveryUser, NeedsAUsersProfile) {
  EXPECT_EQ(GeneralOutcome::kNoProfile, GeneralForEveryUser(L"C:\\x.exe", PlaceVariables()).outcome);
  EXPECT_EQ(GeneralOutcome::kNoProfile,
            GeneralForEveryUser(L"C:\\x.exe", PlaceVariables::ForUser(PlaceVariables())).outcome);
  // A folder that is no full path is never taken for one.
  PlaceVariables odd = PlaceVariables::ForUser(PlaceVariables());
  odd.Set(Variable::kUserProfile, L"C");
  const Generalization general = GeneralForEveryUser(L"C:\\x.exe", odd);
  EXPECT_EQ(GeneralOutcome::kGeneral, general.outcome);
  EXPECT_EQ(L"C:\\x.exe", general.text);
}

#if defined(_WIN32)
// The real machine and Wine's user, as Wine's prefix keeps them.
TEST(ProfileVariables, ReadsTheMachineAndItsUserAsWindowsKeepsThem) {
  const PlaceVariables machine = ReadMachineVariables(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(machine.Problems().empty());
  ASSERT_NE(nullptr, machine.Value(Variable::kProgramFiles));
  EXPECT_EQ(L"C:\\Program Files", *machine.Value(Variable::kProgramFiles));
  ASSERT_NE(nullptr, machine.Value(Variable::kSystemRoot));
  EXPECT_EQ(0, CompareStringOrdinal(machine.Value(Variable::kSystemRoot)->c_str(), -1, L"C:\\windows", -1, TRUE) -
                   CSTR_EQUAL);
  const PlaceVariables user = ReadUserVariables(machine, HKEY_LOCAL_MACHINE, HKEY_USERS, "S-1-5-21-0-0-0-1000");
  ASSERT_NE(nullptr, user.Value(Variable::kUserProfile));
  const std::wstring profile = *user.Value(Variable::kUserProfile);
  EXPECT_EQ(0, CompareStringOrdinal(profile.c_str(), 9, L"C:\\users\\", 9, TRUE) - CSTR_EQUAL) << Shown(profile);
  ASSERT_NE(nullptr, user.Value(Variable::kAppData));
  EXPECT_EQ(profile + L"\\AppData\\Roaming", *user.Value(Variable::kAppData));
}
#endif

}  // namespace
