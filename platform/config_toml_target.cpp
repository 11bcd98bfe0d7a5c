/*
 * Turns a lookup of the entry into leave to save or a refusal.
 */
#include "platform/config_toml_target.h"

namespace tvq::platform {

std::expected<EntryKind, ConfigTomlRefusal> writable_config_toml(const std::filesystem::path& config) {
  const auto kind = entry_kind(config);
  if (!kind) return std::unexpected(ConfigTomlRefusal{false, kind.error().message()});
  if (*kind == EntryKind::Link) return std::unexpected(ConfigTomlRefusal{true, std::string(config_toml_link_refusal)});
  // Missing, Directory and Other pass as well, so the caller must check the kind.
  return *kind;
}

}  // namespace tvq::platform
