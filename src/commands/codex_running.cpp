/*
 * Answers whether Codex runs, from the test override if one is set and otherwise from the install
 * the state points to.
 */
#include "src/commands/codex_running.h"

#include <atomic>

namespace tvq::commands {
namespace {

// 0: no override, 1: false, 2: true.
std::atomic<int> running_answer_for_tests{0};

}  // namespace

app::CodexInstallAccess codex_install_access(const state::ManagerState& state) {
  return app::CodexInstallAccess{
      .host = state.host,
      .launch = {state.codex_self_update, state.msix_activator, state.i18n_proxy_pac_url},
      .located = state.located_codex,
  };
}

bool is_codex_running(const state::ManagerState& state) {
  // The override comes before the platform check, so a test can get true on any host.
  if (const int answer = running_answer_for_tests.load(); answer != 0) return answer == 2;
  if (state.host.platform != app::Platform::Windows) return false;
  return app::is_codex_running(codex_install_access(state));
}

void set_codex_running_for_tests(std::optional<bool> running) {
  // A given false is stored as 1, not 0, so it still overrides; only nothing stores 0.
  running_answer_for_tests.store(running ? (*running ? 2 : 1) : 0);
}

}  // namespace tvq::commands
