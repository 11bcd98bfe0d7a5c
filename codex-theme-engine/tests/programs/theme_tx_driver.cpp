// Runs one native appearance change the way the skin runtime drives it, so
// that a test can kill it at any file step and check what start-up recovery
// makes of the remains. Closing, starting and watching Codex are stand-ins;
// the backup, merge, replace and verification are the engine's own.
//
//   tvq_theme_tx_driver run FLOW ROOT CONFIG BACKUP [--fail-launch] [--kill N before|after]
//       FLOW is apply, off_full or snapshot_restore. --fail-launch makes the
//       stand-in Codex start fail after the new config is in place, so the
//       change rolls back. Prints "step N LABEL" on entering each file step,
//       then "done"; with --kill the process ends by SIGKILL on entering
//       step N (before) or once it returned (after).
//
// Exit status 0 when the flow ended as planned (committed, or rolled back
// when asked to fail), 2 when it did not.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/native_backup.h"
#include "codex-theme-engine/src/native_config_file.h"
#include "codex-theme-engine/src/native_render.h"
#include "codex-theme-engine/src/native_units.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "codex-theme-engine/tests/native_fixtures.h"
#include "records/appearance_records.h"
#include "platform/file_read.h"

namespace {

namespace fs = std::filesystem;
using namespace tvq::theme;

long kill_at = 0;
bool kill_after = false;
std::vector<long> open_steps;
long step_count = 0;

void on_step(std::string_view step, bool done) {
  if (!done) {
    open_steps.push_back(++step_count);
    std::printf("step %ld %.*s\n", step_count, static_cast<int>(step.size()), step.data());
    std::fflush(stdout);
    if (step_count == kill_at && !kill_after) ::raise(SIGKILL);
    return;
  }
  const long finished = open_steps.empty() ? 0 : open_steps.back();
  if (!open_steps.empty()) open_steps.pop_back();
  if (finished == kill_at && kill_after) ::raise(SIGKILL);
}

template <class F>
auto step(std::string_view label, F&& run) {
  observe_tx_step(label, false);
  auto result = run();
  observe_tx_step(label, true);
  return result;
}

struct Failed {
  std::string text;
};

template <class T>
T must(std::expected<T, ThemeEngineError> result) {
  if (!result) throw Failed{result.error().display()};
  return std::move(*result);
}
void must(std::expected<void, ThemeEngineError> result) {
  if (!result) throw Failed{result.error().display()};
}

// Stand-ins for Codex itself.
bool close_codex() { return true; }
bool start_codex(bool fail) { return !fail; }
bool injection_confirmed() { return true; }

std::string read_config(const NativeThemePaths& paths) {
  auto text = tvq::platform::read_regular_file(paths.config);
  if (!text) throw Failed{"read config: " + text.error().message()};
  return std::move(*text);
}

// Writes the staged text and proves it landed.
void write_and_verify(ThemeTx& tx, const NativeThemePaths& paths, const std::string& preimage,
                      const std::string& staged) {
  must(tx.stage_config(staged));
  must(step("config replace", [&] { return replace_config_atomically(paths, staged); }));
  must(verify_committed_config(preimage, staged, read_config(paths)));
  must(tx.set_phase(TxPhase::ConfigCommitted));
}

// Puts the preimage back; a transaction that cannot is left for the user.
int roll_back(ThemeTx tx, const NativeThemePaths& paths, const std::string& why) {
  (void)tx.record_error(why);
  (void)tx.set_phase(TxPhase::RollingBack);
  auto preimage = tx.read_preimage();
  if (!preimage) {
    (void)std::move(tx).mark_recovery_required("rollback: " + preimage.error().display());
    return 2;
  }
  if (sha256_hex(*preimage).value_or("") != tx.journal().preimage_sha256) {
    (void)std::move(tx).mark_recovery_required("rollback: preimage does not match its hash");
    return 2;
  }
  if (auto written = step("config replace", [&] { return replace_config_atomically(paths, *preimage); }); !written) {
    (void)std::move(tx).mark_recovery_required("rollback: " + written.error().display());
    return 2;
  }
  if (!std::move(tx).finish_rolled_back()) return 2;
  std::puts("rolled back");
  return 0;
}

int run_flow(std::string_view flow, const fs::path& root, const NativeThemePaths& paths, bool fail_launch) {
  const bool cold = flow != "snapshot_restore";
  const bool was_running = cold ? close_codex() : false;
  auto begun = flow == "apply" ? ThemeTx::begin(root, paths.config, "apply", std::string("aurora"),
                                                std::string("classic"), was_running)
                               : ThemeTx::begin(root, paths.config, std::string(flow), std::nullopt, std::nullopt,
                                                was_running);
  if (!begun) {
    std::printf("begin: %s\n", begun.error().display().c_str());
    return 2;
  }
  ThemeTx tx = std::move(*begun);
  try {
    if (cold) must(tx.set_phase(TxPhase::CodexStopped));
    const std::string preimage = read_config(paths);
    if (flow == "apply") {
      must(step("backup write", [&] { return ensure_native_backup(paths); }));
      const std::string merged = must(merge_managed_units(preimage, render_target_units(test::target(true))));
      write_and_verify(tx, paths, preimage, merged);
      if (!start_codex(fail_launch)) throw Failed{"launch: the stand-in Codex did not start"};
      (void)tx.set_phase(TxPhase::CodexLaunched);
      if (injection_confirmed()) (void)tx.set_phase(TxPhase::InjectionVerified);
      must(std::move(tx).commit());
    } else if (flow == "off_full") {
      const std::string restored = must(restore_from_native_backup(paths, preimage)).value_or(preimage);
      write_and_verify(tx, paths, preimage, restored);
      must(std::move(tx).commit());
      // Only once the journal says committed: until then a crash puts the
      // skin's units back, and the backup is the user's one copy.
      must(step("backup delete", [&] { return delete_native_backup(paths); }));
    } else {
      tvq::records::NativeSettingsSnapshot snapshot;
      snapshot.appearance_theme = nlohmann::json("system");
      snapshot.dark_code_id = nlohmann::json("solarized-dark");
      const std::string merged = must(merge_managed_units(preimage, render_snapshot_units(snapshot)));
      write_and_verify(tx, paths, preimage, merged);
      must(std::move(tx).commit());
    }
  } catch (const Failed& failed) {
    return roll_back(std::move(tx), paths, failed.text);
  }
  std::puts("done");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 5 || args[0] != "run") {
    std::fputs("usage: tvq_theme_tx_driver run FLOW ROOT CONFIG BACKUP [--fail-launch] [--kill N before|after]\n",
               stderr);
    return 64;
  }
  bool fail_launch = false;
  for (std::size_t i = 5; i < args.size(); ++i) {
    if (args[i] == "--fail-launch") {
      fail_launch = true;
    } else if (args[i] == "--kill" && i + 2 < args.size()) {
      kill_at = std::strtol(args[i + 1].c_str(), nullptr, 10);
      kill_after = args[i + 2] == "after";
      i += 2;
    }
  }
  set_tx_step_observer(on_step);
  return run_flow(args[1], args[2], NativeThemePaths{args[3], args[4]}, fail_launch);
}
