/*
 * Keeps the pages behind one debugging port in step with the chosen skin. Each round lists the
 * pages, drops sessions that are gone, probes new pages, then compares the stamp each connected
 * page shows with the payload's and runs the payload or the clean-up script where they differ.
 * After the round the status is published and the daemon sleeps until the round time passes, the
 * skin changes or the channel closes. Failures on a page do not end the loop; a dropped page is
 * probed again in a later round.
 */
#include "codex-theme-engine/src/theme_daemon.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codex-theme-engine/src/cdp_targets.h"
#include "codex-theme-engine/src/payload.h"
#include "codex-theme-engine/src/renderer_discovery.h"
#include "logging/log.h"

namespace tvq::theme {

namespace asio = boost::asio;
using records::TargetInfo;

namespace {

struct OpenTarget {
  TargetInfo target;
  CdpSession session;
};
using TargetMap = std::map<std::string, OpenTarget>;

// Closes each session before its entry is destroyed; the map is empty and reusable afterwards.
void close_all(TargetMap& targets) {
  for (auto& [id, open] : targets) open.session.close();
  targets.clear();
}

// run awaits one step at a time and is the only public call besides the constructor, so the
// members need no lock. A target id is in at most one of connected_ and excluded_.
class ThemeDaemon {
 public:
  ThemeDaemon(std::uint16_t port, SkinReceiver skin, StatusSender status, DaemonLimits limits,
              std::optional<AllowanceSender> allowance)
      : port_(port),
        skin_(std::move(skin)),
        status_(std::move(status)),
        limits_(limits),
        allowance_(std::move(allowance)) {}

  asio::awaitable<void> run() {
    // Loaded before the first round, so that round already knows which stamp to expect.
    load_payload(skin_.take());
    while (true) {
      co_await round();
      publish();
      // The wait begins only after a finished round, so the payload cannot change while
      // check_stamps is using it.
      const LatestWait woke = co_await skin_.wait(limits_.round);
      if (woke == LatestWait::closed) break;
      if (woke == LatestWait::changed) {
        // Must precede load_payload, which may record a new build error that would otherwise be
        // wiped.
        last_error_.reset();
        load_payload(skin_.take());
      }
    }
    // The pages keep whatever they show: no clean-up on the way out.
    close_all(connected_);
    close_all(excluded_);
    status_.send(records::DaemonStatus{false, port_, std::nullopt, std::nullopt, 0, std::nullopt});
  }

 private:
  void load_payload(const SkinChoice& choice) {
    // The old payload goes first: if the new build fails, none is left, and check_stamps then
    // removes the former skin from the pages.
    payload_.reset();
    payload_limit_ = limits_.session.command;
    if (choice) {
      if (auto built = build_payload_for_theme_dir(*choice)) {
        payload_ = std::move(*built);
        payload_limit_ += payload_extra_time(payload_->script_bytes, limits_);
        TVQ_INFO(daemon_log_target, "theme payload built id={} bytes={} assets={}", payload_->manifest.id,
                 payload_->script_bytes, payload_->asset_count);
      } else {
        last_error_ = built.error().display();
        TVQ_WARN(daemon_log_target, "theme payload build failed: {}", *last_error_);
      }
    }
    if (allowance_) {
      // Only the time beyond the normal command limit is sent, so the base is taken off again. No
      // skin and a failed build both send nothing.
      allowance_->send(payload_ ? std::optional(PayloadAllowance{payload_->manifest.id, payload_limit_ -
                                                                                            limits_.session.command})
                                : std::nullopt);
    }
  }

  asio::awaitable<void> round() {
    round_error_.reset();
    auto listed = co_await list_page_targets(port_, limits_.target_list);
    if (!listed) {
      // Without a page list no session is kept. check_stamps then finds no connected page and does
      // nothing.
      close_all(connected_);
      close_all(excluded_);
      failed(listed.error().display());
    } else {
      // Runs before take_new, so a page still listed but with a closed session is forgotten and
      // probed again in the same round.
      forget_gone(*listed);
      co_await take_new(*listed);
    }
    co_await check_stamps();
  }

  void forget_gone(const std::vector<TargetInfo>& listed) {
    std::set<std::string> ids;
    for (const auto& target : listed) ids.insert(target.id);
    for (TargetMap* targets : {&connected_, &excluded_}) {
      for (auto entry = targets->begin(); entry != targets->end();) {
        if (ids.contains(entry->first) && !entry->second.session.is_closed()) {
          ++entry;
          continue;
        }
        entry->second.session.close();
        entry = targets->erase(entry);
      }
    }
  }

