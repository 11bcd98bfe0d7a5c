#pragma once
// The one way the skin engine writes Codex's config.toml: a flushed
// temporary file in the same folder renamed over it, so that a reader or a
// crash sees the old file or the new one, never a part.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "codex-theme-engine/src/native_units.h"

namespace tvq::theme {

// Only `paths.config` is used. The temporary ".tvq-native-{pid}-{n}.tmp"
// takes n from one process-wide counter, so two replaces never share it; it
// gets the config file's mode, and the folder is synced after the rename.
// A failed write or flush leaves the temporary file behind.
std::expected<void, ThemeEngineError> replace_config_atomically(const NativeThemePaths& paths,
                                                                std::string_view bytes);

// Whether a name in config.toml's folder is one of the replace's own
// temporaries: ".tvq-native-", decimal digits, "-", digits, ".tmp".
bool is_config_temporary_name(std::string_view name);

// Removes those temporaries (regular files only): a process that died
// between a temporary's write and its rename leaves it in the Codex home.
// Replaces run only inside a transaction, so call this only while holding
// the transaction lock and no replace of this process can be under way.
void remove_config_temporaries(const NativeThemePaths& paths);

// config.toml's bytes, or none when there is no such file: a user who never
// changed a setting has none, and that is a state a change starts from and
// a restore goes back to. Any other failure is the system's.
std::expected<std::optional<std::string>, std::error_code> read_config_if_present(const std::filesystem::path& config);

// Takes config.toml away for good (the folder synced after); a file that
// is already gone is fine.
std::expected<void, ThemeEngineError> remove_config_durably(const NativeThemePaths& paths);

}  // namespace tvq::theme
