// The key holder against a real (or stand-in) registry.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/owned.h"
#include "registry/rega.h"
#include "support/scratch_key.h"

namespace {

// Runs REGA against live registry keys: a key is opened through the holder, its values are sized,
// read, converted or deleted, and the handle is closed. Where data is needed, it is first written
// through a ScratchKey under HKEY_CURRENT_USER, so the holder reads back what another handle
// stored. The mode given to OpenKey settles whether a missing key is created and whether the later
// calls may write. The value tests therefore assert the open before they go on.
TEST(RegaOpenKey, ModesDecideCreationAndAccess) {
  struct Case {
    unsigned mode;
    bool existing;
    bool opens;
    bool can_write;
  } cases[] = {
      {OPEN_READONLY, false, false, false},
      {OPEN_READONLY, true, true, false},
      {OPEN_CREATE, false, true, true},
      {0, true, true, true},
      {0, false, false, false},
      // A created key always gets full access.
      {OPEN_CREATE | OPEN_READONLY, false, true, true},
      {OPEN_VALUES, true, true, true},
      {OPEN_VALUES | OPEN_CREATE, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.existing ? " existing" : " missing"));
    // A new scratch key for each row, so a key created by one row is not found by a later row that
    // expects it missing.
    ScratchKey scratch("RegaModes");
    std::string path = scratch.SubPath("Deep\\run");
    if (c.existing) {
      const OwnedKey made(scratch.CreateSub("Deep\\run"));
      SetString(made.Get(), "v", "x");
    }
    REGA holder;
    EXPECT_EQ(c.opens, holder.OpenKey(HKEY_CURRENT_USER, path.c_str(), c.mode));
    EXPECT_EQ(c.opens, holder.Key() != nullptr);
    // Also checks that a failed open leaves no key behind: mode 0 on a missing path must not
    // create it.
    EXPECT_EQ(c.opens, KeyExists(HKEY_CURRENT_USER, path));
    EXPECT_EQ(c.opens ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, holder.LastOpenError());
    if (c.opens) {
      const BYTE data[] = "x";
      // The write shows which rights the handle really holds. The size 2 counts "x" and its
      // terminator.
      EXPECT_EQ(c.can_write, RegSetValueExA(holder.Key(), "w", 0, REG_SZ, data, 2) == ERROR_SUCCESS);
      EXPECT_TRUE(holder.CloseKey());
    }
  }
}

// With a null root, OpenKey takes the root from the path itself. A bare root name matches in any
// letter case, and HKU is not accepted in either form, though HKEY_USERS is.
TEST(RegaOpenKey, RootNamesInThePath) {
  ScratchKey scratch("RegaRoots");
  const std::string sub = scratch.Path();
  struct Case {
    std::string path;
    bool opens;
    HKEY predefined;  // the handle held when the path is a bare root name
  } cases[] = {
      {"hklm", true, HKEY_LOCAL_MACHINE},
      {"HKEY_LOCAL_MACHINE", true, HKEY_LOCAL_MACHINE},
      {"hkey_current_user", true, HKEY_CURRENT_USER},
      {"HKCU", true, HKEY_CURRENT_USER},
      {"HKEY_USERS", true, HKEY_USERS},
      {"HKU", false, nullptr},
      {"HKCU\\" + sub, true, nullptr},
      {"HKEY_CURRENT_USER\\" + sub, true, nullptr},
      {"hkcu\\" + sub, false, nullptr},  // prefixes match in exact case only
      {"HKU\\" + sub, false, nullptr},
      {"HKEY_USERS\\.DEFAULT", true, nullptr},
      {"HKU\\.DEFAULT", false, nullptr},
      // An empty subkey: Windows hands back the root's own handle.
      {"HKLM\\", true, HKEY_LOCAL_MACHINE},
      {sub, false, nullptr},      // no root at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    REGA holder;
    EXPECT_EQ(c.opens, holder.OpenKey(nullptr, c.path.c_str(), OPEN_READONLY));
    if (c.predefined != nullptr) {
      EXPECT_EQ(c.predefined, holder.Key());
    }
    // A null `predefined` covers two kinds of row, failed opens and ordinary subkeys; only the
    // second must hold a handle.
    if (c.opens && c.predefined == nullptr) {
      EXPECT_NE(nullptr, holder.Key());
    }
    if (c.opens) {
      // Closing must succeed for predefined roots too, not only for handles opened on a subkey.
      EXPECT_TRUE(holder.CloseKey());
    }
  }
}

