/*
 * Puts a skin into Codex in two halves: native appearance settings written over a renderer
 * session, and the skin folder handed to the theme daemon. apply_theme works live when the
 * DevTools port answers and otherwise passes to apply_theme_with_restart; both refuse on an
 * unfinished native transaction and load the skin before they touch Codex. When the live half
 * fails, an apply goes on to cold_apply while a try-on returns the error. After a live change an
 * apply also waits for the injection to be confirmed, whereas a try-on ends once the daemon has
 * taken the folder.
 */
#include "src/app/skins/skin_flows.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/cdp_http.h"
#include "codex-theme-engine/src/native_backup.h"
#include "codex-theme-engine/src/native_settings_adapter.h"
#include "codex-theme-engine/src/renderer_settings.h"
#include "codex-theme-engine/src/share_string.h"
#include "codex-theme-engine/src/theme.h"
#include "logging/log.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/skins/skin_native_target.h"
#include "src/app/skins/skin_store.h"
#include "src/app/skins/themed_session.h"
#include "src/app/skins/try_on_stash.h"
#include "src/commands/blocking_task.h"

namespace tvq::app {
namespace {

using errors::ManagerError;
using Outcome = std::expected<void, ManagerError>;

ManagerError flow_engine_error(const theme::ThemeEngineError& error) { return ManagerError::engine(error.display()); }

// An apply needs the whole native block, and its share strings must come
// back as they went in.
std::expected<theme::NativeThemeTarget, ManagerError> target_for_apply(const theme::LoadedTheme& skin) {
  // On success the call answers with the target itself, and otherwise with the refusal, which is
  // passed on unchanged.
  auto target = codex_theme_validation_error(skin);
  if (!target) return target;
  if (auto shared = theme::check_share_round_trips(*target); !shared) {
    return std::unexpected(flow_engine_error(shared.error()));
  }
  return target;
}

// The settings from before the trial, kept once: a later try-on finds the
// stash and leaves it as it is.
Outcome stash_before_try_on(std::string_view theme_id, const records::NativeSettingsSnapshot& snapshot) {
  // After a try-on of A over settings S, the live settings are those of A. Writing the stash again
  // for a try-on of B would replace S with them, and a cancel could no longer bring S back.
  if (read_try_on_stash()) return {};
  return write_try_on_stash(theme_id, snapshot);
}

// The write, and on its failure the snapshot's values back; the first
// error is the answer either way.
boost::asio::awaitable<Outcome> write_or_undo(theme::CdpSession& session, records::SettingsList wanted,
                                              records::NativeSettingsSnapshot before,
                                              std::optional<std::string> hint) {
  auto written = co_await theme::write_appearance_settings(session, std::move(wanted), hint);
  if (written) co_return Outcome{};
  // The whole snapshot goes back, without working out which of the values the failed write had
  // already changed.
  auto restored = co_await theme::write_appearance_settings(session, before.to_settings(), hint);
  if (!restored) {
    // The log is the only place where this second error appears; Codex may now hold a mix of old
    // and new values.
    TVQ_ERROR(codex_theme_log_target, "原生设置写入失败且回写也失败: {}", restored.error().display());
  }
  co_return std::unexpected(flow_engine_error(written.error()));
}

boost::asio::awaitable<Outcome> hot_on_session(const SkinFlowContext& flow, theme::CdpSession& session,
                                               std::string theme_id, theme::NativeThemeTarget target, bool stash) {
  // Read once and passed to each adapter call below, so selecting, reading and writing all go by
  // the same version.
  const std::optional<std::string> hint = codex_version_hint(flow.tasks.access);
  // Comes first so that a failure ends the flow before a stash is written or a setting is changed.
  if (auto selected = co_await theme::select_settings_adapter(session, hint); !selected) {
    co_return std::unexpected(flow_engine_error(selected.error()));
  }
  // This one snapshot serves twice: as the stash of a first try-on and as the values write_or_undo
  // puts back. It must therefore be read before the write.
  auto snapshot = co_await theme::read_appearance_settings(session, hint);
  if (!snapshot) co_return std::unexpected(flow_engine_error(snapshot.error()));
  if (stash) {
    if (auto kept = stash_before_try_on(theme_id, *snapshot); !kept) co_return kept;
  }
  co_return co_await write_or_undo(session, theme::codex_theme_native_settings(target), std::move(*snapshot), hint);
}

// Made outside the coroutines: GCC 12 miscompiles lambda captures built
// inside a coroutine body.
auto restart_job(SkinTaskContext context, bool disable_self_update) {
  // The job owns its copy of the context, because it runs through run_blocking and not inside the
  // coroutine that made it. The flow's own `tasks` stays usable for the port wait that follows.
  return [context = std::move(context), disable_self_update] {
    return restart_with_cdp_task(context, disable_self_update);
  };
}

// The apply's last step: the skin seen in a Codex window makes the trial
// settled.
boost::asio::awaitable<Outcome> confirm_applied(const SkinFlowContext& flow, std::string theme_id) {
  auto confirmed = co_await wait_injection_confirmed(flow.limits.injection_wait, std::move(theme_id), flow.theme,
                                                     flow.limits.injection_read_every);
  // An old stash left behind here would be kept by the next try-on, and a cancel would then go
  // back past this apply. When confirmation fails the stash stays, so the earlier settings are not
  // lost.
  if (confirmed) remove_try_on_stash();
  co_return confirmed;
}

boost::asio::awaitable<Outcome> cold_apply(const SkinFlowContext& flow, const FoundSkin& skin,
                                           const ManagerError& live_failure, records::AppSettings settings,
                                           theme::NativeThemeTarget target) {
  // The live failure goes no further than this warning; the caller gets the result of the cold
  // session instead.
  TVQ_WARN(codex_theme_log_target, "热应用失败，降级为停机写 config.toml: {}", live_failure.display());
  co_return co_await run_themed_codex_session(flow.runtime, flow.theme, flow.tasks, skin.dir,
                                              skin.loaded.manifest.id, std::move(settings), std::move(target),
                                              flow.limits);
}

}  // namespace

Outcome unfinished_tx(const SkinFlowContext& flow) {
  // `tx_root` is an optional callable. Without one the default location is checked; with one, a
  // failure to find the root is itself the answer, and new work is refused.
  if (!flow.tasks.tx_root) return unfinished_native_tx_error();
  auto root = flow.tasks.tx_root();
  if (!root) return std::unexpected(std::move(root.error()));
  return unfinished_native_tx_error_at(*root);
}

// The folder is returned next to the loaded theme because the two halves need different things:
// the daemon takes the path, the native settings come from the loaded content.
std::expected<FoundSkin, ManagerError> find_and_load(const records::AppSettings& settings,
                                                     std::string_view reference) {
  auto dir = find_theme(settings, reference);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto loaded = theme::load_theme(*dir);
  if (!loaded) return std::unexpected(flow_engine_error(loaded.error()));
  return FoundSkin{std::move(*dir), std::move(*loaded)};
}

boost::asio::awaitable<Outcome> show_skin(const SkinFlowContext& flow, std::filesystem::path dir) {
  auto sender = co_await spawn_theme_daemon(flow.runtime, flow.theme, flow.limits);
  if (!sender.send(std::move(dir))) co_return std::unexpected(ManagerError::internal("主题守护未运行"));
  co_return Outcome{};
}

boost::asio::awaitable<std::expected<theme::CdpSession, ManagerError>> first_codex_renderer(
    const SkinFlowContext& flow) {
  auto found = co_await theme::discover_codex_renderer(flow.tasks.port, flow.discovery, flow.discovery_limits);
  if (!found) co_return std::unexpected(flow_engine_error(found.error()));
  // Starts at 1 to spare the first renderer, whose session is moved out below. Taking front()
  // relies on a successful discovery having found at least one.
  for (std::size_t other = 1; other < found->size(); ++other) (*found)[other].session.close();
  // Moved out before the list is cleared. From here the session belongs to the caller, and
  // apply_native_settings_hot closes it.
  theme::CdpSession session = std::move(found->front().session);
  found->clear();
  co_return session;
}

boost::asio::awaitable<Outcome> apply_native_settings_hot(const SkinFlowContext& flow, std::string theme_id,
                                                          theme::NativeThemeTarget target, bool stash) {
  auto paths = flow.tasks.paths();
  if (!paths) co_return std::unexpected(std::move(paths.error()));
  // The backup must exist before a session is even opened, so that no native setting changes
  // without one.
  if (auto backup = theme::ensure_native_backup(*paths); !backup) co_return std::unexpected(flow_engine_error(backup.error()));

  auto session = co_await first_codex_renderer(flow);
  if (!session) co_return std::unexpected(std::move(session.error()));
  // The outcome is held in a variable and not returned at once, so the session is closed after a
  // failed change as well as after a good one.
  auto changed = co_await hot_on_session(flow, *session, std::move(theme_id), std::move(target), stash);
  session->close();
  co_return changed;
}

boost::asio::awaitable<Outcome> apply_theme(const SkinFlowContext& flow, records::AppSettings settings,
                                            std::string reference) {
  if (auto open = unfinished_tx(flow); !open) co_return open;
  auto skin = find_and_load(settings, reference);
  if (!skin) co_return std::unexpected(std::move(skin.error()));
  // Checked before the port is probed, so a skin that cannot be applied is refused without a
  // restart.
  auto target = target_for_apply(skin->loaded);
  if (!target) co_return std::unexpected(std::move(target.error()));

  // No answer on the port means there is nothing to change live. The restart path gets the
  // reference, not the loaded skin, and looks the skin up again.
  if (!co_await theme::devtools_port_ready(flow.tasks.port)) {
    co_return co_await apply_theme_with_restart(flow, std::move(settings), std::move(reference), true);
  }
  const std::string theme_id = skin->loaded.manifest.id;
  // The target is copied in, since the cold apply on the next line needs it when this fails. No
  // stash is made: an apply is meant to last.
  auto live = co_await apply_native_settings_hot(flow, theme_id, *target, false);
  // Returns directly, without show_skin or confirm_applied, because the cold session is given the
  // skin's folder and id itself.
  if (!live) co_return co_await cold_apply(flow, *skin, live.error(), std::move(settings), std::move(*target));
  if (auto shown = co_await show_skin(flow, skin->dir); !shown) co_return shown;
  co_return co_await confirm_applied(flow, theme_id);
}

boost::asio::awaitable<Outcome> apply_theme_with_restart(const SkinFlowContext& flow, records::AppSettings settings,
                                                         std::string reference, bool apply_mode) {
  // Repeated from apply_theme because this flow can also be entered directly, as it is for a
  // try-on.
  if (auto open = unfinished_tx(flow); !open) co_return open;
  auto skin = find_and_load(settings, reference);
  if (!skin) co_return std::unexpected(std::move(skin.error()));
  // Stays empty only for a try-on whose native block is not usable; the native step is then
  // skipped and just the daemon half is shown.
  std::optional<theme::NativeThemeTarget> target;
  if (apply_mode) {
    auto strict = target_for_apply(skin->loaded);
    if (!strict) co_return std::unexpected(std::move(strict.error()));
    target = std::move(*strict);
  } else {
    target = codex_theme_usable_for_try_on(skin->loaded);
  }

  // The restart blocks, so it runs as a separate job while this coroutine waits.
  auto restarted = co_await commands::run_blocking(flow.runtime,
                                                   restart_job(flow.tasks, settings.disable_codex_self_updates));
  // Two layers of result: the outer one says whether the job ran at all, the inner one whether the
  // restart succeeded.
  if (!restarted) {
    co_return std::unexpected(ManagerError::internal(fmt::format("主题应用任务失败: {}", restarted.error().text)));
  }
  if (!*restarted) co_return std::unexpected(std::move(restarted->error()));
  // A finished restart does not yet mean that the port answers, and the renderer discovery below
  // needs it to.
  if (auto port = co_await wait_debug_port(flow.tasks.port, flow.limits.port_wait, flow.limits.port_probe_every);
      !port) {
    co_return port;
  }

  const std::string theme_id = skin->loaded.manifest.id;
  if (target) {
    // The last argument asks for a stash exactly when this is a try-on, so that a cancel has
    // settings to return to.
    auto live = co_await apply_native_settings_hot(flow, theme_id, *target, !apply_mode);
    // A try-on stops at a failed live change and does not fall back to writing config.toml, which
    // is kept for a real apply.
    if (!live && !apply_mode) co_return live;
    if (!live) co_return co_await cold_apply(flow, *skin, live.error(), std::move(settings), std::move(*target));
  }
  if (auto shown = co_await show_skin(flow, skin->dir); !shown) co_return shown;
  // A try-on ends here without confirmation, which also leaves its stash in place for a later
  // cancel.
  if (!apply_mode) co_return Outcome{};
  co_return co_await confirm_applied(flow, theme_id);
}

boost::asio::awaitable<bool> launch_codex_themed(const SkinFlowContext& flow, records::AppSettings settings) {
  if (!settings.codex_theme) co_return false;
  // Copied out first, because `settings` is moved in the same call that needs the reference.
  std::string reference = *settings.codex_theme;
  auto applied = co_await apply_theme(flow, std::move(settings), std::move(reference));
  if (applied) co_return true;
  // Every refusal of apply_theme ends up here too, an unfinished transaction or a missing skin
  // included, and becomes a plain launch.
  TVQ_WARN(codex_theme_log_target, "themed launch failed, falling back to plain launch: {}",
           applied.error().display());
  co_return false;
}

}  // namespace tvq::app
