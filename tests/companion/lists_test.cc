// The companion's lists against the registry (the stand-in's, or Wine's):
// states, recording, removing and restoring, and the sweep that follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "companion/listing.h"
#include "companion/lists.h"
#include "registry/layout.h"
#include "scan/sweep.h"
#include "support/log_file.h"
#include "support/registry_data.h"
#include "support/text.h"

namespace {

// Both lists lie under HKEY_CURRENT_USER, the machine list too. What differs is where their
// entries stand: the tests put those of the machine list under HKEY_LOCAL_MACHINE and those of the
// user list under HKEY_CURRENT_USER.
const std::string kMachineListPath = std::string(kSettingsPath) + "\\" + kMachineList;
const std::string kUserListPath = std::string(kSettingsPath) + "\\" + kUserList;
// The value names Clean takes out of the start places. A test that leaves a value of another name
// there must delete it itself, as BlockThenRestoreGivesBackExactlyWhatStood does.
const char* const kTestNames[] = {"Updater", "Chat", "Gone", "Other", "表示ツール", "Expand"};

// The bytes of a narrow REG_SZ value with its closing NUL, for comparing with ValueBytes:
// "C:\old\chat.exe" has 15 characters and gives 16 bytes.
std::string Sz(const std::string& text) { return std::string(text.c_str(), text.size() + 1); }

class ListsTest : public ::testing::Test {
 protected:
  // Cleaning beforehand as well keeps values left by a run that ended before its TearDown from
  // deciding the states seen here.
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // The lists live where the service looks for them, so the test leaves
  // them, and its Run entries, as it found them: absent.
  static void Clean() {
    // The whole tree goes, not just the two lists: BlockRefusesWhatIsNotThereAndReplacesOtherData
    // counts on the settings key itself being absent at its start.
    DeleteTree(HKEY_CURRENT_USER, "Software\\Hollowfen");
    for (const char* name : kTestNames) {
      for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (const StartPlace& place : kStartPlaces) {
          // Kinds are told apart by address, so this relies on RegistryValues() giving the same
          // object that the registry places refer to.
          if (&place.kind() != &RegistryValues()) continue;  // keys only
          // Only a value that stands is deleted. Without this test the deletion below would fail
          // for each name a test did not use, and its check would report an error.
          if (!HasValue(root, place.path, name)) continue;
          TestKey run(root, place.path, KEY_ALL_ACCESS, false, Here());
          EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(run.Get(), name)) << "RegDeleteValueA(" << name << ")";
        }
      }
    }
    // The result is not looked at, since after a test that logged nothing there is no file to
    // remove.
    std::remove(LogPathOfThisProcess().c_str());
  }
  // Sweeps the user's own Run key with the user list, as the service would.
  static void SweepUserList() {
    TestKey list(HKEY_CURRENT_USER, kUserListPath, KEY_READ, false, Here());
    REGA run;
    // A failed ASSERT ends this helper only, not the test that called it. The caller therefore has
    // to check for itself that the sweep did its work.
    ASSERT_TRUE(run.OpenKey(HKEY_CURRENT_USER, kRunPath, OPEN_CREATE));
    SweepRunKey(list.Get(), run, "test - run");
    run.CloseKey();
  }
};

