/*
 * Opens, reads and lists what lies under one root folder, and refuses names that would lead out of
 * it. FileRoot::Open must succeed first: it keeps the root's handle and final path, which the
 * other methods need. ReadWhole, OwnerOf and List check the relative name as text, then go through
 * InView to OpenFolders, which opens and checks each folder on the way and holds it until the call
 * ends. Outcomes come back as a RootedResult, built by Refused for a rule that was broken and by
 * FailedCall for a Windows error.
 */
#include "folders/rooted_file.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

#include "folders/startup_folder.h"
#include "registry/layout.h"

namespace {

// A folder on the way: listed and looked at only; held without sharing
// deletion, so that it cannot be renamed, removed or replaced while held.
const DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Leaves out FILE_SHARE_DELETE: while such a handle is open, Windows refuses to rename or delete
// the folder, so a path checked once still leads to the same place for the next open.
const DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. FILE_FLAG_OPEN_REPARSE_POINT
// opens a link itself instead of its target; without it CheckFolder would see the target's
// attributes and miss the link.
const DWORD kFolderFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// The longest component Windows' file systems take.
const size_t kLongestComponent = 255;
// One read asks for at most this much.
const DWORD kReadChunk = 1 << 20;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Paths as the file system matches them: letter case aside, and either
// separator for one (the stand-in's final paths use the host's).
bool SamePath(std::wstring a, std::wstring b) {
  // Both are taken by value, so the callers' strings keep their separators.
  std::replace(a.begin(), a.end(), L'/', L'\\');
  std::replace(b.begin(), b.end(), L'/', L'\\');
  return NamesMatchW(a.c_str(), b.c_str());
}

// Raises a to z only, whatever the locale; that is enough for comparing with device names, which
// are ASCII letters.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
  }
  return text;
}

// Names Windows opens as a device wherever they stand in a path, with or
// without an extension.
bool IsDeviceName(const std::wstring& component) {
  // Only what stands before the first dot counts, less its trailing blanks: "nul.tar.gz" gives
  // "NUL", and "con .txt" gives "CON " and then "CON". Both are devices.
  std::wstring base = Upper(component.substr(0, component.find(L'.')));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    if (base == device) return true;
  }
  // Exactly four characters, so "COM1.log" is a device while "COM10" and "COMX" are ordinary
  // names.
  if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
    const wchar_t digit = base[3];
    // The digits and the superscript digits Windows takes there.
    return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
  }
  return false;
}

// Judges one component as text, before anything is opened. A colon is refused among the others
// because on NTFS it names a stream of a file, as in "a.txt:b", and both separators because a
// component must not hold a further step.
bool IsPlainComponent(const std::wstring& component) {
  if (component.empty() || component.size() > kLongestComponent) return false;
  if (component == L"." || component == L"..") return false;
  // Windows drops a trailing dot or blank: the name would open another.
  if (component.back() == L'.' || component.back() == L' ') return false;
  for (wchar_t c : component) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::wstring(L"<>:\"/\\|?*").find(c) != std::wstring::npos) return false;
  }
  return !IsDeviceName(component);
}

// Splits at backslashes only and keeps empty pieces: "a\b" gives "a" and "b", while "a\\b" gives
// "a", "" and "b", whose empty piece IsPlainComponent then refuses. A "/" stays inside its
// component and is refused there too. The result holds at least one component, even for empty
// text, which the callers' pop_back relies on.
std::vector<std::wstring> ComponentsOf(const std::wstring& relative) {
  std::vector<std::wstring> components;
  size_t start = 0;
  while (true) {
    const size_t separator = relative.find(L'\\', start);
    components.push_back(relative.substr(start, separator == std::wstring::npos ? std::wstring::npos : separator - start));
    if (separator == std::wstring::npos) return components;
    start = separator + 1;
  }
}

