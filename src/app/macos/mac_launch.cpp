/*
 * Opens, closes and restarts the Codex bundle that detect_macos_codex reports. A launch reads the
 * settings afresh, prepares the updater switch, the child's environment and the proxy address, and
 * then hands over to the open tool without waiting. A restart closes the bundle's processes first
 * and then runs the whole launch, including a second detection.
 */
#include "src/app/macos/mac_launch.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/windows_process.h"
#include "logging/log.h"
#include "platform/path_text.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/macos/mac_install.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"

namespace tvq::app {
namespace {

using errors::ManagerError;

constexpr std::string_view mac_launch_log = "zorv_tessarin_lib::app::mac_update";

}  // namespace

std::expected<void, ManagerError> launch_macos_codex(const mac_engine::MacTools& tools, const HostInfo& host,
                                                     const MacLaunchTools& launch) {
  const auto installed = detect_macos_codex(tools);
  if (!installed) return std::unexpected(ManagerError::engine(std::string(mac_nothing_to_launch_text)));
  const bool updater_off = load_settings(manager_data_dir(), host).settings.disable_codex_self_updates;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  if (updater_off) {
    // The switch goes in before the start, so Codex does not come up with its updater still
    // enabled after the user turned it off.
    if (auto applied = set_codex_self_update_env(launch.self_update, true); !applied) return applied;
    for (auto& change : launch.self_update.child_environment()) env.emplace_back(std::move(change.name), std::move(change.value));
  } else {
    // An entry without a value removes the variable from the child's environment instead of
    // setting it to empty text.
    env.emplace_back(std::string(codex_self_update_variable), std::nullopt);
  }
  TVQ_INFO(mac_launch_log, "macOS launch Codex path={}", installed->path);
  const std::string pac_url = launch.proxy_pac_url ? launch.proxy_pac_url() : i18n_proxy_pac_url();
  // Here -n asks for a new instance and -a names the bundle; what follows --args is passed to
  // Codex, not read by open.
  const std::vector<std::string> args{"-n", "-a", installed->path, "--args", "--lang=zh-CN",
                                      fmt::format("--proxy-pac-url={}", pac_url)};
  if (auto started = mac_engine::start_mac_tool_detached(tools, mac_engine::MacTool::Open, args, env); !started) {
    TVQ_WARN(mac_launch_log, "macOS launch Codex failed error={}", started.error());
    return std::unexpected(ManagerError::engine(fmt::format("打开 Codex 失败: {}", started.error())));
  }
  return {};
}

std::expected<void, ManagerError> close_macos_codex(const std::filesystem::path& bundle) {
  if (auto closed = win_engine::close_managed_install_processes(codex_close_timeout, bundle); !closed) {
    return std::unexpected(ManagerError::engine(fmt::format(codex_close_failed_text, closed.error().display())));
  }
  return {};
}

std::expected<void, ManagerError> restart_macos_codex(const mac_engine::MacTools& tools, const HostInfo& host,
                                                      const MacLaunchTools& launch) {
  const auto installed = detect_macos_codex(tools);
  if (!installed) return std::unexpected(ManagerError::engine(std::string(mac_nothing_to_launch_text)));
  TVQ_INFO(mac_launch_log, "macOS restart Codex path={}", installed->path);
  // A failed close ends the restart. Going on would start a second instance beside the one still
  // running, because the launch passes -n.
  if (auto closed = close_macos_codex(platform::path_from_utf8(installed->path)); !closed) return closed;
  return launch_macos_codex(tools, host, launch);
}

}  // namespace tvq::app
