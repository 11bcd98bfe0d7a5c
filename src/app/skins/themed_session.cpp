/*
 * Carries a cold apply from the native change to a committed or rolled back transaction. The
 * blocking steps run as jobs through run_blocking, while the waits for port and daemon run as
 * coroutines in between. The ThemeTx made by the first job is the thread through it all: it is
 * held here while the skin is being shown, then consumed either by the commit or by the rollback
 * job.
 */
#include "src/app/skins/themed_session.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "src/app/skins/try_on_stash.h"
#include "src/commands/blocking_task.h"

namespace tvq::app {
namespace {

using errors::ManagerError;
using theme::ThemeTx;

// Port, daemon, confirmation: the steps after Codex came back.
boost::asio::awaitable<std::expected<void, ManagerError>> show_and_confirm(commands::AsyncRuntime& runtime,
                                                                           ThemeRuntime& theme,
                                                                           std::filesystem::path skin_dir,
                                                                           std::string theme_id,
                                                                           ThemeSessionLimits limits) {
  // The port comes first, so no daemon is started or given the skin for a Codex that never
  // answered.
  if (auto ready = co_await wait_debug_port(limits.port, limits.port_wait, limits.port_probe_every); !ready) {
    co_return ready;
  }
  auto skin = co_await spawn_theme_daemon(runtime, theme, limits);
  // A false send means nobody receives on the channel any more; waiting for a confirmation would
  // then only run into the timeout.
  if (!skin.send(std::move(skin_dir))) co_return std::unexpected(ManagerError::internal("主题守护未运行"));
  co_return co_await wait_injection_confirmed(limits.injection_wait, std::move(theme_id), theme,
                                              limits.injection_read_every);
}

// The blocking jobs are made outside the coroutine: GCC 12 miscompiles
// lambda captures built inside a coroutine body.
auto cold_apply_job(SkinTaskContext context, std::string theme_id, theme::NativeThemeTarget target,
                    std::optional<std::string> previous, bool disable_self_update) {
  return [context = std::move(context), theme_id = std::move(theme_id), target = std::move(target),
          previous = std::move(previous), disable_self_update] {
    return cold_apply_task(context, theme_id, target, previous, disable_self_update);
  };
}

// The lambda is mutable because it moves the transaction out of its capture, so the job can be run
// only once. It returns nothing: the caller learns whether the job failed, not how the rollback
// went.
auto rollback_job(SkinTaskContext context, ThemeTx tx, std::string reason, bool restart) {
  return [context = std::move(context), tx = std::move(tx), reason = std::move(reason), restart]() mutable {
    rollback_task(context, std::move(tx), reason, restart);
  };
}

}  // namespace

boost::asio::awaitable<std::expected<void, ManagerError>> run_themed_codex_session(
    commands::AsyncRuntime& runtime, ThemeRuntime& theme, SkinTaskContext context, std::filesystem::path skin_dir,
    std::string theme_id, records::AppSettings settings, theme::NativeThemeTarget target, ThemeSessionLimits limits) {
  // `context` and `theme_id` are copied, since both are needed again below; `target` is not and is
  // moved.
  auto applied = co_await commands::run_blocking(
      runtime, cold_apply_job(context, theme_id, std::move(target), settings.codex_theme,
                              settings.disable_codex_self_updates));
  if (!applied) {
    co_return std::unexpected(ManagerError::internal(fmt::format("主题应用任务失败: {}", applied.error().text)));
  }
  // The job ran but the apply itself reported an error. There is no transaction in hand, so
  // nothing is rolled back from here.
  if (!*applied) co_return std::unexpected(std::move(applied->error()));
  std::optional<ThemeTx> tx(std::move(**applied));

  auto shown = co_await show_and_confirm(runtime, theme, std::move(skin_dir), theme_id, limits);
  if (shown) {
    (void)tx->set_phase(theme::TxPhase::InjectionVerified);
    if (auto committed = std::move(*tx).commit(); !committed) {
      co_return std::unexpected(ManagerError::engine(committed.error().display()));
    }
    // Only after the commit: until then a failed apply must leave the stash, so that an earlier
    // trial can still be cancelled.
    remove_try_on_stash();
    co_return std::expected<void, ManagerError>{};
  }

  // Read before the next statement moves the transaction away. It tells the rollback whether Codex
  // was running beforehand and should be started again.
  const bool restart = tx->journal().was_codex_running;
  auto rolled = co_await commands::run_blocking(
      runtime, rollback_job(std::move(context), std::move(*tx), shown.error().display(), restart));
  if (!rolled) {
    co_return std::unexpected(ManagerError::internal(fmt::format("回滚任务失败: {}", rolled.error().text)));
  }
  // After the rollback the caller still gets the reason the skin was not shown; the rollback
  // received only its text, so the error is intact here.
  co_return std::unexpected(std::move(shown.error()));
}

}  // namespace tvq::app