// Keeps the pointer `call`, not a copy of its text, so it must outlive the result; the callers
// here pass string literals.
RootedResult Refused(RootedRefusal refusal, const char* call, DWORD error) {
  RootedResult result;
  result.refusal = refusal;
  result.call = call;
  result.error = error;
  return result;
}

// Sorts a Windows error into a refusal. Errors without a case of their own, a sharing violation
// for instance, become kUnreadable, and the number itself stays in the result. Callers must pass
// GetLastError() before another call can change it.
RootedResult FailedCall(const char* call, DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Refused(RootedRefusal::kGone, call, error);
    case ERROR_ACCESS_DENIED:
      return Refused(RootedRefusal::kDenied, call, error);
    default:
      return Refused(RootedRefusal::kUnreadable, call, error);
  }
}

// An empty name stands for the folder itself, so PathOf(L"") is the root, as List needs it.
std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
  return name.empty() ? folder : folder + L"\\" + name;
}

// Checks an opened folder: a folder, no reparse point, and its final path
// the expected one.
RootedResult CheckFolder(HANDLE handle, const std::wstring& expected_final) {
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(handle, &information)) return FailedCall("GetFileInformationByHandle", GetLastError());
  // Tested before the directory attribute, since a junction carries both and would otherwise pass
  // as a plain folder.
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Refused(RootedRefusal::kReparsePoint, "folder attributes", ERROR_CANT_RESOLVE_FILENAME);
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Refused(RootedRefusal::kNotAFile, "folder attributes", ERROR_DIRECTORY);
  }
  const std::wstring final_path = FinalPathOf(handle);
  if (final_path.empty()) return FailedCall("GetFinalPathNameByHandleW", GetLastError());
  // Catches what the attributes can't show: when a folder further up is a link, this one looks
  // ordinary but its final path lies elsewhere.
  if (!SamePath(final_path, expected_final)) {
    return Refused(RootedRefusal::kOutside, "final path", ERROR_CANT_RESOLVE_FILENAME);
  }
  return RootedResult();
}

// The switch has no default, so that a compiler can warn when a refusal is added without its text;
// the last return serves a value outside the enumeration.
const wchar_t* RefusalText(RootedRefusal refusal) {
  switch (refusal) {
    case RootedRefusal::kNone:
      return L"read";
    case RootedRefusal::kBadName:
      return L"not a plain name";
    case RootedRefusal::kGone:
      return L"not there";
    case RootedRefusal::kDenied:
      return L"denied";
    case RootedRefusal::kReparsePoint:
      return L"a reparse point";
    case RootedRefusal::kLinked:
      return L"a hard link";
    case RootedRefusal::kNotAFile:
      return L"not a file";
    case RootedRefusal::kOutside:
      return L"outside its folder";
    case RootedRefusal::kTooLarge:
      return L"too large";
    case RootedRefusal::kUnreadable:
      return L"unreadable";
  }
  return L"unreadable";
}

}  // namespace

// Gives text such as "CreateFileW: error 5 (denied)". Each character goes through unsigned char,
// so that one above 0x7F isn't widened as a negative number.
std::wstring RootedResult::Describe() const {
  std::wstring text;
  if (call != nullptr) {
    for (const char* c = call; *c != '\0'; ++c) text += wchar_t(static_cast<unsigned char>(*c));
    text += L": ";
  }
  text += L"error " + std::to_wstring(error) + L" (" + RefusalText(refusal) + L")";
  return text;
}

bool IsPlainFileName(const std::wstring& name) { return IsPlainComponent(name); }

bool IsPlainRelativeName(const std::wstring& relative) {
  if (relative.empty()) return false;
  const std::vector<std::wstring> components = ComponentsOf(relative);
  // Bounds the handles OpenFolders holds at once, as it keeps one for each folder of the name.
  if (components.size() > kDeepestRootedName) return false;
  for (const std::wstring& component : components) {
    if (!IsPlainComponent(component)) return false;
  }
  return true;
}

