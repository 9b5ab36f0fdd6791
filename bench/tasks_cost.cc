// Benchmark, not a test: a whole scan covering the scheduled tasks, with
// the store holding N definitions (a Windows 11 machine holds about 300;
// half of them below \Microsoft\Windows, never read, the rest in vendor
// folders, a third of those logon tasks), against the Run key alone. The
// list names ten of them by path with another command line, so that every
// scan asks about them and turns nothing off; nothing changes between the
// scans, so no definition is read again. Run under Wine by
// bench/tasks_cost.sh; prints the medians.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/owned.h"
#include "bench/bench_entries.h"
#include "bench/bench_scan.h"
#include "registry/layout.h"
#include "scan/scan_cycle.h"

namespace {

std::wstring Wide(const char* text) { return std::wstring(text, text + strlen(text)); }

// A definition as the Task Scheduler stores one: UTF-16LE after its mark.
void WriteDefinition(const std::wstring& path, bool logon, int number) {
  const std::wstring trigger =
      logon ? L"<LogonTrigger><Enabled>true</Enabled></LogonTrigger>"
            : L"<CalendarTrigger><StartBoundary>2024-01-01T03:00:00</StartBoundary>"
              L"<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>";
  const std::wstring text =
      L"\xFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
      L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
      L"  <RegistrationInfo><Author>Vendor</Author><Description>A task of the benchmark, as long as most "
      L"vendors' are, with a description of what it updates and when.</Description></RegistrationInfo>\r\n"
      L"  <Triggers>" + trigger + L"</Triggers>\r\n"
      L"  <Principals><Principal id=\"Author\"><UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel>"
      L"</Principal></Principals>\r\n"
      L"  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy><DisallowStartIfOnBatteries>"
      L"false</DisallowStartIfOnBatteries><StartWhenAvailable>true</StartWhenAvailable><Enabled>true</Enabled>"
      L"</Settings>\r\n"
      L"  <Actions Context=\"Author\"><Exec><Command>C:\\Program Files\\Vendor" + std::to_wstring(number) +
      L"\\update.exe</Command><Arguments>/scheduled /quiet</Arguments></Exec></Actions>\r\n"
      L"</Task>\r\n";
  const OwnedHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file || !WriteFile(file.Get(), text.data(), DWORD(text.size() * sizeof(wchar_t)), &written, nullptr)) {
    std::fprintf(stderr, "tasks_cost: cannot write %ls\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 300;
  wchar_t store[MAX_PATH];
  ExpandEnvironmentStringsW(L"%SystemRoot%\\System32\\Tasks", store, MAX_PATH);
  const std::wstring root(store);
  for (const wchar_t* folder : {L"\\Microsoft", L"\\Microsoft\\Windows", L"\\Microsoft\\Windows\\Bench", L"\\Vendor"}) {
    CreateDirectoryW((root + folder).c_str(), nullptr);
  }
  {
    const OwnedKey machine = CreateBenchKey(HKEY_CURRENT_USER, Wide(kSettingsPath) + L"\\lrun");
    for (int i = 0; i < count; ++i) {
      const bool system = i % 2 == 0;
      const std::wstring path = std::wstring(system ? L"\\Microsoft\\Windows\\Bench" : L"\\Vendor") + L"\\Task" +
                                std::to_wstring(i);
      WriteDefinition(root + path, i % 3 == 0, i);
      if (!system && i < 20) {
        const std::wstring other = L"C:\\other.exe";
        RegSetValueExW(machine.Get(), path.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                       DWORD((other.size() + 1) * sizeof(wchar_t)));
      }
    }
  }
  OpenScanning();
  const wchar_t run_only[] = L"run\0";
  const wchar_t with_tasks[] = L"run\0tasks\0";
  std::vector<double> alone, tasks;
  // The first scan reads every definition and takes the inventory: timed
  // on its own.
  const double first = ScanWithPlaces(with_tasks, sizeof with_tasks);
  for (int round = 0; round < 9; ++round) {
    alone.push_back(ScanWithPlaces(run_only, sizeof run_only));
    tasks.push_back(ScanWithPlaces(with_tasks, sizeof with_tasks));
  }
  CloseScanning();
  std::printf("%d tasks in the store: the first scan with tasks %.1f ms; then a scan of the Run key alone %.1f ms, "
              "with tasks %.1f ms (+%.1f ms)\n",
              count, first * 1000, Median(alone) * 1000, Median(tasks) * 1000,
              (Median(tasks) - Median(alone)) * 1000);
  return 0;
}
