// How the record (the log and the events) writes text that users choose:
// value names and command lines. Whatever a name holds, what is written
// decodes to exactly that name, and one attempt stays one line:
//   - a control character (U+0000..U+001F, U+007F) is written \xNN;
//   - a backslash is written \x5C (in an event's command line, only where
//     what follows would read as an escape: x and 2 hexadecimal digits, u
//     and 4, U and 8, # and 64), so that no text can spell an escape;
//   - a character the target cannot hold exactly (the log: code page 932,
//     never best fit) is written \uXXXX, or \UXXXXXXXX beyond U+FFFF;
//   - in event texts, a % followed by another % or a digit is written \x25,
//     since event viewers read %n and %%n as references to other strings
//     and messages; a C1 control, U+2028, U+2029 and the controls of
//     bidirectional text (U+061C, U+200E, U+200F, U+202A..U+202E,
//     U+2066..U+2069) are written \uXXXX, as the log writes them;
//   - a name longer than kLongestWholeName characters is written as its
//     first kShortBeginning characters, then \# and the SHA-256 of the whole
//     name's UTF-16LE bytes in 64 hexadecimal digits: still exactly one
//     name, in a bounded line.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

// The log's code page, whatever the system's ANSI code page is.
inline constexpr UINT kLogCodePage = 932;
// UTF-16 units of the longest name written whole, and of a long name's
// beginning.
inline constexpr size_t kLongestWholeName = 100;
inline constexpr size_t kShortBeginning = 32;
// The same for command lines in event texts (their exact text is in the
// event's binary data).
inline constexpr size_t kLongestWholeCommand = 2048;
inline constexpr size_t kShortCommandBeginning = 1024;

// The first `most` UTF-16 units of `text` or fewer: one less where the cut
// would part a surrogate pair, so that what is kept of a name never ends
// in half a character.
std::wstring_view WholeCharactersAtMost(std::wstring_view text, size_t most);

// A value name as gatewick.log writes it (code page 932 bytes).
std::string LogName(const std::wstring& name);
// A value name and a command line as an event's text shows them.
std::wstring EventName(const std::wstring& name);
std::wstring EventCommand(const std::wstring& command);

// Text in `code_page` (CP_ACP, a code page number or CP_UTF8) exactly where
// it can be held, every other character written \uXXXX (\UXXXXXXXX beyond
// U+FFFF); with `controls`, control characters written \xNN. For messages
// and listings, where a backslash is left as it is.
std::string CodePageEscaped(const std::wstring& text, UINT code_page, bool controls);
// The same, for text users chose as the companion shows it, so that two
// texts never look alike: with `every_backslash` each backslash is written
// \x5C (names, as the log writes them), otherwise only one that would read
// as an escape (command lines and paths, as the events write them).
std::string ShownEscaped(const std::wstring& text, UINT code_page, bool controls, bool every_backslash);