// Runs `open` with WOW64 file system redirection off, where the view asks for it and the process
// is a 32-bit one on 64-bit Windows; elsewhere it just runs it. Redirection is a setting of the
// thread, so it must be put back before returning, or later opens on this thread would go to other
// folders. Only opening by path belongs inside: a handle already open isn't redirected.
RootedResult InView(RootView view, const std::function<RootedResult()>& open) {
  if (view == RootView::kOwn) return open();
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64)) return FailedCall("IsWow64Process", GetLastError());
  if (!wow64) return open();
  PVOID old = nullptr;
  if (!Wow64DisableWow64FsRedirection(&old)) return FailedCall("Wow64DisableWow64FsRedirection", GetLastError());
  const RootedResult opened = open();
  // When redirection can't be put back the whole call fails, even if `open` succeeded; the callers
  // then let go of what was opened.
  if (!Wow64RevertWow64FsRedirection(old)) return FailedCall("Wow64RevertWow64FsRedirection", GetLastError());
  return opened;
}

// Drops trailing separators but leaves a drive's root whole: "C:\Data\" becomes "C:\Data", and
// "C:\" stays, because "C:" alone would mean the current folder of that drive. After a failure
// root_ is empty, and the other methods refuse with ERROR_INVALID_HANDLE.
RootedResult FileRoot::Open(const std::wstring& path, RootView view) {
  path_ = path;
  view_ = view;
  while (path_.size() > 3 && IsSeparator(path_.back())) path_.pop_back();
  const RootedResult opened = InView(view_, [this] {
    // The root alone is also shared for deletion, so holding a FileRoot doesn't stop others from
    // renaming or removing the folder; those below it are held more strictly, and only during a
    // call.
    root_.Reset(CreateFileW(path_.c_str(), kFolderAccess, kFolderSharing | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, kFolderFlags, nullptr));
    return root_ ? RootedResult() : FailedCall("CreateFileW", GetLastError());
  });
  if (!opened.Read()) {
    root_.Reset();
    return opened;
  }
  // The root itself a junction, or any folder above it one: its final path
  // is where it leads, not where the system's settings say.
  const RootedResult checked = CheckFolder(root_.Get(), path_);
  if (!checked.Read()) {
    root_.Reset();
    return checked;
  }
  // Kept without a trailing separator, because Joined adds one: for the root "C:\" this holds
  // "C:", and the path expected for "Data" is "C:\Data".
  final_path_ = FinalPathOf(root_.Get());
  while (!final_path_.empty() && IsSeparator(final_path_.back())) final_path_.pop_back();
  return RootedResult();
}

std::wstring FileRoot::PathOf(const std::wstring& relative) const { return Joined(path_, relative); }

// In the root's view (InView), by its caller.
RootedResult FileRoot::OpenFolders(const std::vector<std::wstring>& components,
                                   std::vector<OwnedHandle>* held) const {
  // The two paths grow together, one to open by and one to compare with. Each folder is checked
  // and held before the next is opened, so a link is refused before anything beneath it is
  // reached. On failure the folders already opened stay in `held`, for the caller to release.
  std::wstring path = path_;
  std::wstring final_path = final_path_;
  for (const std::wstring& component : components) {
    path = Joined(path, component);
    final_path = Joined(final_path, component);
    OwnedHandle folder(
        CreateFileW(path.c_str(), kFolderAccess, kFolderSharing, nullptr, OPEN_EXISTING, kFolderFlags, nullptr));
    if (!folder) return FailedCall("CreateFileW", GetLastError());
    const RootedResult checked = CheckFolder(folder.Get(), final_path);
    if (!checked.Read()) return checked;
    held->push_back(std::move(folder));
  }
  return RootedResult();
}

