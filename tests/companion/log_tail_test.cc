// gatewick log /tail: the last lines, byte for byte, reaching into the
// older log, and exact when the service rotates the log meanwhile.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/owned.h"
#include "companion/log_tail.h"
#include "record/log_file.h"

namespace {

class LogTailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = LogPathOfThisProgram();
    ASSERT_FALSE(path_.empty()) << "LogPathOfThisProgram: expected a path, got none";
    path_ += L".tail";
    Remove(path_);
    Remove(path_ + L".1");
  }
  void TearDown() override {
    Remove(path_);
    Remove(path_ + L".1");
  }
  static void Remove(const std::wstring& path) {
    if (!DeleteFileW(path.c_str())) {
      const DWORD error = GetLastError();
      ASSERT_EQ(DWORD(ERROR_FILE_NOT_FOUND), error) << "DeleteFileW: expected a file or none";
    }
  }
  static void Put(const std::wstring& path, const std::string& bytes) {
    const OwnedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << "CreateFileW: expected a file, got error " << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file.Get(), bytes.data(), DWORD(bytes.size()), &written, nullptr))
        << "WriteFile: error " << GetLastError();
    EXPECT_EQ(bytes.size(), written) << "WriteFile";
  }
  std::string Tail(unsigned long long lines, const std::function<void()>& between = nullptr) {
    std::string out;
    EXPECT_EQ(DWORD(ERROR_SUCCESS),
              WriteLogTail(path_, lines, [&](const char* bytes, size_t size) { out.append(bytes, size); },
                           between));
    return out;
  }

  std::wstring path_;
};

TEST_F(LogTailTest, TheLastLinesReachingIntoTheOlderLog) {
  struct Case {
    const char* older;  // null: none
    const char* log;
    unsigned long long lines;
    const char* expected;
  } cases[] = {
      {nullptr, "a\r\nb\r\nc\r\n", 1, "c\r\n"},
      {nullptr, "a\r\nb\r\nc\r\n", 2, "b\r\nc\r\n"},
      {nullptr, "a\r\nb\r\nc\r\n", 3, "a\r\nb\r\nc\r\n"},
      {nullptr, "a\r\nb\r\nc", 1, "c"},  // a last line without its break counts
      {nullptr, "a\r\nb\r\nc", 2, "b\r\nc"},
      {nullptr, "", 5, ""},
      {"x\r\ny\r\n", "a\r\nb\r\n", 2, "a\r\nb\r\n"},  // the log's first line counts
      {"x\r\ny\r\n", "a\r\nb\r\n", 3, "y\r\na\r\nb\r\n"},
      {"x\r\ny\r\n", "a\r\nb\r\n", 99, "x\r\ny\r\na\r\nb\r\n"},
      {"x\r\ny\r\n", "", 1, "y\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.log) + " / " + std::to_string(c.lines));
    Remove(path_ + L".1");
    if (c.older != nullptr) Put(path_ + L".1", c.older);
    Put(path_, c.log);
    EXPECT_EQ(c.expected, Tail(c.lines));
  }
}

// The service rotates between the companion's opening the log and the
// older log: neither line shows twice nor goes missing.
TEST_F(LogTailTest, ATailReadAcrossARotationIsExact) {
  Put(path_ + L".1", "x\r\ny\r\n");
  Put(path_, "a\r\nb\r\n");
  // As the service rotates: the older log aside (a reader holds it), then
  // the log becomes the older one and a new log begins.
  const std::string rotated = Tail(3, [&] {
    ASSERT_TRUE(MoveFileExW((path_ + L".1").c_str(), (path_ + L".aside").c_str(), MOVEFILE_REPLACE_EXISTING))
        << "MoveFileExW: error " << GetLastError();
    Remove(path_ + L".aside");
    ASSERT_TRUE(MoveFileExW(path_.c_str(), (path_ + L".1").c_str(), 0)) << "MoveFileExW: error "
                                                                        << GetLastError();
    Put(path_, "c\r\n");
  });
  EXPECT_EQ("a\r\nb\r\nc\r\n", rotated);
}

}  // namespace
