/*
 * Turns the optional data folder into one optional path per JSON file and hands each to
 * backup_available, so an absent folder arrives there as nullopt, not as a relative path.
 */
#include "src/app/config_health.h"

#include "src/app/json_store.h"

namespace tvq::app {

void refresh_backup_flags(ConfigHealth& health,
                          const std::optional<std::filesystem::path>& data_dir) {
  const auto in_data_dir = [&](const char* name) -> std::optional<std::filesystem::path> {
    if (!data_dir) return std::nullopt;
    return *data_dir / name;
  };
  health.settings_backup_available = backup_available(in_data_dir("settings.json"));
  health.provenance_backup_available = backup_available(in_data_dir("provenance.json"));
}

}  // namespace tvq::app
