#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/owned.h"
#include "companion/companion.h"

// The arguments as Windows has them: names and command lines of any
// alphabet arrive intact, which the ANSI code page would not let them.
int main() {
  std::vector<std::wstring> args;
  {
    int count = 0;
    const OwnedLocal<LPWSTR*> argv(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!argv) return kExitFailed;
    for (int i = 1; i < count; ++i) args.emplace_back(argv.Get()[i]);
  }
  return CompanionMain(args);
}
