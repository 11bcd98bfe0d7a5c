#pragma once
// The configuration health gathered from the settings and provenance loads,
// so the user can see what was recovered or lost and whether a backup
// exists to restore from.

#include <filesystem>
#include <optional>

#include "records/shell_records.h"
#include "src/app/core/host.h"
#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"

namespace tvq::app {

using records::ConfigHealth;

// The record from the two loads alone: their statuses, the unknown source,
// the notices joined settings first, and the loads' own backup flags.
records::ConfigHealth store_health_status(const SettingsLoad& settings, const ProvenanceLoad& provenance);

// Sets both backup flags from the ".bak" copies on disk now; false without
// a data folder.
void refresh_backup_flags(records::ConfigHealth& health, const std::optional<std::filesystem::path>& data_dir);

// Loads both stores and builds the record with fresh backup flags. Whether
// it is healthy is records::config_health_ok.
records::ConfigHealth compute_config_health(const std::optional<std::filesystem::path>& data_dir,
                                            const HostInfo& host);
// manager_data_dir() on the running host.
records::ConfigHealth compute_config_health();

}  // namespace tvq::app
