#pragma once
// Finding Codex's own renderer pages on the DevTools port: the filtered,
// ordered page list, the probe that opens a session to one page and runs
// the marker script, and a bounded retry loop that returns every verified
// page with its open session. Nothing is sent to a page whose debugger URL
// fails the loopback-and-port check, and only `app://` pages of type "page"
// are probed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "codex-theme-engine/src/cdp_http.h"
#include "codex-theme-engine/src/cdp_session.h"
#include "codex-theme-engine/src/theme_engine_error.h"
#include "records/skin_runtime_records.h"

namespace tvq::theme {

// The verdict as a function of the document title, the location's protocol
// and the four markers: the shell rule (shell, sidebar, and composer or
// main) or the title rule ("codex|chatgpt" in any case, on "app:").
#define TVQ_MARKER_VERDICT                                                                         \
  "(title, protocol, markers) => Boolean((markers.shell && markers.sidebar && (markers.composer || " \
  "markers.main)) || (/codex|chatgpt/i.test(String(title)) && protocol === 'app:'))"

inline constexpr std::string_view MARKER_VERDICT_SCRIPT = TVQ_MARKER_VERDICT;

// One expression: {title, href, markers: {shell, sidebar, composer, main}, codex}.
inline constexpr std::string_view MARKER_PROBE_SCRIPT =
    "(() => {\n"
    "  const verdict = " TVQ_MARKER_VERDICT ";\n"
    "  const has = (selector) => document.querySelector(selector) !== null;\n"
    "  const markers = {\n"
    "    shell: has('main[data-app-shell-main-surface], main.main-surface'),\n"
    "    sidebar: has('.app-shell-left-panel'),\n"
    "    composer: has('.composer-surface-chrome'),\n"
    "    main: has('[role=\"main\"]'),\n"
    "  };\n"
    "  const title = String(document.title ?? '');\n"
    "  return { title, href: String(location.href), markers, codex: verdict(title, location.protocol, markers) };\n"
    "})()";

#undef TVQ_MARKER_VERDICT

inline constexpr std::chrono::milliseconds discovery_retry_pause{350};
inline constexpr std::chrono::seconds discovery_deadline{8};
inline constexpr std::string_view no_marker_match = "no page matched the Codex shell markers";

struct DiscoveryLimits {
  std::chrono::nanoseconds target_list = cdp_target_list_limit;
  std::chrono::nanoseconds retry_pause = discovery_retry_pause;
  CdpSessionLimits session{};
};

struct ProbedTarget {
  CdpSession session;
  records::ProbeResult probe;
};

// A verified Codex page; the session belongs to the caller, who closes it.
struct RendererMatch {
  records::TargetInfo target;
  CdpSession session;
  records::ProbeResult probe;
};

using PageTargets = std::expected<std::vector<records::TargetInfo>, ThemeEngineError>;
using Probed = std::expected<ProbedTarget, ThemeEngineError>;
using RendererMatches = std::expected<std::vector<RendererMatch>, ThemeEngineError>;

// The entries of a parsed list the skin runtime may talk to, in probing
// order: "page" targets with an "app://" URL and a debugger URL that passes
// the loopback check for `port`; pages without a query first, each group in
// list order.
std::vector<records::TargetInfo> filter_page_targets(std::vector<records::TargetInfo> listed, std::uint16_t port);

// GET "/json/list" under `limit`, parsed and filtered; cdp "target list
// failed: {}" or "target list parse failed: {}".
boost::asio::awaitable<PageTargets> list_page_targets(std::uint16_t port,
                                                      std::chrono::nanoseconds limit = cdp_target_list_limit);

// Opens a session, enables Runtime and Page, runs the marker probe. On
// failure no session stays open.
boost::asio::awaitable<Probed> probe_target(records::TargetInfo target, std::uint16_t port,
                                            CdpSessionLimits limits = {});

// Rounds of list-and-probe until at least one page is verified or the
// deadline passes between rounds: "no verified Codex renderer on
// 127.0.0.1:{port}: {last error}". The pet window is never connected to.
boost::asio::awaitable<RendererMatches> discover_codex_renderer(std::uint16_t port,
                                                                std::chrono::nanoseconds timeout = discovery_deadline,
                                                                DiscoveryLimits limits = {});

}  // namespace tvq::theme
