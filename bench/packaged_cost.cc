// Benchmark, not a test: a whole scan with the packaged apps' startup tasks
// covered, for one user with N packages of two tasks each (one on, one with
// no state, enabled by its manifest), against the Run key alone; the user's
// list names ten tasks by name with another command line, so that every
// scan judges them and turns nothing off. Between scans nothing changes:
// the manifests are read at the first scan only. Run under Wine by
// bench/packaged_cost.sh; prints the medians.
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/owned.h"
#include "bench/bench_entries.h"
#include "bench/bench_scan.h"
#include "packaged/packages.h"
#include "folders/rooted_file.h"
#include "packaged/startup_state.h"
#include "packaged/startup_tasks.h"
#include "registry/layout.h"
#include "scan/scan_cycle.h"

namespace {

std::wstring Wide(const char* text) { return std::wstring(text, text + strlen(text)); }

const wchar_t kRoot[] = L"C:\\Program Files\\WindowsApps";

std::string Manifest(const std::string& name) {
  std::string tasks;
  for (const char* id : {"On", "Enabled"}) {
    tasks += std::string("<desktop:Extension Category=\"windows.startupTask\"><desktop:StartupTask TaskId=\"") + id +
             "\" Enabled=\"true\" DisplayName=\"" + id + "\"/></desktop:Extension>";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
         "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\""
         " xmlns:uap=\"http://schemas.microsoft.com/appx/manifest/uap/windows10\""
         " xmlns:desktop=\"http://schemas.microsoft.com/appx/manifest/desktop/windows10\""
         " IgnorableNamespaces=\"uap desktop\">\r\n"
         "  <Identity Name=\"" + name + "\" Publisher=\"CN=Bench\" Version=\"1.0.0.0\" ProcessorArchitecture=\"x64\"/>\r\n"
         "  <Properties><DisplayName>" + name + "</DisplayName></Properties>\r\n"
         "  <Applications><Application Id=\"App\" Executable=\"app.exe\" EntryPoint=\"Windows.FullTrustApplication\">"
         "<uap:VisualElements DisplayName=\"" + name + "\" Description=\"bench\"/><Extensions>" + tasks +
         "</Extensions></Application></Applications>\r\n</Package>\r\n";
}

void SetDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value) {
  const OwnedKey key = CreateBenchKey(root, path);
  RegSetValueExW(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}
void SetText(HKEY key, const std::wstring& name, const std::wstring& text) {
  RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 DWORD((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  CreateDirectoryW(kRoot, nullptr);
  {
    const OwnedKey own = CreateBenchKey(HKEY_CURRENT_USER, Wide(kSettingsPath) + L"\\crun");
    const std::wstring classes = L"Software\\Classes\\";
    for (int i = 0; i < count; ++i) {
      const std::string name = "Bench" + std::to_string(i);
      const std::wstring full = std::wstring(name.begin(), name.end()) + L"_1.0.0.0_x64__8wekyb3d8bbwe";
      const std::wstring family = std::wstring(name.begin(), name.end()) + L"_8wekyb3d8bbwe";
      const std::wstring folder = std::wstring(kRoot) + L"\\" + full;
      CreateDirectoryW(folder.c_str(), nullptr);
      const std::string bytes = Manifest(name);
      const OwnedHandle file(CreateFileW((folder + L"\\AppxManifest.xml").c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      DWORD written = 0;
      WriteFile(file.Get(), bytes.data(), DWORD(bytes.size()), &written, nullptr);
      const OwnedKey record = CreateBenchKey(HKEY_CURRENT_USER, classes + kPackageRecordsPath + L"\\" + full);
      SetText(record.Get(), kPackageFolderValue, folder);
      SetDword(HKEY_CURRENT_USER, classes + kStartupStatesPath + L"\\" + family + L"\\On", L"State", 2);
      if (i < 10) SetText(own.Get(), family + L"!On", L"C:\\other.exe");
    }
  }
  // A record written in the last seconds is read again at every scan until
  // its time has settled (packaged/packages.h: kSettledWrite): the
  // benchmark's, all just written, settle first, as a user's do between
  // his installing and the scans that follow.
  Sleep(DWORD(kSettledWrite / 10000) + 500);
  OpenScanning();
  const wchar_t run_only[] = L"run\0";
  const wchar_t with_tasks[] = L"run\0packaged\0";
  std::vector<double> alone, tasks;
  // The first scan reads the manifests and takes the inventory: not counted.
  const double first = ScanWithPlaces(with_tasks, sizeof with_tasks);
  for (int round = 0; round < 9; ++round) {
    alone.push_back(ScanWithPlaces(run_only, sizeof run_only));
    tasks.push_back(ScanWithPlaces(with_tasks, sizeof with_tasks));
  }
  const size_t remembered = RememberedManifests(), records_remembered = RememberedRecords();
  CloseScanning();
  // Where a scan's time goes: the records, the roots' listing, the states.
  std::string sid;
  {
    OwnedHandle token;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive());
    BYTE buffer[256];
    DWORD size = 0;
    OwnedLocal<LPSTR> text;
    if (GetTokenInformation(token.Get(), TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, text.Receive())) {
      sid = text.Get();
    }
  }
  // Each part read twice as a scan reads it, the second time timed: the
  // records with what the first found, the states together.
  RecordsRead known;
  const std::vector<std::wstring> roots = PackageRoots();
  UserPackages(sid, &known, roots);
  double start = BenchSeconds();
  const UserPackageRecords records = UserPackages(sid, &known, roots);
  const double records_took = BenchSeconds() - start;
  start = BenchSeconds();
  const UserPackageRecords opened = UserPackages(sid);
  const double opened_took = BenchSeconds() - start;
  start = BenchSeconds();
  for (const std::wstring& path : PackageRoots()) {
    FileRoot root;
    root.Open(path);
    root.List(L"", 65536, [](const RootedEntry&) {});
  }
  const double roots_took = BenchSeconds() - start;
  std::vector<TaskKeyName> names;
  for (const PackageRecord& record : records.packages) {
    names.push_back({record.family_name, L"On"});
    names.push_back({record.family_name, L"Enabled"});
  }
  start = BenchSeconds();
  ReadTaskStates(sid, names);
  const double states_took = BenchSeconds() - start;
  start = BenchSeconds();
  for (const TaskKeyName& name : names) ReadTaskState(sid, name.family_name, name.task_id);
  const double one_by_one_took = BenchSeconds() - start;
  std::printf("of which: %zu records %.1f ms (%zu remembered; %.1f ms each opened), the roots opened and listed "
              "%.1f ms, the states %.1f ms (%.1f ms each read alone)\n",
              records.packages.size(), records_took * 1000, records_remembered, opened_took * 1000,
              roots_took * 1000, states_took * 1000, one_by_one_took * 1000);
  (void)opened;
  std::printf("%d packages of two tasks each: a scan of the Run key alone %.1f ms, with the packaged tasks %.1f ms "
              "(+%.1f ms; the first, reading every manifest, %.1f ms; %zu manifests remembered)\n",
              count, Median(alone) * 1000, Median(tasks) * 1000, (Median(tasks) - Median(alone)) * 1000,
              first * 1000, remembered);
  return 0;
}