// Puts each entry into one string, list|name|command|state, with |reason added only where there is
// one. The places are left out; tests that need them read the field directly.
std::vector<std::string> Rows(const std::vector<ListedEntry>& entries) {
  std::vector<std::string> rows;
  for (const ListedEntry& e : entries) {
    // The reason is read through a plain pointer, so it must never be null; an entry without a
    // reason carries an empty string.
    rows.push_back(std::string(ListWord(e.list)) + "|" + NameInTextForm(e.name, TextForm::kAnsi) + "|" +
                   InTextForm(e.command, TextForm::kAnsi) + "|" + StateWord(e.state) +
                   (*e.reason ? std::string("|") + e.reason : ""));
  }
  // Sorting frees the tests from the order in which the registry lists its values. Expected rows
  // must be written in byte order: "machine" before "user", and a name beyond ASCII after "Chat".
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Same command gives present, another command gives differs, and no value of that name gives
// absent. Here Updater matches, Other has gained an argument, and Gone stands nowhere.
TEST_F(ListsTest, ListShowsEachEntryAgainstTheRunKeysNow) {
  const std::string quoted = "\"C:\\Program Files\\Chat\\chat.exe\" /min";
  PutString(HKEY_CURRENT_USER, kMachineListPath, "Updater", "C:\\Tools\\upd.exe");
  PutString(HKEY_CURRENT_USER, kMachineListPath, "Other", "C:\\other.exe");
  PutString(HKEY_CURRENT_USER, kMachineListPath, "Gone", "C:\\gone.exe");
  PutString(HKEY_CURRENT_USER, kUserListPath, "Chat", quoted);
  PutString(HKEY_CURRENT_USER, kUserListPath, "表示ツール", "C:\\表\\t.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\Tools\\upd.exe");
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Other", "C:\\other.exe /changed");
  PutString(HKEY_CURRENT_USER, kRunPath, "Chat", quoted);
  // Only the case of one letter differs from the listed C:\表\t.exe, and that is enough for
  // "differs": names are matched without regard to case, command lines exactly.
  PutString(HKEY_CURRENT_USER, kRunPath, "表示ツール", "C:\\表\\T.exe");

  EXPECT_EQ((std::vector<std::string>{"machine|Gone|C:\\gone.exe|absent",
                                      "machine|Other|C:\\other.exe|differs",
                                      "machine|Updater|C:\\Tools\\upd.exe|present",
                                      "user|Chat|" + quoted + "|present",
                                      "user|表示ツール|C:\\表\\t.exe|differs"}),
            Rows(ReadLists(Enforcement())));

  // A state never promises a deletion the service will not make.
  Enforcement standard_user;
  // Only a state of present can turn into inactive. Gone and Other keep absent and differs, as
  // there was no deletion to promise, and the user list does not depend on being an administrator.
  standard_user.administrator = false;
  EXPECT_EQ((std::vector<std::string>{"machine|Gone|C:\\gone.exe|absent",
                                      "machine|Other|C:\\other.exe|differs",
                                      "machine|Updater|C:\\Tools\\upd.exe|inactive|not an administrator",
                                      "user|Chat|" + quoted + "|present",
                                      "user|表示ツール|C:\\表\\t.exe|differs"}),
            Rows(ReadLists(standard_user)));
  Enforcement no_settings;
  // Without the settings key neither list is in force, so the matching entries of both become
  // inactive, with the same reason.
  no_settings.settings = false;
  EXPECT_EQ((std::vector<std::string>{"machine|Gone|C:\\gone.exe|absent",
                                      "machine|Other|C:\\other.exe|differs",
                                      "machine|Updater|C:\\Tools\\upd.exe|inactive|service settings key missing",
                                      "user|Chat|" + quoted + "|inactive|service settings key missing",
                                      "user|表示ツール|C:\\表\\t.exe|differs"}),
            Rows(ReadLists(no_settings)));
}

// Each place covered says how the entry stands there; one that holds no
// entry of that name says nothing.
TEST_F(ListsTest, ListShowsTheStateInEachCoveredPlace) {
  // The indexes follow the order of kStartPlaces: 0 is the Run key, 1 RunOnce and 2 the Policies
  // Run key. A change of that order would make these tests write to other keys than their names
  // say.
  const char* const runonce = kStartPlaces[1].path;
  const char* const policies = kStartPlaces[2].path;
  PutString(HKEY_CURRENT_USER, kMachineListPath, "Updater", "C:\\Tools\\upd.exe");
  PutString(HKEY_CURRENT_USER, kUserListPath, "Chat", "C:\\chat.exe");
  // Updater differs in the Run key but matches in RunOnce. One matching place is enough for the
  // entry as a whole to be present, while the places text still tells the two apart.
  PutString(HKEY_LOCAL_MACHINE, kRunPath, "Updater", "C:\\Tools\\upd.exe /other");
  PutString(HKEY_LOCAL_MACHINE, runonce, "Updater", "C:\\Tools\\upd.exe");
  PutString(HKEY_CURRENT_USER, policies, "Chat", "C:\\chat.exe");
  Enforcement all_places;
  all_places.places = kAllPlaces;

  std::vector<ListedEntry> entries = ReadLists(all_places);
  // An ASSERT, because the lines below index the vector. They also rely on the machine list coming
  // first: entries[0] is Updater and entries[1] is Chat.
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(EntryState::kPresent, entries[0].state);
  EXPECT_EQ("run: differs; runonce: present", entries[0].places);
  EXPECT_EQ("policies run: present", entries[1].places);

  // The Run key alone: the entry there differs, and that is all there is.
  entries = ReadLists(Enforcement());
  EXPECT_EQ(EntryState::kDiffers, entries[0].state);
  EXPECT_EQ("run: differs", entries[0].places);
  EXPECT_EQ(EntryState::kAbsent, entries[1].state);
  EXPECT_EQ("", entries[1].places);
  // The two commas in a row are the empty reason: a column without text is still written, so the
  // places stay in the sixth column.
  EXPECT_NE(std::string::npos, ListsAsCsv(entries, TextForm::kAnsi).find(",differs,,run: differs\r\n"));
}

// A list key that does not exist reads as an empty list, not as an error.
TEST_F(ListsTest, NoListsNoRows) { EXPECT_TRUE(ReadLists(Enforcement()).empty()); }

TEST_F(ListsTest, CsvQuotesWhatNeedsItAndKeepsEveryCharacter) {
  const std::vector<ListedEntry> entries = {
      {ListKind::kMachine, L"Updater", L"C:\\Tools\\upd.exe", EntryState::kPresent, "",
       "run (32-bit): present; runonce: differs"},
      {ListKind::kUser, L"a,b", L"\"C:\\x y\\z.exe\" /a", EntryState::kAbsent, "", ""},
      {ListKind::kUser, L"line\r\nbreak", L"", EntryState::kDiffers, "", "run: differs"},
      {ListKind::kUser, L"lone\rcr", L"C:\\Caf\u00E9.exe", EntryState::kInactive, "not an administrator",
       "run: present"},
  };
  EXPECT_EQ("list,name,command,state,reason,places\r\n"
            "machine,Updater,C:\\Tools\\upd.exe,present,,run (32-bit): present; runonce: differs\r\n"
            "user,\"a,b\",\"\"\"C:\\x y\\z.exe\"\" /a\",absent,,\r\n"
            "user,\"line\r\nbreak\",,differs,,run: differs\r\n"
            "user,\"lone\rcr\",C:\\Caf\\u00E9.exe,inactive,not an administrator,run: present\r\n",
            ListsAsCsv(entries, TextForm::kAnsi));
  // The same entry in UTF-8 holds é as its two bytes C3 A9, unescaped. The lone CR is quoted just
  // as before.
  EXPECT_EQ("list,name,command,state,reason,places\r\n"
            "user,\"lone\rcr\",C:\\Caf\xC3\xA9.exe,inactive,not an administrator,run: present\r\n",
            ListsAsCsv({entries[3]}, TextForm::kUtf8));
}

// UTF-8 cannot hold a lone surrogate: it is escaped, never replaced, so
// that "a" + U+D800 and "a" + U+FFFD stay two names.
TEST_F(ListsTest, Utf8EscapesWhatItCannotHold) {
  const std::vector<ListedEntry> entries = {
      {ListKind::kUser, std::wstring(L"a") + wchar_t(0xD800), L"C:\\x.exe", EntryState::kAbsent, "", ""},
      {ListKind::kUser, L"a\uFFFD", L"C:\\x.exe", EntryState::kAbsent, "", ""}};
  // EF BF BD is U+FFFD itself. Had the surrogate been replaced by that character, both rows would
  // be the same.
  EXPECT_EQ("list,name,command,state,reason,places\r\n"
            "user,a\\uD800,C:\\x.exe,absent,,\r\n"
            "user,a\xEF\xBF\xBD,C:\\x.exe,absent,,\r\n",
            ListsAsCsv(entries, TextForm::kUtf8));
}

// The first name tries to forge a row: printed raw, its line break would start a second line that
// looks like a present entry called Fake.
TEST_F(ListsTest, TheTableHasOneRowAnEntryWhateverItsName) {
  const std::vector<ListedEntry> entries = {
      {ListKind::kUser, L"Evil\r\nuser    present  Fake", L"C:\\e.exe", EntryState::kAbsent, "", ""},
      {ListKind::kUser, L"\uD55C", L"C:\\\uD55C.exe", EntryState::kAbsent, "", "run: differs"},
  };
  const std::string table = ListsAsTable(entries, TextForm::kAnsi);
  // Three line ends are the heading and one for each of the two entries.
  EXPECT_EQ(3, std::count(table.begin(), table.end(), '\n')) << table;
  EXPECT_NE(std::string::npos, table.find("Evil\\x0D\\x0Auser    present  Fake")) << table;
  EXPECT_NE(std::string::npos, table.find("\\uD55C  ")) << table;
  EXPECT_NE(std::string::npos, table.find("C:\\\\uD55C.exe\r\n")) << table;
}

// Every type and shape of data, and names beyond the code page, go into the
// list and back into the Run key byte for byte, name and letter case kept.
TEST_F(ListsTest, BlockThenRestoreGivesBackExactlyWhatStood) {
  struct Case {
    const char* what;
    std::wstring name;
    // Often in another letter case than the name that stands, to show that the lookup ignores case
    // while the stored name keeps its own.
    std::wstring asked;  // the name as the user typed it
    DWORD type;
    // Raw data rather than text, since it need not be a well-formed string: "C:" and a byte 01
    // make three bytes, one and a half wide characters, and must come back as three.
    std::string bytes;
  } cases[] = {
      {"REG_SZ with its NUL", L"CaseApp", L"caseapp", REG_SZ, WideBytes(L"C:\\case.exe")},
      {"REG_SZ without a NUL", L"NoNul", L"nonul", REG_SZ, WideBytes(L"C:\\n.exe", false)},
      {"REG_SZ of three bytes", L"Odd", L"ODD", REG_SZ, std::string("C:\x01", 3)},
      {"REG_EXPAND_SZ", L"Expand", L"Expand", REG_EXPAND_SZ, WideBytes(L"%ProgramFiles%\\t.exe")},
      {"REG_MULTI_SZ", L"Multi", L"multi", REG_MULTI_SZ,
       WideBytes(L"C:\\m.exe") + WideBytes(L"/x") + WideBytes(L"")},
      {"REG_BINARY", L"Bin", L"bin", REG_BINARY, std::string("\x01\x00\xFF\x7F", 4)},
      {"a NUL inside", L"Inside", L"inside", REG_SZ, WideBytes(L"C:\\a.exe") + WideBytes(L"tail")},
      {"an empty command line, as it stands", L"Empty", L"empty", REG_SZ, WideBytes(L"")},
      {"an accented name", L"Jos\u00E9", L"JOS\u00E9", REG_SZ, WideBytes(L"C:\\Users\\Jos\u00E9\\a.exe")},
      {"a Hangul name", L"\uD55C\uAE00", L"\uD55C\uAE00", REG_SZ, WideBytes(L"C:\\\uD55C\\a.exe")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clean();
    PutWideValue(HKEY_CURRENT_USER, kRunPath, c.name, c.type, c.bytes);

    const ChangeResult blocked = BlockFromRun(ListKind::kUser, c.asked);
    EXPECT_EQ(ListChange::kAdded, blocked.change);
    // An entry with an empty command line is still added to the list; the result merely flags it.
    // The expected flag is worked out from the raw bytes, so odd and binary data are judged by the
    // same rule.
    EXPECT_EQ(CommandLineText(reinterpret_cast<const BYTE*>(c.bytes.data()), DWORD(c.bytes.size())).empty(),
              blocked.empty_command);
    // The list takes the name from the Run key, not from the request: asked for "caseapp", it
    // holds "CaseApp".
    EXPECT_EQ(std::vector<std::wstring>{c.name}, WideValueNames(HKEY_CURRENT_USER, kUserListPath));
    // Exactly the bytes that stood, whatever they end in.
    const std::string stood = c.bytes;
    // Blocking only records. The Run entry stays untouched until a sweep deletes it.
    ASSERT_TRUE(stood == WideValueBytes(HKEY_CURRENT_USER, kRunPath, c.name));
    DWORD type = REG_NONE;
    EXPECT_TRUE(stood == WideValueBytes(HKEY_CURRENT_USER, kUserListPath, c.name, &type));
    EXPECT_EQ(c.type, type);

    TestKey run(HKEY_CURRENT_USER, kRunPath, KEY_ALL_ACCESS, false, Here());
    // Does by hand what the sweep would do. With the entry still in place, Restore would answer
    // kAlreadyInRun and write nothing.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(run.Get(), c.name.c_str())) << "RegDeleteValueW";
    EXPECT_EQ(ListChange::kRestored, Restore(ListKind::kUser, c.asked, Enforcement()).change);
    EXPECT_EQ(std::vector<std::wstring>{c.name}, WideValueNames(HKEY_CURRENT_USER, kRunPath));
    type = REG_NONE;
    EXPECT_TRUE(stood == WideValueBytes(HKEY_CURRENT_USER, kRunPath, c.name, &type));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(std::vector<std::wstring>{}, WideValueNames(HKEY_CURRENT_USER, kUserListPath));
    // Most of these names are not in kTestNames, so Clean would leave the restored entry in the
    // Run key.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(run.Get(), c.name.c_str())) << "RegDeleteValueW";
  }
}

// The type is part of what is listed. Were equal bytes enough, the second block would answer
// kAlreadyListed, and a later restore would bring the entry back as REG_SZ instead of
// REG_EXPAND_SZ.
TEST_F(ListsTest, BlockRecordsTheSameBytesOfAnotherTypeAsOtherData) {
  const std::string bytes = WideBytes(L"C:\\x.exe");
  PutWideValue(HKEY_CURRENT_USER, kRunPath, L"Chat", REG_SZ, bytes);
  ASSERT_EQ(ListChange::kAdded, BlockFromRun(ListKind::kUser, L"Chat").change);
  PutWideValue(HKEY_CURRENT_USER, kRunPath, L"Chat", REG_EXPAND_SZ, bytes);
  EXPECT_EQ(ListChange::kReplaced, BlockFromRun(ListKind::kUser, L"Chat").change);
  DWORD type = REG_NONE;
  // Called for the type alone; the bytes are the same before and after.
  WideValueBytes(HKEY_CURRENT_USER, kUserListPath, L"Chat", &type);
  EXPECT_EQ(DWORD(REG_EXPAND_SZ), type);
}

TEST_F(ListsTest, BlockRefusesWhatIsNotThereAndReplacesOtherData) {
  EXPECT_EQ(ListChange::kNotInRun, BlockFromRun(ListKind::kUser, L"Gone").change);
  EXPECT_EQ(ListChange::kNotInRun, BlockFromRun(ListKind::kMachine, L"Gone").change);
  // The refusal comes before anything is created, so not even an empty settings key is left
  // behind.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kSettingsPath));

  // BlockCommand records the command line it is given and, unlike BlockFromRun, needs no entry in
  // the Run key.
  EXPECT_EQ(ListChange::kAdded, BlockCommand(ListKind::kMachine, L"Gone", L"C:\\gone.exe").change);
  EXPECT_EQ(ListChange::kAlreadyListed, BlockCommand(ListKind::kMachine, L"Gone", L"C:\\gone.exe").change);
  // GONE finds the entry listed as Gone. The new data and the new spelling take its place, so the
  // list ends with one value and not two.
  EXPECT_EQ(ListChange::kReplaced, BlockCommand(ListKind::kMachine, L"GONE", L"C:\\new.exe").change);
  EXPECT_TRUE(WideBytes(L"C:\\new.exe") == WideValueBytes(HKEY_CURRENT_USER, kMachineListPath, L"GONE"));
  EXPECT_EQ(std::vector<std::wstring>{L"GONE"}, WideValueNames(HKEY_CURRENT_USER, kMachineListPath));
}

TEST_F(ListsTest, UnblockRemovesTheListEntryOnly) {
  PutString(HKEY_CURRENT_USER, kRunPath, "Chat", "C:\\c.exe");
  // An entry in the Run key does not count as listed; Unblock looks at the list alone.
  EXPECT_EQ(ListChange::kNotListed, Unblock(ListKind::kUser, L"Chat").change);
  ASSERT_EQ(ListChange::kAdded, BlockFromRun(ListKind::kUser, L"Chat").change);
  EXPECT_EQ(ListChange::kRemoved, Unblock(ListKind::kUser, L"chat").change);
  EXPECT_EQ(std::vector<std::string>{}, ValueNames(HKEY_CURRENT_USER, kUserListPath));
  EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, kRunPath, "Chat"));
  EXPECT_EQ(ListChange::kNotListed, Unblock(ListKind::kUser, L"Chat").change);
}

