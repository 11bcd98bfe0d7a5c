#pragma once
// The fixed texts of codex-theme-engine/runtime/ that run inside the Codex
// renderer, embedded at build time exactly as the files hold them (the
// in-browser tests run the same files).

#include <string_view>

namespace tvq::theme {

// settings-probe.js: one expression; "__TVQ_PREFERRED_ADAPTER__" stands once,
// inside a string literal.
std::string_view settings_probe_text();

}  // namespace tvq::theme
