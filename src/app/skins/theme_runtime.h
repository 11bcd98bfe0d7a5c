#pragma once
// The handle to the skin daemon kept in the manager state: the writing end
// of its skin channel and the reading end of its status channel, behind a
// fair one-permit async mutex held only for one short step. On top of it the
// two waits every flow needs once Codex was started with its DevTools port:
// the port itself, and the daemon's confirmation that the skin is shown.
//
// The daemon ends only when its last skin sender goes: a shutdown (and every
// test) drops the handle first, or the worker pool waits on its timer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "codex-theme-engine/src/latest_value.h"
#include "codex-theme-engine/src/theme_daemon.h"
#include "records/skin_runtime_records.h"
#include "src/app/core/async_mutex.h"
#include "src/errors/manager_error.h"

namespace tvq::commands {
class AsyncRuntime;
}

namespace tvq::app {

struct ThemeRuntime {
  AsyncMutex mutex;
  // Both empty until the first spawn; the sender's receiver lives as long
  // as the daemon runs.
  std::optional<theme::LatestReceiver<records::DaemonStatus>> status;
  std::optional<theme::LatestSender<theme::SkinChoice>> skin;
  // The extra time the daemon gives its current payload's evaluation.
  std::optional<theme::LatestReceiver<std::optional<theme::PayloadAllowance>>> allowance;
};

// Where the daemon looks and how long each wait lasts; the defaults are the
// program's, tests make them small.
struct ThemeSessionLimits {
  std::uint16_t port = 9345;
  std::chrono::nanoseconds port_wait = std::chrono::seconds(45);
  std::chrono::nanoseconds port_probe_every = std::chrono::milliseconds(500);
  std::chrono::nanoseconds injection_wait = std::chrono::seconds(30);
  std::chrono::nanoseconds injection_read_every = std::chrono::milliseconds(400);
  theme::DaemonLimits daemon{};
};

// A sender of the running daemon's skin channel, starting a daemon (with
// no skin) detached on the runtime's workers when none listens.
boost::asio::awaitable<theme::LatestSender<theme::SkinChoice>> spawn_theme_daemon(
    commands::AsyncRuntime& runtime, ThemeRuntime& theme, ThemeSessionLimits limits = {});

// Tells a running daemon to show no skin; it keeps running.
boost::asio::awaitable<void> stop_theme_daemon(ThemeRuntime& theme);

// The newest status of the current or last daemon; none before any spawn.
boost::asio::awaitable<std::optional<records::DaemonStatus>> read_daemon_status(ThemeRuntime& theme);

// Whether a status shows `theme_id` in at least one Codex page, its latest
// round without an error (one an earlier round met and got past counts not).
bool injection_confirmed(const std::optional<records::DaemonStatus>& status, const std::string& theme_id);

// Engine "注入确认超时：守护未能在 Codex 窗口确认主题" once `limit` passed,
// and the extra time the daemon gives the payload of `theme_id` on top (a
// large skin takes the page longer to apply than any other command).
boost::asio::awaitable<std::expected<void, errors::ManagerError>> wait_injection_confirmed(
    std::chrono::nanoseconds limit, std::string theme_id, ThemeRuntime& theme,
    std::chrono::nanoseconds read_every = std::chrono::milliseconds(400));

// Engine "Codex 已启动但调试端口未就绪" once a probe ended after `limit`.
boost::asio::awaitable<std::expected<void, errors::ManagerError>> wait_debug_port(
    std::uint16_t port, std::chrono::nanoseconds limit = std::chrono::seconds(45),
    std::chrono::nanoseconds probe_every = std::chrono::milliseconds(500));

// Drops both channel ends (a runtime's shutdown, tests): a daemon without
// sender ends after its round.
boost::asio::awaitable<void> release_theme_daemon(ThemeRuntime& theme);

}  // namespace tvq::app
