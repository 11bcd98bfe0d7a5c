#pragma once
// The two repairs of the routing screen: letting the component rebuild its
// model catalogue and pointing Codex at it again, and putting the
// component's config.json and Codex's config.toml back from their ".bak"
// copies. The same putting back undoes a save or a model removal whose
// catalogue rebuild failed.

#include <expected>
#include <filesystem>
#include <string_view>

#include "records/routing_status_records.h"
#include "src/app/routing/quorix_cli.h"
#include "src/app/routing/quorix_paths.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::string_view component_config_label = "Quorix 配置";
inline constexpr std::string_view codex_config_label = "Codex 配置";
inline constexpr std::string_view empty_catalog_text = "Quorix 同步完成但没有生成可用模型目录";
inline constexpr std::string_view no_backup_text = "没有可恢复的 Quorix 配置备份";

// Runs the component's "sync"; without catalogue slugs it fails and leaves
// config.toml alone; otherwise it points Codex's provider entry at the
// default route (when there is one) and answers the status.
std::expected<records::QuorixStatus, ManagerError> sync_component(const QuorixRunOptions& options = {});

// When "<file>.bak" is a regular file, copies it over the file (a temporary
// file and a rename, owner-only; the ".bak" stays): true. No backup: false.
// Failure: internal "恢复{label}失败：{reason}". Runs under config.toml's
// process-wide lock.
std::expected<bool, ManagerError> restore_file_from_bak(std::string_view label, const std::filesystem::path& path);

// The user's restore: config.json, then config.toml; with neither backup
// it writes nothing and fails with no_backup_text. After a restore the
// managed state is saved as loaded with routing off.
std::expected<records::QuorixStatus, ManagerError> restore_backup(const QuorixRunOptions& options = {});

// Which of the two files existed before an operation's first write.
struct RollbackPoint {
  bool component_config = false;
  bool codex_config = false;
};
RollbackPoint rollback_point(const QuorixPaths& paths);

// Undoes an operation that wrote each file at most once since `point`: a
// file that existed comes back from its ".bak", one the operation created
// is removed (an older ".bak" beside it is not its content). The managed
// state is left as it is. Failures are logged, not returned.
void roll_back(const QuorixPaths& paths, const RollbackPoint& point);

}  // namespace tvq::app::routing
