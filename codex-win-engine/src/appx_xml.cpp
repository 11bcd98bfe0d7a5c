/*
 * Screens manifest text ahead of XML parsing, testing the encoding and then each character.
 */
#include "codex-win-engine/src/appx_xml.h"

#include "common/utf8.h"

namespace tvq::win_engine::appx_xml {

// The UTF-8 test comes first so that the loop decodes well-formed sequences only. Empty text
// passes.
std::expected<void, std::string> checked_text(std::string_view text) {
  if (!common::is_valid_utf8(text)) return std::unexpected("the document is not valid UTF-8");
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = common::next_code_point(text, pos);
    if ((c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c == 0xFFFE || c == 0xFFFF) {
      return std::unexpected("the document holds a character XML does not allow");
    }
  }
  return {};
}

}  // namespace tvq::win_engine::appx_xml