TEST_F(ListsTest, RestoreBringsTheEntryBackAndTheSweepLeavesIt) {
  // The length is given because the text ends in a NUL that must be kept. With 表 as two bytes, 18
  // bytes stand before it and 10 after it, and the NUL is the 31st.
  const std::string bytes("\"C:\\Program Files\\表\\t.exe\" /x\0", 31);
  PutBytes(HKEY_CURRENT_USER, kRunPath, "表示ツール", REG_SZ, bytes);
  ASSERT_EQ(ListChange::kAdded, BlockFromRun(ListKind::kUser, Wide("表示ツール")).change);
  SweepUserList();
  // Proves that the sweep took the entry, so that the restore below really has to write it.
  ASSERT_FALSE(HasValue(HKEY_CURRENT_USER, kRunPath, "表示ツール"));

  EXPECT_EQ(ListChange::kRestored, Restore(ListKind::kUser, Wide("表示ツール"), Enforcement()).change);
  DWORD type = REG_NONE;
  EXPECT_EQ(bytes, ValueBytes(HKEY_CURRENT_USER, kRunPath, "表示ツール", &type));
  EXPECT_EQ(DWORD(REG_SZ), type);
  EXPECT_EQ(std::vector<std::string>{}, ValueNames(HKEY_CURRENT_USER, kUserListPath));

  // The second sweep finds the list without the entry, because Restore took it out, and so leaves
  // the Run key alone.
  SweepUserList();
  EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, kRunPath, "表示ツール"));
  EXPECT_EQ(ListChange::kNotListed, Restore(ListKind::kUser, Wide("表示ツール"), Enforcement()).change);
}

