#include "common/unicode_lower.h"

#include <algorithm>

#include "common/unicode_lower_table.h"
#include "common/utf8.h"

namespace tvq::common {

std::string unicode_lower(std::string_view text) {
  using unicode_lower_table::rows;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++pos;
      continue;
    }
    const char32_t cp = next_code_point(text, pos);
    const auto row = std::lower_bound(rows.begin(), rows.end(), cp,
                                      [](const auto& r, char32_t value) { return r.code_point < value; });
    if (cp != U'\uFFFD' && row != rows.end() && row->code_point == cp) {
      out += row->lower;
    } else {
      out.append(text.substr(begin, pos - begin));
    }
  }
  return out;
}

}  // namespace tvq::common
