#pragma once
// The name Codex's MSIX package declares; the manifest checks and the
// package queries must agree on it.

#include <string_view>

namespace tvq::win_engine {

inline constexpr std::string_view codex_package_name = "OpenAI.Codex";

}  // namespace tvq::win_engine
