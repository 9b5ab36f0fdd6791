#include "folders/shortcut.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include <userenv.h>

#include <cwchar>
#include <vector>

#include "base/owned.h"

namespace {

// An interface pointer asked for through a void** out-parameter.
template <typename Interface>
void** Out(OwnedCom<Interface>& held) {
  return reinterpret_cast<void**>(held.Receive());
}

// The longest path and argument text a shortcut can hold.
const int kLongestText = 32768;

}  // namespace

std::wstring CommandLineOf(const std::wstring& target, const std::wstring& arguments) {
  if (target.empty()) return L"";
  const bool blank = target.find_first_of(L" \t") != std::wstring::npos;
  std::wstring command = blank ? L"\"" + target + L"\"" : target;
  if (!arguments.empty()) command += L" " + arguments;
  return command;
}

namespace {

// `text` with each "%NAME%" of `from` (letter case aside) made `to`.
std::wstring Renamed(const std::wstring& text, const wchar_t* from, const wchar_t* to) {
  const size_t length = std::wcslen(from);
  std::wstring result;
  for (size_t at = 0; at < text.size();) {
    if (at + length <= text.size() && CompareStringOrdinal(text.c_str() + at, int(length), from, int(length), TRUE) ==
                                          CSTR_EQUAL) {
      result += to;
      at += length;
    } else {
      result += text[at++];
    }
  }
  return result;
}

bool ExpandOnce(HANDLE owner, const std::wstring& text, std::wstring* expanded) {
  std::vector<wchar_t> buffer(kLongestText, L'\0');
  if (!ExpandEnvironmentStringsForUserW(owner, text.c_str(), buffer.data(), DWORD(buffer.size()))) return false;
  expanded->assign(buffer.data());
  return true;
}

}  // namespace

bool ExpandForOwner(HANDLE owner, const std::wstring& text, std::wstring* expanded) {
  std::wstring wide = text;
  // The 64-bit folders where there are two: what the 64-bit shell gives.
  std::wstring program_files;
  if (ExpandOnce(owner, L"%ProgramW6432%", &program_files) && !program_files.empty() && program_files[0] != L'%') {
    wide = Renamed(Renamed(wide, L"%ProgramFiles%", L"%ProgramW6432%"), L"%CommonProgramFiles%",
                   L"%CommonProgramW6432%");
  }
  return ExpandOnce(owner, wide, expanded);
}

namespace {

// The target as the shortcut stores it: its environment-variable form where
// it holds one, else its raw path. S_FALSE: it names no file.
HRESULT StoredTarget(IShellLinkW* link, std::wstring* target) {
  OwnedCom<IShellLinkDataList> data;
  DWORD flags = 0;
  if (SUCCEEDED(link->QueryInterface(IID_IShellLinkDataList, Out(data))) && SUCCEEDED(data.Get()->GetFlags(&flags)) &&
      (flags & SLDF_HAS_EXP_SZ) != 0) {
    OwnedLocal<void*> block;
    if (SUCCEEDED(data.Get()->CopyDataBlock(EXP_SZ_LINK_SIG, block.Receive())) && block) {
      const EXP_SZ_LINK* stored = static_cast<const EXP_SZ_LINK*>(block.Get());
      if (stored->cbSize >= sizeof(EXP_SZ_LINK) && stored->swzTarget[0] != L'\0') {
        target->assign(stored->swzTarget, wcsnlen(stored->swzTarget, MAX_PATH));
        return S_OK;
      }
    }
  }
  std::vector<wchar_t> raw(kLongestText, L'\0');
  const HRESULT got = link->GetPath(raw.data(), kLongestText, nullptr, SLGP_RAWPATH);
  if (got == S_OK) target->assign(raw.data());
  return got;
}

// The command line of a shortcut object `load` has filled, for `owner`.
template <typename Load>
ShortcutCommand ReadThrough(HANDLE owner, Load load) {
  ShortcutCommand result;
  OwnedCom<IShellLinkW> link;
  result.error = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, Out(link));
  if (FAILED(result.error)) return result;
  result.error = load(link);
  if (FAILED(result.error)) return result;
  std::wstring target;
  std::vector<wchar_t> arguments(kLongestText, L'\0');
  // S_FALSE: a shortcut to no file (a shell folder, say): nothing to start
  // by a command line.
  const HRESULT got_path = StoredTarget(link.Get(), &target);
  result.error = link.Get()->GetArguments(arguments.data(), kLongestText);
  if (FAILED(got_path) || FAILED(result.error)) {
    if (FAILED(got_path)) result.error = got_path;
    return result;
  }
  result.read = true;
  result.error = S_OK;
  std::wstring expanded_target, expanded_arguments;
  // What cannot be expanded for him starts nothing a list can name.
  if (got_path == S_OK && ExpandForOwner(owner, target, &expanded_target) &&
      ExpandForOwner(owner, arguments.data(), &expanded_arguments)) {
    result.command = CommandLineOf(expanded_target, expanded_arguments);
  }
  return result;
}

}  // namespace

ShortcutCommand ReadShortcut(const std::wstring& path, HANDLE owner) {
  return ReadThrough(owner, [&path](OwnedCom<IShellLinkW>& link) {
    OwnedCom<IPersistFile> file;
    const HRESULT found = link.Get()->QueryInterface(IID_IPersistFile, Out(file));
    return FAILED(found) ? found : file.Get()->Load(path.c_str(), STGM_READ);
  });
}

ShortcutCommand ReadShortcutBytes(const std::string& bytes, HANDLE owner) {
  // S_FALSE or RPC_E_CHANGED_MODE: COM is ready on this thread already.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ShortcutCommand result = ReadThrough(owner, [&bytes](OwnedCom<IShellLinkW>& link) {
    OwnedCom<IPersistStream> persist;
    HRESULT status = link.Get()->QueryInterface(IID_IPersistStream, Out(persist));
    if (FAILED(status)) return status;
    const OwnedCom<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), UINT(bytes.size())));
    if (!stream) return E_OUTOFMEMORY;
    return persist.Get()->Load(stream.Get());
  });
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}
