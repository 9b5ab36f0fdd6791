// The startup tasks a package's manifest declares, read with XmlLite under
// Wine: named by the family name and task id, their command lines in the
// package's folder, matched by namespace and never by prefix; every
// manifest that would need a guess refused; and a package record's folder
// taken only when it is a package's own folder in the system's root.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "folders/rooted_file.h"
#include "packaged/app_manifest.h"
#include "packaged/packages.h"
#include "support/xml_text.h"

namespace {

// The three constants describe one package and have to change together: the family is the full
// name's first and last parts joined by an underscore, and the folder's last component is the full
// name itself.
const wchar_t kFullName[] = L"MSTeams_23285.3604.2469.4152_x64__8wekyb3d8bbwe";
const wchar_t kFamily[] = L"MSTeams_8wekyb3d8bbwe";
const wchar_t kFolder[] = L"C:\\Program Files\\WindowsApps\\MSTeams_23285.3604.2469.4152_x64__8wekyb3d8bbwe";

// The protocol extension stands before the startup task, so a parser has to pass over it and go
// on. The uap and desktop prefixes are bound only on the root that Manifest writes, so this
// fragment can't be parsed alone. The extension names no executable of its own, which leaves the
// application's to be used.
const char kTeamsApplication[] =
    "<Application Id=\"MSTeams\" Executable=\"ms-teams.exe\" EntryPoint=\"Windows.FullTrustApplication\">"
    "<uap:VisualElements DisplayName=\"Microsoft Teams\" Description=\"Teams\"/>"
    "<Extensions>"
    "<uap:Extension Category=\"windows.protocol\"><uap:Protocol Name=\"msteams\"/></uap:Extension>"
    "<desktop:Extension Category=\"windows.startupTask\">"
    "<desktop:StartupTask TaskId=\"TeamsTfwStartupTask\" Enabled=\"true\" DisplayName=\"Microsoft Teams\"/>"
    "</desktop:Extension>"
    "</Extensions></Application>";

// A manifest as a package holds one, named `name`, with these applications.
std::string Manifest(const std::string& applications, const std::string& name = "MSTeams",
                     const std::string& identity_extra = "") {
  // The arguments are pasted in as raw XML, so they must already be escaped. `identity_extra`
  // lands right after the Identity element, where a case can put a second Identity or a flood of
  // nested tags. The encoding in the declaration is text that a test below finds and replaces, so
  // its spelling matters.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
         "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\"\r\n"
         "  xmlns:uap=\"http://schemas.microsoft.com/appx/manifest/uap/windows10\"\r\n"
         "  xmlns:uap3=\"http://schemas.microsoft.com/appx/manifest/uap/windows10/3\"\r\n"
         "  xmlns:uap5=\"http://schemas.microsoft.com/appx/manifest/uap/windows10/5\"\r\n"
         "  xmlns:uap10=\"http://schemas.microsoft.com/appx/manifest/uap/windows10/10\"\r\n"
         "  xmlns:desktop=\"http://schemas.microsoft.com/appx/manifest/desktop/windows10\"\r\n"
         "  xmlns:rescap=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10/restrictedcapabilities\"\r\n"
         "  IgnorableNamespaces=\"uap uap3 uap5 uap10 desktop rescap\">\r\n"
         "  <Identity Name=\"" + name + "\" Publisher=\"CN=Microsoft Corporation, O=Microsoft Corporation, "
         "L=Redmond, S=Washington, C=US\" Version=\"23285.3604.2469.4152\" ProcessorArchitecture=\"x64\"/>\r\n" +
         identity_extra +
         "  <Properties><DisplayName>Microsoft Teams</DisplayName></Properties>\r\n"
         "  <Applications>" + applications + "</Applications>\r\n"
         "  <Capabilities><rescap:Capability Name=\"runFullTrust\"/></Capabilities>\r\n"
         "</Package>\r\n";
}

// Hands back whatever the parser left in the vector, on failure too, so a test can check that a
// refused manifest yields no tasks. The family is fixed to `kFamily`, which is why a manifest with
// another Identity name counts as another package's.
std::vector<PackagedStartupTask> Parsed(const std::string& bytes, XmlResult* result) {
  std::vector<PackagedStartupTask> tasks;
  *result = ParseAppManifest(bytes, kFamily, kFolder, &tasks);
  return tasks;
}

TEST(AppManifest, ADesktopStartupTaskIsNamedByFamilyAndIdWithItsExecutableInThePackage) {
  XmlResult result;
  const std::vector<PackagedStartupTask> tasks = Parsed(Manifest(kTeamsApplication), &result);
  ASSERT_TRUE(result.Read()) << Narrow(result.Describe());
  // Fatal on purpose: the lines below index `tasks[0]`, which would be out of range if nothing had
  // been found.
  ASSERT_EQ(1u, tasks.size());
  // The name is the family, an exclamation mark and the task id.
  EXPECT_EQ(L"MSTeams_8wekyb3d8bbwe!TeamsTfwStartupTask", tasks[0].name);
  EXPECT_EQ(L"TeamsTfwStartupTask", tasks[0].task_id);
  EXPECT_EQ(L"Microsoft Teams", tasks[0].display_name);
  EXPECT_TRUE(tasks[0].enabled);
  // The executable is the bare path, while the command line wraps it in quotes because the folder
  // has a space in it. With no parameters, nothing follows the closing quote, not even a space.
  EXPECT_EQ(std::wstring(kFolder) + L"\\ms-teams.exe", tasks[0].executable);
  EXPECT_EQ(L"", tasks[0].parameters);
  EXPECT_EQ(L"\"" + std::wstring(kFolder) + L"\\ms-teams.exe\"", tasks[0].command_line);
}

TEST(AppManifest, EachApplicationsTasksAreFoundWhateverThePrefixesInEitherEncoding) {
  const std::string applications =
      // A packaged app of its own kind: its task starts the application.
      "<Application Id=\"App\" Executable=\"App.exe\" EntryPoint=\"App.App\">"
      "<Extensions><uap5:Extension Category=\"windows.startupTask\">"
      "<uap5:StartupTask TaskId=\"AppStartup\" Enabled=\"false\" DisplayName=\"ms-resource:Startup\"/>"
      "</uap5:Extension></Extensions></Application>"
      // Prefixes of the document's choosing; the application's parameters.
      "<Application Id=\"Tray\" Executable=\"app/Tray.exe\" uap10:Parameters=\"--tray\""
      " xmlns:d=\"http://schemas.microsoft.com/appx/manifest/desktop/windows10\">"
      "<Extensions><d:Extension Category=\"windows.startupTask\">"
      "<d:StartupTask TaskId=\"TrayStartup\" Enabled=\"1\"/></d:Extension>"
      // The extension's own executable and parameters.
      "<d:Extension Category=\"windows.startupTask\" Executable=\"VFS\\ProgramFilesX64\\Tool\\helper.exe\""
      " uap10:Parameters=\"--startup &quot;x y&quot;\">"
      "<d:StartupTask TaskId=\"HelperStartup\"/></d:Extension>"
      // Not a startup task: another category, and a namespace Windows takes
      // none in.
      "<d:Extension Category=\"windows.fullTrustProcess\" Executable=\"other.exe\"/>"
      "<uap3:Extension Category=\"windows.startupTask\"><uap3:StartupTask TaskId=\"NotOne\" Enabled=\"true\"/>"
      "</uap3:Extension>"
      "</Extensions></Application>";
  {
    XmlResult result;
    const std::vector<PackagedStartupTask> tasks = Parsed(Manifest(applications), &result);
    ASSERT_TRUE(result.Read()) << Narrow(result.Describe());
    // Five extensions go in and three tasks come out, in document order, which the indexes below
    // rely on. The full trust process falls out by its category, and the uap3 one by its namespace
    // though its category matches.
    ASSERT_EQ(3u, tasks.size());
    const std::wstring folder = kFolder;
    EXPECT_EQ(L"MSTeams_8wekyb3d8bbwe!AppStartup", tasks[0].name);
    EXPECT_FALSE(tasks[0].enabled);
    EXPECT_EQ(L"ms-resource:Startup", tasks[0].display_name);
    EXPECT_EQ(L"\"" + folder + L"\\App.exe\"", tasks[0].command_line);
    EXPECT_EQ(L"MSTeams_8wekyb3d8bbwe!TrayStartup", tasks[1].name);
    // The manifest writes Enabled="1" here, the other XML spelling of true.
    EXPECT_TRUE(tasks[1].enabled);
    // The forward slash in "app/Tray.exe" comes out as a backslash, and the application's
    // parameters follow the quoted path after one space.
    EXPECT_EQ(L"\"" + folder + L"\\app\\Tray.exe\" --tray", tasks[1].command_line);
    EXPECT_EQ(L"MSTeams_8wekyb3d8bbwe!HelperStartup", tasks[2].name);
    EXPECT_FALSE(tasks[2].enabled);  // not said: off until the app asks
    EXPECT_EQ(folder + L"\\VFS\\ProgramFilesX64\\Tool\\helper.exe", tasks[2].executable);
    // The extension's own executable and parameters win over the application's Tray.exe and
    // --tray. The &quot; references arrive decoded, as real quotes within the parameters.
    EXPECT_EQ(L"\"" + folder + L"\\VFS\\ProgramFilesX64\\Tool\\helper.exe\" --startup \"x y\"", tasks[2].command_line);
  }
  // Written in 16 bits and saying so; and saying otherwise.
  std::string sixteen = Manifest(kTeamsApplication);
  // 5 is the length of "utf-8", whose first occurrence is in the XML declaration. The new text is
  // one character longer, so the string grows.
  sixteen.replace(sixteen.find("utf-8"), 5, "UTF-16");
  XmlResult result;
  EXPECT_EQ(1u, Parsed(Utf16Bytes(sixteen), &result).size());
  EXPECT_TRUE(result.Read()) << Narrow(result.Describe());
  // The same 16-bit form, but the declaration still says utf-8: the contradiction is refused
  // rather than settled in favour of either side. `result` is reused, so each check of it speaks
  // for the parse just before it.
  EXPECT_EQ(0u, Parsed(Utf16Bytes(Manifest(kTeamsApplication)), &result).size());
  EXPECT_FALSE(result.Read());
}

// Manifests that would need a guess, and hostile ones: not judged, and no
// task of them kept.
TEST(AppManifest, AManifestThatCannotBeJudgedIsRefusedWhole) {
  // Only the Executable value varies between these cases, so a refusal can be traced to it. The
  // C++ escapes leave single backslashes in the XML.
  const auto with_executable = [](const std::string& executable) {
    return Manifest("<Application Id=\"A\" Executable=\"" + executable +
                    "\"><Extensions><desktop:Extension Category=\"windows.startupTask\">"
                    "<desktop:StartupTask TaskId=\"T\" Enabled=\"true\"/></desktop:Extension></Extensions>"
                    "</Application>");
  };
  // The application has a plain executable and the extension holds just what is passed, so a case
  // can give it no task, a faulty one or two.
  const auto with_task = [](const std::string& task) {
    return Manifest("<Application Id=\"A\" Executable=\"a.exe\"><Extensions>"
                    "<desktop:Extension Category=\"windows.startupTask\">" + task +
                    "</desktop:Extension></Extensions></Application>");
  };
  std::string many, deep;
  // The `<=` makes one task more than the limit: a limit of 2 would give T0, T1 and T2. The ids
  // differ, so the refusal can't come from the rule against repeated ids.
  for (size_t i = 0; i <= kMostStartupTasks; ++i) {
    many += "<desktop:Extension Category=\"windows.startupTask\"><desktop:StartupTask TaskId=\"T" +
            std::to_string(i) + "\"/></desktop:Extension>";
  }
  // Opening tags only, 12 characters each, so 1,200,000 characters in all. A reader that recursed
  // once per level would risk its stack here.
  for (int i = 0; i < 100000; ++i) deep += "<Properties>";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Some rows turn on a detail. The repeated task id is "T" in one namespace and "t" in another,
  // so ids must be compared without case and across the whole package. The 256-character id is one
  // over the 255 that a registry key name may have. The last two rows cut the manifest at
  // "<Package" to drop its own XML declaration, since a document may have just one, at its very
  // start.
  const std::vector<Case> cases = {
      {"another package's manifest", Manifest(kTeamsApplication, "Contoso.Evil")},
      {"no identity", "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\"/>"},
      {"an identity twice", Manifest(kTeamsApplication, "MSTeams", "<Identity Name=\"Contoso.Evil\"/>")},
      {"a root in no namespace", "<Package><Identity Name=\"MSTeams\"/></Package>"},
      {"a root of Windows 8's namespace",
       "<Package xmlns=\"http://schemas.microsoft.com/appx/2010/manifest\"><Identity Name=\"MSTeams\"/></Package>"},
      {"an executable above the package", with_executable("..\\..\\Windows\\System32\\cmd.exe")},
      {"an executable by forward slashes above", with_executable("app/../../evil.exe")},
      {"an absolute executable", with_executable("C:\\Windows\\System32\\cmd.exe")},
      {"an executable from the root of the drive", with_executable("\\Users\\user\\evil.exe")},
      {"an executable on a share", with_executable("\\\\server\\share\\evil.exe")},
      {"an executable by a device path", with_executable("\\\\?\\C:\\evil.exe")},
      {"an executable that is a device", with_executable("NUL.exe")},
      {"an executable in a stream", with_executable("a.txt:evil.exe")},
      {"an executable that is no program", with_executable("setup.bat")},
      {"an empty executable", with_executable("")},
      {"no executable", Manifest("<Application Id=\"A\"><Extensions><desktop:Extension Category="
                                 "\"windows.startupTask\"><desktop:StartupTask TaskId=\"T\"/></desktop:Extension>"
                                 "</Extensions></Application>")},
      {"a task id naming a key below another", with_task("<desktop:StartupTask TaskId=\"..\\..\\Run\"/>")},
      {"an empty task id", with_task("<desktop:StartupTask TaskId=\"\"/>")},
      {"no task id", with_task("<desktop:StartupTask Enabled=\"true\"/>")},
      {"a task id too long for a key", with_task("<desktop:StartupTask TaskId=\"" + std::string(256, 'T') + "\"/>")},
      {"Enabled not a boolean", with_task("<desktop:StartupTask TaskId=\"T\" Enabled=\"yes\"/>")},
      {"no startup task in its extension", with_task("")},
      {"two startup tasks in one extension",
       with_task("<desktop:StartupTask TaskId=\"A\"/><desktop:StartupTask TaskId=\"B\"/>")},
      {"a task id twice",
       Manifest("<Application Id=\"A\" Executable=\"a.exe\"><Extensions>"
                "<desktop:Extension Category=\"windows.startupTask\"><desktop:StartupTask TaskId=\"T\"/>"
                "</desktop:Extension><uap5:Extension Category=\"windows.startupTask\"><uap5:StartupTask TaskId=\"t\"/>"
                "</uap5:Extension></Extensions></Application>")},
      {"more tasks than a package declares",
       Manifest("<Application Id=\"A\" Executable=\"a.exe\"><Extensions>" + many + "</Extensions></Application>")},
      {"deeply nested", Manifest(kTeamsApplication, "MSTeams", deep)},
      {"a document type with entities",
       "<?xml version=\"1.0\"?><!DOCTYPE Package [<!ENTITY exe \"..\\..\\evil.exe\">]>" +
           Manifest(kTeamsApplication).substr(Manifest(kTeamsApplication).find("<Package"))},
      {"declared UTF-16, written in UTF-8",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
           Manifest(kTeamsApplication).substr(Manifest(kTeamsApplication).find("<Package"))},
  };
  for (const Case& c : cases) {
    XmlResult result;
    const std::vector<PackagedStartupTask> tasks = Parsed(c.bytes, &result);
    // Not fatal, so one accepted manifest doesn't hide the rows after it; `what` tells which row
    // failed.
    EXPECT_FALSE(result.Read()) << c.what << ": " << tasks.size() << " tasks";
    // A refusal must also say which call it came from, even when the XML is well formed and only
    // its content is at fault.
    EXPECT_NE(nullptr, result.call) << c.what;
    EXPECT_TRUE(tasks.empty()) << c.what;
  }
}

TEST(AppManifest, AFamilyNameIsTakenFromAPackageFullNameOnly) {
  struct Case {
    const wchar_t* full_name;
    const wchar_t* family;  // null: not a full name
  };
  for (const Case& c : {
           Case{L"MSTeams_23285.3604.2469.4152_x64__8wekyb3d8bbwe", L"MSTeams_8wekyb3d8bbwe"},
           Case{L"Microsoft.WindowsTerminal_1.18.3181.0_arm64__8wekyb3d8bbwe",
                L"Microsoft.WindowsTerminal_8wekyb3d8bbwe"},
           Case{L"SpotifyAB.SpotifyMusic_1.226.1051.0_x86_split.scale-100_zpdnekdrzrea0",
                L"SpotifyAB.SpotifyMusic_zpdnekdrzrea0"},
           Case{L"Contoso.App_1.0.0.0_neutral_~_abcdefghjkmnp", L"Contoso.App_abcdefghjkmnp"},
           Case{L"MSTeams_8wekyb3d8bbwe", nullptr},
           Case{L"MSTeams_1.0.0_x64__8wekyb3d8bbwe", nullptr},
           Case{L"MSTeams_1.0.0.70000_x64__8wekyb3d8bbwe", nullptr},
           Case{L"MSTeams_1.0.0.0_mips__8wekyb3d8bbwe", nullptr},
           Case{L"MSTeams_1.0.0.0_x64__8wekyb3d8bbwi", nullptr},    // not the alphabet
           Case{L"MSTeams_1.0.0.0_x64__8wekyb3d8bbw", nullptr},     // 12 characters
           Case{L"MS\\Teams_1.0.0.0_x64__8wekyb3d8bbwe", nullptr},
           Case{L"..\\x_1.0.0.0_x64__8wekyb3d8bbwe", nullptr},
           Case{L"MSTeams_1.0.0.0_x64__8wekyb3d8bbwe_extra", nullptr},
           Case{L"", nullptr},
       }) {
    const std::wstring family = FamilyNameOf(c.full_name);
    // An empty string is how a refusal is reported, so both sides are reduced to whether there is
    // a family.
    EXPECT_EQ(c.family != nullptr, !family.empty()) << Narrow(c.full_name);
    // Needed because comparing a wide string with a null pointer is undefined.
    if (c.family != nullptr) {
      EXPECT_EQ(c.family, family) << Narrow(c.full_name);
    }
  }
}

// What a package record, which its user writes, may name as its folder.
TEST(AppManifest, ARecordsFolderIsTakenOnlyAsItsPackagesFolderDirectlyInTheRoot) {
  const std::wstring root = L"C:\\Program Files\\WindowsApps";
  struct Case {
    const wchar_t* folder;
    bool taken;
  };
  // The accepted rows show that letter case, slash direction and one trailing backslash don't
  // matter. "WindowsAppsEvil" begins with the root's text, so a plain prefix comparison would let
  // it in; the match has to end at a separator. The "Sub" row fails because the folder must be a
  // direct child of the root, and the bare root fails because it names no package.
  for (const Case& c : {
           Case{kFolder, true},
           Case{L"c:\\program files\\windowsapps\\MSTEAMS_23285.3604.2469.4152_X64__8WEKYB3D8BBWE\\", true},
           Case{L"C:/Program Files/WindowsApps/MSTeams_23285.3604.2469.4152_x64__8wekyb3d8bbwe", true},
           Case{L"C:\\Program Files\\WindowsApps\\MSTeams_8wekyb3d8bbwe", true},  // as the system's own apps are
           Case{L"C:\\Users\\user\\AppData\\Local\\MSTeams_23285.3604.2469.4152_x64__8wekyb3d8bbwe", false},
           Case{L"C:\\Program Files\\WindowsApps\\..\\..\\Users\\user\\MSTeams", false},
           Case{L"C:\\Program Files\\WindowsApps\\MSTeams_23285.3604.2469.4152_x64__8wekyb3d8bbwe\\..\\..", false},
           Case{L"C:\\Program Files\\WindowsApps\\Contoso_1.0.0.0_x64__8wekyb3d8bbwe", false},  // another package's
           Case{L"C:\\Program Files\\WindowsApps\\Sub\\MSTeams_23285.3604.2469.4152_x64__8wekyb3d8bbwe", false},
           Case{L"C:\\Program Files\\WindowsAppsEvil\\MSTeams_23285.3604.2469.4152_x64__8wekyb3d8bbwe", false},
           Case{L"C:\\Program Files\\WindowsApps", false},
           Case{L"C:\\Program Files\\WindowsApps\\", false},
           Case{L"\\\\?\\C:\\Program Files\\WindowsApps\\MSTeams_23285.3604.2469.4152_x64__8wekyb3d8bbwe", false},
           Case{L"", false},
       }) {
    std::wstring name;
    // The full name stays the same for every row, so another package's folder is refused although
    // it lies in the root.
    EXPECT_EQ(c.taken, PackageFolderUnder(root, c.folder, kFullName, &name)) << Narrow(c.folder);
  }
  std::wstring name;
  // The root may end in a backslash too, and what comes back is the folder's name alone, without
  // the root.
  ASSERT_TRUE(PackageFolderUnder(root + L"\\", kFolder, kFullName, &name));
  EXPECT_EQ(L"MSTeams_23285.3604.2469.4152_x64__8wekyb3d8bbwe", name);
  // A right folder isn't enough: the full name has to be well formed as well.
  EXPECT_FALSE(PackageFolderUnder(root, kFolder, L"not a full name", &name));
}

// A manifest read from a package root's folder, whole and capped: one just
// over the cap refused by its size, as one of 100 MB would be.
TEST(AppManifest, AManifestIsReadFromItsPackagesFolderInTheRoot) {
  ScratchFolder root;
  ASSERT_TRUE(root.Create(L"gatewick-WindowsApps"));
  root.Folder(kFullName);
  root.File(std::wstring(kFullName) + L"\\AppxManifest.xml", Manifest(kTeamsApplication));
  const std::wstring large = L"Large_1.0.0.0_x64__8wekyb3d8bbwe";
  root.Folder(large);
  // One byte over the cap. Spaces would not parse as a manifest either, so the check below asks
  // for the size refusal by name and not just for any failure.
  root.File(large + L"\\AppxManifest.xml", std::string(kLongestManifest + 1, ' '));

  FileRoot packages;
  // The root is opened once, and the reads below name their folders relative to it.
  const RootedResult opened = packages.Open(root.Path());
  ASSERT_TRUE(opened.Read()) << Narrow(opened.Describe());
  std::wstring folder;
  // Ties the two steps together: the name this check yields is what ReadAppManifest is then given,
  // rather than the full path the record held.
  ASSERT_TRUE(PackageFolderUnder(root.Path(), root.Path() + L"\\" + kFullName, kFullName, &folder));
  const std::wstring family = FamilyNameOf(kFullName);
  ASSERT_FALSE(family.empty());
  std::vector<PackagedStartupTask> tasks;
  AppManifestRead read = ReadAppManifest(packages, folder, family, &tasks);
  ASSERT_TRUE(read.Read()) << Narrow(read.Describe());
  ASSERT_EQ(1u, tasks.size());
  EXPECT_EQ(L"MSTeams_8wekyb3d8bbwe!TeamsTfwStartupTask", tasks[0].name);
  // The executable's path is built on the root that was opened, here the scratch folder, and not
  // on a fixed system path.
  EXPECT_EQ(root.Path() + L"\\" + kFullName + L"\\ms-teams.exe", tasks[0].executable);

  // `tasks` still holds the task from the read before, so finding it empty afterwards shows that a
  // failed read clears it.
  read = ReadAppManifest(packages, large, L"Large_8wekyb3d8bbwe", &tasks);
  EXPECT_EQ(RootedRefusal::kTooLarge, read.file.refusal) << Narrow(read.Describe());
  EXPECT_TRUE(tasks.empty());
  // The folder would climb out of the root, and it is refused for its name rather than reported as
  // not found.
  read = ReadAppManifest(packages, L"..\\" + std::wstring(kFullName), family, &tasks);
  EXPECT_EQ(RootedRefusal::kBadName, read.file.refusal) << Narrow(read.Describe());
}

}  // namespace
