#include "src/commands/mac_update_work.h"

#include <fmt/format.h>

#include "codex-win-engine/src/windows_process.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/macos/mac_launch.h"
#include "src/app/core/service_addresses.h"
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

app::MacPerformEnv mac_perform_env(const state::ManagerState& state, app::MacUpdateEnv update, PhaseCallback phase,
                                   EvidenceCallback evidence) {
  return app::MacPerformEnv{
      .update = std::move(update),
      .journal = app::program_journal_context(state.codex_self_update, state.host),
      .phase = std::move(phase),
      .evidence = std::move(evidence),
      .close_codex = [](const std::filesystem::path& bundle) -> std::expected<void, errors::ManagerError> {
        if (auto closed = win_engine::close_managed_install_processes(app::codex_close_timeout, bundle); !closed) {
          return std::unexpected(
              errors::ManagerError::engine(fmt::format(app::codex_close_failed_text, closed.error().display())));
        }
        return {};
      },
      .relaunch =
          [&state] {
            return app::launch_macos_codex(state.mac_tools, state.host,
                                           app::MacLaunchTools{.self_update = state.codex_self_update,
                                                               .proxy_pac_url = state.i18n_proxy_pac_url});
          },
  };
}

std::expected<records::MacStageReport, errors::ManagerError> mac_stage_update_work(
    const state::ManagerState& state, std::optional<std::uint64_t> simulated_build,
    std::function<void(std::uint64_t downloaded, std::uint64_t total, const std::string& source)> on_progress) {
  auto env = mac_update_env(state);
  if (!env) return std::unexpected(env.error());
  env->on_progress = std::move(on_progress);
  return app::stage_mac_update(*env, simulated_build);
}

}  // namespace tvq::commands
