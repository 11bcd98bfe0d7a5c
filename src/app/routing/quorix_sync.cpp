/*
 * Runs the component's sync and puts config.json and config.toml back from their backups.
 * sync_component and restore_backup hold the routing lock from their first step until the status
 * is collected, and each single restore takes config.toml's lock inside it. An operation that may
 * need undoing calls rollback_point before its first write and later passes the result to
 * roll_back, which decides for each file between restoring and removing it.
 */
#include "src/app/routing/quorix_sync.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "src/app/codex_config/config_toml_lock.h"
#include "src/app/core/json_store.h"
#include "src/app/routing/codex_provider.h"
#include "src/app/routing/managed_adoption.h"
#include "src/app/routing/quorix_checks.h"
#include "src/app/routing/quorix_config.h"
#include "src/app/routing/quorix_status.h"
#include "src/app/routing/quorix_store.h"
#include "src/app/routing/routing_lock.h"
#include "platform/durable_files.h"
#include "platform/file_entries.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view sync_log_target = "zorv_tessarin_lib::app::quorix";

// A link or folder under the backup's name is not used as a source, and an entry whose kind cannot
// be determined counts as no backup.
bool backup_is_plain_file(const fs::path& path) {
  const auto kind = platform::entry_kind(path);
  return kind && *kind == platform::EntryKind::File;
}

std::expected<bool, ManagerError> restore_from_bak_unlocked(std::string_view label, const fs::path& path) {
  const auto failed = [&](std::string_view reason) {
    return std::unexpected(ManagerError::internal(fmt::format("恢复{}失败：{}", label, reason)));
  };
  const fs::path backup = sibling_path(path, "bak");
  // A missing backup is an answer, not a failure: restore_backup goes on to the next file and
  // roll_back only logs it.
  if (!backup_is_plain_file(backup)) return false;
  // A rename would replace a link itself; the files behind links are
  // refused everywhere else too.
  if (const auto kind = platform::entry_kind(path); kind && *kind == platform::EntryKind::Link) {
    return failed("the file is a symbolic link");
  }
  auto bytes = read_file_text(backup);
  if (!bytes) return failed(bytes.error().display());
  // `keep` leaves the ".bak" alone. Refreshing it from the file being replaced would overwrite the
  // good copy with the content the restore is meant to undo.
  if (auto written = atomic_write(path, *bytes, platform::FileAccess::OwnerOnly, BackupCopy::keep); !written) {
    return failed(written.error().display());
  }
  return true;
}

}  // namespace

std::expected<bool, ManagerError> restore_file_from_bak(std::string_view label, const fs::path& path) {
  // Taken for config.json too: one rule, and the routing lock comes first.
  const ConfigTomlLock lock;
  return restore_from_bak_unlocked(label, path);
}

std::expected<records::QuorixStatus, ManagerError> sync_component(const QuorixRunOptions& options) {
  const RoutingLock lock;
  if (auto synced = run_quorix_cli({"sync"}, options); !synced) return std::unexpected(synced.error());
  auto paths = quorix_paths();
  if (!paths) return std::unexpected(ManagerError::internal(paths.error()));
  // Checked before Codex's file is touched: an unreadable or empty catalogue ends the call while
  // config.toml still has its old content.
  const auto slugs = catalog_model_slugs(paths->catalog);
  if (!slugs || slugs->empty()) return std::unexpected(ManagerError::engine(std::string(empty_catalog_text)));
  // State and configuration are read after the sync, so the port and model below come from what is
  // on disk once the component has finished.
  auto state = load_or_adopt_managed_state(*paths);
  if (!state) return std::unexpected(state.error());
  auto config = read_quorix_config(paths->component_config);
  if (!config) return std::unexpected(config.error());
  // A state that lists no managed providers falls back to the ids derived from the configuration.
  const std::vector<std::string> ids =
      state->managed_provider_ids.empty() ? managed_provider_ids(*config) : state->managed_provider_ids;
  // No default model is not an error: config.toml stays as it is and the status is still returned.
  if (auto slug = codex_model_slug(*config, ids)) {
    const std::string provider_id =
        state->codex_provider_id.empty() ? std::string(default_codex_provider_id) : state->codex_provider_id;
    auto written =
        write_codex_provider(paths->codex_config, paths->catalog, provider_id, service_port(*config, *state), *slug);
    if (!written) return std::unexpected(written.error());
  }
  return collect_status(*paths, options);
}

std::expected<records::QuorixStatus, ManagerError> restore_backup(const QuorixRunOptions& options) {
  const RoutingLock lock;
  auto paths = quorix_paths();
  if (!paths) return std::unexpected(ManagerError::internal(paths.error()));
  bool restored = false;
  for (const auto& [label, path] : {std::pair{component_config_label, paths->component_config},
                                    std::pair{codex_config_label, paths->codex_config}}) {
    auto step = restore_file_from_bak(label, path);
    if (!step) return std::unexpected(step.error());
    // One backup is enough: with only config.toml.bak present, the first step gives false, the
    // second true, and the restore counts as done.
    restored = restored || *step;
  }
  if (!restored) return std::unexpected(ManagerError::engine(std::string(no_backup_text)));
  // The restore is how the user switches routing off; what else the state
  // holds (routes, account) stays for the next save.
  records::ManagedState state = load_managed_state(paths->managed_state);
  state.enabled = false;
  if (auto saved = save_managed_state(paths->managed_state, state); !saved) return std::unexpected(saved.error());
  return collect_status(*paths, options);
}

RollbackPoint rollback_point(const QuorixPaths& paths) {
  const auto exists = [](const fs::path& path) {
    // An entry whose kind cannot be read counts as existing, so roll_back tries to restore it;
    // only a file known to have been missing may be removed.
    const auto kind = platform::entry_kind(path);
    return !kind || *kind != platform::EntryKind::Missing;
  };
  return {exists(paths.component_config), exists(paths.codex_config)};
}

void roll_back(const QuorixPaths& paths, const RollbackPoint& point) {
  const auto undo = [](std::string_view label, const fs::path& path, bool existed) {
    // A failure is only logged, so trouble with the first file does not keep the second from being
    // undone.
    if (existed) {
      auto restored = restore_file_from_bak(label, path);
      if (!restored) {
        TVQ_WARN(sync_log_target, "rollback of {} failed: {}", path.filename().string(), restored.error().text);
      } else if (!*restored) {
        TVQ_WARN(sync_log_target, "rollback of {} found no backup", path.filename().string());
      }
      return;
    }
    // Taken only on this path, because restore_file_from_bak above takes the same lock itself.
    const ConfigTomlLock lock;
    // An absent file is fine here: the operation may have failed before creating it.
    if (const auto ec = platform::remove_file(path); ec && ec != std::errc::no_such_file_or_directory) {
      TVQ_WARN(sync_log_target, "rollback could not remove new {}: {}", path.filename().string(), ec.message());
    }
  };
  // Comes before the config.toml lock taken in each `undo`, the same order as in restore_backup;
  // reversing it in one place could deadlock two threads.
  const RoutingLock lock;
  undo(component_config_label, paths.component_config, point.component_config);
  undo(codex_config_label, paths.codex_config, point.codex_config);
}

}  // namespace tvq::app::routing
