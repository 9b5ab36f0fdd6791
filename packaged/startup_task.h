// A packaged app's startup task as its manifest declares it
// (packaged/app_manifest.h reads one), and the bounds of reading a
// manifest. Apart from the reader, which is Windows-only, so that what
// takes the tasks (the packaged tasks' kind, packaged/startup_tasks.h)
// builds and is tested on the host stand-in too.
#pragma once

#include <cstddef>
#include <string>

// The manifest's name in a package's folder.
inline constexpr wchar_t kManifestName[] = L"AppxManifest.xml";

inline constexpr size_t kDeepestManifest = 64;
inline constexpr size_t kLongestManifest = 4 * 1024 * 1024;
// More startup tasks than this in one package is not a package Windows
// would deploy for this: not judged.
inline constexpr size_t kMostStartupTasks = 64;

struct PackagedStartupTask {
  std::wstring name;          // <PackageFamilyName>!<TaskId>
  std::wstring task_id;
  std::wstring display_name;  // as the manifest says it (an ms-resource: name included)
  bool enabled = false;       // the manifest's Enabled
  std::wstring executable;    // its full path in the package's folder
  std::wstring parameters;    // as written, tokens unexpanded
  std::wstring command_line;  // the executable, quoted when it holds a blank, and its parameters
};
