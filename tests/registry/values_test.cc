// Keys opened into an owner (registry/values.h), against a real (or
// stand-in) registry: the rights asked for are the rights held, a missing
// key is made only when asked, and a refusal is the registry's own answer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "registry/values.h"
#include "support/scratch_key.h"

namespace {

TEST(OpenedKey, OpenOrCreateWithTheRightsAskedFor) {
  struct Case {
    const char* what;
    bool existing;
    bool create;
    REGSAM access;
    LSTATUS status;
    bool can_write;  // when opened
  } cases[] = {
      {"an existing key, read only", true, false, KEY_READ, ERROR_SUCCESS, false},
      {"an existing key, all access", true, false, KEY_ALL_ACCESS, ERROR_SUCCESS, true},
      {"a missing key is not made by an open", false, false, KEY_READ, ERROR_FILE_NOT_FOUND, false},
      {"an existing key opened by a create", true, true, KEY_QUERY_VALUE, ERROR_SUCCESS, false},
      {"a missing key made", false, true, KEY_QUERY_VALUE | KEY_SET_VALUE, ERROR_SUCCESS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchKey scratch("OpenedKey");
    const std::string path = scratch.SubPath("Deep\\run");
    if (c.existing) PutString(HKEY_CURRENT_USER, path, "v", "x");
    const OpenedKey opened = c.create ? CreateRegistryKey(HKEY_CURRENT_USER, path, c.access)
                                      : OpenRegistryKey(HKEY_CURRENT_USER, path, c.access);
    EXPECT_EQ(c.status, opened.status);
    EXPECT_EQ(c.status == ERROR_SUCCESS, bool(opened));
    EXPECT_EQ(c.status == ERROR_SUCCESS, opened.key.Valid());
    EXPECT_EQ(c.status == ERROR_SUCCESS, KeyExists(HKEY_CURRENT_USER, path));
    if (!opened) continue;
    if (c.existing) {
      EXPECT_TRUE(ReadValue(opened.Get(), L"v").found);
    }
    const BYTE data[] = "w";
    EXPECT_EQ(c.can_write, RegSetValueExA(opened.Get(), "w", 0, REG_SZ, data, 2) == ERROR_SUCCESS);
  }
}

// An owner can be returned and kept: the key it holds stays open and
// usable wherever it ends up.
TEST(OpenedKey, AKeyMovedAwayStaysOpen) {
  ScratchKey scratch("OpenedKeyMoved");
  PutString(HKEY_CURRENT_USER, scratch.Path(), "v", "x");
  std::vector<OwnedKey> kept;
  for (int i = 0; i < 3; ++i) {
    OpenedKey opened = OpenRegistryKey(HKEY_CURRENT_USER, scratch.Path(), KEY_READ);
    ASSERT_TRUE(opened) << "OpenRegistryKey: expected 0, got " << opened.status;
    kept.push_back(std::move(opened.key));
    EXPECT_FALSE(opened.key.Valid());
  }
  for (const OwnedKey& key : kept) EXPECT_TRUE(ReadValue(key.Get(), L"v").found);
}

}  // namespace
