// A program that will not stay deleted: for SECONDS, writes back each of the
// COUNT values NAME0 .. NAME<COUNT-1> (or NAME alone when COUNT is 0) of the
// key whenever it is absent, looking every millisecond.
//
//   writeback KEY NAME COUNT DATA SECONDS
//     KEY: HKLM\... or HKCU\...; prints how many times it wrote
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/owned.h"

int main(int argc, char* argv[]) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: writeback KEY NAME COUNT DATA SECONDS\n");
    return 2;
  }
  const char* path = argv[1];
  HKEY root = HKEY_LOCAL_MACHINE;
  if (std::strncmp(path, "HKCU\\", 5) == 0) root = HKEY_CURRENT_USER;
  if (std::strncmp(path, "HKCU\\", 5) == 0 || std::strncmp(path, "HKLM\\", 5) == 0) path += 5;
  const int count = std::atoi(argv[3]);
  const char* data = argv[4];
  const DWORD seconds = DWORD(std::atoi(argv[5]));
  std::vector<std::string> names;
  if (count == 0) names.push_back(argv[2]);
  for (int i = 0; i < count; ++i) names.push_back(argv[2] + std::to_string(i));
  OwnedKey key;
  if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "writeback: cannot open %s\n", argv[1]);
    return 1;
  }
  unsigned long writes = 0;
  const DWORD size = DWORD(std::strlen(data) + 1);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < seconds * 1000) {
    for (const std::string& name : names) {
      if (RegQueryValueExA(key.Get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) continue;
      if (RegSetValueExA(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data), size) !=
          ERROR_SUCCESS) {
        std::fprintf(stderr, "writeback: cannot write %s\n", name.c_str());
        return 1;
      }
      ++writes;
    }
    Sleep(1);
  }
  key.Reset();
  std::printf("%lu\n", writes);
  return 0;
}
