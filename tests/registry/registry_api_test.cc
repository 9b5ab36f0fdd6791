// What our code relies on from the registry functions themselves. These run
// against the host stand-in and, in the mingw64 build, against Wine's real
// registry: the same expectations must hold for both.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "support/scratch_key.h"

namespace {

// A null data pointer asks for the size alone: eight characters and the terminator make 9. The
// query and the deletion each use a different spelling from the one stored.
TEST(RegistryApi, ValueNamesIgnoreAsciiCase) {
  ScratchKey scratch("ApiCase");
  SetString(scratch.Key(), "Updater", "C:\\a.exe");
  DWORD size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(scratch.Key(), "UPDATER", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(9u, size);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(scratch.Key(), "uPdAtEr"));
  EXPECT_FALSE(HasValue(scratch.Key(), "", "Updater"));
}

TEST(RegistryApi, TrailBytesOfDoubleByteNamesAreNotFolded) {
  ScratchKey scratch("ApiDbcs");
  // "ア" is 83 41 and "ャ" is 83 61: the trail bytes look like 'A' and 'a'.
  SetString(scratch.Key(), "\x83\x41", "first");
  SetString(scratch.Key(), "\x83\x61", "second");
  // Had the trail bytes been folded like ASCII letters, the second write would have replaced the
  // first and left one value.
  EXPECT_EQ(2u, ValueNames(scratch.Key(), "").size());

  // "表" is 95 5C: its trail byte is a backslash and must not split the path.
  HKEY sub = scratch.CreateSub("\x95\x5C" "x");
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(sub));
  char name[64];
  DWORD size = sizeof name;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(scratch.Key(), 0, name, &size, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(std::string("\x95\x5C" "x"), std::string(name, size));
  // The call before this one overwrote size with the name's length, so it must be set back to the
  // buffer's capacity. Finding nothing at index 1 shows that the backslash byte made no second key
  // beside the first.
  size = sizeof name;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExA(scratch.Key(), 1, name, &size, nullptr, nullptr, nullptr, nullptr));
}

TEST(RegistryApi, ShortBuffersAnswerMoreDataWithTheSizeNeeded) {
  ScratchKey scratch("ApiMoreData");
  SetString(scratch.Key(), "Tool", "C:\\Tools\\upd.exe");
  BYTE data[8];
  std::memset(data, 0xCC, sizeof data);
  DWORD size = 4;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(scratch.Key(), "Tool", nullptr, nullptr, data, &size));
  EXPECT_EQ(17u, size);

  // "Tool" needs five characters with its terminator, so three are too few.
  char name[3];
  DWORD name_size = sizeof name;
  size = sizeof data;
  EXPECT_EQ(ERROR_MORE_DATA,
            RegEnumValueA(scratch.Key(), 0, name, &name_size, nullptr, nullptr, data, &size));
  // Now the name fits and only the four data bytes are too few, which must give the same error.
  // Both sizes are set anew because the calls write to them.
  name_size = 8;
  char long_name[8];
  size = 4;
  EXPECT_EQ(ERROR_MORE_DATA,
            RegEnumValueA(scratch.Key(), 0, long_name, &name_size, nullptr, nullptr, data, &size));
  name_size = 8;
  size = 0;
  // Past the last value the answer is the end of the list, even with no room for data, so a loop
  // can tell its end from a short buffer.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS,
            RegEnumValueA(scratch.Key(), 1, long_name, &name_size, nullptr, nullptr, nullptr, &size));
}

// The lookup uses another case than the creation, while enumeration returns the name as first
// written. Its size of 3 leaves out the terminator, unlike the size of string data.
TEST(RegistryApi, CreateMakesMissingParentsAndKeepsTheCaseWritten) {
  ScratchKey scratch("ApiCreate");
  HKEY deep = scratch.CreateSub("One\\Two\\run");
  ASSERT_NE(nullptr, deep);
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(deep));
  HKEY two = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, scratch.SubPath("one\\TWO").c_str(), 0,
                                         KEY_READ, &two));
  char name[16];
  DWORD size = sizeof name;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExA(two, 0, name, &size, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ("run", name);
  EXPECT_EQ(3u, size);
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(two));
}

TEST(RegistryApi, InfoCountsNameCharactersAndAtLeastTheDataBytes) {
  ScratchKey scratch("ApiInfo");
  SetString(scratch.Key(), "\x95\x5C\x95\x5C", "C:\\Tools\\upd.exe");  // "表表"
  SetString(scratch.Key(), "a", "");
  DWORD values = 0, longest_name = 0, longest_data = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(scratch.Key(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &values, &longest_name, &longest_data, nullptr,
                                            nullptr));
  EXPECT_EQ(2u, values);
  // The four-byte name counts as two characters. A byte buffer sized from this figure must allow
  // two bytes for each character, plus the terminator.
  EXPECT_EQ(2u, longest_name);
  // Only a lower bound is relied on: the reported maximum may exceed the 17 bytes stored, so it
  // serves to size a buffer and not as an exact length.
  EXPECT_GE(longest_data, 17u);
}

// Access belongs to the handle and is fixed when it is opened. The second handle is refused
// although the scratch key's own handle has just written to the same key, and the value must
// survive the attempt.
TEST(RegistryApi, ReadOnlyHandlesRefuseDeletion) {
  ScratchKey scratch("ApiReadOnly");
  SetString(scratch.Key(), "Keep", "x");
  HKEY read_only = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, scratch.Path().c_str(), 0, KEY_READ, &read_only));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueA(read_only, "Keep"));
  EXPECT_TRUE(HasValue(scratch.Key(), "", "Keep"));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(read_only));
}

}  // namespace