// Each check after the open asks the handle, not the path, so it concerns the very file that is
// then read. `*bytes` is emptied first and filled only at the end: a refusal leaves it empty,
// never partly filled.
RootedResult FileRoot::ReadWhole(const std::wstring& relative, size_t most, std::string* bytes) const {
  bytes->clear();
  if (!root_) return Refused(RootedRefusal::kUnreadable, "FileRoot::Open", ERROR_INVALID_HANDLE);
  if (!IsPlainRelativeName(relative)) return Refused(RootedRefusal::kBadName, "name", ERROR_INVALID_NAME);
  std::vector<std::wstring> folders = ComponentsOf(relative);
  // The last component is the file itself, which is opened differently from the folders.
  folders.pop_back();
  std::vector<OwnedHandle> held;
  OwnedHandle file;
  const RootedResult opened = InView(view_, [&] {
    const RootedResult folders_opened = OpenFolders(folders, &held);
    if (!folders_opened.Read()) return folders_opened;
    // Reading only, sharing reading only: nothing writes it while it is read.
    file.Reset(CreateFileW(PathOf(relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file ? RootedResult() : FailedCall("CreateFileW", GetLastError());
  });
  if (!opened.Read()) return opened;
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(file.Get(), &information)) {
    return FailedCall("GetFileInformationByHandle", GetLastError());
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Refused(RootedRefusal::kReparsePoint, "file attributes", ERROR_CANT_RESOLVE_FILENAME);
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Refused(RootedRefusal::kNotAFile, "file attributes", ERROR_DIRECTORY);
  }
  // A hard link has no attribute that tells it apart, and its final path may well lie inside the
  // root; only the count shows that the same file has another name, perhaps elsewhere.
  if (information.nNumberOfLinks != 1) return Refused(RootedRefusal::kLinked, "file links", ERROR_INVALID_DATA);
  const std::wstring final_path = FinalPathOf(file.Get());
  if (final_path.empty()) return FailedCall("GetFinalPathNameByHandleW", GetLastError());
  if (!SamePath(final_path, Joined(final_path_, relative))) {
    return Refused(RootedRefusal::kOutside, "final path", ERROR_CANT_RESOLVE_FILENAME);
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  // Refused before a byte is read: a file of any length costs nothing.
  if (size > most) return Refused(RootedRefusal::kTooLarge, "file size", ERROR_FILE_TOO_LARGE);

  // Its size and one byte more, to see its end: held without sharing
  // writing, it cannot have changed, and one that did is not judged.
  std::string read(size_t(size) + 1, '\0');
  // A read may return less than asked, so it goes on until the end or a full buffer. For 1,500,000
  // bytes the buffer is 1,500,001: the reads give 1,048,576, then 451,424, then 0, and the total
  // equals the size. An empty file gives 0 at once and succeeds with no bytes. A total of
  // 1,500,001 would mean the file had grown, and is refused.
  size_t at = 0;
  while (at < read.size()) {
    DWORD got = 0;
    const DWORD want = DWORD(std::min<size_t>(read.size() - at, kReadChunk));
    if (!ReadFile(file.Get(), &read[at], want, &got, nullptr)) return FailedCall("ReadFile", GetLastError());
    if (got == 0) break;
    at += got;
  }
  if (at != size) return Refused(RootedRefusal::kUnreadable, "ReadFile", ERROR_INVALID_DATA);
  read.resize(at);
  bytes->swap(read);
  return RootedResult();
}

// Asks only for READ_CONTROL and shares everything, so an entry that others have open for writing
// can still be answered for. The entry may be a folder or a link, and a link answers for itself,
// not for its target.
RootedResult FileRoot::OwnerOf(const std::wstring& relative, std::string* owner, DWORD* links) const {
  owner->clear();
  if (links != nullptr) *links = 0;
  if (!root_) return Refused(RootedRefusal::kUnreadable, "FileRoot::Open", ERROR_INVALID_HANDLE);
  if (!IsPlainRelativeName(relative)) return Refused(RootedRefusal::kBadName, "name", ERROR_INVALID_NAME);
  std::vector<std::wstring> folders = ComponentsOf(relative);
  folders.pop_back();
  std::vector<OwnedHandle> held;
  OwnedHandle entry;
  const RootedResult opened = InView(view_, [&] {
    const RootedResult folders_opened = OpenFolders(folders, &held);
    if (!folders_opened.Read()) return folders_opened;
    entry.Reset(CreateFileW(PathOf(relative).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return entry ? RootedResult() : FailedCall("CreateFileW", GetLastError());
  });
  if (!opened.Read()) return opened;
  // Points into `descriptor` once GetSecurityInfo has filled it, so the descriptor must live until
  // the SID has been turned into text.
  PSID sid = nullptr;
  OwnedLocal<PSECURITY_DESCRIPTOR> descriptor;
  const DWORD error = GetSecurityInfo(entry.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr,
                                      nullptr, descriptor.Receive());
  // GetSecurityInfo returns its error and doesn't promise to set GetLastError.
  if (error != ERROR_SUCCESS) return FailedCall("GetSecurityInfo", error);
  if (sid == nullptr) return Refused(RootedRefusal::kUnreadable, "GetSecurityInfo", ERROR_INVALID_SID);
  if (links != nullptr) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(entry.Get(), &information)) {
      return FailedCall("GetFileInformationByHandle", GetLastError());
    }
    *links = information.nNumberOfLinks;
  }
  // As text: what tells a user's SID from the machine's accounts
  // (IsUserHive) reads it so.
  OwnedLocal<LPSTR> text;
  if (!ConvertSidToStringSidA(sid, text.Receive())) return FailedCall("ConvertSidToStringSidA", GetLastError());
  owner->assign(text.Get());
  return RootedResult();
}

// An empty `relative` lists the root itself. Unlike in ReadWhole, the last component is a folder
// too, so all of them are opened and held while the listing runs.
RootedResult FileRoot::List(const std::wstring& relative, size_t most,
                            const std::function<void(const RootedEntry& entry)>& visit) const {
  if (!root_) return Refused(RootedRefusal::kUnreadable, "FileRoot::Open", ERROR_INVALID_HANDLE);
  if (!relative.empty() && !IsPlainRelativeName(relative)) {
    return Refused(RootedRefusal::kBadName, "name", ERROR_INVALID_NAME);
  }
  std::vector<OwnedHandle> held;
  WIN32_FIND_DATAW found;
  OwnedFind search;
  bool empty = false;
  const RootedResult opened = InView(view_, [&] {
    if (!relative.empty()) {
      const RootedResult folders_opened = OpenFolders(ComponentsOf(relative), &held);
      if (!folders_opened.Read()) return folders_opened;
    }
    search.Reset(FindFirstFileExW((PathOf(relative) + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                  nullptr, 0));
    if (search) return RootedResult();
    const DWORD error = GetLastError();
    // An empty folder holds nothing, not even "." on every file system.
    empty = error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES;
    return empty ? RootedResult() : FailedCall("FindFirstFileExW", error);
  });
  // An empty folder ends here as a success, without a visit and without a search handle to go on
  // with.
  if (!opened.Read() || empty) return opened;
  size_t listed = 0;
  do {
    const std::wstring name = found.cFileName;
    // In a do-while loop, continue still runs the condition, so the search moves on; these two
    // don't count towards `most`.
    if (name == L"." || name == L"..") continue;
    // Entries are handed over as they are found: with `most` 2 and three entries, two are visited
    // before the refusal, so a caller must not take what it got for the whole list unless the
    // result is a success.
    if (++listed > most) return Refused(RootedRefusal::kTooLarge, "entries", ERROR_FILE_TOO_LARGE);
    RootedEntry entry;
    entry.name = name;
    entry.folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.reparse_point = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.size = (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entry.written = found.ftLastWriteTime;
    visit(entry);
  } while (FindNextFileW(search.Get(), &found));
  // The loop ends on an error as well as at the end of the folder; only ERROR_NO_MORE_FILES means
  // that the list is complete.
  const DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) return FailedCall("FindNextFileW", error);
  return RootedResult();
}
