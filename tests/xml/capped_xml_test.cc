// Documents read with XmlLite from capped bytes: what is read of a good one
// (by namespace and local name, the first document only, in either
// encoding), and every hostile one refused, under Wine's own XmlLite.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/xml_text.h"
#include "xml/capped_xml.h"

namespace {

const size_t kDepth = 8;

// The nodes read, one line each: "<ns|name attr=value>", "text", "</ns|name>"
// (xmlns attributes left out).
std::vector<std::string> Trace(const std::string& bytes, XmlResult* result, size_t depth = kDepth) {
  std::vector<std::string> lines;
  CappedXmlReader reader;
  *result = reader.Begin(bytes, depth);
  if (!result->Read()) return lines;
  XmlNode node;
  while (reader.Next(&node)) {
    std::string line;
    if (node.kind == XmlNode::kText) {
      line = Narrow(node.text);
    } else {
      line = (node.kind == XmlNode::kStart ? "<" : "</") + Narrow(node.ns) + "|" + Narrow(node.name);
      for (const XmlAttribute& attribute : node.attributes) {
        if (attribute.ns == L"http://www.w3.org/2000/xmlns/") continue;
        line += " " + Narrow(attribute.ns) + "|" + Narrow(attribute.name) + "=" + Narrow(attribute.value);
      }
      line += ">";
    }
    lines.push_back(line);
  }
  *result = reader.Result();
  return lines;
}

std::string Nested(size_t depth) {
  std::string document;
  for (size_t i = 0; i < depth; ++i) document += "<e>";
  for (size_t i = 0; i < depth; ++i) document += "</e>";
  return document;
}

TEST(CappedXml, ElementsAreReadByNamespaceAndLocalNameWithTheirTextResolved) {
  // The same document with the prefixes another writer would choose.
  for (const char* document :
       {"<r xmlns='urn:a' xmlns:p='urn:b'><p:e p:x='1' y='2'/>t&amp;&#x41;&lt;<![CDATA[<c>]]></r>",
        // An attribute without a prefix is in no namespace, whatever the
        // default one is.
        "<a:r xmlns:a='urn:a' xmlns='urn:b' xmlns:q='urn:b'><e q:x='1' y='2'/>t&amp;&#65;&lt;<!-- a comment -->"
        "<![CDATA[<c>]]></a:r>"}) {
    XmlResult result;
    const std::vector<std::string> lines = Trace(document, &result);
    EXPECT_TRUE(result.Read()) << document << ": " << Narrow(result.Describe());
    // A comment may split the text: what matters is the text in order.
    std::string text;
    std::vector<std::string> joined;
    for (const std::string& line : lines) {
      if (line[0] == '<' && (line.size() < 2 || line[1] == '/' || line.find('|') != std::string::npos)) {
        if (!text.empty()) joined.push_back(text);
        text.clear();
        joined.push_back(line);
      } else {
        text += line;
      }
    }
    EXPECT_EQ((std::vector<std::string>{"<urn:a|r>", "<urn:b|e urn:b|x=1 |y=2>", "</urn:b|e>", "t&A<<c>",
                                        "</urn:a|r>"}),
              joined)
        << document;
  }
}

// The encodings a definition or manifest comes in, as the bytes say them
// and the declaration agrees.
TEST(CappedXml, UnicodeDocumentsAreReadInEitherEncodingAndOrder) {
  const std::string body = "<r>caf\xC3\xA9</r>";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"UTF-16LE with a mark", Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n" + body)},
      {"UTF-16LE with a mark, no declaration", Utf16Bytes(body)},
      {"UTF-16LE without a mark", Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, false)},
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body},
      {"UTF-8, the name in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body},
      {"UTF-8 with a mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body},
      {"UTF-8, no declaration", body},
  };
  for (const Case& c : cases) {
    CappedXmlReader reader;
    ASSERT_TRUE(reader.Begin(c.bytes, kDepth).Read()) << c.what;
    XmlNode node;
    std::wstring text;
    while (reader.Next(&node)) {
      if (node.kind == XmlNode::kText) text += node.text;
    }
    EXPECT_TRUE(reader.Result().Read()) << c.what << ": " << Narrow(reader.Result().Describe());
    EXPECT_EQ(std::wstring(L"caf\u00E9"), text) << c.what;
  }
}

// What a writer leaves after the document (bytes of a longer definition it
// wrote over) is never read.
TEST(CappedXml, OnlyTheFirstDocumentIsRead) {
  for (const std::string& document : {std::string("<r><a/></r>garbage<<<&undefined;"),
                                      std::string("<r><a/></r></Task>\r\n  </Actions>\r\n</Task>"),
                                      std::string("<r><a/></r><?xml version='1.0'?><s/>"),
                                      std::string("<r><a/></r><!DOCTYPE s [<!ENTITY x 'y'>]>"),
                                      Utf16Bytes("<r><a/></r>") + "\x00\x01\xFF"}) {
    XmlResult result;
    EXPECT_EQ((std::vector<std::string>{"<|r>", "<|a>", "</|a>", "</|r>"}), Trace(document, &result)) << document;
    EXPECT_TRUE(result.Read()) << document << ": " << Narrow(result.Describe());
  }
}

