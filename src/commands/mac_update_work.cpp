#include "src/commands/mac_update_work.h"

#include "src/app/service_addresses.h"
#include "src/commands/update_context.h"

namespace tvq::commands {

std::expected<app::MacUpdateEnv, errors::ManagerError> mac_update_env(const state::ManagerState& state) {
  auto proxy = update_proxy_for(state, false);
  if (!proxy) return std::unexpected(proxy.error());
  return app::MacUpdateEnv{
      .tools = state.mac_tools,
      .source = state.mac_update_source,
      .proxy = mac_engine_download_proxy(proxy->proxy),
      // Set only by a test run's override, beside its loopback servers.
      .extra_ca_file = app::service_addresses().extra_ca_file,
      .check_architecture = [&state](bool package_is_x64) { return check_package_architecture(state, package_is_x64); },
  };
}

std::expected<records::MacUpdateReport, errors::ManagerError> mac_plan_update_work(
    const state::ManagerState& state, std::optional<std::uint64_t> simulated_build) {
  auto env = mac_update_env(state);
  if (!env) return std::unexpected(env.error());
  return app::plan_mac_update(*env, simulated_build);
}

std::expected<records::MacStageReport, errors::ManagerError> mac_stage_update_work(
    const state::ManagerState& state, std::optional<std::uint64_t> simulated_build,
    std::function<void(std::uint64_t downloaded, std::uint64_t total)> on_progress) {
  auto env = mac_update_env(state);
  if (!env) return std::unexpected(env.error());
  env->on_progress = std::move(on_progress);
  return app::stage_mac_update(*env, simulated_build);
}

}  // namespace tvq::commands
