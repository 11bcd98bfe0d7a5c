/*
 * Builds one health record out of two independent loads, settings and provenance.
 * store_health_status copies what the loads reported, and refresh_backup_flags then replaces the
 * two backup flags with what the disk shows. The overload without arguments supplies the real data
 * folder and host.
 */
#include "src/app/codex_config/config_health.h"

#include "src/app/core/json_store.h"
#include "src/app/core/paths.h"

namespace tvq::app {

namespace fs = std::filesystem;

records::ConfigHealth store_health_status(const SettingsLoad& settings, const ProvenanceLoad& provenance) {
  records::ConfigHealth health;
  health.settings_status = std::string(store_status_text(settings.status));
  health.provenance_status = std::string(store_status_text(provenance.status));
  health.unknown_source = settings.unknown_source;
  health.detail = records::config_health_detail(settings.notice, provenance.notice);
  health.settings_backup_available = settings.backup_available;
  health.provenance_backup_available = provenance.backup_available;
  return health;
}

void refresh_backup_flags(records::ConfigHealth& health, const std::optional<fs::path>& data_dir) {
  // The test of data_dir comes first because dereferencing an empty optional is undefined; without
  // a folder the flag is simply false.
  health.settings_backup_available = data_dir && backup_available(*data_dir / settings_file_name);
  health.provenance_backup_available = data_dir && backup_available(*data_dir / provenance_file_name);
}

records::ConfigHealth compute_config_health(const std::optional<fs::path>& data_dir, const HostInfo& host) {
  const SettingsLoad settings = load_settings(data_dir, host);
  const ProvenanceLoad provenance = load_provenance(data_dir);
  records::ConfigHealth health = store_health_status(settings, provenance);
  // Must follow store_health_status, which would otherwise overwrite the fresh flags with those of
  // the loads.
  refresh_backup_flags(health, data_dir);
  return health;
}

records::ConfigHealth compute_config_health() {
  return compute_config_health(manager_data_dir(), HostInfo::current());
}

}  // namespace tvq::app