  asio::awaitable<void> take_new(const std::vector<TargetInfo>& listed) {
    for (const auto& target : listed) {
      if (connected_.contains(target.id) || excluded_.contains(target.id)) continue;
      auto probed = co_await probe_target(target, port_, limits_.session);
      if (!probed) {
        failed(probed.error().display());
        continue;
      }
      // Only a verified page joins either set; anything else is probed
      // afresh next round.
      if (!probed->probe.codex) {
        probed->session.close();
        continue;
      }
      if (is_pet_target_url(target.url)) {
        // Cleaned once, then kept among the excluded, which check_stamps does not visit. If the
        // clean-up fails the page joins neither set and gets another try next round.
        auto cleaned = co_await probed->session.evaluate(std::string(CLEANUP_SCRIPT));
        if (!cleaned) {
          probed->session.close();
          failed(cleaned.error().display());
          continue;
        }
        TVQ_INFO(daemon_log_target, "theme daemon excluded pet target {}", target.id);
        excluded_.insert_or_assign(target.id, OpenTarget{target, std::move(probed->session)});
        continue;
      }
      TVQ_INFO(daemon_log_target, "theme daemon connected target {}", target.id);
      // No skin is applied here; the check_stamps call that ends the round does that.
      connected_.insert_or_assign(target.id, OpenTarget{target, std::move(probed->session)});
    }
  }

  asio::awaitable<void> check_stamps() {
    const std::optional<std::string> expected =
        payload_ ? std::optional<std::string>(payload_->stamp) : std::nullopt;
    // Collected first and erased after the loop, since erasing the current entry would invalidate
    // the running iteration.
    std::vector<std::string> dropped;
    for (auto& [id, open] : connected_) {
      auto answer = co_await open.session.evaluate(std::string(STAMP_PROBE_SCRIPT));
      if (!answer) {
        TVQ_DEBUG(daemon_log_target, "stamp probe failed for {}: {}", id, answer.error().display());
        dropped.push_back(id);
        continue;
      }
      // Null when the page answers with anything but a string, which counts as showing no skin.
      const std::string* shown = answer->get_ptr<const std::string*>();
      std::optional<std::string_view> script;
      auto limit = limits_.session.command;
      // A page showing "A" while "B" is expected gets the script with the longer, size-based
      // limit; a page already showing "B" is left alone. With no skin expected, a page with a
      // stamp gets the clean-up under the normal limit.
      if (expected && (shown == nullptr || *shown != *expected)) {
        script = payload_->script;
        limit = payload_limit_;
      }
      if (!expected && shown != nullptr) script = CLEANUP_SCRIPT;
      if (!script) continue;
      auto applied = co_await open.session.evaluate(std::string(*script), limit);
      if (!applied) {
        failed(applied.error().display());
        TVQ_WARN(daemon_log_target, "theme apply failed for {}: {}", id, *last_error_);
        dropped.push_back(id);
      }
    }
    for (const auto& id : dropped) {
      if (const auto found = connected_.find(id); found != connected_.end()) {
        found->second.session.close();
        connected_.erase(found);
      }
    }
  }

  // Kept until the skin changes; the round's own copy until the next round.
  void failed(std::string text) {
    // Copied first and moved second; the other way round last_error_ would receive a moved-from
    // text.
    last_error_ = text;
    round_error_ = std::move(text);
  }

  void publish() {
    // The page count covers connected_ only, not the excluded pages.
    status_.send(records::DaemonStatus{true, port_, payload_ ? std::optional(payload_->manifest.id) : std::nullopt,
                                       payload_ ? std::optional(payload_->stamp) : std::nullopt, connected_.size(),
                                       last_error_, round_error_});
  }

  std::uint16_t port_;
  SkinReceiver skin_;
  StatusSender status_;
  DaemonLimits limits_;
  std::optional<AllowanceSender> allowance_;
  std::optional<ThemePayload> payload_;
  std::chrono::nanoseconds payload_limit_{0};
  std::optional<std::string> last_error_;
  std::optional<std::string> round_error_;
  TargetMap connected_;
  TargetMap excluded_;
};

}  // namespace

std::chrono::nanoseconds payload_extra_time(std::size_t script_bytes, const DaemonLimits& limits) {
  constexpr std::size_t mib = 1 << 20;
  // Rounds up to begun MiB: 0 bytes give 0, 1048576 give 1 and 1048577 give 2. Adding the
  // remainder test avoids the overflow that adding mib - 1 first could cause.
  const std::size_t begun = script_bytes / mib + (script_bytes % mib == 0 ? 0 : 1);
  return limits.payload_per_mib * static_cast<std::int64_t>(begun);
}

asio::awaitable<void> run_theme_daemon(std::uint16_t port, SkinReceiver skin, StatusSender status,
                                       DaemonLimits limits, std::optional<AllowanceSender> allowance) {
  // Lives in this coroutine's frame until run has finished, so the member coroutines keep a valid
  // object.
  ThemeDaemon daemon(port, std::move(skin), std::move(status), limits, std::move(allowance));
  co_await daemon.run();
}

}  // namespace tvq::theme
