#pragma once
// The skin daemon: one long-running task that keeps the chosen skin on
// every Codex page. Every round it lists the page targets, probes the new
// ones, keeps a session open to each verified page, asks each page for the
// stamp it shows and evaluates the payload again where the stamp is missing
// or differs (or cleans the page when no skin is chosen). The pet window is
// cleaned once and left alone. It talks to the rest of the program only
// through two latest-value channels: the skin folder in, its status out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "codex-theme-engine/src/cdp_http.h"
#include "codex-theme-engine/src/cdp_session.h"
#include "codex-theme-engine/src/latest_value.h"
#include "records/skin_runtime_records.h"

namespace tvq::theme {

inline constexpr std::string_view daemon_log_target = "codex_theme_engine::daemon";

// The page's stamp: counts only when the answer is a JSON string.
inline constexpr std::string_view STAMP_PROBE_SCRIPT =
    "window.__CODEX_VELLUMRY__ ? (window.__CODEX_VELLUMRY__.stamp ?? null) : null";

// Disables the runtime, then either calls its own `cleanup` (and returns
// what it returns) or strips everything the runtime adds and returns true.
// Every step tolerates what it removes being absent.
inline constexpr std::string_view CLEANUP_SCRIPT = R"js((() => {
  window.__CODEX_VELLUMRY_DISABLED__ = true;
  const runtime = window.__CODEX_VELLUMRY__;
  if (runtime && typeof runtime.cleanup === 'function') return runtime.cleanup();
  const root = document.documentElement;
  if (root) {
    root.classList.remove('codex-vellumry');
    root.removeAttribute('data-cvy-theme');
    root.removeAttribute('data-cvy-shell');
    for (const property of ['--cvy-windows-menu-height', '--cvy-windows-sidebar-padding-top',
      '--cvy-windows-main-padding-top', '--cvy-windows-sidebar-foreground', '--cvy-windows-main-foreground']) {
      root.style?.removeProperty(property);
    }
  }
  for (const element of document.querySelectorAll('[data-cvy-main-surface-compat]')) {
    element.classList.remove('main-surface');
    element.removeAttribute('data-cvy-main-surface-compat');
  }
  for (const element of document.querySelectorAll('.cvy-windows-menu-bar')) {
    element.classList.remove('cvy-windows-menu-bar');
  }
  for (const name of ['data-cvy-menu-region', 'data-cvy-composer-overflow', 'data-cvy-composer-mode']) {
    for (const element of document.querySelectorAll('[' + name + ']')) element.removeAttribute(name);
  }
  for (const id of ['cvy-style', 'cvy-chrome', 'cvy-stage', 'cvy-intro']) document.getElementById(id)?.remove();
  delete window.__CODEX_VELLUMRY__;
  return true;
})())js";

inline constexpr std::chrono::milliseconds daemon_round_period{900};

struct DaemonLimits {
  std::chrono::nanoseconds round = daemon_round_period;
  std::chrono::nanoseconds target_list = cdp_target_list_limit;
  CdpSessionLimits session{};
  // A payload's evaluation waits this much longer than any other command
  // for every MiB of its script, begun: the page parses and applies tens of
  // megabytes of inline images (a full budget took 12.7 s on a quiet
  // machine, 24.4 s on a loaded one), and a page that takes the skin after
  // its limit is dropped with an error and never confirmed.
  std::chrono::nanoseconds payload_per_mib = std::chrono::seconds(2);
};

// How much longer than the command limit a page may take to evaluate a
// payload script of `script_bytes`.
std::chrono::nanoseconds payload_extra_time(std::size_t script_bytes, const DaemonLimits& limits);

// What the daemon publishes as soon as it has built a payload, before any
// page gets it: whoever waits for the skin to show waits the same extra
// time. None while there is no payload.
struct PayloadAllowance {
  std::string theme_id;
  std::chrono::nanoseconds extra{0};
  friend bool operator==(const PayloadAllowance&, const PayloadAllowance&) = default;
};
using AllowanceSender = LatestSender<std::optional<PayloadAllowance>>;

// The skin to show: a skin folder, or none for no skin.
using SkinChoice = std::optional<std::filesystem::path>;
using SkinReceiver = LatestReceiver<SkinChoice>;
using StatusSender = LatestSender<records::DaemonStatus>;

// Runs until every sender of `skin` is gone; never fails (failures become
// the status's `lastError` and log lines). Publishes one status after each
// round and a last one (running false) when it stops. A change of skin is
// noticed between rounds; a round in progress always runs to its end.
boost::asio::awaitable<void> run_theme_daemon(std::uint16_t port, SkinReceiver skin, StatusSender status,
                                              DaemonLimits limits = {},
                                              std::optional<AllowanceSender> allowance = std::nullopt);

}  // namespace tvq::theme
