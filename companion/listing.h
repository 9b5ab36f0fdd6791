// How the companion writes its listings (gatewick list and entries): CSV or
// aligned columns, in UTF-8 exactly or in the ANSI code page. Whatever the
// registry holds, two different names or command lines never print alike:
// a character the form cannot hold is written \uXXXX (\UXXXXXXXX), a
// control character in a table \xNN, and a backslash in a name \x5C (as the
// log writes it), in a command line only where it would read as one of
// those escapes.
#pragma once

#include <string>
#include <vector>

#include "companion/lists.h"

// In the ANSI code page, every character it cannot hold exactly escaped, or
// in UTF-8, where only a lone surrogate needs it.
enum class TextForm { kAnsi, kUtf8 };
std::string NameInTextForm(const std::wstring& name, TextForm form);
std::string InTextForm(const std::wstring& text, TextForm form);

// RFC 4180: a header line, then one record a row, CR LF line ends, fields
// quoted where they hold a comma, a quote, a CR or an LF.
std::string ListsAsCsv(const std::vector<ListedEntry>& entries, TextForm form);
// Aligned columns, one row an entry, CR LF line ends.
std::string ListsAsTable(const std::vector<ListedEntry>& entries, TextForm form);

// The same conventions: CSV with the header place,name,command,listed_by,action,
// or aligned columns.
std::string EntriesAsCsv(const std::vector<PlacedEntry>& entries, TextForm form);
std::string EntriesAsTable(const std::vector<PlacedEntry>& entries, TextForm form);
// A rule that names an entry (scan/list_rules.h), as a table writes it:
// "pattern NAME = LINE", "entry NAME = LINE -> EXPANDED" (no arrow where it
// did not expand).
std::string RuleText(const DecidingRule& rule, TextForm form);