TEST(CappedXml, ElementsNestAsDeepAsTheCapAndNoDeeper) {
  XmlResult result;
  EXPECT_EQ(2 * kDepth, Trace(Nested(kDepth), &result).size());
  EXPECT_TRUE(result.Read()) << Narrow(result.Describe());
  Trace(Nested(kDepth + 1), &result);
  EXPECT_FALSE(result.Read());
}

// Every hostile document, each refused with the call or check that
// refused it named, before anything past the point it went wrong is given.
TEST(CappedXml, HostileDocumentsAreRefused) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<e>";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"entities defined in a document type (a billion laughs)",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;</r>"},
      {"an external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///C:/windows/win.ini\">]><r>&x;</r>"},
      {"an external document type", "<!DOCTYPE r SYSTEM \"file:///C:/windows/win.ini\"><r/>"},
      {"a bare document type", "<!DOCTYPE r><r/>"},
      {"a document type in UTF-16", Utf16Bytes("<!DOCTYPE r [<!ENTITY x \"y\">]><r>&x;</r>")},
      {"100,000 elements deep", deep},
      {"one element deeper than the cap", Nested(kDepth + 1)},
      {"declared UTF-16, written in UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>"},
      {"declared UTF-8, written in UTF-16", Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>")},
      {"declared UTF-8, written in UTF-16 without a mark",
       Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", false)},
      {"declared in Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>"},
      {"declared in Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r/>"},
      {"declared in windows-1252, ASCII only", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r/>"},
      {"bytes that are not UTF-8", "<r>caf\xE9</r>"},
      {"bytes that are not UTF-8, after a mark", "\xEF\xBB\xBF<r>\xC3\x28</r>"},
      {"UTF-16 big-endian", Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", true, true)},
      {"UTF-16 big-endian without a mark", Utf16Bytes("<r/>", false, true)},
      {"ended before its root did", "<r><a>"},
      {"empty", ""},
      {"no element", "<?xml version=\"1.0\"?><!-- nothing -->"},
      {"not XML", "hello"},
      {"ends that do not match", "<r></s>"},
      {"an attribute twice", "<r a='1' a='2'/>"},
      {"a prefix never declared", "<p:r/>"},
      {"an attribute's prefix never declared", "<r p:a='1'/>"},
      {"an attribute twice by two prefixes", "<r xmlns:p='urn:x' xmlns:q='urn:x' p:a='1' q:a='2'/>"},
  };
  for (const Case& c : cases) {
    XmlResult result;
    const std::vector<std::string> lines = Trace(c.bytes, &result);
    EXPECT_FALSE(result.Read()) << c.what << ": read " << lines.size() << " nodes";
    EXPECT_NE(nullptr, result.call) << c.what;
    EXPECT_TRUE(FAILED(result.error)) << c.what << ": " << Narrow(result.Describe());
    for (const std::string& line : lines) {
      EXPECT_EQ(std::string::npos, line.find("aaaaaaaaaa")) << c.what << ": an entity was expanded";
      EXPECT_EQ(std::string::npos, line.find("[fonts]")) << c.what << ": a file was read";
    }
  }
}

// Windows' reader refuses an entity no document type defines
// (WC_E_UNDECLAREDENTITY); Wine 8's keeps it as the characters written.
// Either way nothing is put in its place.
TEST(CappedXml, AnEntityNeverDefinedIsRefusedOrKeptAsWritten) {
  XmlResult result;
  const std::vector<std::string> lines = Trace("<r>a&x;b</r>", &result);
  if (result.Read()) {
    EXPECT_EQ((std::vector<std::string>{"<|r>", "a&x;b", "</|r>"}), lines);
  } else {
    EXPECT_TRUE(FAILED(result.error)) << Narrow(result.Describe());
  }
}

TEST(CappedXml, ACallersRefusalStopsTheReadingAndIsNamed) {
  CappedXmlReader reader;
  ASSERT_TRUE(reader.Begin("<r><a/><b/></r>", kDepth).Read());
  XmlNode node;
  ASSERT_TRUE(reader.Next(&node));
  EXPECT_FALSE(reader.Refuse("our check"));
  EXPECT_FALSE(reader.Next(&node));
  EXPECT_STREQ("our check", reader.Result().call);
  EXPECT_EQ(kXmlContentRefused, reader.Result().error);
  EXPECT_EQ(L"our check: 0x8007000D", reader.Result().Describe());
}

}  // namespace
