/*
 * Turns the stored settings and the manager state into the decisions an install or update starts
 * from. The overloads that take just the state load the settings and forward to the ones that take
 * them, so a caller needing several answers can load once and have them agree. Feed and proxy
 * choices can fail, as both may rest on a URL the user typed; the install mode falls back to a
 * default instead. The proxy is settled in this layer's own type first and then translated for the
 * Windows or the macOS engine.
 */
#include "src/commands/update_context.h"

#include <array>

#include "logging/log.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/url_checks.h"
#include "src/app/core/url_redaction.h"
#include "common/utf8.h"
#include "src/commands/command_log.h"
#include "src/commands/proxy_check.h"
#include "platform/x64_emulation.h"

namespace tvq::commands {
namespace {

using records::AppSettings;

// Longest first where one suffix ends another ("/latest/win-x64" before
// "/latest/win", everything before "/latest").
constexpr std::array<std::string_view, 7> feed_endpoint_suffixes = {
    "/latest/manifest", "/latest/checksums", "/latest/win-unpacked", "/latest/win-arm64",
    "/latest/win-x64",  "/latest/win",       "/latest",
};

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string custom_feed_base(std::string_view checked_url) {
  std::string_view base = without_trailing_slashes(common::trim_unicode(checked_url));
  for (const std::string_view suffix : feed_endpoint_suffixes) {
    if (base.ends_with(suffix)) {
      base.remove_suffix(suffix.size());
      // At most one suffix is taken off, so a base whose own path ends like an endpoint keeps that
      // part.
      break;
    }
  }
  // Copied into a string because `base` is a view into the caller's text.
  return std::string(without_trailing_slashes(base));
}

}  // namespace

AppSettings load_settings_for(const state::ManagerState& state) {
  return app::load_settings(app::manager_data_dir(), state.host).settings;
}

std::expected<app::ReleaseFeedUrls, errors::ManagerError> resolve_windows_feed(const state::ManagerState& state,
                                                                              const AppSettings& settings) {
  // Only Windows hosts ask, and there the official feed is the built-in one.
  if (settings.source != records::UpdateSource::Custom) return state.release_urls;
  // A custom source with a blank URL is no error: it uses the feed under the state's release base.
  if (common::trim_unicode(settings.custom_url).empty()) return app::release_feed_urls(state.release_base);
  auto checked = app::check_custom_source_url(settings.custom_url);
  if (!checked) {
    const std::string_view reason = app::rejection_text(checked.error());
    // The URL is redacted for the log, as a typed address may carry credentials; the caller gets
    // the reason alone.
    TVQ_WARN(commands_log_target, "url_guard rejected custom Windows source reason={} host={}", reason,
             app::redact_url(settings.custom_url));
    return std::unexpected(errors::ManagerError::engine(std::string(reason)));
  }
  return app::release_feed_urls(custom_feed_base(*checked));
}

std::expected<app::ReleaseFeedUrls, errors::ManagerError> resolve_windows_feed(const state::ManagerState& state) {
  return resolve_windows_feed(state, load_settings_for(state));
}

// The custom URL is validated in Custom mode alone, so a bad one left in the settings does not
// disturb System or Direct. `purpose` goes to the validator and plays no part in the other modes.
std::expected<DownloadProxy, errors::ManagerError> download_proxy(const AppSettings& settings,
                                                                  std::string_view purpose) {
  switch (settings.proxy_mode) {
    case records::ProxyMode::System: return DownloadProxy::system();
    case records::ProxyMode::Direct: return DownloadProxy::direct();
    case records::ProxyMode::Custom: break;
  }
  auto url = validate_proxy_url(settings.custom_proxy_url, purpose);
  if (!url) return std::unexpected(std::move(url.error()));
  return DownloadProxy::custom(std::move(*url));
}

win_engine::DownloadProxy engine_download_proxy(const DownloadProxy& proxy) {
  switch (proxy.kind) {
    case DownloadProxy::Kind::System: return win_engine::DownloadProxy::system();
    case DownloadProxy::Kind::Direct: return win_engine::DownloadProxy::direct();
    case DownloadProxy::Kind::Custom: break;
  }
  // The URL is passed on as it stands; validation belongs to `download_proxy`, so a value built by
  // hand must already hold a checked one.
  return win_engine::DownloadProxy::custom(proxy.url);
}

mac_engine::MacDownloadProxy mac_engine_download_proxy(const DownloadProxy& proxy) {
  switch (proxy.kind) {
    case DownloadProxy::Kind::System: return mac_engine::MacDownloadProxy::system();
    case DownloadProxy::Kind::Direct: return mac_engine::MacDownloadProxy::direct();
    case DownloadProxy::Kind::Custom: break;
  }
  return mac_engine::MacDownloadProxy::custom(proxy.url);
}

std::expected<DownloadProxy, errors::ManagerError> windows_update_proxy(const state::ManagerState& state) {
  return download_proxy(load_settings_for(state), proxy_purpose_windows_update);
}

std::expected<TargetProxy, errors::ManagerError> update_proxy_for(const state::ManagerState& state,
                                                                  bool windows_target) {
  // The target decides just the purpose given to the validator; the proxy settings are the same
  // for both platforms.
  auto proxy = download_proxy(load_settings_for(state),
                              windows_target ? proxy_purpose_windows_update : proxy_purpose_mac_update);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  return TargetProxy{windows_target, std::move(*proxy)};
}

std::string_view windows_install_mode(const AppSettings& settings) {
  // The match is exact: an empty text, an unknown one or "Portable" all give msix.
  return settings.windows_install_mode == install_mode_portable ? install_mode_portable : install_mode_msix;
}

std::string_view windows_install_mode(const state::ManagerState& state) {
  // The settings loaded here are gone on return, yet the view stays valid because it points at one
  // of the two constants and not into the settings.
  return windows_install_mode(load_settings_for(state));
}

std::expected<void, errors::ManagerError> check_package_architecture(
    const app::HostInfo& host, bool package_is_x64, const std::function<bool()>& x64_emulation_supported) {
  using errors::ManagerError;
  // An x64 host has no way to run an arm64 package, so this needs no look at the platform.
  if (host.arch == app::Arch::X64 && !package_is_x64) {
    return std::unexpected(ManagerError::engine(
        fmt::format("安装包架构 {} 无法在当前设备架构 {} 上运行", "arm64", app::arch_name(host.arch))));
  }
  // Matching architectures leave here. Past this line the case is an x64 package on an ARM64 host,
  // which depends on the platform.
  if (host.arch != app::Arch::Arm64 || !package_is_x64) return {};
  if (host.platform == app::Platform::Windows) {
    if (x64_emulation_supported()) return {};
    return std::unexpected(ManagerError::engine(
        "当前 Windows ARM64 设备不支持 x64 仿真，拒绝替换为无法运行的 x64 Codex；请改选 arm64，或升级到支持 x64 "
        "仿真的 Windows 版本"));
  }
  if (host.platform == app::Platform::Macos) {
    return std::unexpected(ManagerError::engine(
        "当前 Apple Silicon 设备未安装或无法使用 Rosetta 2，拒绝替换为无法运行的 x64 Codex；请改选 arm64，或先安装 "
        "Rosetta 2"));
  }
  return {};
}

std::expected<void, errors::ManagerError> check_package_architecture(const state::ManagerState& state,
                                                                     bool package_is_x64) {
  return check_package_architecture(state.host, package_is_x64, &platform::x64_emulation_supported);
}

// Takes the settings by value so that the install root can be moved out; a caller passing an
// lvalue keeps its own copy intact.
WindowsUpdateContext windows_update_context(const state::ManagerState& state, AppSettings settings) {
  return WindowsUpdateContext{
      .release_base = state.release_base,
      .install_root = std::move(settings.install_root),
      .manager_owned = true,
      .disable_codex_self_updates = settings.disable_codex_self_updates,
  };
}

WindowsUpdateContext windows_update_context(const state::ManagerState& state) {
  return windows_update_context(state, load_settings_for(state));
}

}  // namespace tvq::commands