TEST(RegaOpenKey, GivenRootTakesThePathAsSubkeyAndNullPathFails) {
  REGA holder;
  EXPECT_FALSE(holder.OpenKey(HKEY_CURRENT_USER, nullptr, OPEN_CREATE));
  // With a root given, the prefix is not parsed: this looks for a subkey literally named HKCU
  // below HKEY_CURRENT_USER.
  EXPECT_FALSE(holder.OpenKey(HKEY_CURRENT_USER, "HKCU\\Software", OPEN_READONLY));
  EXPECT_EQ(nullptr, holder.Key());
}

TEST(RegaValues, ValueExistGivesTheDataSize) {
  ScratchKey scratch("RegaExist");
  SetString(scratch.Key(), "abc", "abc");
  SetValue(scratch.Key(), "empty", REG_SZ, "");
  SetString(scratch.Key(), "", "default");
  REGA holder;
  ASSERT_TRUE(holder.OpenKey(HKEY_CURRENT_USER, scratch.Path().c_str(), OPEN_READONLY));
  // The size counts the stored terminator, so "abc" gives 4 and "default" gives 8. A value with no
  // data gives 0, which keeps it apart from the -1 of a missing one.
  EXPECT_EQ(4, holder.ValueExistA("ABC"));
  EXPECT_EQ(0, holder.ValueExistA("empty"));
  EXPECT_EQ(8, holder.ValueExistA(""));
  EXPECT_EQ(-1, holder.ValueExistA("missing"));
  holder.CloseKey();
}

// Text must be a whole number with an optional sign: blanks or trailing letters give the default,
// a lone sign gives 0, and values out of range are clamped to the int32_t limits. Numeric types
// are read by their byte order, a qword by its low four bytes. REG_NONE and resource lists give
// the default even when they hold four bytes.
TEST(RegaValues, ReadIntegerConvertsByType) {
  const int32_t kDefault = 10000;
  // `bytes` is stored exactly as given, so text rows count their terminator: "+42" has length 4.
  // Three binary bytes 01 02 03 read as 0x030201, the absent high byte being zero.
  struct Case {
    const char* label;
    DWORD type;
    std::string bytes;
    int32_t expected;
  } cases[] = {
      {"plus", REG_SZ, std::string("+42", 4), 42},
      {"lone sign", REG_SZ, std::string("-", 2), 0},
      {"minus one", REG_SZ, std::string("-1", 3), -1},
      {"inner blank", REG_SZ, std::string("4 2", 4), kDefault},
      {"leading blank", REG_SZ, std::string(" 42", 4), kDefault},
      {"empty text", REG_SZ, std::string("", 1), kDefault},
      {"trailing letters", REG_SZ, std::string("12abc", 6), kDefault},
      {"no terminator", REG_SZ, "2500", 2500},
      {"too large", REG_SZ, std::string("2147483648", 11), INT32_MAX},
      {"far too large", REG_SZ, std::string("99999999999999999999", 21), INT32_MAX},
      {"too small", REG_SZ, std::string("-2147483649", 12), INT32_MIN},
      {"smallest", REG_SZ, std::string("-2147483648", 12), INT32_MIN},
      {"expand not expanded", REG_EXPAND_SZ, std::string("%X%", 4), kDefault},
      {"expand numeric", REG_EXPAND_SZ, std::string("12", 3), 12},
      {"multi first string", REG_MULTI_SZ, std::string("7\0x\0", 5), 7},
      {"dword", REG_DWORD, std::string("\x04\x03\x02\x01", 4), 0x01020304},
      {"negative dword", REG_DWORD, std::string("\xFF\xFF\xFF\xFF", 4), -1},
      {"big endian", REG_DWORD_BIG_ENDIAN, std::string("\x00\x00\x01\x00", 4), 256},
      {"qword low half", REG_QWORD, std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8), 1},
      {"binary", REG_BINARY, std::string("\x10\x27\x00\x00\x55", 5), 10000 + 0},
      {"binary of three bytes", REG_BINARY, std::string("\x01\x02\x03", 3), 0x030201},
      {"none", REG_NONE, std::string("\x01\x00\x00\x00", 4), kDefault},
      {"resource list", REG_RESOURCE_LIST, std::string("\x01\x00\x00\x00", 4), kDefault},
  };
  ScratchKey scratch("RegaInteger");
  // The label doubles as the value name, so two rows sharing one would overwrite each other.
  for (const Case& c : cases) SetValue(scratch.Key(), c.label, c.type, c.bytes);
  REGA holder;
  ASSERT_TRUE(holder.OpenKey(HKEY_CURRENT_USER, scratch.Path().c_str(), OPEN_READONLY));
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, holder.ReadIntegerA(c.label, kDefault)) << c.label;
  }
  EXPECT_EQ(kDefault, holder.ReadIntegerA("missing", kDefault));
  holder.CloseKey();
}

