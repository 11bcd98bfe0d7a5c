/*
 * Checks the platform and turns the saved settings into the inputs of the feed-reading commands,
 * stopping at the first part that is refused.
 */
#include "src/commands/windows_command_frame.h"

#include "src/commands/proxy_check.h"
#include "src/commands/update_context.h"

namespace tvq::commands {

std::expected<void, errors::ManagerError> require_windows(const state::ManagerState& state) {
  if (state.host.platform != app::Platform::Windows) {
    return std::unexpected(errors::ManagerError::unsupported_platform());
  }
  return {};
}

std::expected<WindowsFeedInputs, errors::ManagerError> gather_feed_inputs(const state::ManagerState& state) {
  // The later steps share this one value, so a settings change midway can't pair the feed of one
  // version with the proxy of another.
  const records::AppSettings settings = load_settings_for(state);
  auto feed = resolve_windows_feed(state, settings);
  if (!feed) return std::unexpected(std::move(feed.error()));
  // The proxy starts out empty and is filled in only after the configured one has been accepted.
  WindowsFeedInputs inputs{
      .feed = std::move(*feed),
      .context = windows_update_context(state, settings),
      .install_mode = std::string(windows_install_mode(settings)),
      .proxy = {},
  };
  auto proxy = download_proxy(settings, proxy_purpose_windows_update);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  inputs.proxy = engine_download_proxy(*proxy);
  return inputs;
}

}  // namespace tvq::commands
