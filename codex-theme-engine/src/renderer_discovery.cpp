/*
 * Finds Codex's renderer pages through the DevTools port by repeating one round until it yields a
 * match or time is up. A round fetches the target list, drops and reorders its entries, then opens
 * a session to each remaining page in turn and runs the marker script there. Sessions move outward
 * with the result: a page that passes carries its open session to the caller, and a page that
 * fails has it closed on the way. Errors inside a round are only remembered as text for the final
 * message.
 */
#include "codex-theme-engine/src/renderer_discovery.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/cdp_targets.h"

namespace tvq::theme {

namespace asio = boost::asio;
using records::TargetInfo;

namespace {

std::unexpected<ThemeEngineError> discovery_failure(std::string text) {
  return std::unexpected(ThemeEngineError::cdp(std::move(text)));
}

bool may_be_probed(const TargetInfo& target, std::uint16_t port) {
  // The cheap field tests come first, so validate_cdp_ws_url sees only app pages that name a
  // debugger URL.
  return target.type == "page" && target.url.size() >= 6 && target.url.starts_with("app://") &&
         !target.web_socket_debugger_url.empty() && validate_cdp_ws_url(target, port).has_value();
}

}  // namespace

std::vector<TargetInfo> filter_page_targets(std::vector<TargetInfo> listed, std::uint16_t port) {
  std::erase_if(listed, [port](const TargetInfo& target) { return !may_be_probed(target, port); });
  // A stable partition keeps list order inside both groups: a?x, b, c?y, d becomes b, d, a?x, c?y,
  // and discovery probes in that order.
  std::stable_partition(listed.begin(), listed.end(),
                        [](const TargetInfo& target) { return target.url.find('?') == std::string::npos; });
  return listed;
}

asio::awaitable<PageTargets> list_page_targets(std::uint16_t port, std::chrono::nanoseconds limit) {
  auto body = co_await http_get_with_timeout(port, "/json/list", limit);
  if (!body) co_return discovery_failure(fmt::format("target list failed: {}", body.error().display()));
  auto listed = records::read_target_list_text(*body);
  if (!listed) co_return discovery_failure(fmt::format("target list parse failed: {}", listed.error().message));
  co_return filter_page_targets(std::move(*listed), port);
}

asio::awaitable<Probed> probe_target(TargetInfo target, std::uint16_t port, CdpSessionLimits limits) {
  auto opened = co_await CdpSession::connect(std::move(target), port, limits);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // From here on the session is open, so each early return below goes through give_back, which
  // closes it first.
  CdpSession session = std::move(*opened);
  const auto give_back = [&session](ThemeEngineError error) {
    session.close();
    return std::unexpected(std::move(error));
  };
  static constexpr std::string_view domains[] = {"Runtime.enable", "Page.enable"};
  // Both domains are enabled, one after the other, before the marker script is evaluated; the
  // first refusal ends the probe.
  for (const std::string_view domain : domains) {
    auto enabled = co_await session.send(std::string(domain), nlohmann::json::object());
    if (!enabled) co_return give_back(std::move(enabled.error()));
  }
  auto answer = co_await session.evaluate(std::string(MARKER_PROBE_SCRIPT));
  if (!answer) co_return give_back(std::move(answer.error()));
  auto probe = records::read_probe_result(*answer);
  if (!probe) {
    co_return give_back(ThemeEngineError::cdp(fmt::format("probe parse failed: {}", probe.error().message)));
  }
  co_return ProbedTarget{std::move(session), std::move(*probe)};
}

asio::awaitable<RendererMatches> discover_codex_renderer(std::uint16_t port, std::chrono::nanoseconds timeout,
                                                         DiscoveryLimits limits) {
  const auto now = std::chrono::steady_clock::now();
  // Compared by subtraction because now + timeout could overflow for a huge timeout; such a
  // timeout becomes the latest time the clock can hold. A zero or negative timeout still gets one
  // full round, since the deadline is tested after it.
  const auto deadline = timeout > std::chrono::steady_clock::time_point::max() - now
                            ? std::chrono::steady_clock::time_point::max()
                            : now + timeout;
  std::optional<std::string> last_error;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (true) {
    auto targets = co_await list_page_targets(port, limits.target_list);
    if (!targets) {
      last_error = targets.error().display();
    } else {
      std::vector<RendererMatch> matches;
      for (auto& target : *targets) {
        if (is_pet_target_url(target.url)) continue;
        // The target is passed as a copy, because the original is still moved into the match
        // below.
        auto probed = co_await probe_target(target, port, limits.session);
        if (!probed) {
          last_error = probed.error().display();
        } else if (!probed->probe.codex) {
          probed->session.close();
        } else {
          matches.push_back(RendererMatch{std::move(target), std::move(probed->session), std::move(probed->probe)});
        }
      }
      // One match is enough: pages that failed to probe in the same round are then not reported.
      if (!matches.empty()) co_return matches;
      // The no-match text fills in only where no error was recorded, in this round or an earlier
      // one. So last_error holds a value on every path to the message below.
      if (!last_error) last_error = std::string(no_marker_match);
    }
    // Tested only between rounds: a round that began in time runs whole.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return discovery_failure(fmt::format("no verified Codex renderer on 127.0.0.1:{}: {}", port, *last_error));
    }
    pause.expires_after(limits.retry_pause);
    // as_tuple delivers the timer's error code as a value instead of an exception; it is ignored,
    // and the next round starts.
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace tvq::theme
