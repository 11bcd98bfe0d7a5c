// Test helper: one native appearance change of the skin runtime, through
// the tasks the program runs, on the simulated Windows host kept in STATE
// (the test's sandbox environment is inherited).
//
//   tvq_skin_change_helper STATE PORT FLOW STOP
//
// FLOW: apply (a cold apply, confirmed and committed), apply-unconfirmed (a
// cold apply rolled back as an unconfirmed one), off-full (the full restore
// from the native backup) or snapshot-restore (the settings from before a
// trial written back).
// STOP: "phase:P" ends the helper with SIGKILL once the journal was written
// in phase P, after saying "killed P". "steps:DIR" stops at every file step
// of the change, on entering it and once it returned, and copies what a
// kill there would leave (the Codex home's files, the transaction root and
// the native backup) into DIR/{n}-before or DIR/{n}-after, saying "step N
// LABEL" for each: a kill at each step in one start, since a kill takes
// back nothing that reached the disk.
// "done" when the change ended as planned, "error TEXT" when it failed.

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/theme_tx.h"
#include "logging/log.h"
#include "platform/path_text.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/skins/skin_tasks.h"
#include "src/commands/codex_running.h"
#include "src/tests/simulated_windows_host.h"
#include "src/tests/user_environment_fake.h"
#include "testing/process.h"

namespace {

namespace fs = std::filesystem;

std::string kill_phase;
fs::path snapshot_folder;
tvq::theme::NativeThemePaths watched_paths;
fs::path watched_root;
long step_count = 0;
std::vector<long> open_steps;

void copy_if_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(from, ec))) fs::copy_file(from, to, ec);
}

void keep_state(const std::string& name) {
  const fs::path into = snapshot_folder / name;
  std::error_code ec;
  fs::create_directories(into / "codex", ec);
  fs::create_directories(into / "data", ec);
  for (const auto& entry : fs::directory_iterator(watched_paths.config.parent_path(), ec)) {
    copy_if_file(entry.path(), into / "codex" / entry.path().filename());
  }
  if (fs::exists(watched_root, ec)) {
    fs::copy(watched_root, into / "data" / watched_root.filename(), fs::copy_options::recursive, ec);
  }
  fs::path backup_temp = watched_paths.backup;
  backup_temp += ".tmp";
  for (const fs::path& file : {watched_paths.backup, backup_temp}) copy_if_file(file, into / "data" / file.filename());
}

void on_step(std::string_view step, bool done) {
  if (!kill_phase.empty()) {
    if (!done || step != "persist journal " + kill_phase) return;
    std::printf("killed %s\n", kill_phase.c_str());
    std::fflush(stdout);
    ::raise(SIGKILL);
  }
  if (!done) {
    open_steps.push_back(++step_count);
    std::printf("step %ld %.*s\n", step_count, static_cast<int>(step.size()), step.data());
    keep_state(fmt::format("{}-before", step_count));
    return;
  }
  if (open_steps.empty()) return;
  keep_state(fmt::format("{}-after", open_steps.back()));
  open_steps.pop_back();
}

std::expected<void, tvq::errors::ManagerError> run_flow(const tvq::app::SkinTaskContext& context,
                                                        std::string_view flow) {
  if (flow == "off-full") return tvq::app::full_restore_task(context);
  if (flow == "snapshot-restore") {
    tvq::records::NativeSettingsSnapshot snapshot;
    snapshot.appearance_theme = nlohmann::json("system");
    snapshot.dark_code_id = nlohmann::json("solarized-dark");
    return tvq::app::snapshot_restore_task(snapshot);
  }
  tvq::theme::NativeThemeTarget target;
  target.appearance_theme = tvq::theme::AppearanceTheme::Dark;
  target.code_theme_ids = tvq::theme::CodeThemeIds{"night-owl", "day-owl"};
  auto tx = tvq::app::cold_apply_task(context, "aurora", target, std::nullopt, false);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (flow == "apply-unconfirmed") {
    tvq::app::rollback_task(context, std::move(*tx), "update engine error: 注入确认超时", false);
    return {};
  }
  (void)tx->set_phase(tvq::theme::TxPhase::InjectionVerified);
  if (auto committed = std::move(*tx).commit(); !committed) {
    return std::unexpected(tvq::errors::ManagerError::engine(committed.error().display()));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto usage = [] {
    std::fprintf(stderr, "usage: tvq_skin_change_helper STATE PORT FLOW phase:P|steps:DIR\n");
    return 2;
  };
  if (args.size() != 4) return usage();
  if (args[3].starts_with("phase:")) {
    kill_phase = args[3].substr(6);
  } else if (args[3].starts_with("steps:")) {
    snapshot_folder = tvq::platform::path_from_utf8(std::string(args[3].substr(6)));
  } else {
    return usage();
  }
  tvq::log::Options quiet;
  quiet.to_stdout = false;
  tvq::log::init(std::move(quiet));
  const auto state_folder = tvq::platform::path_from_utf8(std::string(args[0]));
  tvq::testing::set_process_env("WINDIR", tvq::platform::path_to_utf8(state_folder / "Windows"));
  const tvq::state::ManagerState state(tvq::test::simulated_windows_sources(
      state_folder, std::string(tvq::test::simulated_release_base),
      std::make_shared<tvq::test::FileUserEnvironment>(state_folder / "user-environment.json")));
  tvq::app::SkinTaskContext context{.access = tvq::commands::codex_install_access(state)};
  context.access.pause = [](std::chrono::seconds) {};
  context.access.launch.proxy_pac_url = [] { return std::string(); };
  context.port = static_cast<std::uint16_t>(std::stoul(std::string(args[1])));
  watched_paths = tvq::app::native_theme_paths().value();
  watched_root = tvq::app::native_tx_root().value();

  setvbuf(stdout, nullptr, _IOLBF, 0);
  tvq::theme::set_tx_step_observer(on_step);
  const auto changed = run_flow(context, args[2]);
  tvq::theme::set_tx_step_observer(nullptr);
  if (!changed) {
    std::printf("error %s\n", changed.error().display().c_str());
    return 1;
  }
  std::printf("done\n");
  return 0;
}
