#pragma once
// The one way the skin engine writes Codex's config.toml: a flushed
// temporary file in the same folder renamed over it, so that a reader or a
// crash sees the old file or the new one, never a part.

#include <expected>
#include <string_view>

#include "codex-theme-engine/src/native_units.h"

namespace tvq::theme {

// Only `paths.config` is used. The temporary ".tvq-native-{pid}-{n}.tmp"
// takes n from one process-wide counter, so two replaces never share it; it
// gets the config file's mode, and the folder is synced after the rename.
// A failed write or flush leaves the temporary file behind.
std::expected<void, ThemeEngineError> replace_config_atomically(const NativeThemePaths& paths,
                                                                std::string_view bytes);

}  // namespace tvq::theme
