// The packaged apps installed for a user, as his package records list them,
// and the folders the machine keeps packages in.
//
// A user's package records are keys of his classes data
// (`<classes>\Local Settings\...\CurrentVersion\AppModel\Repository\Packages\<PackageFullName>`,
// kPackageRecordsPath), which he can write: a
// record's name and every value in it are his input. So a name is taken
// only when it is a package full name as Windows forms one, the family name
// is derived from it here (never read), and the record's folder is handed
// on as written, to be believed only when the folder opened there lies in
// one of the machine's package roots (IsUnderPackageRoot, on the final path
// of the opened folder). The roots come from the machine's own settings
// under HKEY_LOCAL_MACHINE, which users cannot write, never from the
// environment of the process.
//
// His classes data is where Windows keeps it: the classes hive
// `HKEY_USERS\<SID>_Classes` while it is loaded; where there is none (Wine
// has no classes hive), `HKEY_USERS\<SID>\Software\Classes`, where Windows
// links it and Wine keeps the same keys.
//
// These read with the rights of the calling thread: the service's own, or
// the user's while it acts as him.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The keys of a user's classes data the packaged apps' places use, below
// his classes root (ClassesRootPath).
inline constexpr const wchar_t* kPackageRecordsPath =
    L"Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
inline constexpr const wchar_t* kStartupStatesPath =
    L"Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData";
// The value of a package record that names its folder.
inline constexpr const wchar_t* kPackageFolderValue = L"PackageRootFolder";

// The most package records read for one user: more are left unread (and
// the answer says so), so that a user cannot make a scan as long as he
// likes. A user's packages, frameworks and resource packages included, are
// a few hundred.
inline constexpr size_t kMostPackageRecords = 2048;
// The longest folder a record may name, in characters.
inline constexpr size_t kLongestPackageFolder = 1024;

// Whether `sid` is the text form of a SID ("S-1-" and numbers): the only
// hive names these functions build key paths from.
bool IsSidText(const std::string& sid);

// The path below HKEY_USERS of the classes data of the loaded user `sid`:
// "<SID>_Classes" when that hive exists, else "<SID>\Software\Classes".
// Empty, with `*error`, when `sid` is no SID (ERROR_INVALID_SID) or the
// classes hive cannot be looked at (the open's error; a missing one is
// not an error).
std::wstring ClassesRootPath(const std::string& sid, DWORD* error);

// The family name of a package full name
// (`<Name>_<Version>_<Architecture>_<ResourceId>_<PublisherId>`):
// `<Name>_<PublisherId>`. Empty when `full_name` is not one: a name of 3 to
// 50 letters, digits, '.' and '-'; a version of four numbers up to 65535;
// an architecture Windows names (x86, x64, arm, arm64, x86a64, neutral); a
// resource id empty, "~" or up to 30 letters, digits, '.' and '-'; a
// publisher id of 13 characters of Windows' base-32 alphabet.
std::wstring FamilyNameOf(const std::wstring& full_name);

struct PackageRecord {
  std::wstring full_name;
  std::wstring family_name;  // derived from full_name
  // The record's PackageRootFolder as written (a REG_SZ): input, never
  // trusted. Empty with `folder_error` when it is missing
  // (ERROR_FILE_NOT_FOUND), of another type (ERROR_UNSUPPORTED_TYPE),
  // longer than kLongestPackageFolder or holding a NUL (ERROR_INVALID_DATA),
  // named outside every package root when remembered (ERROR_BAD_PATHNAME,
  // RecordsRead), or unread (`call`).
  std::wstring folder;
  DWORD folder_error = ERROR_SUCCESS;
  // The call that failed when the record could not be read at all (the
  // key's open, or the value's query with another error than its absence),
  // `folder_error` its error; empty when the record gave an answer.
  const char* call = "";
  bool Unread() const { return *call != '\0'; }
};

struct UserPackageRecords {
  // False when the records could not be listed: `call` and `error` say why
  // (no records key at all is ERROR_FILE_NOT_FOUND, a user with none).
  bool read = false;
  const char* call = "";
  DWORD error = ERROR_SUCCESS;
  std::vector<PackageRecord> packages;  // in the order the registry lists them
  // Names of the records key that are no package full name: skipped.
  size_t skipped = 0;
  // More than kMostPackageRecords subkeys: the rest were not read.
  bool truncated = false;
};

// What was read of a user's records at his last reading, to be taken
// again without opening a record whose key has not been written since: by
// record name, with the last write time its parent's listing gave. At most
// kMostPackageRecords (those of the last listing). Not kept: a record whose
// time was not yet settled when it was read (kSettledWrite), and one that
// could not be read (PackageRecord::Unread: a denial lifted since, a passing
// failure), each opened again at the next reading. A folder is kept only
// where PackageFolderUnder takes it below one of `roots`; one named
// anywhere else is kept as such (no folder, ERROR_BAD_PATHNAME), which
// bounds what a user's records cost to their names.
struct RecordsRead {
  struct Record {
    uint64_t written = 0;
    std::wstring folder;
    DWORD folder_error = ERROR_SUCCESS;
  };
  std::vector<std::pair<std::wstring, Record>> records;  // in listing order
  std::vector<std::wstring> roots;                       // the folders were judged against
};

// How long ago, in 100 ns, a key must have been written for its last
// write time to be trusted to change at its next write: Windows' clock
// ticks every 16 ms or so, and two writes within one tick share a time.
// One written later (or at a time ahead of the clock, set back since) is
// read again.
inline constexpr uint64_t kSettledWrite = 2 * 10000000ull;

// The package records of the loaded user `sid`. With `known`, a record
// listed with the same name and last write time as there is taken from it
// unopened, and `*known` becomes what this listing found, its folders
// judged against the package roots `roots`; a record is read again
// whenever anything is in doubt (no time, a time not yet settled, a read
// that failed, roots other than those `known` was judged against).
UserPackageRecords UserPackages(const std::string& sid, RecordsRead* known = nullptr,
                                const std::vector<std::wstring>& roots = {});

// The folders Windows keeps packages in, from the machine's settings in
// HKEY_LOCAL_MACHINE (64-bit view): the `PackageRoot` of
// `SOFTWARE\Microsoft\Windows\CurrentVersion\Appx`, the `SisPath` of each
// volume under its `PackageVolumes`, and, always, `<ProgramFilesDir>\WindowsApps`
// with the `ProgramFilesDir` of
// `SOFTWARE\Microsoft\Windows\CurrentVersion`. Only a REG_SZ that is a full
// path on a drive ("X:\...") or a share ("\\server\share\...") without "."
// or ".." components is taken, without a trailing separator; each root once
// (letter case aside).
std::vector<std::wstring> PackageRoots();

// Whether `final_path` (a folder's or file's final path, as
// GetFinalPathNameByHandleW gives it, with or without its "\\?\" or
// "\\?\UNC\" prefix) lies strictly below one of `roots`, letter case aside:
// the root itself is not below it, nor is "...\WindowsAppsX\...".
bool IsUnderPackageRoot(const std::wstring& final_path, const std::vector<std::wstring>& roots);

// The folder a package record names, `record_folder`, as a name directly
// in the package root at `root_path`: true only when it is that root and
// one folder named `full_name` (or its family name), letter case and a
// trailing separator aside; `*folder_name` is then that folder's name.
bool PackageFolderUnder(const std::wstring& root_path, const std::wstring& record_folder,
                        const std::wstring& full_name, std::wstring* folder_name);
