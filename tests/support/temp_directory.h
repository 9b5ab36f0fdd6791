// A fresh directory for one test (the executable's, and so the log's),
// removed afterwards. Make it from a fixture's SetUp with
// ASSERT_TRUE(dir_.Create()): a directory that cannot be made fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

class TempDirectory {
 public:
  TempDirectory() = default;
  ~TempDirectory() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  bool Create() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gatewick-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp(" << pattern << "): expected a new directory, got errno " << errno
                    << " (" << std::strerror(errno) << ")";
      return false;
    }
    path_ = pattern;
    return true;
  }
  // Empty until Create succeeded.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
