// The startup tasks a package declares in its manifest (AppxManifest.xml at
// the top of the package's folder): each `windows.startupTask` extension of
// each of its applications, as an entry named `<PackageFamilyName>!<TaskId>`
// whose command line is the task's executable in the package's folder with
// its parameters, quoted as a Run value would be.
//
// Where it is read from. A user writes his own package records (his
// classes data), folder included, so the record chooses nothing: the
// caller opens a package root the machine's own settings name (FileRoot,
// folders/rooted_file.h), PackageFolderUnder takes the record's folder only
// when it is directly in that root and named by the record's own package,
// and the manifest is read from it with the rooted reader's checks (no
// reparse point, final path, a size cap), then with Windows' own XML reader
// (xml/capped_xml.h).
//
// The family name. It is `<Name>_<PublisherId>`, where the publisher id is
// a hash of the manifest's Publisher; rather than compute it, the caller
// gives the package's full name (the record's key name,
// `<Name>_<Version>_<Arch>_<ResourceId>_<PublisherId>`), the family name
// is taken from it (FamilyNameOf, packaged/packages.h), and the manifest's Identity Name must
// agree with it. The folder itself is named by the full name in the
// system's root (or by the family name, as the system's own apps are), so
// a record cannot borrow another package's folder.
//
// What is matched. Elements by namespace URI and local name, never by
// prefix. A startup task is a StartupTask of an Extension whose Category is
// "windows.startupTask", in one of the namespaces Windows takes them in
// (desktop, uap5), under an Application's Extensions; its executable is the
// extension's Executable or else the application's, its parameters the
// extension's uap10:Parameters or else the application's. An executable
// must be a plain relative path ending in ".exe": one with "..", an absolute
// path, a drive, a stream or a device name is refused. A task's Enabled is
// the manifest's default for a task with no state of the user's; where it
// is not said, the task is off until the app asks for it.
//
// Anything it cannot read or would have to guess (no Package root in its
// namespace, an Identity missing or twice or naming another package, a
// task without an id or executable, an id twice, a value that is not one)
// is a manifest that cannot be judged: one result, never a partial list.
//
// Windows only (XmlLite).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "folders/rooted_file.h"
#include "packaged/packages.h"
#include "packaged/startup_task.h"
#include "xml/capped_xml.h"

inline constexpr wchar_t kFoundationNamespace[] = L"http://schemas.microsoft.com/appx/manifest/foundation/windows10";
inline constexpr wchar_t kDesktopNamespace[] = L"http://schemas.microsoft.com/appx/manifest/desktop/windows10";
inline constexpr wchar_t kUap5Namespace[] = L"http://schemas.microsoft.com/appx/manifest/uap/windows10/5";
inline constexpr wchar_t kUap10Namespace[] = L"http://schemas.microsoft.com/appx/manifest/uap/windows10/10";

// Reads a manifest's bytes: the startup tasks of the package whose family
// name is `family_name`, installed in the folder `package_folder` (a full
// path; the executables are named under it). Not Read() when it cannot be
// judged, `*tasks` then empty.
XmlResult ParseAppManifest(const std::string& bytes, const std::wstring& family_name,
                           const std::wstring& package_folder, std::vector<PackagedStartupTask>* tasks);

struct AppManifestRead {
  RootedResult file;
  XmlResult xml;
  bool Read() const { return file.Read() && xml.Read(); }
  std::wstring Describe() const { return file.Read() ? xml.Describe() : file.Describe(); }
};

// The startup tasks of the package installed in the folder `folder_name`
// of `package_root` (from PackageFolderUnder), family `family_name`
// (FamilyNameOf, packaged/packages.h).
AppManifestRead ReadAppManifest(const FileRoot& package_root, const std::wstring& folder_name,
                                const std::wstring& family_name, std::vector<PackagedStartupTask>* tasks);
