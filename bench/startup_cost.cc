// Benchmark, not a test: a whole scan with the Startup folders covered,
// each (the common one and the user's own) holding N files (a tenth of them
// shortcuts made by the shell), against the Run key alone; the lists name
// ten entries of each folder by name with another command line, so that
// every scan reads those files and moves nothing. Run under Wine by
// bench/startup_cost.sh; prints the medians.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/owned.h"
#include "bench/bench_entries.h"
#include "bench/bench_scan.h"
#include "folders/startup_folder.h"
#include "registry/layout.h"
#include "scan/scan_cycle.h"

namespace {

std::wstring Wide(const char* text) { return std::wstring(text, text + strlen(text)); }

void Shortcut(const std::wstring& path, const std::wstring& target) {
  OwnedCom<IShellLinkW> link;
  OwnedCom<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.Receive())))) {
    std::fprintf(stderr, "CoCreateInstance failed\n");
    std::exit(1);
  }
  link.Get()->SetPath(target.c_str());
  link.Get()->SetArguments(L"/background");
  if (FAILED(link.Get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Receive()))) ||
      FAILED(file.Get()->Save(path.c_str(), TRUE))) {
    std::fprintf(stderr, "IPersistFile::Save failed\n");
    std::exit(1);
  }
}

// N files in `folder`, every tenth a shortcut; the first ten listed in
// `list` by name with another command line.
void Fill(const std::wstring& folder, int count, HKEY list) {
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring target = folder + L"\\BenchFile0.bat";
  for (int i = 0; i < count; ++i) {
    const bool shortcut = i % 10 == 9;
    const std::wstring name = L"BenchFile" + std::to_wstring(i) + (shortcut ? L".lnk" : L".bat");
    const std::wstring path = folder + L"\\" + name;
    if (shortcut) {
      Shortcut(path, target);
    } else {
      const OwnedHandle file(
          CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      DWORD written = 0;
      WriteFile(file.Get(), "@echo off\r\n", 11, &written, nullptr);
    }
    if (i < 10) {
      const std::wstring other = L"C:\\other.exe";
      RegSetValueExW(list, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                     DWORD((other.size() + 1) * sizeof(wchar_t)));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    const OwnedKey machine = CreateBenchKey(HKEY_CURRENT_USER, Wide(kSettingsPath) + L"\\lrun");
    const OwnedKey own = CreateBenchKey(HKEY_CURRENT_USER, Wide(kSettingsPath) + L"\\crun");
    DWORD error = ERROR_SUCCESS;
    OwnedHandle token;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, token.Receive());
    Fill(StartupFolderPath(nullptr, &error), count, machine.Get());
    Fill(StartupFolderPath(token.Get(), &error), count, own.Get());
  }
  OpenScanning();
  const wchar_t run_only[] = L"run\0";
  const wchar_t with_folders[] = L"run\0startup\0";
  std::vector<double> alone, folders;
  // The first scan of the folders takes their inventory: not counted.
  ScanWithPlaces(with_folders, sizeof with_folders);
  for (int round = 0; round < 9; ++round) {
    alone.push_back(ScanWithPlaces(run_only, sizeof run_only));
    folders.push_back(ScanWithPlaces(with_folders, sizeof with_folders));
  }
  CloseScanning();
  std::printf("%d files in each Startup folder: a scan of the Run key alone %.1f ms, with both folders %.1f ms "
              "(+%.1f ms)\n",
              count, Median(alone) * 1000, Median(folders) * 1000, (Median(folders) - Median(alone)) * 1000);
  return 0;
}
