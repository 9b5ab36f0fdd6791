#include "folders/shortcut.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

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

// The command line of a shortcut object `load` has filled.
template <typename Load>
ShortcutCommand ReadThrough(Load load) {
  ShortcutCommand result;
  OwnedCom<IShellLinkW> link;
  result.error = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, Out(link));
  if (FAILED(result.error)) return result;
  result.error = load(link);
  if (FAILED(result.error)) return result;
  std::vector<wchar_t> target(kLongestText, L'\0'), arguments(kLongestText, L'\0');
  // S_FALSE: a shortcut to no file (a shell folder, say): nothing to start
  // by a command line.
  const HRESULT got_path = link.Get()->GetPath(target.data(), kLongestText, nullptr, 0);
  result.error = link.Get()->GetArguments(arguments.data(), kLongestText);
  if (FAILED(got_path) || FAILED(result.error)) {
    if (FAILED(got_path)) result.error = got_path;
    return result;
  }
  result.read = true;
  result.error = S_OK;
  if (got_path == S_OK) result.command = CommandLineOf(target.data(), arguments.data());
  return result;
}

}  // namespace

ShortcutCommand ReadShortcut(const std::wstring& path) {
  return ReadThrough([&path](OwnedCom<IShellLinkW>& link) {
    OwnedCom<IPersistFile> file;
    const HRESULT found = link.Get()->QueryInterface(IID_IPersistFile, Out(file));
    return FAILED(found) ? found : file.Get()->Load(path.c_str(), STGM_READ);
  });
}

ShortcutCommand ReadShortcutBytes(const std::string& bytes) {
  // S_FALSE or RPC_E_CHANGED_MODE: COM is ready on this thread already.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ShortcutCommand result = ReadThrough([&bytes](OwnedCom<IShellLinkW>& link) {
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
