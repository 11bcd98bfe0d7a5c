#pragma once
// The UTF-8 helpers live in common/ (the engines need them too); the
// manager's modules keep naming them through tvq::app.

#include "common/utf8.h"

namespace tvq::app {

using common::ascii_lower;
using common::holds_control_character;
using common::is_unicode_whitespace;
using common::is_valid_utf8;
using common::next_code_point;
using common::split_unicode_whitespace;
using common::trim_unicode;
using common::utf8_lossy;

}  // namespace tvq::app
