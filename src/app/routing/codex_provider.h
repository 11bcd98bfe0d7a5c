#pragma once
// The entry in Codex's config.toml that makes Codex use the local routing
// service: the provider id, the model and the catalogue path at the top of
// the document and a provider table pointing at the loopback port. Only
// these keys change; every other byte of the document stays as written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::string_view quorix_provider_name = "Quorix 多模型路由";
inline constexpr std::string_view default_codex_provider_id = "quorix";

// Writes the entry under Codex's config.toml lock, always (even unchanged
// bytes, so config.toml.bak is the file from before this write), owner-only,
// then reads the file back and parses it again. A link is refused before
// anything is read; a missing file starts an empty document.
std::expected<void, ManagerError> write_codex_provider(const std::filesystem::path& config_path,
                                                       const std::filesystem::path& catalog_path,
                                                       std::string_view provider_id, std::uint16_t port,
                                                       std::string_view model_slug);

// "<route>/<defaultModel>" of the configuration's default route when it is
// managed, else of the first managed route; nothing without one.
std::optional<std::string> codex_model_slug(const nlohmann::json& config, std::span<const std::string> managed_ids);

}  // namespace tvq::app::routing
