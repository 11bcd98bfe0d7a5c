#pragma once
// Full Unicode lower-casing as Python 3's str.lower() does it, from a table
// generated once (tools/unicode_lower/generate.py), so that no build needs
// ICU. Sorting names the way users expect and comparing Windows paths both
// need the same one function on each side.

#include <string>
#include <string_view>

namespace tvq::common {

// Invalid UTF-8 bytes are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace tvq::common
