#pragma once
// The image-generation relay as the configuration screen edits it, and the
// skill folders installed for it under the Codex home's "skills": whenever
// the relay is configured, every read of the configuration writes all of
// them again, so a deleted or edited skill file comes back. Skill files are
// written whole (their previous content stays as ".bak"), never compared
// first, and nothing under "skills" is ever deleted.

#include <expected>
#include <filesystem>
#include <string_view>

#include "src/app/codex_config/codex_config_ops.h"

namespace tvq::app {

inline constexpr std::string_view default_image_model = "gpt-image-2";

// Saves the relay (trimmed values; an empty model is "gpt-image-2") and
// installs its skills. A failed install fails the call, though the relay
// stays saved.
SnapshotResult set_image_generation(std::string_view api_key, std::string_view model, std::string_view base_url,
                                    bool codex_running);

// Removes the relay file with its backup, which still holds the key; the
// skills stay. Without a relay file nothing changes.
SnapshotResult delete_image_generation_key(bool codex_running);

// The configuration screen's read: reinstalls the skills when the relay is
// configured (a failed install fails the read), then the snapshot.
SnapshotResult get_config(bool codex_running);

// All skill files, beside config.toml's folder; stops at the first failure,
// keeping what was written before it.
std::expected<void, ManagerError> install_image_relay_skill(const std::filesystem::path& config_path);

// The e-commerce skills' files only.
std::expected<void, ManagerError> install_ecommerce_skills(const std::filesystem::path& codex_home);

}  // namespace tvq::app
