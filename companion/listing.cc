#include "companion/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "record/log_text.h"

namespace {

UINT CodePageOf(TextForm form) { return form == TextForm::kUtf8 ? CP_UTF8 : CP_ACP; }

// Appends the field bare unless it holds a separator, a quote or a line break. Otherwise it is
// wrapped in quotes and each inner quote doubled, so a"b becomes "a""b".
void AppendCsvField(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Display width of text in the ANSI code page, where a double-byte
// character takes two columns; in UTF-8, one column a character.
size_t Columns(const std::string& text, TextForm form) {
  if (form == TextForm::kAnsi) return text.size();
  size_t columns = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so 一覧, six bytes in UTF-8, counts
  // as 2; in code page 932 its four bytes count as 4.
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  return columns;
}

void AppendPadded(std::string& out, const std::string& text, size_t width, TextForm form) {
  out += text;
  const size_t columns = Columns(text, form);
  // The sizes are unsigned, so a text wider than the column must give 0 here, not a wrapped
  // difference. The two spaces that follow keep even the widest cell apart from the next.
  out.append(width > columns ? width - columns : 0, ' ');
  out += "  ";
}

// A character that prints as blank space.
bool IsBlank(wchar_t c) {
  return c == L' ' || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Text for a table cell: one line, whatever the registry holds. A blank at
// either end would vanish into the column's padding (`OneDrive ` would
// print as `OneDrive`), so it is written as an escape (\x20, \u3000),
// which a backslash, always \x5C in a name, can never spell.
std::string NameCell(const std::wstring& name, TextForm form) {
  size_t first = 0, last = name.size();
  while (first < last && IsBlank(name[first])) ++first;
  while (last > first && IsBlank(name[last - 1])) --last;
  const auto escaped = [](const std::wstring& blanks) {
    std::string out;
    for (const wchar_t c : blanks) {
      char code[8];
      std::snprintf(code, sizeof code, c < 0x100 ? "\\x%02X" : "\\u%04X", unsigned(c));
      out += code;
    }
    return out;
  };
  return escaped(name.substr(0, first)) + ShownEscaped(name.substr(first, last - first), CodePageOf(form), true, true) +
         escaped(name.substr(last));
}
std::string Cell(const std::wstring& text, TextForm form) {
  return ShownEscaped(text, CodePageOf(form), true, false);
}

// The program's own texts: code page 932 bytes, or their UTF-8.
std::string OwnText(const char* ansi, const wchar_t* wide, TextForm form) {
  // Both literals must spell the same text, since each form shows only one of them.
  return form == TextForm::kAnsi ? ansi : ShownEscaped(wide, CP_UTF8, false, false);
}

}  // namespace

std::string NameInTextForm(const std::wstring& name, TextForm form) {
  // Control characters stay as they are here, unlike in NameCell: a CR or LF in a name is left to
  // the quoting in AppendCsvField.
  return ShownEscaped(name, CodePageOf(form), false, true);
}

std::string InTextForm(const std::wstring& text, TextForm form) {
  return ShownEscaped(text, CodePageOf(form), false, false);
}

std::string ListsAsCsv(const std::vector<ListedEntry>& entries, TextForm form) {
  std::string out = "list,name,command,state,reason,places\r\n";
  for (const ListedEntry& entry : entries) {
    out += ListWord(entry.list);
    out += ',';
    AppendCsvField(out, NameInTextForm(entry.name, form));
    out += ',';
    AppendCsvField(out, InTextForm(entry.command, form));
    out += ',';
    out += StateWord(entry.state);
    out += ',';
    // Written without quoting, like the list and state words, so a reason must never contain a
    // comma, a quote or a line break.
    out += entry.reason;
    out += ',';
    // Needs the quoting: a place the list does not reach reads like "run: present, kept: not the
    // user's to change", with a comma inside.
    AppendCsvField(out, entry.places);
    out += "\r\n";
  }
  return out;
}

std::string ListsAsTable(const std::vector<ListedEntry>& entries, TextForm form) {
  const std::string headers[] = {OwnText("一覧", L"一覧", form), OwnText("状態", L"状態", form),
                                 OwnText("場所", L"場所", form), OwnText("名前", L"名前", form),
                                 OwnText("コマンドライン", L"コマンドライン", form)};
  // The command line, the fifth column, comes last and is not padded, so one long command does not
  // widen every row.
  const int kPadded = 4;
  std::vector<std::string> names;
  size_t widths[kPadded];
  for (int i = 0; i < kPadded; ++i) widths[i] = Columns(headers[i], form);
  for (const ListedEntry& entry : entries) {
    // Kept in the order of the entries, so that the second loop prints by index the very text
    // measured here.
    names.push_back(NameCell(entry.name, form));
    widths[0] = std::max(widths[0], std::strlen(ListWord(entry.list)));
    widths[1] = std::max(widths[1], std::strlen(StateWord(entry.state)));
    widths[2] = std::max(widths[2], entry.places.size());
    widths[3] = std::max(widths[3], Columns(names.back(), form));
  }
  std::string out;
  for (int i = 0; i < kPadded; ++i) AppendPadded(out, headers[i], widths[i], form);
  out += headers[kPadded] + "\r\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const ListedEntry& entry = entries[i];
    AppendPadded(out, ListWord(entry.list), widths[0], form);
    AppendPadded(out, StateWord(entry.state), widths[1], form);
    AppendPadded(out, entry.places, widths[2], form);
    AppendPadded(out, names[i], widths[3], form);
    out += Cell(entry.command, form);
    // The reason must point to a string, empty when there is none; it trails the command line
    // instead of taking a column.
    if (*entry.reason != '\0') out += std::string("  (") + entry.reason + ")";
    out += "\r\n";
  }
  return out;
}

std::string EntriesAsCsv(const std::vector<PlacedEntry>& entries, TextForm form) {
  std::string out = "place,name,command,listed_by,action\r\n";
  for (const PlacedEntry& entry : entries) {
    AppendCsvField(out, entry.place);
    out += ',';
    AppendCsvField(out, NameInTextForm(entry.name, form));
    out += ',';
    AppendCsvField(out, InTextForm(entry.command, form));
    out += ',' + entry.listed_by + ',';
    AppendCsvField(out, entry.action);
    out += "\r\n";
  }
  return out;
}

std::string RuleText(const DecidingRule& rule, TextForm form) {
  std::string text = std::string(rule.pattern ? "pattern " : "entry ") + NameCell(rule.name, form) + " = " +
                     Cell(rule.written, form);
  if (!rule.expanded.empty()) text += " -> " + Cell(rule.expanded, form);
  return text;
}

namespace {

// After a row's command line, the rule that decides it where it is not
// the row's own name and command line: a pattern, or an entry written with
// variables (as written, and as it expanded there).
std::string RuleNote(const DecidingRule& rule, TextForm form) {
  if (rule.name.empty() || (!rule.pattern && rule.expanded.empty())) return std::string();
  return "  [" + RuleText(rule, form) + "]";
}

}  // namespace

std::string EntriesAsTable(const std::vector<PlacedEntry>& entries, TextForm form) {
  const std::string headers[] = {"place", "action", "listed_by", "name", "command"};
  size_t widths[4] = {headers[0].size(), headers[1].size(), headers[2].size(), headers[3].size()};
  std::vector<std::string> names;
  for (const PlacedEntry& entry : entries) {
    names.push_back(NameCell(entry.name, form));
    widths[0] = std::max(widths[0], entry.place.size());
    widths[1] = std::max(widths[1], entry.action.size());
    widths[2] = std::max(widths[2], entry.listed_by.size());
    widths[3] = std::max(widths[3], Columns(names.back(), form));
  }
  std::string out;
  for (int i = 0; i < 4; ++i) AppendPadded(out, headers[i], widths[i], form);
  out += headers[4] + "\r\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    AppendPadded(out, entries[i].place, widths[0], form);
    AppendPadded(out, entries[i].action, widths[1], form);
    AppendPadded(out, entries[i].listed_by, widths[2], form);
    AppendPadded(out, names[i], widths[3], form);
    out += Cell(entries[i].command, form) + RuleNote(entries[i].rule, form) +
           (entries[i].off ? "  [off in Task Manager]" : "") + "\r\n";
  }
  return out;
}
