#pragma once
// What the settings and the manager state decide for a Windows install or
// update before it starts: the release feed, the download proxy, the install
// mode, whether a package's architecture can run here, and the context record
// the Windows install code receives. Every function reads settings.json
// afresh; a load's notices are dropped.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "codex-mac-engine/src/sys.h"
#include "codex-win-engine/src/download.h"
#include "records/settings_records.h"
#include "src/app/core/host.h"
#include "src/app/windows/windows_update_context.h"
#include "src/errors/manager_error.h"
#include "src/state/manager_state.h"

namespace tvq::commands {

// How the Windows download reaches the network: `System` follows the proxy
// environment variables, `Direct` uses no proxy, `Custom` the validated URL.
struct DownloadProxy {
  enum class Kind : std::uint8_t { System, Direct, Custom };
  Kind kind = Kind::System;
  std::string url;  // Custom only

  static DownloadProxy system() { return {Kind::System, {}}; }
  static DownloadProxy direct() { return {Kind::Direct, {}}; }
  static DownloadProxy custom(std::string url) { return {Kind::Custom, std::move(url)}; }
  bool operator==(const DownloadProxy&) const = default;
};

// The same choice in the engines' own terms, for their curl runs.
win_engine::DownloadProxy engine_download_proxy(const DownloadProxy& proxy);
mac_engine::MacDownloadProxy mac_engine_download_proxy(const DownloadProxy& proxy);

using app::WindowsUpdateContext;

inline constexpr std::string_view install_mode_portable = "portable";
inline constexpr std::string_view install_mode_msix = "msix";

// settings.json of the manager's data folder, read by the rules of the
// state's host; defaults when it cannot be read.
records::AppSettings load_settings_for(const state::ManagerState& state);

// The feed of the update source. A custom source may name the feed's base or
// any one of its Windows endpoints; a refused one is logged by scheme and host.
std::expected<app::ReleaseFeedUrls, errors::ManagerError> resolve_windows_feed(const state::ManagerState& state,
                                                                              const records::AppSettings& settings);
std::expected<app::ReleaseFeedUrls, errors::ManagerError> resolve_windows_feed(const state::ManagerState& state);

std::expected<DownloadProxy, errors::ManagerError> download_proxy(const records::AppSettings& settings,
                                                                  std::string_view purpose);
std::expected<DownloadProxy, errors::ManagerError> windows_update_proxy(const state::ManagerState& state);

struct TargetProxy {
  bool windows_target = false;
  DownloadProxy proxy;
  bool operator==(const TargetProxy&) const = default;
};
std::expected<TargetProxy, errors::ManagerError> update_proxy_for(const state::ManagerState& state,
                                                                  bool windows_target);

// `install_mode_portable` only when the settings say exactly so.
std::string_view windows_install_mode(const records::AppSettings& settings);
std::string_view windows_install_mode(const state::ManagerState& state);

// Refuses a package that cannot run on the host's processor. The emulation
// query is asked only for an x64 package on ARM64 Windows.
std::expected<void, errors::ManagerError> check_package_architecture(
    const app::HostInfo& host, bool package_is_x64, const std::function<bool()>& x64_emulation_supported);
std::expected<void, errors::ManagerError> check_package_architecture(const state::ManagerState& state,
                                                                     bool package_is_x64);

WindowsUpdateContext windows_update_context(const state::ManagerState& state, records::AppSettings settings);
WindowsUpdateContext windows_update_context(const state::ManagerState& state);

}  // namespace tvq::commands
