#pragma once
// Putting a skin in place whatever state Codex is in: the live change of
// Codex's own appearance through its renderer (undone when a write fails),
// the apply that falls back to the cold apply when the live change fails and
// restarts Codex with its DevTools port when it does not answer there, the
// try-on by restart, and the themed launch that never fails a launch.
//
// Nothing serialises two flows: they share the daemon, and the skin folder
// published last is the one shown. Log target zorv_tessarin_lib::app::codex_theme.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "codex-theme-engine/src/codex_theme.h"
#include "codex-theme-engine/src/renderer_discovery.h"
#include "codex-theme-engine/src/theme.h"
#include "records/settings_records.h"
#include "src/app/skins/skin_tasks.h"
#include "src/app/skins/theme_runtime.h"
#include "src/errors/manager_error.h"

namespace tvq::commands {
class AsyncRuntime;
}

namespace tvq::app {

// What every flow works with. `tasks.port` and `limits.port` name the same
// DevTools port; the program keeps the defaults, tests make the waits small.
struct SkinFlowContext {
  commands::AsyncRuntime& runtime;
  ThemeRuntime& theme;
  SkinTaskContext tasks;
  ThemeSessionLimits limits{};
  std::chrono::nanoseconds discovery = theme::discovery_deadline;
  theme::DiscoveryLimits discovery_limits{};
};

// The refusal of new skin work while a native transaction is unfinished
// (`tasks.tx_root`, else the data folder's).
std::expected<void, errors::ManagerError> unfinished_tx(const SkinFlowContext& flow);

// A skin as a flow needs it: its folder and what `load_theme` made of it.
struct FoundSkin {
  std::filesystem::path dir;
  theme::LoadedTheme loaded;
};
// find_theme's error, or Engine with the skin engine's display text.
std::expected<FoundSkin, errors::ManagerError> find_and_load(const records::AppSettings& settings,
                                                             std::string_view reference);

// Hands the skin to the daemon, starting one when none listens; Internal
// "主题守护未运行" when it no longer takes it.
boost::asio::awaitable<std::expected<void, errors::ManagerError>> show_skin(const SkinFlowContext& flow,
                                                                            std::filesystem::path dir);

// The session of the first Codex renderer found within `flow.discovery`;
// the others are closed unused. Engine with the discovery's display text.
boost::asio::awaitable<std::expected<theme::CdpSession, errors::ManagerError>> first_codex_renderer(
    const SkinFlowContext& flow);

// The skin's native settings written live into the running Codex; with
// `stash`, the settings from before the first try-on are kept first (a
// stash that cannot be written stops it before Codex is touched). A failed
// write puts the previous values back and answers the write's error.
boost::asio::awaitable<std::expected<void, errors::ManagerError>> apply_native_settings_hot(
    const SkinFlowContext& flow, std::string theme_id, theme::NativeThemeTarget target, bool stash);

// The apply of the skin `reference`: live when Codex answers on the port
// (the cold apply when that fails), else after a restart with the port.
boost::asio::awaitable<std::expected<void, errors::ManagerError>> apply_theme(const SkinFlowContext& flow,
                                                                              records::AppSettings settings,
                                                                              std::string reference);

// Restarts Codex with the port, then the live path. `apply_mode` false is
// the try-on: the native half only when usable, the stash kept for a cancel.
boost::asio::awaitable<std::expected<void, errors::ManagerError>> apply_theme_with_restart(
    const SkinFlowContext& flow, records::AppSettings settings, std::string reference, bool apply_mode);

// Applies the chosen skin; false (after a warning on failure) tells the
// caller to start Codex plainly. The daemon is untouched without a skin.
boost::asio::awaitable<bool> launch_codex_themed(const SkinFlowContext& flow, records::AppSettings settings);

}  // namespace tvq::app
