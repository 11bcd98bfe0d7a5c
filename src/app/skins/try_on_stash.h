#pragma once
// The try-on stash: Codex's appearance settings from before the first skin
// tried on, kept in the data folder until the trial is settled (kept,
// applied, cancelled or turned off) so that it can be undone, even after a
// restart of the manager. At most one stash exists; reading never fails (an
// unreadable stash is no stash).

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/appearance_records.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view try_on_stash_file_name = "codex-theme-tryon-stash.json";

// The stash in the manager's data folder; Internal "无法定位数据目录"
// without one.
std::expected<std::filesystem::path, errors::ManagerError> try_on_stash_path();

// "unix:" and the whole seconds since the epoch; 0 before it.
std::string unix_seconds_text(std::chrono::system_clock::time_point at);

// Writes the stash durably through "<name>.tmp" beside it and a rename, so a
// failure at any step leaves the previous stash whole.
std::expected<void, errors::ManagerError> write_try_on_stash(std::string_view theme_id,
                                                             const records::NativeSettingsSnapshot& settings);
// The same into the stash file `path` at time `now`.
std::expected<void, errors::ManagerError> write_try_on_stash_at(const std::filesystem::path& path,
                                                                std::string_view theme_id,
                                                                const records::NativeSettingsSnapshot& settings,
                                                                std::chrono::system_clock::time_point now);

std::optional<records::TryOnStash> read_try_on_stash();
std::optional<records::TryOnStash> read_try_on_stash_at(const std::filesystem::path& path);

// Removes the stash; a missing one or a failure is ignored.
void remove_try_on_stash();

}  // namespace tvq::app
