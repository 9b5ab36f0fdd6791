// A scan in which a return to or from a user's rights is made to fail: the
// failure (`fail`: his tokens closed, RevertToSelf made to fail) is brought
// about once, at the first file open below `opened`. Afterwards the open
// hook is gone, RevertToSelf works again and the thread is itself. Call it
// inside ASSERT_NO_FATAL_FAILURE: it asserts that the scan completed, that
// the thread came back and that the open came.
#pragma once

#include <gtest/gtest.h>
#include <winhost.h>

#include <functional>
#include <string>

#include "scan/scan_step.h"

// `seen` (optional) is told of every path opened during the scan.
inline void ScanFailingAtFirstOpen(const std::string& opened, const std::function<void()>& fail,
                                   const std::function<void(const std::string&)>& seen = nullptr) {
  bool failed = false;
  winhost::SetFileOpenHook([&](const std::string& path) {
    if (seen) seen(path);
    if (!failed && path.compare(0, opened.size(), opened) == 0) {
      failed = true;
      fail();
    }
  });
  const bool completed = Scan();
  winhost::SetFileOpenHook(nullptr);
  winhost::FailRevertToSelf(false);
  ASSERT_TRUE(completed) << "Scan";
  ASSERT_TRUE(RevertToSelf()) << "RevertToSelf: " << GetLastError();
  ASSERT_TRUE(failed) << "no open of " << opened;
}
