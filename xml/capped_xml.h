// A document of bytes the service read itself (with a cap: the caller's
// folders/rooted_file.h), read with Windows' own XML reader, XmlLite, one
// node at a time (no document object): the task store's definitions and
// the packages' manifests, whose every byte a user may have shaped.
//
// What is read, and what refused:
//  - the reader is given the bytes from memory, never a path, and no
//    resolver: nothing outside the bytes is ever opened;
//  - document type definitions are prohibited (DtdProcessing_Prohibit),
//    and a document type node is refused here too, so no entity other than
//    XML's own five and character references can be defined; entity
//    expansion is capped as well (XmlReaderProperty_MaxEntityExpansion),
//    where the reader implements the cap (Wine 8's does not: with no
//    document type there is nothing for it to cap);
//  - elements nest at most `most_depth` deep (XmlReaderProperty_MaxElementDepth,
//    and counted here as well);
//  - the bytes are UTF-16 little-endian (with a byte order mark, or told by
//    its first character) or UTF-8 (with or without a mark, every byte
//    sequence valid: MultiByteToWideChar with MB_ERR_INVALID_CHARS); a
//    declaration that names an encoding must name the one the bytes are
//    in: a document in another encoding than it says is refused, as is any
//    other encoding (big-endian UTF-16 included);
//  - what Windows' reader refuses and Wine's takes is refused here too: an
//    attribute twice on one element, a prefix never declared; and no
//    element has more than kMostAttributes attributes;
//  - only the first document is read: reading ends at its root element's
//    end, so whatever follows (bytes of an older definition a writer left
//    behind) is never looked at.
//
// Windows only: the host stand-in has no XmlLite.
#pragma once

#include <windows.h>

#include <xmllite.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/owned.h"

// Why a document was not read: the call that failed (a reader's method, or
// the check of ours that refused, by name) and its error.
struct XmlResult {
  const char* call = nullptr;
  HRESULT error = S_OK;
  bool Read() const { return call == nullptr; }
  // "IXmlReader::Read: 0xC00CEE4F", for the record's one line about it.
  std::wstring Describe() const;
};

// The most attributes one element may have (namespace declarations
// included): a manifest's root declares a few dozen.
inline constexpr size_t kMostAttributes = 1024;

// The error of a refusal by a check of ours: what the document holds is
// not what the service reads.
inline constexpr HRESULT kXmlContentRefused = HRESULT(0x8007000DL);  // ERROR_INVALID_DATA

struct XmlAttribute {
  std::wstring ns;  // its namespace URI; empty for an attribute without a prefix
  std::wstring name;
  std::wstring value;
};

// One node of the document, as the readers of this product need them.
struct XmlNode {
  enum Kind { kStart, kEnd, kText };
  Kind kind = kStart;
  std::wstring ns;    // the element's namespace URI (kStart, kEnd)
  std::wstring name;  // its local name: never a prefix, which is the document's choice
  std::wstring text;  // kText: text, a CDATA section or blanks, entities resolved
  std::vector<XmlAttribute> attributes;  // kStart: its attributes, xmlns ones included
  size_t depth = 0;   // of the element (the root is 1), or of the text's element

  // The value of the attribute `name` in namespace `ns` ("" for none), or
  // null.
  const std::wstring* Attribute(const wchar_t* ns, const wchar_t* name) const;
};

class CappedXmlReader {
 public:
  CappedXmlReader() = default;
  CappedXmlReader(const CappedXmlReader&) = delete;
  CappedXmlReader& operator=(const CappedXmlReader&) = delete;

  // Begins reading `bytes` (at most 4 GB less one byte: the caller caps
  // far below), which must stay as they are until reading ends.
  // XmlLite needs no COM apartment: any thread may read.
  XmlResult Begin(const std::string& bytes, size_t most_depth);
  // The next node of the first document into `*node`: an element's start,
  // its end (an empty element gets both), or text inside the root. False
  // at the root element's end (Result() is read) or when reading stops
  // (Result() says why; the caller's own refusal included).
  bool Next(XmlNode* node);
  const XmlResult& Result() const { return result_; }
  // Stops reading: the check `check` of the caller refused what it read.
  // Always false, for `return reader.Refuse("...")`.
  bool Refuse(const char* check);

 private:
  bool Fail(const char* call, HRESULT error);
  bool CheckDeclaration();
  bool CheckPrefix(const std::wstring& ns);
  bool ReadAttributes(XmlNode* node);

  OwnedCom<IXmlReader> reader_;
  XmlResult result_;
  enum class Encoding { kUtf8, kUtf16 } encoding_ = Encoding::kUtf8;
  size_t most_depth_ = 0;
  size_t depth_ = 0;
  bool pending_end_ = false;  // an empty element's end is the next node
  XmlNode pending_;
  bool root_seen_ = false;
  bool done_ = false;
};

// A value as the schema's booleans and tokens read it: XML's blanks
// (space, tab, CR, LF) at either end dropped.
std::wstring XmlCollapsed(const std::wstring& text);
// An xs:boolean ("true", "false", "1", "0", blanks aside); false when it is
// none.
bool ParseXmlBoolean(const std::wstring& text, bool* value);