// The program was reinstalled meanwhile: what stands in the Run key now is
// never overwritten; what stands there exactly is no error.
TEST_F(ListsTest, RestoreNeverOverwritesAnotherEntryOfThatName) {
  PutString(HKEY_CURRENT_USER, kUserListPath, "Chat", "C:\\old\\chat.exe");
  PutString(HKEY_CURRENT_USER, kRunPath, "Chat", "C:\\new\\chat.exe --updated");
  ChangeResult refused = Restore(ListKind::kUser, L"chat", Enforcement());
  // The refusal hands back the command line found in the Run key, and both the Run entry and the
  // list entry stay as they were, so neither is lost.
  EXPECT_EQ(ListChange::kRunHoldsOther, refused.change);
  EXPECT_EQ(L"C:\\new\\chat.exe --updated", refused.standing);
  EXPECT_EQ(Sz("C:\\new\\chat.exe --updated"), ValueBytes(HKEY_CURRENT_USER, kRunPath, "Chat"));
  EXPECT_EQ(Sz("C:\\old\\chat.exe"), ValueBytes(HKEY_CURRENT_USER, kUserListPath, "Chat"));

  PutString(HKEY_CURRENT_USER, kRunPath, "Chat", "C:\\old\\chat.exe");
  // With the same data already there, nothing needs writing, but the list entry is still removed.
  // Otherwise the next sweep would delete what the user asked to have back.
  EXPECT_EQ(ListChange::kAlreadyInRun, Restore(ListKind::kUser, L"Chat", Enforcement()).change);
  EXPECT_EQ(Sz("C:\\old\\chat.exe"), ValueBytes(HKEY_CURRENT_USER, kRunPath, "Chat"));
  EXPECT_EQ(std::vector<std::string>{}, ValueNames(HKEY_CURRENT_USER, kUserListPath));
}

