// What a task's definition holds, read from its bytes with XmlLite under
// Wine: which of its triggers make it an entry, whether it is enabled, its
// Exec actions as Run values would hold them, and every definition the
// Task Scheduler would not have written refused, never guessed at.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "folders/rooted_file.h"
#include "support/xml_text.h"
#include "tasks/task_definition.h"
#include "tasks/task_store.h"

namespace {

// Task definitions are put together here as text, turned into bytes and given to
// ParseTaskDefinition, whose result and filled TaskDefinition are then compared with what the text
// says. Definition wraps triggers, settings and actions in a full document, Utf16Bytes encodes it
// as its declaration claims, and Parsed hands back the definition beside the result. Tests that
// vary the principal or the registration join their own head and tail instead. A result has to be
// checked with Read() before the fields are trusted to mean anything, because a refused definition
// is left empty. The store test goes through real files, with FileRoot, EachStoredTask and
// ReadTaskDefinition.
const char kLogon[] = "<LogonTrigger><Enabled>true</Enabled><UserId>S-1-5-21-1-2-3-1001</UserId></LogonTrigger>";
// The command has a blank in its path and no quotes of its own, so a test that expects a command
// line from it also shows that TaskCommandLine adds them.
const char kExec[] = "<Exec><Command>C:\\Program Files\\Vendor\\updater.exe</Command>"
                     "<Arguments>/ua /installsource scheduler</Arguments></Exec>";

// A definition as the Task Scheduler stores one, with these triggers,
// settings and actions.
std::string Definition(const std::string& triggers, const std::string& settings = "<Enabled>true</Enabled>",
                       const std::string& actions = kExec) {
  // The declaration says UTF-16, so this text must go through Utf16Bytes before it is parsed;
  // passed as it stands, it is refused. The three pieces are inserted unescaped, which lets a
  // caller close an element early: settings of "</Settings><Settings>..." give a document with two
  // Settings elements.
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
         "  <RegistrationInfo><URI>\\Vendor Update</URI></RegistrationInfo>\r\n"
         "  <Triggers>" + triggers + "</Triggers>\r\n"
         "  <Principals><Principal id=\"Author\"><UserId>S-1-5-18</UserId></Principal></Principals>\r\n"
         "  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>" + settings + "</Settings>\r\n"
         "  <Actions Context=\"Author\">" + actions + "</Actions>\r\n"
         "</Task>\r\n";
}

// The definition starts out fresh on each call, so whatever it holds after a refusal was left
// there by the parse and not by an earlier case. `result` is written without a check and must not
// be null.
TaskDefinition Parsed(const std::string& bytes, XmlResult* result) {
  TaskDefinition definition;
  *result = ParseTaskDefinition(bytes, &definition);
  return definition;
}

TEST(TaskDefinition, ALogonTaskAsWindowsStoresItIsAnEntryWithItsCommandLine) {
  XmlResult result;
  const TaskDefinition definition = Parsed(Utf16Bytes(Definition(kLogon)), &result);
  ASSERT_TRUE(result.Read()) << Narrow(result.Describe());
  // triggers is a set of bits, so equality also rules out every other kind, which testing the one
  // bit would not.
  EXPECT_EQ(unsigned(kLogonTrigger), definition.triggers);
  EXPECT_TRUE(definition.enabled);
  // Asserted, not just expected: the lines below index the first action.
  ASSERT_EQ(1u, definition.actions.size());
  EXPECT_EQ(L"C:\\Program Files\\Vendor\\updater.exe", definition.actions[0].command);
  EXPECT_EQ(L"/ua /installsource scheduler", definition.actions[0].arguments);
  // The command alone is quoted. With the quotes round the whole line, or with none, the blank in
  // "Program Files" would make it unclear where the program's name ends.
  EXPECT_EQ(L"\"C:\\Program Files\\Vendor\\updater.exe\" /ua /installsource scheduler",
            TaskCommandLine(definition.actions[0]));
  EXPECT_TRUE(StartsAtLogonOrBoot(definition));
}

// Who a task runs as, from its own file: what the Task Scheduler is given
// where its interface cannot say (Wine's). A principal it would not take
// is no definition to judge.
TEST(TaskDefinition, ThePrincipalIsReadAsTheTaskSchedulerTakesIt) {
  // No encoding is declared and the text is passed without Utf16Bytes, so it is read as UTF-8, the
  // default of XML. There is no Settings element either, and the definition is still read.
  const std::string head =
      "<?xml version=\"1.0\"?><Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
      "<Triggers>" + std::string(kLogon) + "</Triggers>";
  const std::string tail = "<Actions>" + std::string(kExec) + "</Actions></Task>";
  // logon_type holds the values of TASK_LOGON_TYPE from taskschd.h. The rows with a LogonType show
  // Password as 1, S4U as 2, InteractiveToken as 3 and InteractiveTokenOrPassword as 6. Without
  // one, the account decides: S-1-5-18 gives 5, a user's SID gives 3 and a GroupId gives 4.
  struct Case {
    const char* principals;
    bool read;
    const wchar_t* account;
    int logon_type;
  } const cases[] = {
      {"", false, L"", 0},
      {"<Principals><Principal id=\"A\"><UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel></Principal></Principals>",
       true, L"S-1-5-18", 5},
      {"<Principals><Principal><UserId> S-1-5-21-1-2-3-1001 </UserId><LogonType>InteractiveToken</LogonType></Principal></Principals>",
       true, L"S-1-5-21-1-2-3-1001", 3},
      {"<Principals><Principal><UserId>S-1-5-21-1-2-3-1001</UserId></Principal></Principals>", true,
       L"S-1-5-21-1-2-3-1001", 3},
      {"<Principals><Principal><UserId>S-1-5-21-1-2-3-1001</UserId><LogonType>Password</LogonType></Principal></Principals>",
       true, L"S-1-5-21-1-2-3-1001", 1},
      {"<Principals><Principal><UserId>S-1-5-21-1-2-3-1001</UserId><LogonType>S4U</LogonType></Principal></Principals>",
       true, L"S-1-5-21-1-2-3-1001", 2},
      {"<Principals><Principal><UserId>S-1-5-21-1-2-3-1001</UserId><LogonType>InteractiveTokenOrPassword</LogonType></Principal></Principals>",
       true, L"S-1-5-21-1-2-3-1001", 6},
      {"<Principals><Principal><GroupId>S-1-5-32-545</GroupId></Principal></Principals>", true, L"S-1-5-32-545", 4},
  };
  for (const Case& c : cases) {
    XmlResult result;
    const TaskDefinition definition = Parsed(head + c.principals + tail, &result);
    ASSERT_TRUE(result.Read()) << c.principals << ": " << Narrow(result.Describe());
    // A definition with no Principals is read all the same; principal_read is what tells a caller
    // that the empty account and the logon type 0 were not taken from the file.
    EXPECT_EQ(c.read, definition.principal_read) << c.principals;
    EXPECT_EQ(c.account, definition.principal.account) << c.principals;
    EXPECT_EQ(c.logon_type, definition.principal.logon_type) << c.principals;
  }
  // Head and tail are those of the accepted rows, so only the principal can be the reason for a
  // refusal: a LogonType not known, a user and a group together, two principals, an empty UserId,
  // and an element inside the account's text.
  for (const char* refused : {
           "<Principals><Principal><UserId>S-1-5-18</UserId><LogonType>Service</LogonType></Principal></Principals>",
           "<Principals><Principal><UserId>S-1-5-18</UserId><GroupId>S-1-5-32-545</GroupId></Principal></Principals>",
           "<Principals><Principal><UserId>S-1-5-18</UserId></Principal><Principal><UserId>S-1-5-19</UserId></Principal></Principals>",
           "<Principals><Principal><UserId></UserId></Principal></Principals>",
           "<Principals><Principal><UserId>S-1-5-18<x/></UserId></Principal></Principals>",
       }) {
    XmlResult result;
    Parsed(head + refused + tail, &result);
    EXPECT_FALSE(result.Read()) << refused;
  }
}

// Who may change or run it, as its definition names it: what the Task
// Scheduler is given where its interface cannot say (Wine's).
TEST(TaskDefinition, ItsOwnSecurityDescriptorIsRead) {
  // This head stops right after the root's start tag, so that RegistrationInfo comes before the
  // triggers, as it does in Definition.
  const std::string head = "<?xml version=\"1.0\"?><Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">";
  const std::string tail = "<Triggers>" + std::string(kLogon) + "</Triggers><Actions>" + std::string(kExec) + "</Actions></Task>";
  // With no RegistrationInfo, or one without a SecurityDescriptor, the security is empty and
  // nothing is refused. The last row shows that blanks around the descriptor are dropped.
  const struct {
    const char* registration;
    const wchar_t* security;
  } cases[] = {
      {"", L""},
      {"<RegistrationInfo><Author>a</Author></RegistrationInfo>", L""},
      {"<RegistrationInfo><SecurityDescriptor> D:(A;;FA;;;BA)(A;;FR;;;AU) </SecurityDescriptor></RegistrationInfo>",
       L"D:(A;;FA;;;BA)(A;;FR;;;AU)"},
  };
  for (const auto& c : cases) {
    XmlResult result;
    const TaskDefinition definition = Parsed(head + c.registration + tail, &result);
    ASSERT_TRUE(result.Read()) << c.registration << ": " << Narrow(result.Describe());
    EXPECT_EQ(c.security, definition.principal.security) << c.registration;
  }
  // Twice is no definition the Task Scheduler would take.
  XmlResult twice;
  // Neither the first nor the last of the two may win. In SDDL the second grants full access to
  // Everyone (WD), so a reader that let the later one replace the earlier would report quite
  // different rights.
  Parsed(head + "<RegistrationInfo><SecurityDescriptor>D:</SecurityDescriptor><SecurityDescriptor>D:(A;;FA;;;WD)"
                "</SecurityDescriptor></RegistrationInfo>" + tail, &twice);
  EXPECT_FALSE(twice.Read());
}

// Each set of triggers, and the kinds that make the task an entry.
TEST(TaskDefinition, OnlyEnabledLogonBootConnectAndUnlockTriggersCount) {
  // Put before and after a state's name, these two make one whole SessionStateChangeTrigger.
  const std::string session = "<SessionStateChangeTrigger><StateChange>";
  const std::string end = "</StateChange></SessionStateChangeTrigger>";
  struct Case {
    const char* what;
    std::string triggers;
    unsigned kinds;
  };
  // A kind of 0 means read but not counted, which is not a refusal: SessionLock and the
  // disconnects are known states that make no entry, while a state not known is refused in a later
  // test. The text of StateChange and Enabled is taken without the blanks around it, so " 0 " is
  // false. Repeated kinds merge, as connect and unlock do from two elements of the same name.
  const std::vector<Case> cases = {
      {"logon", kLogon, kLogonTrigger},
      {"logon, written empty", "<LogonTrigger/>", kLogonTrigger},
      {"boot, delayed", "<BootTrigger><Delay>PT30S</Delay></BootTrigger>", kBootTrigger},
      {"console connect", session + "ConsoleConnect" + end, kConnectTrigger},
      {"remote connect", session + "RemoteConnect" + end, kConnectTrigger},
      {"unlock, blanks around", session + " SessionUnlock\r\n" + end, kUnlockTrigger},
      {"lock", session + "SessionLock" + end, 0},
      {"console disconnect", session + "ConsoleDisconnect" + end, 0},
      {"remote disconnect", session + "RemoteDisconnect" + end, 0},
      {"logon, disabled", "<LogonTrigger><Enabled>false</Enabled></LogonTrigger>", 0},
      {"boot, disabled as 0", "<BootTrigger><Enabled> 0 </Enabled></BootTrigger>", 0},
      {"daily only",
       "<CalendarTrigger><StartBoundary>2027-01-01T03:00:00</StartBoundary><ScheduleByDay><DaysInterval>1"
       "</DaysInterval></ScheduleByDay></CalendarTrigger>",
       0},
      {"time, idle, event and registration",
       "<TimeTrigger><StartBoundary>2027-01-01T03:00:00</StartBoundary></TimeTrigger><IdleTrigger/>"
       "<EventTrigger><Subscription>x</Subscription></EventTrigger><RegistrationTrigger/>",
       0},
      {"daily and logon", "<CalendarTrigger/>" + std::string(kLogon), kLogonTrigger},
      {"every kind", std::string(kLogon) + "<BootTrigger/>" + session + "RemoteConnect" + end + session +
                         "SessionUnlock" + end,
       kLogonTrigger | kBootTrigger | kConnectTrigger | kUnlockTrigger},
      {"a logon trigger of another namespace", "<LogonTrigger xmlns=\"urn:other\"/>", 0},
      {"none", "", 0},
  };
  for (const Case& c : cases) {
    XmlResult result;
    const TaskDefinition definition = Parsed(Utf16Bytes(Definition(c.triggers)), &result);
    // Expected, not asserted: nothing below indexes into the definition, so the remaining rows
    // still run after a failure.
    EXPECT_TRUE(result.Read()) << c.what << ": " << Narrow(result.Describe());
    EXPECT_EQ(c.kinds, definition.triggers) << c.what;
    // Definition's defaults give an enabled task with one Exec action, so here the answer rests on
    // the triggers alone.
    EXPECT_EQ(c.kinds != 0, StartsAtLogonOrBoot(definition)) << c.what;
  }
}

TEST(TaskDefinition, TheKindsOfTriggerAreNamedForTheCompanion) {
  EXPECT_EQ(L"", TriggerKindsText(0));
  EXPECT_EQ(L"unlock", TriggerKindsText(kUnlockTrigger));
  // The text follows a fixed order of its own, whatever order the kinds are written in here. The
  // bit 0x100 belongs to no kind and adds neither a name nor a comma.
  EXPECT_EQ(L"logon, boot, connect, unlock",
            TriggerKindsText(kUnlockTrigger | kConnectTrigger | kBootTrigger | kLogonTrigger | 0x100));
}

TEST(TaskDefinition, ADisabledTaskOrOneWithoutAnExecActionIsNoEntry) {
  XmlResult result;
  TaskDefinition definition = Parsed(Utf16Bytes(Definition(kLogon, "<Enabled>false</Enabled>")), &result);
  ASSERT_TRUE(result.Read()) << Narrow(result.Describe());
  EXPECT_FALSE(definition.enabled);
  // The triggers are kept as the file has them even when the task is off; only StartsAtLogonOrBoot
  // brings the two together.
  EXPECT_EQ(unsigned(kLogonTrigger), definition.triggers);
  EXPECT_FALSE(StartsAtLogonOrBoot(definition));

  // The logon trigger stays and the settings say nothing of Enabled, so the missing Exec action is
  // the one thing left that can make the answer false.
  definition = Parsed(Utf16Bytes(Definition(kLogon, "", "<ComHandler><ClassId>{00000000-0000-0000-0000-000000000000}"
                                                        "</ClassId></ComHandler>")),
                      &result);
  ASSERT_TRUE(result.Read()) << Narrow(result.Describe());
  EXPECT_TRUE(definition.enabled);  // not said: enabled
  EXPECT_TRUE(definition.actions.empty());
  EXPECT_FALSE(StartsAtLogonOrBoot(definition));
}

TEST(TaskDefinition, EachExecActionIsKeptInOrderAsARunValueWouldHoldIt) {
  // The ComHandler stands between two Exec actions to show that it is left out without disturbing
  // the order of the others.
  const std::string actions =
      "<Exec><Command>\"C:\\Program Files (x86)\\Microsoft\\EdgeUpdate\\MicrosoftEdgeUpdate.exe\"</Command>"
      "<Arguments>/ua /installsource scheduler</Arguments></Exec>"
      "<ComHandler><ClassId>{00000000-0000-0000-0000-000000000000}</ClassId></ComHandler>"
      "<Exec><Command>%LOCALAPPDATA%\\Tool\\tool.exe</Command><WorkingDirectory>C:\\</WorkingDirectory></Exec>"
      "<Exec><Command>C:\\Tools\\a b.exe</Command><Arguments>x &amp; y</Arguments></Exec>";
  XmlResult result;
  const TaskDefinition definition = Parsed(Utf16Bytes(Definition(kLogon, "", actions)), &result);
  ASSERT_TRUE(result.Read()) << Narrow(result.Describe());
  // Three of the four actions are kept, and index 1 is the Exec that follows the ComHandler.
  ASSERT_EQ(3u, definition.actions.size());
  // Quoted already: kept as it is.
  EXPECT_EQ(L"\"C:\\Program Files (x86)\\Microsoft\\EdgeUpdate\\MicrosoftEdgeUpdate.exe\" /ua /installsource scheduler",
            TaskCommandLine(definition.actions[0]));
  // With no blank in the command no quotes are added, and with no arguments no blank trails. The
  // variable is not expanded, and the working directory has no place in the line.
  EXPECT_EQ(L"%LOCALAPPDATA%\\Tool\\tool.exe", TaskCommandLine(definition.actions[1]));
  // The parser has already turned &amp; into a plain &, so the arguments come out as the program
  // would get them.
  EXPECT_EQ(L"\"C:\\Tools\\a b.exe\" x & y", TaskCommandLine(definition.actions[2]));
}

// What a writer left after </Task> (Wine's scheduler writes a definition
// over a longer one without truncating it) is never read.
TEST(TaskDefinition, BytesLeftAfterTheDefinitionAreNotRead) {
  // The leftover begins in the middle of a longer definition and closes elements it never opened.
  // Read on past the first </Task>, it would either break the parse or add a second action.
  const std::string stale = Definition(kLogon) +
                            "<Exec><Command>C:\\Users\\user\\evil.exe</Command></Exec></Actions>\r\n</Task>\r\n";
  XmlResult result;
  const TaskDefinition definition = Parsed(Utf16Bytes(stale), &result);
  ASSERT_TRUE(result.Read()) << Narrow(result.Describe());
  ASSERT_EQ(1u, definition.actions.size());
  EXPECT_EQ(L"C:\\Program Files\\Vendor\\updater.exe", definition.actions[0].command);
}

// Definitions the Task Scheduler would not have written, and hostile ones:
// each cannot be judged, and holds nothing afterwards.
TEST(TaskDefinition, ADefinitionThatCannotBeJudgedIsRefused) {
  std::string many_actions, many_triggers, deep;
  // The loops run up to and including the limit, so each text holds exactly one more than is
  // allowed.
  for (size_t i = 0; i <= kMostTaskActions; ++i) many_actions += kExec;
  for (size_t i = 0; i <= kMostTaskTriggers; ++i) many_triggers += "<LogonTrigger/>";
  // Opened 100,000 times and never closed: a reader that called itself once for each level would
  // need as many stack frames.
  for (size_t i = 0; i < 100000; ++i) deep += "<Repetition>";
  const std::string task_ns = "http://schemas.microsoft.com/windows/2004/02/mit/task";
  struct Case {
    const char* what;
    std::string bytes;
    // False passes the bytes as they stand, for rows that are about the encoding itself or that
    // have been converted already.
    bool utf16 = true;  // written as the Task Scheduler writes its store
  };
  // Most rows change one thing in a definition that would otherwise be read. Where an element is
  // given twice, neither value may be picked. The row cut short keeps 400 bytes, about 200
  // characters, which ends where the triggers begin and long before </Task>.
  const std::vector<Case> cases = {
      {"a root in no namespace", "<Task><Triggers>" + std::string(kLogon) + "</Triggers><Actions>" + kExec +
                                     "</Actions></Task>"},
      {"a root of another name", "<Job xmlns=\"" + task_ns + "\"/>"},
      {"Settings twice", Definition(kLogon, "</Settings><Settings><Enabled>false</Enabled>")},
      {"Enabled twice", Definition(kLogon, "<Enabled>false</Enabled><Enabled>true</Enabled>")},
      {"Enabled not a boolean", Definition(kLogon, "<Enabled>yes</Enabled>")},
      {"Enabled in capitals", Definition(kLogon, "<Enabled>True</Enabled>")},
      {"a trigger's Enabled not a boolean", Definition("<LogonTrigger><Enabled>on</Enabled></LogonTrigger>")},
      {"a state change unknown",
       Definition("<SessionStateChangeTrigger><StateChange>Logon</StateChange></SessionStateChangeTrigger>")},
      {"a state change missing", Definition("<SessionStateChangeTrigger/>")},
      {"an Exec without a command", Definition(kLogon, "", "<Exec><Arguments>/x</Arguments></Exec>")},
      {"an Exec with an empty command", Definition(kLogon, "", "<Exec><Command></Command></Exec>")},
      {"a command twice",
       Definition(kLogon, "", "<Exec><Command>a.exe</Command><Command>C:\\evil.exe</Command></Exec>")},
      {"an element inside a command",
       Definition(kLogon, "", "<Exec><Command>C:\\a<b/>.exe</Command></Exec>")},
      {"more actions than the Task Scheduler takes", Definition(kLogon, "", many_actions)},
      {"more triggers than the Task Scheduler takes", Definition(many_triggers)},
      {"deeply nested", Definition("<LogonTrigger>" + deep)},
      {"a document type with entities",
       "<?xml version=\"1.0\"?><!DOCTYPE Task [<!ENTITY cmd \"C:\\evil.exe\">]><Task xmlns=\"" + task_ns +
           "\"><Triggers><LogonTrigger/></Triggers><Actions><Exec><Command>&cmd;</Command></Exec></Actions></Task>"},
      {"an external entity",
       "<!DOCTYPE Task [<!ENTITY x SYSTEM \"file:///C:/windows/win.ini\">]><Task xmlns=\"" + task_ns +
           "\">&x;</Task>"},
      {"declared UTF-16, written in UTF-8", Definition(kLogon), false},
      {"declared UTF-8, written in UTF-16",
       Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Task xmlns=\"" + task_ns + "\"/>"), false},
      {"declared in code page 1252",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><Task xmlns=\"" + task_ns + "\"/>", false},
      {"cut short", Utf16Bytes(Definition(kLogon)).substr(0, 400), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    XmlResult result;
    const TaskDefinition definition = Parsed(c.utf16 ? Utf16Bytes(c.bytes) : c.bytes, &result);
    EXPECT_FALSE(result.Read()) << c.what;
    // Each for its own reason, not for its encoding.
    if (c.utf16) {
      // A row whose encoding did not match its declaration would be refused whatever it held, and
      // the fault it was written for would go untested.
      EXPECT_STRNE("declared encoding", result.call) << c.what;
    }
    EXPECT_NE(nullptr, result.call) << c.what;
    // Several rows hold a good logon trigger ahead of the part that is refused. What was gathered
    // before the failure must be gone too, or a caller could take half a definition for a whole
    // one.
    EXPECT_EQ(0u, definition.triggers) << c.what;
    EXPECT_TRUE(definition.actions.empty()) << c.what;
  }
}

// The definition files of a store read through the rooted reader: the
// whole file kept, and one just over the cap refused by its size (as one of
// 100 MB would be).
TEST(TaskDefinition, TheStoresFilesAreReadWholeAndCapped) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Create(L"gatewick-tasks"));
  folder.Folder(L"Vendor");
  const std::string bytes = Utf16Bytes(Definition(kLogon));
  folder.File(L"Vendor\\Update Task-S-1-5-21-1-2-3-1001", bytes);
  // One byte over the cap, and all blanks.
  folder.File(L"Too Large", std::string(kLongestTaskDefinition + 1, ' '));
  folder.Folder(L"Microsoft");
  folder.Folder(L"Microsoft\\Windows");
  // The same bytes as the task under Vendor, so if this one is missing from the walk, it is for
  // where it lies and not for what it holds.
  folder.File(L"Microsoft\\Windows\\Own", bytes);

  FileRoot store;
  const RootedResult opened = store.Open(folder.Path());
  ASSERT_TRUE(opened.Read()) << Narrow(opened.Describe());
  std::vector<std::wstring> paths;
  // In spite of its name, task.refused is a result whose Read() is true when nothing was refused.
  // The oversized file passes here as well: the walk lists it, and its size counts only when it is
  // read.
  const RootedResult walked = EachStoredTask(store, [&paths](const StoredTask& task) {
    EXPECT_TRUE(task.refused.Read()) << Narrow(task.path);
    paths.push_back(task.path);
  });
  EXPECT_TRUE(walked.Read()) << Narrow(walked.Describe());
  // Sorted so that the comparison does not depend on the order in which the folders are walked.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ((std::vector<std::wstring>{L"\\Too Large", L"\\Vendor\\Update Task-S-1-5-21-1-2-3-1001"}), paths);

  TaskDefinition definition;
  // The path is relative to the store's root and has no leading backslash, unlike the paths that
  // the walk reports.
  TaskDefinitionRead read = ReadTaskDefinition(store, L"Vendor\\Update Task-S-1-5-21-1-2-3-1001", &definition);
  ASSERT_TRUE(read.Read()) << Narrow(read.Describe());
  EXPECT_EQ(bytes, definition.bytes);
  EXPECT_TRUE(StartsAtLogonOrBoot(definition));

  // The definition still holds the task read before. The refusal has to clear it, or the first
  // task's bytes and triggers would pass for those of this file.
  read = ReadTaskDefinition(store, L"Too Large", &definition);
  EXPECT_EQ(RootedRefusal::kTooLarge, read.file.refusal) << Narrow(read.Describe());
  EXPECT_TRUE(definition.bytes.empty());
  EXPECT_FALSE(StartsAtLogonOrBoot(definition));
}

}  // namespace

namespace {

// What Wine 8's Task Scheduler answers for a task (IRegisteredTask::get_Xml):
// no declaration, an empty principal, no triggers, an empty Exec action.
// Read as it is kept (UTF-16LE after its mark), it is refused (an Exec
// without its command): never taken for a whole definition.
TEST(TaskDefinition, WineSchedulersOwnTextIsRefused) {
  // The Principal names neither a user nor a group and comes before the Exec, yet the failure
  // expected below is the Exec's: an empty Principal is not what is reported.
  const std::string wine =
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo>\n    <Description>probe</Description>\n  </RegistrationInfo>\n"
      "  <Triggers/>\n  <Principals>\n    <Principal>\n    </Principal>\n  </Principals>\n"
      "  <Settings>\n    <Enabled>true</Enabled>\n  </Settings>\n"
      "  <Actions>\n    <Exec/>\n  </Actions>\n</Task>\n";
  XmlResult result;
  Parsed(Utf16Bytes(wine), &result);
  EXPECT_FALSE(result.Read());
  // The text names the element that was missing, then the error: 0x8007000D is ERROR_INVALID_DATA
  // (13) as an HRESULT.
  EXPECT_EQ("Exec/Command: 0x8007000D", Narrow(result.Describe()));
}

}  // namespace
