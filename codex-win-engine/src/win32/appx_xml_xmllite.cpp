// The AppX XML seam over XmlLite, the reader Windows itself uses for
// manifests. mingw-w64 has the header but no import library, so the two
// entry points are looked up in the system's xmllite.dll at run time.

#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "codex-win-engine/src/appx_xml.h"
#include "platform/win32/utf16.h"

namespace tvq::win_engine::appx_xml {
namespace {

using CreateReader = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);
using CreateInput = HRESULT(WINAPI*)(IUnknown*, IMalloc*, LPCWSTR, BOOL, LPCWSTR, IXmlReaderInput**);

struct XmlLite {
  CreateReader create_reader = nullptr;
  CreateInput create_input = nullptr;
};

// Loaded once and kept for the life of the process; only from System32, so
// a planted xmllite.dll beside the program is never picked up.
const XmlLite& xmllite() {
  static const XmlLite loaded = [] {
    XmlLite entry_points;
    HMODULE module = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return entry_points;
    entry_points.create_reader = reinterpret_cast<CreateReader>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")));
    entry_points.create_input = reinterpret_cast<CreateInput>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReaderInputWithEncodingName")));
    return entry_points;
  }();
  return loaded;
}

template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (pointer_) pointer_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  T** out() { return &pointer_; }

 private:
  T* pointer_ = nullptr;
};

constexpr std::wstring_view xmlns_namespace = L"http://www.w3.org/2000/xmlns/";

std::string hresult_text(HRESULT hr) { return fmt::format("0x{:08x}", static_cast<unsigned long>(hr)); }

// A name or value XmlLite hands out, in UTF-8.
std::expected<std::string, std::string> text_of(HRESULT hr, const WCHAR* text, UINT length) {
  if (FAILED(hr)) return std::unexpected(fmt::format("XmlLite could not give a name or value ({})", hresult_text(hr)));
  return platform::win32::to_utf8(std::wstring_view(text, length));
}

std::expected<std::string, std::string> local_name_of(IXmlReader* reader) {
  const WCHAR* name = nullptr;
  UINT length = 0;
  const HRESULT hr = reader->GetLocalName(&name, &length);
  return text_of(hr, name, length);
}

std::expected<Element, std::string> read_element(IXmlReader* reader) {
  auto name = local_name_of(reader);
  if (!name) return std::unexpected(name.error());
  Element element{std::move(*name), {}, {}, 0};
  // A conforming reader refuses a repeated attribute; this one is checked
  // here as well so the answer does not hang on the system's XmlLite.
  std::set<std::wstring> seen;
  for (HRESULT hr = reader->MoveToFirstAttribute(); hr != S_FALSE; hr = reader->MoveToNextAttribute()) {
    if (FAILED(hr)) return std::unexpected(fmt::format("XmlLite failed on an attribute ({})", hresult_text(hr)));
    const WCHAR* qualified = nullptr;
    UINT qualified_length = 0;
    const WCHAR* uri = nullptr;
    UINT uri_length = 0;
    if (FAILED(reader->GetQualifiedName(&qualified, &qualified_length)) ||
        FAILED(reader->GetNamespaceUri(&uri, &uri_length))) {
      return std::unexpected("XmlLite could not name an attribute");
    }
    const std::wstring_view qualified_name(qualified, qualified_length);
    if (!seen.emplace(qualified_name).second) {
      return std::unexpected(fmt::format("duplicate attribute {}",
                                         platform::win32::to_utf8(qualified_name).value_or("?")));
    }
    // Namespace declarations are not attributes of the element: "xmlns:Name" must not read as Name.
    if (std::wstring_view(uri, uri_length) == xmlns_namespace || qualified_name == L"xmlns" ||
        qualified_name.starts_with(L"xmlns:")) {
      continue;
    }
    auto local = local_name_of(reader);
    if (!local) return std::unexpected(local.error());
    const WCHAR* value = nullptr;
    UINT value_length = 0;
    const HRESULT got = reader->GetValue(&value, &value_length);
    auto text = text_of(got, value, value_length);
    if (!text) return std::unexpected(text.error());
    element.attributes.emplace_back(std::move(*local), std::move(*text));
  }
  reader->MoveToElement();
  return element;
}

