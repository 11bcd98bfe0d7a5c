#pragma once
// The configuration health: how the last loads of settings.json and
// provenance.json went and whether their backups exist. Computed at start-up
// into the manager state and again by the repair commands.

#include <filesystem>
#include <optional>

#include "records/shell_records.h"

namespace tvq::app {

using records::ConfigHealth;

// Sets both backup flags from the ".bak" copies in the data folder as they
// are now; without a data folder both are false.
void refresh_backup_flags(ConfigHealth& health, const std::optional<std::filesystem::path>& data_dir);

}  // namespace tvq::app
