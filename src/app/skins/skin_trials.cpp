/*
 * Runs a skin trial and its undoing as two coroutines, linked by the stash file and the theme
 * daemon. try_on_theme goes through its checks in order, then changes the native settings, then
 * shows the skin, and the first failure ends it. cancel_try_on quiets the daemon first, then puts
 * the settings back through one of two helpers, and touches the stash file last.
 */
#include "src/app/skins/skin_trials.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "codex-theme-engine/src/cdp_http.h"
#include "codex-theme-engine/src/native_settings_adapter.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/skins/skin_native_target.h"
#include "src/app/skins/skin_tasks.h"
#include "src/app/skins/try_on_stash.h"
#include "src/commands/blocking_task.h"

namespace tvq::app {
namespace {

using errors::ManagerError;
using Outcome = std::expected<void, ManagerError>;

// Made outside the coroutine: GCC 12 miscompiles lambda captures built
// inside a coroutine body.
auto snapshot_restore_job(records::NativeSettingsSnapshot snapshot) {
  return [snapshot = std::move(snapshot)] { return snapshot_restore_task(snapshot); };
}

// `stash` is a reference used across suspensions; it stays valid because cancel_try_on keeps the
// object in its own frame while it awaits this call.
boost::asio::awaitable<Outcome> stash_back_through_renderer(const SkinFlowContext& flow,
                                                            const records::TryOnStash& stash) {
  auto session = co_await first_codex_renderer(flow);
  if (!session) co_return std::unexpected(std::move(session.error()));
  const std::optional<std::string> hint = codex_version_hint(flow.tasks.access);
  auto written = co_await theme::write_appearance_settings(*session, stash.settings.to_settings(), hint);
  // Closed before the result is examined, so a failed write does not leave the session open.
  session->close();
  if (!written) co_return std::unexpected(ManagerError::engine(written.error().display()));
  co_return Outcome{};
}

boost::asio::awaitable<Outcome> stash_back_into_config(const SkinFlowContext& flow,
                                                       const records::TryOnStash& stash) {
  // Two results are nested here: the outer one fails when the job itself failed, the inner one is
  // the restore's own outcome and is passed on unchanged. The job owns a copy of the settings.
  auto restored = co_await commands::run_blocking(flow.runtime, snapshot_restore_job(stash.settings));
  if (!restored) {
    co_return std::unexpected(ManagerError::internal(fmt::format("试穿撤销任务失败: {}", restored.error().text)));
  }
  co_return std::move(*restored);
}

}  // namespace

boost::asio::awaitable<Outcome> try_on_theme(const SkinFlowContext& flow, records::AppSettings settings,
                                             std::string reference) {
  // Checked before the skin is even looked up, so a refusal here costs no loading and touches
  // nothing.
  if (auto open = unfinished_tx(flow); !open) co_return open;
  auto skin = find_and_load(settings, reference);
  if (!skin) co_return std::unexpected(std::move(skin.error()));
  if (!co_await theme::devtools_port_ready(flow.tasks.port)) {
    co_return std::unexpected(ManagerError::engine(std::string(codex_not_debuggable_text)));
  }
  // A native block that fails its check makes the trial visual only.
  if (auto target = codex_theme_usable_for_try_on(skin->loaded)) {
    // Has to succeed before the skin is shown: an error returns here and the daemon never gets the
    // new skin.
    auto hot = co_await apply_native_settings_hot(flow, skin->loaded.manifest.id, std::move(*target), true);
    if (!hot) co_return hot;
  }
  co_return co_await show_skin(flow, std::move(skin->dir));
}

boost::asio::awaitable<Outcome> cancel_try_on(const SkinFlowContext& flow) {
  co_await stop_theme_daemon(flow.theme);
  const auto stash = read_try_on_stash();
  // An unreadable stash also reads as none, so the call then succeeds with only the daemon told.
  if (!stash) co_return Outcome{};
  // A default-built expected<void> means success; each branch below overwrites it.
  Outcome back;
  if (co_await theme::devtools_port_ready(flow.tasks.port)) {
    back = co_await stash_back_through_renderer(flow, *stash);
  } else if (is_codex_running(flow.tasks.access)) {
    back = std::unexpected(ManagerError::engine(std::string(cancel_needs_port_text)));
  } else {
    back = co_await stash_back_into_config(flow, *stash);
  }
  if (back) remove_try_on_stash();
  co_return back;
}

}  // namespace tvq::app
