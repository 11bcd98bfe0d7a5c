#pragma once
// Codex's config.toml has three writers (the configuration editor, routing
// and skins), each saving it its own way. None may save through a symbolic
// link (or a Windows junction): the save would replace the link with a
// regular file, and the user's linked file would no longer reach Codex. So
// each asks this one check before it reads the file for a save.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_entries.h"

namespace tvq::platform {

inline constexpr std::string_view config_toml_link_refusal =
    "config.toml 是符号链接，为避免改写错误目标，管理器拒绝保存";

struct ConfigTomlRefusal {
  bool link = false;  // otherwise the entry could not be looked at
  std::string text;   // the refusal above, or the system's reason
};

// The kind of entry at `config` (never Link), read without following links.
std::expected<EntryKind, ConfigTomlRefusal> writable_config_toml(const std::filesystem::path& config);

}  // namespace tvq::platform
