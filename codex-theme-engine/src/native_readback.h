#pragma once
// The TOML check behind every merge of the managed units.

#include <string_view>

#include "codex-theme-engine/src/native_units.h"

namespace tvq::theme {

// True when `before` is no valid TOML (the line rules alone decide then), or
// when `merged` is valid TOML holding each set unit with the values of the
// unit's own text and no removed unit at all.
bool reads_back_units(std::string_view before, std::string_view merged, const UnitEdits& edits);

}  // namespace tvq::theme
