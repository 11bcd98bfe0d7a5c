// Test helper: one cold apply of a skin's native appearance, as the program
// runs it, on the simulated Windows host kept in STATE (the test's sandbox
// environment is inherited). It ends itself with SIGKILL once the journal
// was written in phase PHASE, after saying "killed PHASE".
//
//   tvq_cold_apply_helper STATE PORT PHASE commit|rollback
//
// commit: the apply goes on as a confirmed skin would (injection_verified,
// committed); rollback: it is rolled back as an unconfirmed one. "done"
// when it was not killed.

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "codex-theme-engine/src/theme_tx.h"
#include "logging/log.h"
#include "src/app/skins/skin_tasks.h"
#include "src/commands/codex_running.h"
#include "platform/path_text.h"
#include "src/tests/simulated_windows_host.h"
#include "src/tests/user_environment_fake.h"
#include "testing/process.h"

namespace {

std::string kill_phase;

void on_step(std::string_view step, bool done) {
  if (!done || step != "persist journal " + kill_phase) return;
  std::printf("killed %s\n", kill_phase.c_str());
  std::fflush(stdout);
  ::raise(SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tvq_cold_apply_helper STATE PORT PHASE commit|rollback\n");
    return 2;
  }
  tvq::log::Options quiet;
  quiet.to_stdout = false;
  tvq::log::init(std::move(quiet));
  const auto state_folder = tvq::platform::path_from_utf8(argv[1]);
  const auto port = static_cast<std::uint16_t>(std::stoul(argv[2]));
  kill_phase = argv[3];
  const bool commit = std::string_view(argv[4]) == "commit";

  tvq::testing::set_process_env("WINDIR", tvq::platform::path_to_utf8(state_folder / "Windows"));
  const tvq::state::ManagerState state(tvq::test::simulated_windows_sources(
      state_folder, std::string(tvq::test::simulated_release_base),
      std::make_shared<tvq::test::FileUserEnvironment>(state_folder / "user-environment.json")));
  tvq::app::SkinTaskContext context{.access = tvq::commands::codex_install_access(state)};
  context.access.pause = [](std::chrono::seconds) {};
  context.access.launch.proxy_pac_url = [] { return std::string(); };
  context.port = port;

  tvq::theme::NativeThemeTarget target;
  target.appearance_theme = tvq::theme::AppearanceTheme::Dark;
  target.code_theme_ids = tvq::theme::CodeThemeIds{"night-owl", "day-owl"};
  tvq::theme::set_tx_step_observer(on_step);
  auto tx = tvq::app::cold_apply_task(context, "aurora", target, std::nullopt, false);
  if (!tx) {
    std::printf("error %s\n", tx.error().display().c_str());
    return 1;
  }
  if (commit) {
    (void)tx->set_phase(tvq::theme::TxPhase::InjectionVerified);
    if (!std::move(*tx).commit()) return 1;
  } else {
    tvq::app::rollback_task(context, std::move(*tx), "update engine error: 注入确认超时", false);
  }
  std::printf("done\n");
  return 0;
}
