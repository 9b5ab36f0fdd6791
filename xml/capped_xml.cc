#include "xml/capped_xml.h"

#include <objidl.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "registry/layout.h"

namespace {

// Entities that resolve to three characters or more: with no document
// type definition there are none, so the smallest cap (0 would be none).
const LONG_PTR kMostEntityExpansions = 1;

std::wstring Text(const wchar_t* text, UINT length) { return std::wstring(text, length); }

bool StartsWith(const std::string& bytes, const char* start, size_t length) {
  return bytes.size() >= length && bytes.compare(0, length, start, length) == 0;
}

}  // namespace

std::wstring XmlResult::Describe() const {
  if (call == nullptr) return L"read";
  std::wstring text;
  for (const char* c = call; *c != '\0'; ++c) text += wchar_t(static_cast<unsigned char>(*c));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error));
  text += L": ";
  for (const char* c = code; *c != '\0'; ++c) text += wchar_t(*c);
  return text;
}

const std::wstring* XmlNode::Attribute(const wchar_t* ns, const wchar_t* name) const {
  for (const XmlAttribute& attribute : attributes) {
    if (attribute.ns == ns && attribute.name == name) return &attribute.value;
  }
  return nullptr;
}

bool CappedXmlReader::Fail(const char* call, HRESULT error) {
  if (result_.Read()) {
    result_.call = call;
    result_.error = error;
  }
  done_ = true;
  reader_.Reset();
  return false;
}

bool CappedXmlReader::Refuse(const char* check) { return Fail(check, kXmlContentRefused); }

XmlResult CappedXmlReader::Begin(const std::string& bytes, size_t most_depth) {
  most_depth_ = most_depth;
  if (bytes.size() >= UINT(-1)) {
    Fail("document size", HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    return result_;
  }
  // What the bytes are in, from their first ones: the declaration, if it
  // names one, must agree.
  if (StartsWith(bytes, "\xFE\xFF", 2) || StartsWith(bytes, "\0<", 2)) {
    // UTF-16 big-endian: no definition or manifest is written so (and
    // Wine's reader cannot read it).
    Fail("encoding", kXmlContentRefused);
    return result_;
  }
  if (StartsWith(bytes, "\xFF\xFE", 2) || StartsWith(bytes, "<\0", 2)) {
    encoding_ = Encoding::kUtf16;
  } else {
    encoding_ = Encoding::kUtf8;
    // Bytes that are not UTF-8 are refused here, by Windows' own check:
    // a reader that replaced them would read another text than a writer
    // meant (Wine's does).
    const char* start = bytes.data() + (StartsWith(bytes, "\xEF\xBB\xBF", 3) ? 3 : 0);
    const int length = int(bytes.data() + bytes.size() - start);
    if (length > 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, start, length, nullptr, 0) == 0) {
      Fail("MultiByteToWideChar", HRESULT_FROM_WIN32(GetLastError()));
      return result_;
    }
  }
  OwnedCom<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), UINT(bytes.size())));
  if (!stream) {
    Fail("SHCreateMemStream", E_OUTOFMEMORY);
    return result_;
  }
  HRESULT status = CreateXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(reader_.Receive()), nullptr);
  if (FAILED(status)) {
    Fail("CreateXmlReader", status);
    return result_;
  }
  struct Setting {
    UINT property;
    LONG_PTR value;
    const char* call;
    // Whether a reader that does not implement it may still read: the
    // entity cap caps nothing once document types are prohibited (no
    // entity can be defined) and a document type node is refused here
    // too. Wine 8's XmlLite answers E_NOTIMPL for it; Windows' sets it.
    bool optional;
  };
  const Setting settings[] = {
      {XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit, "IXmlReader::SetProperty(DtdProcessing)", false},
      // One more than is taken: the depth is counted here as well, exactly,
      // and Wine's reader stops one element short of its setting.
      {XmlReaderProperty_MaxElementDepth, LONG_PTR(most_depth + 1), "IXmlReader::SetProperty(MaxElementDepth)",
       false},
      {XmlReaderProperty_MaxEntityExpansion, kMostEntityExpansions, "IXmlReader::SetProperty(MaxEntityExpansion)",
       true},
      {XmlReaderProperty_XmlResolver, 0, "IXmlReader::SetProperty(XmlResolver)", false},
      // The conformance level is left as it is by default, a whole
      // document: one root, which is where reading ends here anyway.
  };
  for (const Setting& setting : settings) {
    status = reader_.Get()->SetProperty(setting.property, setting.value);
    if (status == E_NOTIMPL && setting.optional) continue;
    if (FAILED(status)) {
      Fail(setting.call, status);
      return result_;
    }
  }
  status = reader_.Get()->SetInput(stream.Get());
  if (FAILED(status)) Fail("IXmlReader::SetInput", status);
  return result_;
}

