#pragma once
// Which DevTools targets the skin runtime may talk to. The debugging port
// answers anyone on the machine, so a target list entry pointing elsewhere
// (another host, another port, TLS) is never connected to.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "codex-theme-engine/src/theme_engine_error.h"
#include "records/skin_runtime_records.h"

namespace tvq::theme {

// The entry's WebSocket address in normalised form when it is plain `ws` to
// 127.0.0.1, localhost or [::1] with the expected port written out; callers
// connect to this text, not to the one they were given. Otherwise
// ThemeEngineError::Cdp "invalid CDP WebSocket URL: {reason}" or "rejected
// non-loopback CDP WebSocket URL: {normalised}".
std::expected<std::string, ThemeEngineError> validate_cdp_ws_url(const records::TargetInfo& entry,
                                                                 std::uint16_t expected_port);

// Codex's pet window (its avatar overlay), which skins leave alone: an
// `app:` page whose path, or whose `initialRoute` query field, starts with
// "/avatar-overlay".
bool is_pet_target_url(std::string_view page_url);

}  // namespace tvq::theme
