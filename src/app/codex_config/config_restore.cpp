/*
 * Swaps a store's ".bak" copy into place by renames, with the current file parked under an aside
 * name in between. parse_config_store and config_store_text convert between the command word and
 * the enum, and restore_backup_file does the work through the rename function the caller passes
 * in.
 */
#include "src/app/codex_config/config_restore.h"

#include <fmt/format.h>

#include "src/app/core/json_store.h"
#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"

namespace tvq::app {

namespace fs = std::filesystem;

std::optional<ConfigStore> parse_config_store(std::string_view which) {
  if (which == "settings") return ConfigStore::Settings;
  if (which == "provenance") return ConfigStore::Provenance;
  return std::nullopt;
}

std::string_view config_store_text(ConfigStore store) {
  return store == ConfigStore::Settings ? "settings" : "provenance";
}

std::string_view config_store_file_name(ConfigStore store) {
  return store == ConfigStore::Settings ? settings_file_name : provenance_file_name;
}

fs::path restore_aside_path(const fs::path& target, std::uint32_t process_id) {
  fs::path aside = target;
  // The process id keeps two processes from parking their files under the same name.
  aside.replace_extension(fmt::format("restore-current-{}", process_id));
  return aside;
}

std::expected<void, std::string> restore_backup_file(const fs::path& target, std::string_view which,
                                                     std::uint32_t process_id, const RenameFile& rename) {
  const fs::path backup = sibling_path(target, "bak");
  std::error_code ec;
  // Checked before anything moves, so a missing backup leaves the current file untouched.
  if (!fs::exists(fs::status(backup, ec))) return std::unexpected(fmt::format("找不到 {} 的 .bak 备份", which));

  if (target.has_parent_path()) {
    if (fs::create_directories(target.parent_path(), ec); ec) {
      return std::unexpected(fmt::format("create data dir: {}", ec.message()));
    }
  }

  const fs::path aside = restore_aside_path(target, process_id);
  bool moved_aside = false;
  // symlink_status does not follow links, so even a link whose destination is gone is moved aside.
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (auto failed = rename(target, aside)) {
      return std::unexpected(fmt::format("move current config aside: {}", failed.message()));
    }
    moved_aside = true;
  }
  if (auto failed = rename(backup, target)) {
    // The current file, damaged or not, is worth more than a clean failure.
    if (moved_aside) rename(aside, target);
    return std::unexpected(fmt::format("restore config backup: {}", failed.message()));
  }
  // The restore has already succeeded here, so a failure to delete the aside file is ignored.
  if (moved_aside) fs::remove(aside, ec);
  return {};
}

}  // namespace tvq::app