// Restore is refused only where the service would delete the entry again
// at once: the place it goes to covered, enforce mode, and a list in force
// other than the user's own (here the machine policy's) naming it.
TEST_F(ListsTest, RestoreRefusesOnlyWhatTheServiceWouldDeleteWhereItGoes) {
  // The policy's list has the same name as the user's own but lies under the policy path in
  // HKEY_LOCAL_MACHINE.
  const std::string policy_list = std::string(kPolicyPath) + "\\" + kUserList;
  const size_t run = 0, runonce = 1;
  struct Case {
    const char* what;
    size_t place;
    // A set of places, not an index like the field above: kDefaultPlaces includes the Run key but
    // not RunOnce, and kAllPlaces includes both.
    unsigned covered;
    bool audit;
    ListChange change;
  } cases[] = {
      {"to the Run key, covered", run, kDefaultPlaces, false, ListChange::kStillListed},
      {"to RunOnce, not covered", runonce, kDefaultPlaces, false, ListChange::kRestored},
      {"to RunOnce, covered", runonce, kAllPlaces, false, ListChange::kStillListed},
      {"to the Run key, in audit mode", run, kDefaultPlaces, true, ListChange::kRestored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* path = kStartPlaces[c.place].path;
    PutString(HKEY_CURRENT_USER, kUserListPath, "Chat", "C:\\chat.exe");
    PutString(HKEY_LOCAL_MACHINE, policy_list, "Chat", "C:\\chat.exe");
    Enforcement enforcement;
    enforcement.places = c.covered;
    enforcement.audit = c.audit;
    const ChangeResult result = Restore(ListKind::kUser, L"Chat", enforcement, c.place);
    // Removed before the checks, since Clean clears only the tree under HKEY_CURRENT_USER. A
    // policy list left behind would hold back restores in later cases and tests.
    DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Policies\\Hollowfen");
    EXPECT_EQ(c.change, result.change);
    const bool restored = c.change == ListChange::kRestored;
    EXPECT_EQ(restored ? "" : "policy", result.listed_by);
    EXPECT_EQ(restored, HasValue(HKEY_CURRENT_USER, path, "Chat"));
    // The entry is in exactly one of the two, the place or the list: a refused restore keeps it
    // listed, and a successful one takes it out.
    EXPECT_EQ(!restored, HasValue(HKEY_CURRENT_USER, kUserListPath, "Chat"));
    EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, kStartPlaces[c.place == run ? runonce : run].path, "Chat"))
        << "restored to another place than asked";
    // The second case leaves Chat in RunOnce, where the third expects to find none after its
    // refusal.
    Clean();
  }
}

