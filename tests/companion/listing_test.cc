// The table form of the listings: a name whose blanks at either end would
// vanish into the column's padding prints differently from the name
// without them (each pair below was a fuzzer's minimal input), in both
// tables and both text forms, and CSV keeps the name as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion/listing.h"

namespace {

TEST(ListingTable, NamesThatDifferOnlyInBlanksPrintDifferently) {
  const std::wstring pairs[][2] = {
      {L"OneDrive ", L"OneDrive"},
      {L" OneDrive", L"OneDrive"},
      {L"", L" "},
      {L" ", L"  "},
      {L"OneDrive\u3000", L"OneDrive"},
      {L"OneDrive\u00A0", L"OneDrive"},
      {L"OneDrive ", L"OneDrive\\x20"},
  };
  for (const auto& pair : pairs) {
    for (TextForm form : {TextForm::kAnsi, TextForm::kUtf8}) {
      SCOPED_TRACE("[" + NameInTextForm(pair[0], TextForm::kUtf8) + "] [" + NameInTextForm(pair[1], TextForm::kUtf8) +
                   (form == TextForm::kAnsi ? "] ANSI" : "] UTF-8"));
      std::vector<ListedEntry> listed;
      std::vector<PlacedEntry> placed;
      for (const std::wstring& name : pair) {
        listed.push_back({ListKind::kUser, name, L"C:\\o.exe", EntryState::kPresent, "", ""});
        placed.push_back({"HKEY_LOCAL_MACHINE - run", name, L"C:\\o.exe", "user", "delete"});
      }
      // Side by side in one table, as an administrator reads them.
      const std::string lists = ListsAsTable(listed, form);
      const std::string entries = EntriesAsTable(placed, form);
      for (const std::string& table : {lists, entries}) {
        const size_t first = table.find("\r\n") + 2;
        const size_t second = table.find("\r\n", first) + 2;
        const std::string row1 = table.substr(first, second - first);
        const std::string row2 = table.substr(second);
        EXPECT_NE(row1, row2) << table;
      }
    }
  }
  EXPECT_EQ("user,OneDrive ,C:\\o.exe,present,,\r\n",
            ListsAsCsv({{ListKind::kUser, L"OneDrive ", L"C:\\o.exe", EntryState::kPresent, "", ""}}, TextForm::kUtf8)
                .substr(std::string("list,name,command,state,reason,places\r\n").size()));
}

}  // namespace
