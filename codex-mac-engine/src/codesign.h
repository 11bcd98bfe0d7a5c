#pragma once
// The gate a Codex bundle from a package passes before it is accepted: an
// intact signature, Codex's bundle identifier, Codex's publisher as the
// signing team, and Gatekeeper's consent, checked in that order; the first
// failure ends the gate. A tool that cannot start or passes its deadline
// fails the gate: nothing is taken as trusted without its tool's word. Log
// target codex_mac_engine::codesign.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "codex-mac-engine/src/error.h"
#include "codex-mac-engine/src/tools.h"

namespace tvq::mac_engine {

// Another product of the same publisher, named in the mismatch text.
inline constexpr std::string_view chatgpt_classic_bundle_identifier = "com.openai.chat";

// The bundle's file name when it is valid UTF-8, else "Codex.app".
std::string gate_label(const std::filesystem::path& bundle);

std::expected<void, MacEngineError> codesign_verify(const MacTools& tools, const std::filesystem::path& bundle);
std::expected<void, MacEngineError> check_bundle_identifier(const MacTools& tools, const std::filesystem::path& bundle);
// The TeamIdentifier that codesign's description reports, trimmed.
std::expected<std::string, MacEngineError> codesign_describe(const MacTools& tools, const std::filesystem::path& bundle);
std::expected<void, MacEngineError> gatekeeper_assess(const MacTools& tools, const std::filesystem::path& bundle);

// Equal only with ten characters each, all the same, letter case included.
bool team_identifier_matches(std::string_view reported, std::string_view expected);

// The four checks against `team_id` (the build's CODEX_PUBLISHER_TEAM_ID in
// the program).
std::expected<void, MacEngineError> codesign_gatekeeper_gate(const MacTools& tools,
                                                             const std::filesystem::path& bundle,
                                                             std::string_view team_id);
std::expected<void, MacEngineError> codesign_gatekeeper_gate(const MacTools& tools,
                                                             const std::filesystem::path& bundle);

}  // namespace tvq::mac_engine
