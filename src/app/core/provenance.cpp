/*
 * Loads and saves the record of managed installs as one JSON file in the data folder. A load tries
 * the file, then its backup, and reports trouble through a status and a notice beside the store. A
 * save writes the whole store, so a change means loading, editing with record_provenance and
 * saving. The state shared between calls is an atomic count of saves begun.
 */
#include "src/app/core/provenance.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "logging/log.h"
#include "src/app/core/json_store.h"
#include "src/app/core/paths.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using records::ProvenanceStore;

constexpr std::string_view provenance_log = "zorv_tessarin_lib::app::provenance";

constexpr std::uint32_t supported_schema_version = 1;

// Starts at 0 in each process, so it is the difference between two readings that tells something.
// Atomic, so threads can save and read it at once.
std::atomic<std::uint64_t> saves_begun{0};

std::uint64_t now_unix() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
  // time.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

ProvenanceLoad load_provenance(const std::optional<fs::path>& data_dir) {
  ProvenanceLoad load;
  if (!data_dir) {
    TVQ_ERROR(provenance_log, "configuration corrupt which=provenance detail=missing-data-dir");
    load.notice = "无法定位 provenance.json 数据目录";
    load.status = StoreStatus::Corrupt;
    return load;
  }

  const fs::path file = *data_dir / provenance_file_name;
  load.backup_available = backup_available(file);
  // A file that cannot even be looked at is not a fresh folder.
  std::error_code ec;
  // Links are not followed and errors do not throw: a dangling link or a folder that refuses
  // access gives a type other than not_found, so the read is still tried.
  const auto file_status = fs::symlink_status(file, ec);
  const bool file_present = file_status.type() != fs::file_type::not_found;
  // Neither file exists: a fresh folder, reported as Ok with an empty store.
  if (!file_present && !load.backup_available) return load;

  std::optional<ProvenanceStore> store = read_provenance_file(file);
  ReadSource source = ReadSource::Primary;
  if (!store) {
    // Also reached when the file is missing but its backup is there, which then counts as a
    // recovery.
    store = read_provenance_file(sibling_path(file, "bak"));
    source = store ? ReadSource::Backup : ReadSource::Neither;
  }
  switch (source) {
    case ReadSource::Primary:
      break;
    case ReadSource::Backup:
      TVQ_WARN(provenance_log, "configuration recovered from backup which=provenance detail=provenance.json");
      load.status = StoreStatus::Recovered;
      load.notice = "provenance.json 已从 .bak 备份恢复";
      break;
    case ReadSource::Neither:
      TVQ_ERROR(provenance_log, "configuration corrupt which=provenance detail=unrecoverable");
      load.status = StoreStatus::Corrupt;
      load.notice = "provenance.json 损坏且 .bak 备份不可用，已使用空托管记录";
      return load;
  }

  load.store = std::move(*store);
  // The records of a newer format are still used; the notice replaces the
  // recovery notice because the status already tells of the recovery.
  if (load.store.schema_version > supported_schema_version) {
    load.notice = fmt::format("provenance.json schema_version={} 高于当前支持版本 {}",
                              load.store.schema_version, supported_schema_version);
  }
  // Has to follow the notice, which quotes the number overwritten here.
  load.store.schema_version = supported_schema_version;
  return load;
}

ProvenanceLoad load_provenance() { return load_provenance(manager_data_dir()); }

// Drops the status and the notice, so a corrupt file looks like an empty store to the caller.
ProvenanceStore load_provenance_store() { return load_provenance().store; }

std::expected<void, errors::ManagerError> save_provenance(const ProvenanceStore& store,
                                                          const std::optional<fs::path>& data_dir) {
  // Counted before anything can fail, so the number moves even when there is no folder to write
  // to.
  saves_begun.fetch_add(1);
  if (!data_dir) return std::unexpected(errors::ManagerError::internal("no data directory"));
  const std::string text = records::write_provenance(store);
  if (auto written = atomic_write(*data_dir / provenance_file_name, text); !written) {
    return std::unexpected(
        errors::ManagerError::internal(fmt::format("write provenance: {}", written.error().display())));
  }
  return {};
}

std::expected<void, errors::ManagerError> save_provenance(const ProvenanceStore& store) {
  return save_provenance(store, manager_data_dir());
}

std::uint64_t provenance_saves_begun() { return saves_begun.load(); }

void record_provenance(ProvenanceStore& store, std::string path, std::uint64_t build, std::string source) {
  records::record_managed_install(store, std::move(path), build, std::move(source), now_unix());
}

}  // namespace tvq::app
