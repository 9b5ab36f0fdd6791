// The rules by which a list entry matches a Run entry, and which hives are
// users'.
#include <gtest/gtest.h>

#include <string>

#include "registry/layout.h"
#include "support/registry_data.h"
#include "support/text.h"

namespace {

// Case is ignored, but an accent or a missing tail makes a different name. The katakana pair,
// bytes 83 41 and 83 61, would wrongly match if letter case were folded byte by byte.
TEST(Layout, NamesMatchAsTheRegistryMatchesThem) {
  struct Case {
    std::wstring a;
    std::wstring b;
    bool match;
  } cases[] = {
      {L"Updater", L"UPDATER", true},
      {L"Updater", L"Updater2", false},
      {L"", L"", true},
      {L"Caf\u00E9", L"Cafe", false},
      {L"\uD55C\uAE00", L"\uD55C\uAE00", true},
      {L"\uD55C\uAE00", L"\uD55C", false},
      // Two katakana whose code page 932 trail bytes are 'A' and 'a'.
      {Wide("\x83\x41"), Wide("\x83\x61"), false},
  };
  for (const Case& c : cases) {
    // Both orders are checked, because a comparison that stops at the end of its first argument
    // would accept "Updater" against "Updater2" one way only.
    EXPECT_EQ(c.match, NamesMatchW(c.a.c_str(), c.b.c_str())) << Shown(c.a) << " / " << Shown(c.b);
    EXPECT_EQ(c.match, NamesMatchW(c.b.c_str(), c.a.c_str())) << Shown(c.b) << " / " << Shown(c.a);
  }
}

// Sizes are in bytes, so embedded zeros and odd lengths reach the comparison intact.
bool Match(const std::string& listed, const std::string& current) {
  return WideCommandLinesMatch(reinterpret_cast<const BYTE*>(listed.data()), DWORD(listed.size()),
                               reinterpret_cast<const BYTE*>(current.data()), DWORD(current.size()));
}

TEST(Layout, WideCommandLinesMatchUpToTheFirstNulCharacter) {
  const std::string text = WideBytes(L"C:\\a.exe", false);
  EXPECT_TRUE(Match(text, WideBytes(L"C:\\a.exe")));
  EXPECT_TRUE(Match(WideBytes(L"C:\\a.exe") + WideBytes(L"tail"), text));
  // Unlike names, command lines are compared with their letter case.
  EXPECT_FALSE(Match(text, WideBytes(L"C:\\A.exe")));
  EXPECT_FALSE(Match(text, WideBytes(L"C:\\a.ex")));
  EXPECT_FALSE(Match(WideBytes(L"C:\\Caf\u00E9"), WideBytes(L"C:\\Cafe")));
  // A zero byte inside a character ends nothing; a stray last byte counts.
  EXPECT_TRUE(Match(WideBytes(L"\u0100"), WideBytes(L"\u0100")));
  // The path's 8 characters take 16 bytes; the extra x makes 17, half a character that must still
  // count as a difference.
  EXPECT_FALSE(Match(text + "x", text));
  EXPECT_TRUE(Match(text + "x", text + "x"));
  // No data at all equals an empty string that holds only its terminator.
  EXPECT_TRUE(Match("", WideBytes(L"")));
}

// A prefix test must include the hyphen after 21, or S-1-5-211-1 would pass as a user. The
// _Classes hives are turned away in either letter case.
TEST(Layout, UserHivesAreLocalDomainAndEntraAccounts) {
  struct Case {
    const char* hive;
    bool user;
  } cases[] = {
      {"S-1-5-21-1-2-3-1001", true},
      {"S-1-12-1-1111-2222-3333-4444", true},
      {"S-1-5-21-1-2-3-1001_Classes", false},
      {"S-1-12-1-1111-2222-3333-4444_Classes", false},
      {"S-1-5-21-1-2-3-1001_classes", false},
      {"S-1-5-18", false},
      {"S-1-5-19", false},
      {"S-1-5-20", false},
      {".DEFAULT", false},
      {"S-1-12-2-1", false},
      {"S-1-5-211-1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.user, IsUserHive(c.hive)) << c.hive;
}

}  // namespace