bool CappedXmlReader::CheckDeclaration() {
  XmlNode declaration;
  if (!ReadAttributes(&declaration)) return false;
  const std::wstring* named = declaration.Attribute(L"", L"encoding");
  if (named == nullptr) return true;  // none named: the bytes say it
  const wchar_t* expected = encoding_ == Encoding::kUtf16 ? L"UTF-16" : L"UTF-8";
  if (!NamesMatchW(named->c_str(), expected)) return Refuse("declared encoding");
  return true;
}

bool CappedXmlReader::CheckPrefix(const std::wstring& ns) {
  if (!ns.empty()) return true;
  const wchar_t* name = nullptr;
  UINT length = 0;
  const HRESULT status = reader_.Get()->GetQualifiedName(&name, &length);
  if (FAILED(status)) return Fail("IXmlReader::GetQualifiedName", status);
  // A prefix with no namespace: never declared (Windows' reader refuses
  // it; Wine's drops the prefix and takes the name as in none).
  return std::wstring(name, length).find(L':') == std::wstring::npos || Refuse("undeclared prefix");
}

bool CappedXmlReader::ReadAttributes(XmlNode* node) {
  HRESULT status = reader_.Get()->MoveToFirstAttribute();
  while (status == S_OK) {
    if (node->attributes.size() == kMostAttributes) return Refuse("attributes");
    XmlAttribute attribute;
    const wchar_t* text = nullptr;
    UINT length = 0;
    if (FAILED(status = reader_.Get()->GetNamespaceUri(&text, &length))) {
      return Fail("IXmlReader::GetNamespaceUri", status);
    }
    attribute.ns = Text(text, length);
    if (!CheckPrefix(attribute.ns)) return false;
    if (FAILED(status = reader_.Get()->GetLocalName(&text, &length))) return Fail("IXmlReader::GetLocalName", status);
    attribute.name = Text(text, length);
    if (FAILED(status = reader_.Get()->GetValue(&text, &length))) return Fail("IXmlReader::GetValue", status);
    attribute.value = Text(text, length);
    node->attributes.push_back(std::move(attribute));
    status = reader_.Get()->MoveToNextAttribute();
  }
  if (FAILED(status)) return Fail("IXmlReader::MoveToNextAttribute", status);
  status = reader_.Get()->MoveToElement();
  if (FAILED(status)) return Fail("IXmlReader::MoveToElement", status);
  // An attribute twice (Windows' reader refuses it; Wine's takes both):
  // which one a writer meant is not told. Sorted, so that many cost little.
  std::vector<const XmlAttribute*> sorted;
  for (const XmlAttribute& attribute : node->attributes) sorted.push_back(&attribute);
  const auto key = [](const XmlAttribute* a) { return std::tie(a->ns, a->name); };
  std::sort(sorted.begin(), sorted.end(), [&key](const XmlAttribute* a, const XmlAttribute* b) { return key(a) < key(b); });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (key(sorted[i - 1]) == key(sorted[i])) return Refuse("attribute twice");
  }
  return true;
}

