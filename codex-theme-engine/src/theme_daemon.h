#pragma once
// The skin daemon: one long-running task that keeps the chosen skin on
// every Codex page. Every round it lists the page targets, probes the new
// ones, keeps a session open to each verified page, asks each page for the
// stamp it shows and evaluates the payload again where the stamp is missing
// or differs (or cleans the page when no skin is chosen). The pet window is
// cleaned once and left alone. It talks to the rest of the program only
// through two latest-value channels: the skin folder in, its status out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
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
};

// The skin to show: a skin folder, or none for no skin.
using SkinChoice = std::optional<std::filesystem::path>;
using SkinReceiver = LatestReceiver<SkinChoice>;
using StatusSender = LatestSender<records::DaemonStatus>;

// Runs until every sender of `skin` is gone; never fails (failures become
// the status's `lastError` and log lines). Publishes one status after each
// round and a last one (running false) when it stops. A change of skin is
// noticed between rounds; a round in progress always runs to its end.
boost::asio::awaitable<void> run_theme_daemon(std::uint16_t port, SkinReceiver skin, StatusSender status,
                                              DaemonLimits limits = {});

}  // namespace tvq::theme