TEST(RegaValues, ReadStringCopiesTheBytesRead) {
  ScratchKey scratch("RegaString");
  SetString(scratch.Key(), "abc", "abc");
  SetValue(scratch.Key(), "empty", REG_SZ, "");
  SetValue(scratch.Key(), "binary", REG_BINARY, std::string("x\0y", 3));
  REGA holder;
  ASSERT_TRUE(holder.OpenKey(HKEY_CURRENT_USER, scratch.Path().c_str(), OPEN_READONLY));

  RegText abc = holder.RegReadStringA("ABC");
  ASSERT_TRUE(abc);
  // One zero byte is added after the stored data: four bytes, "abc" and its terminator, become
  // five.
  EXPECT_EQ(5u, abc.length);
  EXPECT_EQ(std::string("abc\0\0", 5), std::string(abc.c_str(), abc.length));

  RegText binary = holder.RegReadStringA("binary");
  ASSERT_TRUE(binary);
  // Three stored bytes plus the added zero. The length keeps the whole data, while c_str() read as
  // a C string stops at the embedded zero.
  EXPECT_EQ(4u, binary.length);
  EXPECT_STREQ("x", binary.c_str());

  // An empty value and a missing one both give a false result here; ValueExistA is what tells them
  // apart.
  EXPECT_FALSE(holder.RegReadStringA("empty"));
  EXPECT_FALSE(holder.RegReadStringA("missing"));
  holder.CloseKey();
}

TEST(RegaValues, DeleteValueSaysWhetherTheRegistryAgreed) {
  ScratchKey scratch("RegaDelete");
  SetString(scratch.Key(), "Gone", "x");
  SetString(scratch.Key(), "", "default");
  REGA holder;
  // Mode 0 opens an existing key with write access, which the deletions need.
  ASSERT_TRUE(holder.OpenKey(HKEY_CURRENT_USER, scratch.Path().c_str(), 0));
  EXPECT_TRUE(holder.DeleteValue("gone"));
  EXPECT_FALSE(HasValue(scratch.Key(), "", "Gone"));
  // The value is already gone, so the same call now reports failure.
  EXPECT_FALSE(holder.DeleteValue("gone"));
  // An empty name means the key's default value.
  EXPECT_TRUE(holder.DeleteValue(""));
  EXPECT_FALSE(HasValue(scratch.Key(), "", ""));
  holder.CloseKey();
}

}  // namespace
