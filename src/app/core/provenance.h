#pragma once
// provenance.json in the data folder: the Codex installs the manager made
// or adopted. Never cached: load, change, save. A load never fails and never
// writes; it falls back to the ".bak" copy, then to an empty store.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/provenance_records.h"
#include "src/app/core/store_status.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view provenance_file_name = "provenance.json";

struct ProvenanceLoad {
  records::ProvenanceStore store;     // schemaVersion 1 whatever the file said
  std::optional<std::string> notice;  // for the user, Chinese
  bool backup_available = false;      // the ".bak" copy existed when the load began
  StoreStatus status = StoreStatus::Ok;
};

// `data_dir` absent means the data folder could not be found.
ProvenanceLoad load_provenance(const std::optional<std::filesystem::path>& data_dir);
// manager_data_dir().
ProvenanceLoad load_provenance();
records::ProvenanceStore load_provenance_store();

// Errors are internal: "no data directory" or "write provenance: <error>".
std::expected<void, errors::ManagerError> save_provenance(
    const records::ProvenanceStore& store, const std::optional<std::filesystem::path>& data_dir);
std::expected<void, errors::ManagerError> save_provenance(const records::ProvenanceStore& store);

// How many saves this process has begun, failed ones too. The manager saves
// the store whenever it installs, updates, adopts or uninstalls Codex, so a
// new count says the installed Codex may have changed.
std::uint64_t provenance_saves_begun();

// Replaces any record of exactly this path with a new one at the end,
// stamped with the current Unix time (0 before 1970). Does not save.
void record_provenance(records::ProvenanceStore& store, std::string path, std::uint64_t build,
                       std::string source);

}  // namespace tvq::app