// Names and command lines that differ print differently in every form:
// what the form escapes (\uXXXX, a lone surrogate in UTF-8, a control
// character in a table) can never be spelled by another name, since a
// backslash that could begin an escape is itself escaped.
TEST_F(ListsTest, TwoNamesNeverPrintAlike) {
  // In each pair the first name holds a character that some form has to escape, and the second
  // spells that same escape out in ordinary characters.
  const std::wstring pairs[][2] = {
      {L"Jos\u00E9", L"Jos\\u00E9"},
      {std::wstring(L"Lone") + wchar_t(0xD800), L"Lone\\uD800"},
      {L"Zo\u00EB", L"Zo\\u00EB"},
      {L"Tab\t", L"Tab\\x09"},
  };
  for (const auto& pair : pairs) {
    for (TextForm form : {TextForm::kAnsi, TextForm::kUtf8}) {
      SCOPED_TRACE(NameInTextForm(pair[1], TextForm::kUtf8) + (form == TextForm::kAnsi ? " ANSI" : " UTF-8"));
      std::vector<ListedEntry> listed;
      std::vector<PlacedEntry> placed;
      for (const std::wstring& text : pair) {
        // The text goes into the command as well as the name, so the rows carry it through both
        // ways of escaping.
        listed.push_back({ListKind::kUser, text, L"C:\\" + text, EntryState::kAbsent, "", ""});
        placed.push_back({"HKEY_LOCAL_MACHINE - run", text, L"C:\\" + text, "", "none"});
      }
      const std::string forms[][2] = {
          {ListsAsCsv({listed[0]}, form), ListsAsCsv({listed[1]}, form)},
          {ListsAsTable({listed[0]}, form), ListsAsTable({listed[1]}, form)},
          {EntriesAsCsv({placed[0]}, form), EntriesAsCsv({placed[1]}, form)},
          {EntriesAsTable({placed[0]}, form), EntriesAsTable({placed[1]}, form)},
      };
      for (const auto& printed : forms) EXPECT_NE(printed[0], printed[1]);
    }
  }
  // As the log writes a name; a command line keeps the backslashes of a path.
  EXPECT_EQ("Jos\\x5Cu00E9", NameInTextForm(L"Jos\\u00E9", TextForm::kUtf8));
  EXPECT_EQ("C:\\Tools\\x5Cu00E9.exe", InTextForm(L"C:\\Tools\\u00E9.exe", TextForm::kUtf8));
  EXPECT_EQ("C:\\Tools\\Jos\\u00E9.exe", InTextForm(L"C:\\Tools\\Jos\u00E9.exe", TextForm::kAnsi));
}

}  // namespace
