/*
 * Builds the environments that the macOS engine runs in and carries out the plan and stage work on
 * them. They are layered: a local one without network settings, an update one that adds the proxy,
 * and a perform one that wraps either of these with the journal, callbacks and app control. The
 * callbacks inside refer to the manager state, so no environment may outlive it.
 */
#include "src/commands/mac_update_work.h"

#include <fmt/format.h>

#include "src/app/windows/codex_install_access.h"
#include "src/app/macos/mac_launch.h"
#include "src/app/core/service_addresses.h"
#include "src/commands/codex_launch_seams.h"
#include "src/commands/update_context.h"

namespace tvq::commands {

// Cannot fail, as it looks up no proxy. Proxy and progress are left at their defaults, which suits
// work that downloads nothing.
app::MacUpdateEnv mac_local_env(const state::ManagerState& state) {
  return app::MacUpdateEnv{
      .tools = state.mac_tools,
      .source = state.mac_update_source,
      // Set only by a test run's override, beside its loopback servers.
      .extra_ca_file = app::service_addresses().extra_ca_file,
      .check_architecture = [&state](bool package_is_x64) { return check_package_architecture(state, package_is_x64); },
  };
}

std::expected<app::MacUpdateEnv, errors::ManagerError> mac_update_env(const state::ManagerState& state) {
  auto proxy = update_proxy_for(state, false);
  // A proxy lookup that fails ends the work here; it is not replaced by a direct connection.
  if (!proxy) return std::unexpected(proxy.error());
  app::MacUpdateEnv env = mac_local_env(state);
  env.proxy = mac_engine_download_proxy(proxy->proxy);
  return env;
}

std::expected<records::MacUpdateReport, errors::ManagerError> mac_plan_update_work(
    const state::ManagerState& state, std::optional<std::uint64_t> simulated_build) {
  auto env = mac_update_env(state);
  if (!env) return std::unexpected(env.error());
  return app::plan_mac_update(*env, simulated_build);
}

// Takes the update environment by value, so the caller must set its progress callback first.
// Closing and relaunching are handed over as functions, and nothing is closed or started here.
app::MacPerformEnv mac_perform_env(const state::ManagerState& state, app::MacUpdateEnv update, PhaseCallback phase,
                                   EvidenceCallback evidence) {
  return app::MacPerformEnv{
      .update = std::move(update),
      .journal = app::program_journal_context(state.codex_self_update, state.host),
      .phase = std::move(phase),
      .evidence = std::move(evidence),
      .close_codex = app::close_macos_codex,
      .relaunch = [&state] { return program_mac_plain_launch(state); },
  };
}

std::expected<records::MacStageReport, errors::ManagerError> mac_stage_update_work(
    const state::ManagerState& state, std::optional<std::uint64_t> simulated_build,
    std::function<void(std::uint64_t downloaded, std::uint64_t total, const std::string& source)> on_progress) {
  auto env = mac_update_env(state);
  if (!env) return std::unexpected(env.error());
  // The environment comes without a progress callback, so it has to be set before staging starts
  // the download.
  env->on_progress = std::move(on_progress);
  return app::stage_mac_update(*env, simulated_build);
}

}  // namespace tvq::commands
