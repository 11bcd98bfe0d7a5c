/*
 * Starts and steers the one skin daemon and polls until it or the debug port is ready.
 * spawn_theme_daemon creates three channels, gives the daemon one end of each and keeps the others
 * in ThemeRuntime, where the remaining functions use them under the mutex. A skin goes out through
 * the sender, and the daemon's status and time allowance come back through the receivers. The
 * waits are plain polling loops that suspend between reads.
 */
#include "src/app/skins/theme_runtime.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "codex-theme-engine/src/cdp_http.h"
#include "src/commands/async_runtime.h"

namespace tvq::app {
namespace {

using errors::ManagerError;

// Suspends the coroutine without blocking its worker thread. The timer lives in the coroutine
// frame, so it outlasts the wait.
boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds pause) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

records::DaemonStatus initial_daemon_status() { return records::DaemonStatus{}; }

// An allowance published for another skin counts as zero, so a previous large skin cannot lengthen
// the wait for this one.
boost::asio::awaitable<std::chrono::nanoseconds> payload_extra_for(ThemeRuntime& theme, const std::string& theme_id) {
  const auto guard = co_await theme.mutex.lock();
  if (!theme.allowance) co_return std::chrono::nanoseconds(0);
  const auto latest = theme.allowance->latest();
  co_return latest && latest->theme_id == theme_id ? latest->extra : std::chrono::nanoseconds(0);
}

}  // namespace

boost::asio::awaitable<theme::LatestSender<theme::SkinChoice>> spawn_theme_daemon(commands::AsyncRuntime& runtime,
                                                                                  ThemeRuntime& theme,
                                                                                  ThemeSessionLimits limits) {
  // Held from the check to the last store: two callers at once would otherwise both find no daemon
  // and start one each.
  const auto guard = co_await theme.mutex.lock();
  // A stored sender alone does not prove a daemon: once its receiver is gone, all three channels
  // are made anew. The caller gets a copy, which also counts as a sender and keeps the daemon
  // alive while held.
  if (theme.skin && theme.skin->receiver_alive()) co_return *theme.skin;
  auto skin = theme::make_latest_channel<theme::SkinChoice>(std::nullopt);
  auto status = theme::make_latest_channel<records::DaemonStatus>(initial_daemon_status());
  auto allowance = theme::make_latest_channel<std::optional<theme::PayloadAllowance>>(std::nullopt);
  runtime.spawn(theme::run_theme_daemon(limits.port, std::move(skin.receiver), std::move(status.sender), limits.daemon,
                                        std::move(allowance.sender)));
  theme.skin = std::move(skin.sender);
  theme.status = std::move(status.receiver);
  theme.allowance = std::move(allowance.receiver);
  co_return *theme.skin;
}

boost::asio::awaitable<void> stop_theme_daemon(ThemeRuntime& theme) {
  const auto guard = co_await theme.mutex.lock();
  if (theme.skin) (void)theme.skin->send(std::nullopt);
}

boost::asio::awaitable<std::optional<records::DaemonStatus>> read_daemon_status(ThemeRuntime& theme) {
  const auto guard = co_await theme.mutex.lock();
  if (!theme.status) co_return std::nullopt;
  co_return theme.status->latest();
}

boost::asio::awaitable<void> release_theme_daemon(ThemeRuntime& theme) {
  const auto guard = co_await theme.mutex.lock();
  theme.skin.reset();
}

bool injection_confirmed(const std::optional<records::DaemonStatus>& status, const std::string& theme_id) {
  // The id comparison keeps a status left from an earlier skin from confirming this one.
  return status && status->theme_id == theme_id && !status->round_error && status->connected_targets >= 1;
}

boost::asio::awaitable<std::expected<void, ManagerError>> wait_injection_confirmed(std::chrono::nanoseconds limit,
                                                                                   std::string theme_id,
                                                                                   ThemeRuntime& theme,
                                                                                   std::chrono::nanoseconds read_every) {
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    // The lock is taken inside the reads only, never across the sleep.
    if (injection_confirmed(co_await read_daemon_status(theme), theme_id)) co_return std::expected<void, ManagerError>{};
    // Read again in every round, because the daemon may publish the allowance only after the wait
    // has begun. With a limit of 30 s and an extra of 10 s, the wait gives up at the first check
    // from 40 s on.
    const auto extra = co_await payload_extra_for(theme, theme_id);
    if (std::chrono::steady_clock::now() >= started + limit + extra) {
      co_return std::unexpected(ManagerError::engine("注入确认超时：守护未能在 Codex 窗口确认主题"));
    }
    co_await sleep_for(read_every);
  }
}

boost::asio::awaitable<std::expected<void, ManagerError>> wait_debug_port(std::uint16_t port,
                                                                          std::chrono::nanoseconds limit,
                                                                          std::chrono::nanoseconds probe_every) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Probed before the clock is looked at, so even a zero limit gets one try and a late success
    // still counts. With a limit of 1 s, probes every 500 ms and instant answers, the tries fall
    // at 0, 0.5 and 1 s, and the third failure ends the wait.
    if (co_await theme::devtools_port_ready(port)) co_return std::expected<void, ManagerError>{};
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return std::unexpected(ManagerError::engine("Codex 已启动但调试端口未就绪"));
    }
    co_await sleep_for(probe_every);
  }
}

}  // namespace tvq::app
