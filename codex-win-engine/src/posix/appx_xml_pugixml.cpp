// The AppX XML seam over pugixml. pugixml expands only the predefined
// entities and leaves any other reference as text, where a conforming reader
// fails; so references in attribute values are expanded here, strictly, and
// pugixml only normalises the white space around them.

#include "codex-win-engine/src/appx_xml.h"

#include <charconv>
#include <unordered_set>

#include <fmt/format.h>
#include <pugixml.hpp>


namespace tvq::win_engine::appx_xml {
namespace {

// Leaves out most control characters, the surrogates D800 to DFFF, and FFFE and FFFF. A reference
// such as &#0; is therefore refused even though it parses as a number.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a code that has passed is_xml_char, so surrogates and values above 10FFFF are not
// checked again. Example: 20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Makes one pass and does not look again at what it has produced, so &amp;lt; becomes the text
// &lt; and not a "<".
std::expected<std::string, std::string> expand_references(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    const auto amp = raw.find('&');
    // With no "&" left, amp is npos and substr takes the whole rest, after which the loop ends.
    out.append(raw.substr(0, amp));
    if (amp == std::string_view::npos) break;
    raw.remove_prefix(amp + 1);
    const auto semicolon = raw.find(';');
    if (semicolon == std::string_view::npos) return std::unexpected("malformed entity reference");
    const std::string_view name = raw.substr(0, semicolon);
    raw.remove_prefix(semicolon + 1);
    if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "amp") {
      out.push_back('&');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name.starts_with('#')) {
      // Only a small x marks hexadecimal. In &#X41; the digits are read as decimal "X41", which
      // fails below.
      const bool hex = name.starts_with("#x");
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      // from_chars stops quietly at the first foreign character, so the end position must be
      // checked too: &#65z; parses 65 but is refused. An overflow shows up in error, and &#; has
      // no digits.
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || !is_xml_char(code)) {
        return std::unexpected(fmt::format("invalid character reference &{};", name));
      }
      append_utf8(out, code);
    } else {
      return std::unexpected(fmt::format("undefined entity &{};", name));
    }
  }
  return out;
}

}  // namespace

// Returns the elements in document order, a parent before its children, with depth as the one
// trace of nesting. The first problem found ends the read with an error, so no partial list is
// returned.
std::expected<std::vector<Element>, std::string> read_elements(std::string_view text) {
  if (auto checked = checked_text(text); !checked) return std::unexpected(checked.error());
  pugi::xml_document document;
  // Escapes are switched off so that references reach expand_references untouched. Doctypes are
  // switched on because pugixml would otherwise drop them silently and the walk could not refuse
  // them.
  const unsigned options = (pugi::parse_default | pugi::parse_doctype) & ~pugi::parse_escapes;
  const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result) return std::unexpected(fmt::format("{} at offset {}", result.description(), result.offset));

  std::vector<Element> elements;
  // Iterative walk: a deeply nested document must not exhaust the stack.
  pugi::xml_node node = document.first_child();
  std::size_t depth = 0;  // of `node`
  while (node) {
    if (node.type() == pugi::node_doctype) return std::unexpected("document type declarations are not allowed");
    if (node.type() == pugi::node_element) {
      Element element{std::string(local_name(node.name())), {}, {}, depth};
      // The views point into the parsed document, which outlives this set. The qualified name is
      // compared, before the prefix is cut off.
      std::unordered_set<std::string_view> seen;
      for (const pugi::xml_attribute& attribute : node.attributes()) {
        // pugixml keeps a repeated attribute, which the XML standard forbids.
        const std::string_view qualified = attribute.name();
        if (!seen.insert(qualified).second) return std::unexpected(fmt::format("duplicate attribute {}", qualified));
        // Namespace declarations are not attributes of the element: "xmlns:Name" must not read as Name.
        if (qualified == "xmlns" || qualified.starts_with("xmlns:")) continue;
        auto value = expand_references(attribute.value());
        if (!value) return std::unexpected(value.error());
        element.attributes.emplace_back(std::string(local_name(attribute.name())), std::move(*value));
      }
      // Takes the element's direct text only; text inside a child belongs to that child's entry.
      // CDATA is literal and must not be expanded, so x<![CDATA[&lt;]]>y gives x&lt;y.
      for (const pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_cdata) {
          element.text.append(child.value());
        } else if (child.type() == pugi::node_pcdata) {
          auto value = expand_references(child.value());
          if (!value) return std::unexpected(value.error());
          element.text.append(*value);
        }
      }
      elements.push_back(std::move(element));
    }
    // Goes down first, then sideways, then up. For <a><b/><c/></a> the depths are a 0, b 1, c 1.
    if (node.first_child()) {
      node = node.first_child();
      ++depth;
      continue;
    }
    // Climbs until some ancestor has a next sibling. Past the document node the parent is null,
    // which ends both this loop and the walk.
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;  // the document node ends the walk before this wraps
    }
    if (node) node = node.next_sibling();
  }
  return elements;
}

}  // namespace tvq::win_engine::appx_xml
