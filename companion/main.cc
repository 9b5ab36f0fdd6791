#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "companion/companion.h"

// The arguments as Windows has them: names and command lines of any
// alphabet arrive intact, which the ANSI code page would not let them.
int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return kExitFailed;
  std::vector<std::wstring> args;
  for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return CompanionMain(args);
}
