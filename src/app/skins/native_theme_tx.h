#pragma once
// Changes of Codex's native appearance made straight in config.toml while
// Codex is stopped, each under the skin engine's write-ahead transaction:
// where the journals live, the refusal of new skin work while one is left
// unfinished, the one write sequence (read, compute, stage, replace, read
// back, verify), the rollback to the preimage, and what start-up does with
// an interrupted change or a trial left open.
//
// The configuration editor and routing write config.toml too; the write
// sequence and the rollback hold the process-wide config.toml lock from
// their read to their replace so that neither loses the other's save.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codex-theme-engine/src/native_units.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "records/appearance_records.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view native_tx_folder_name = "codex-theme-native-tx";

// The data folder's "codex-theme-native-tx"; Internal "无法定位数据目录".
std::expected<std::filesystem::path, errors::ManagerError> native_tx_root();
std::expected<std::filesystem::path, errors::ManagerError> native_tx_root_in(
    const std::optional<std::filesystem::path>& data_dir);

// Nothing when no transaction is unfinished; otherwise the refusal that
// names it. Only looks: folders are removed by begin and recovery alone,
// both under the transaction lock.
std::expected<void, errors::ManagerError> unfinished_native_tx_error();
std::expected<void, errors::ManagerError> unfinished_native_tx_error_at(const std::filesystem::path& root);

// Engine "config.toml 是符号链接，为避免改写错误目标，管理器拒绝保存" when
// config.toml is a symbolic link, as the configuration editor refuses it:
// a skin change asks before it stops Codex or begins a transaction.
std::expected<void, errors::ManagerError> refuse_linked_config(const theme::NativeThemePaths& paths);

// The new config text from the current one.
using ConfigRewrite = std::function<std::expected<std::string, errors::ManagerError>(std::string_view current)>;

// A merge of the engine's as a rewrite; its failure is Engine with its text.
ConfigRewrite merge_units_rewrite(theme::UnitEdits edits);

// Read, compute, stage, replace, read back, verify, phase config_committed.
// The transaction stays open. No config.toml reads as an empty one; with
// `remove_when_blank` a result of nothing but white space removes the file.
std::expected<void, errors::ManagerError> write_config_in_tx(theme::ThemeTx& tx, const theme::NativeThemePaths& paths,
                                                             const ConfigRewrite& rewrite,
                                                             bool remove_when_blank = false);

// Puts the preimage back and ends the transaction; what cannot be done
// leaves it marked for recovery with the reason and the problem. Never
// reports: the journal holds the outcome.
void rollback_native_tx(theme::ThemeTx tx, const theme::NativeThemePaths& paths, std::string_view reason);

// The snapshot's units into config.toml under a transaction of its own;
// Codex is neither stopped nor started here.
std::expected<void, errors::ManagerError> restore_snapshot_to_config(const records::NativeSettingsSnapshot& snapshot,
                                                                     std::string operation);
std::expected<void, errors::ManagerError> restore_snapshot_to_config_at(
    const records::NativeSettingsSnapshot& snapshot, std::string operation, const theme::NativeThemePaths& paths,
    const std::filesystem::path& root);

// The full restore's inner step: phase codex_stopped, then the native
// backup's units into config.toml. The caller rolls back on failure.
std::expected<void, errors::ManagerError> restore_native_theme_in_tx(theme::ThemeTx& tx,
                                                                     const theme::NativeThemePaths& paths);

// What start-up asks of the rest of the program.
struct ThemeStartupContext {
  std::function<std::expected<theme::NativeThemePaths, errors::ManagerError>()> paths;
  std::function<std::optional<std::string>()> chosen_skin;  // the settings' codexTheme
  std::function<bool()> codex_running;
};

// Settles an interrupted native change, then puts back the settings from
// before a trial left open while no skin is chosen and Codex is stopped.
// Never reports; every outcome is a log line.
void recover_theme_state_at_startup(const ThemeStartupContext& context);

}  // namespace tvq::app