bool CappedXmlReader::Next(XmlNode* node) {
  if (pending_end_) {
    pending_end_ = false;
    *node = std::move(pending_);
    pending_ = XmlNode();
    if (--depth_ == 0) done_ = true;
    return true;
  }
  if (done_ || !reader_) return false;
  while (true) {
    XmlNodeType type = XmlNodeType_None;
    const HRESULT status = reader_.Get()->Read(&type);
    if (status == S_FALSE) {
      // The input ended before the root element did, or held none.
      return Fail("IXmlReader::Read", root_seen_ ? HRESULT(MX_E_INPUTEND) : HRESULT(WC_E_ROOTELEMENT));
    }
    if (FAILED(status)) return Fail("IXmlReader::Read", status);
    const wchar_t* text = nullptr;
    UINT length = 0;
    switch (type) {
      case XmlNodeType_XmlDeclaration:
        if (!CheckDeclaration()) return false;
        continue;
      case XmlNodeType_DocumentType:
        // Prohibited at the reader already; never taken, whatever it says.
        return Refuse("document type");
      case XmlNodeType_Element: {
        if (depth_ == 0 && root_seen_) return Refuse("second root element");
        if (depth_ + 1 > most_depth_) return Fail("element depth", HRESULT(SC_E_MAXELEMENTDEPTH));
        root_seen_ = true;
        XmlNode start;
        start.kind = XmlNode::kStart;
        HRESULT got = reader_.Get()->GetNamespaceUri(&text, &length);
        if (FAILED(got)) return Fail("IXmlReader::GetNamespaceUri", got);
        start.ns = Text(text, length);
        if (!CheckPrefix(start.ns)) return false;
        got = reader_.Get()->GetLocalName(&text, &length);
        if (FAILED(got)) return Fail("IXmlReader::GetLocalName", got);
        start.name = Text(text, length);
        // Asked before the attributes are visited: it tells of the element.
        const bool empty = reader_.Get()->IsEmptyElement() != FALSE;
        if (!ReadAttributes(&start)) return false;
        start.depth = ++depth_;
        if (empty) {
          pending_end_ = true;
          pending_.kind = XmlNode::kEnd;
          pending_.ns = start.ns;
          pending_.name = start.name;
          pending_.depth = start.depth;
        }
        *node = std::move(start);
        return true;
      }
      case XmlNodeType_EndElement: {
        if (depth_ == 0) return Refuse("end element");
        XmlNode end;
        end.kind = XmlNode::kEnd;
        HRESULT got = reader_.Get()->GetNamespaceUri(&text, &length);
        if (FAILED(got)) return Fail("IXmlReader::GetNamespaceUri", got);
        end.ns = Text(text, length);
        got = reader_.Get()->GetLocalName(&text, &length);
        if (FAILED(got)) return Fail("IXmlReader::GetLocalName", got);
        end.name = Text(text, length);
        end.depth = depth_;
        // The root's end: the first document is read, and nothing after it.
        if (--depth_ == 0) done_ = true;
        *node = std::move(end);
        return true;
      }
      case XmlNodeType_Text:
      case XmlNodeType_CDATA:
      case XmlNodeType_Whitespace: {
        if (depth_ == 0) continue;  // blanks around the root
        const HRESULT got = reader_.Get()->GetValue(&text, &length);
        if (FAILED(got)) return Fail("IXmlReader::GetValue", got);
        XmlNode value;
        value.kind = XmlNode::kText;
        value.text = Text(text, length);
        value.depth = depth_;
        *node = std::move(value);
        return true;
      }
      default:
        // Comments and processing instructions say nothing the service reads.
        continue;
    }
  }
}

std::wstring XmlCollapsed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

bool ParseXmlBoolean(const std::wstring& text, bool* value) {
  const std::wstring word = XmlCollapsed(text);
  if (word == L"true" || word == L"1") {
    *value = true;
  } else if (word == L"false" || word == L"0") {
    *value = false;
  } else {
    return false;
  }
  return true;
}
