#pragma once
// The fixed texts of codex-theme-engine/runtime/ that run inside the Codex
// renderer, embedded at build time exactly as the files hold them (the
// in-browser tests run the same files). They take part in every payload
// stamp, so no build step may minify them or change their line endings.

#include <string_view>

namespace tvq::theme {

// settings-probe.js: one expression; "__TVQ_PREFERRED_ADAPTER__" stands once,
// inside a string literal.
std::string_view settings_probe_text();

// renderer-runtime.js: one expression holding each of the seven "__CVY_…__"
// placeholders exactly once.
std::string_view renderer_runtime_text();

// composer-overflow.mjs: the composer helpers module (two exported functions).
std::string_view composer_overflow_text();

// composer-hardening.css: appended after every skin's CSS; begins and ends
// with a line feed.
std::string_view composer_hardening_text();

}  // namespace tvq::theme