// Wine's XmlLite aborts the whole process on some texts a conforming reader
// merely refuses: a NUL after "<?" (see checked_text), a text that ends
// inside "<?xml" or right after its XML declaration.
bool only_a_declaration(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (std::string_view("<?xml").starts_with(text)) return true;
  if (!text.starts_with("<?xml")) return false;
  const auto end = text.find("?>");
  return end != std::string_view::npos && end + 2 == text.size();
}

std::string failure_text(IXmlReader* reader, HRESULT hr) {
  if (hr == static_cast<HRESULT>(WC_E_DTDPROHIBITED)) return "document type declarations are not allowed";
  UINT line = 0;
  UINT position = 0;
  reader->GetLineNumber(&line);
  reader->GetLinePosition(&position);
  return fmt::format("XmlLite error {} at line {} position {}", hresult_text(hr), line, position);
}

}  // namespace

std::expected<std::vector<Element>, std::string> read_elements(std::string_view text) {
  if (auto checked = checked_text(text); !checked) return std::unexpected(checked.error());
  if (text.size() > std::numeric_limits<UINT>::max()) return std::unexpected("the document is too large");
  if (only_a_declaration(text)) return std::unexpected("the document has no root element");
  const XmlLite& api = xmllite();
  if (!api.create_reader || !api.create_input) return std::unexpected("xmllite.dll is not available");

  Com<IStream> stream;
  *stream.out() = SHCreateMemStream(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size()));
  if (!stream.get()) return std::unexpected("cannot hold the document in memory");
  Com<IXmlReader> reader;
  HRESULT hr = api.create_reader(__uuidof(IXmlReader), reinterpret_cast<void**>(reader.out()), nullptr);
  if (FAILED(hr)) return std::unexpected(fmt::format("XmlLite could not start ({})", hresult_text(hr)));
  // The text is UTF-8 whatever its declaration says; no DTD is read, so no
  // entity of the document's own can expand; nesting depth is not limited
  // (the reader does not recurse).
  Com<IXmlReaderInput> input;
  hr = api.create_input(stream.get(), nullptr, L"utf-8", TRUE, nullptr, input.out());
  if (SUCCEEDED(hr)) hr = reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
  if (SUCCEEDED(hr)) hr = reader->SetProperty(XmlReaderProperty_MaxElementDepth, 0);
  if (SUCCEEDED(hr)) hr = reader->SetInput(input.get());
  if (FAILED(hr)) return std::unexpected(fmt::format("XmlLite could not start ({})", hresult_text(hr)));

  std::vector<Element> elements;
  // Every node takes at least one character of the text. Some XmlLite
  // builds (Wine's) hand out the last open element again and again at the
  // end of a truncated document instead of failing, so reads are bounded
  // and open elements counted here.
  std::size_t reads_left = text.size() + 1;
  // The index of each open element, innermost last: character data belongs
  // to the innermost one.
  std::vector<std::size_t> open_elements;
  XmlNodeType type = XmlNodeType_None;
  while ((hr = reader->Read(&type)) == S_OK) {
    if (reads_left-- == 0) return std::unexpected("the document ends inside an element");
    if (type == XmlNodeType_DocumentType) return std::unexpected("document type declarations are not allowed");
    if (type == XmlNodeType_EndElement && !open_elements.empty()) open_elements.pop_back();
    if ((type == XmlNodeType_Text || type == XmlNodeType_CDATA) &&
        !open_elements.empty()) {
      const WCHAR* value = nullptr;
      UINT value_length = 0;
      const HRESULT got = reader->GetValue(&value, &value_length);
      auto data = text_of(got, value, value_length);
      if (!data) return std::unexpected(data.error());
      elements[open_elements.back()].text.append(*data);
      continue;
    }
    if (type != XmlNodeType_Element) continue;
    const bool empty = reader->IsEmptyElement();
    auto element = read_element(reader.get());
    if (!element) return std::unexpected(element.error());
    element->depth = open_elements.size();
    elements.push_back(std::move(*element));
    if (!empty) open_elements.push_back(elements.size() - 1);
  }
  if (FAILED(hr)) return std::unexpected(failure_text(reader.get(), hr));
  if (elements.empty()) return std::unexpected("the document has no root element");
  if (!open_elements.empty()) return std::unexpected("the document ends inside an element");
  return elements;
}

}  // namespace tvq::win_engine::appx_xml
