// Benchmark, not a test: what moving files to the quarantine costs a scan,
// on the host stand-in (the host's own files). One standard user lists
// 1,000 files of his own Startup folder: the time of the scan that moves
// them all, of the next one (which moves nothing), and of a third once he
// has put the same files back (the quarantine then holds 1,000 items, and
// past his 1,024 his oldest go), with the opens of the quarantine's
// records each made.
// Usage: sh bench/quarantine_cost.sh [FILES]
#include <unistd.h>
#include <winhost.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/owned.h"
#include "registry/layout.h"
#include "scan/scan_cycle.h"
#include "scan/scan_step.h"

namespace {

namespace fs = std::filesystem;

const std::string kUser = "S-1-5-21-9-9-9-1001";

void Fail(const char* call, const std::string& what) {
  std::fprintf(stderr, "%s(%s) failed\n", call, what.c_str());
  std::exit(1);
}

void PutValue(const std::string& path, const std::string& name, DWORD type, const std::string& data) {
  OwnedKey key;
  if (RegCreateKeyExA(HKEY_USERS, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr) !=
      ERROR_SUCCESS) {
    Fail("RegCreateKeyExA", path);
  }
  if (RegSetValueExA(key.Get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size())) !=
      ERROR_SUCCESS) {
    Fail("RegSetValueExA", name);
  }
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  char pattern[] = "/tmp/gatewick-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Fail("mkdtemp", pattern);
  const std::string root = fs::canonical(pattern).string();
  const std::string own = root + "/Users/user/StartUp";
  fs::create_directories(own);
  winhost::ResetAll();
  winhost::SetModulePath(root + "/gatewicksrv.exe");
  winhost::SetKnownFolder(kUser, std::wstring(own.begin(), own.end()));
  winhost::DeclareAccount({kUser, L"HOST", L"user", SidTypeUser});
  winhost::DeclareSession({2, kUser, {"S-1-5-32-545"}, false});
  PutValue(std::string(".DEFAULT\\") + kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("startup\0\0", 9));
  PutValue(std::string("S-1-5-18\\") + kSettingsPath, kPlacesValue, REG_MULTI_SZ, std::string("startup\0\0", 9));
  const std::string list = kUser + "\\" + kSettingsPath + "\\" + kUserList;
  const auto put_files = [&] {
    for (int i = 0; i < files; ++i) {
      const std::string name = "Updater" + std::to_string(i) + ".bat";
      std::ofstream file(own + "/" + name);
      file << "@start updater " << i << "\r\n";
      if (!file.good()) Fail("writing", name);
    }
  };
  put_files();
  for (int i = 0; i < files; ++i) {
    const std::string name = "Updater" + std::to_string(i) + ".bat";
    const std::string command = own + "\\" + name;
    PutValue(list, name, REG_SZ, std::string(command.c_str(), command.size() + 1));
  }
  size_t record_opens = 0;
  winhost::SetFileOpenHook([&](const std::string& path) {
    if (path.size() > 6 && path.compare(path.size() - 6, 6, ".about") == 0) ++record_opens;
  });
  OpenScanning();
  for (int scan = 1; scan <= 3; ++scan) {
    if (scan == 3) put_files();
    record_opens = 0;
    const double start = Seconds();
    Scan();
    const double took = Seconds() - start;
    size_t left = 0;
    for (const auto& entry : fs::directory_iterator(own)) left += entry.is_regular_file();
    std::printf("scan %d: %.3f s, %zu opens of the quarantine's records, %zu of %d files left in the folder\n", scan,
                took, record_opens, left, files);
  }
  CloseScanning();
  winhost::SetFileOpenHook(nullptr);
  fs::remove_all(root);
  return 0;
}
