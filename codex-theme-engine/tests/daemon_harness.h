#pragma once
// Runs the skin daemon on a test pool with the test holding both channel
// ends, and waits on its published status with a bound.

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "codex-theme-engine/src/theme_daemon.h"
#include "codex-theme-engine/tests/cdp_peers.h"

namespace tvq::theme::testing {

class RunningDaemon {
 public:
  RunningDaemon(ClientPool& client, std::uint16_t port, SkinChoice first, DaemonLimits limits = {})
      : status_(make_latest_channel<records::DaemonStatus>({})) {
    auto skin = make_latest_channel<SkinChoice>(std::move(first));
    skin_.emplace(std::move(skin.sender));
    done_ = asio::co_spawn(client.executor(),
                           run_theme_daemon(port, std::move(skin.receiver), std::move(status_.sender), limits),
                           asio::use_future);
  }
  ~RunningDaemon() {
    skin_.reset();
    if (done_.valid()) done_.wait_for(std::chrono::seconds(60));
  }

  void choose(SkinChoice skin) { skin_->send(std::move(skin)); }
  // Drops the last sender; true once the daemon has ended.
  bool close(std::chrono::seconds bound = std::chrono::seconds(60)) {
    skin_.reset();
    return done_.wait_for(bound) == std::future_status::ready;
  }
  records::DaemonStatus status() const { return status_.receiver.latest(); }
  // The first published status that satisfies `wanted`; throws after `bound`.
  records::DaemonStatus wait_for(const std::function<bool(const records::DaemonStatus&)>& wanted,
                                 std::chrono::seconds bound = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto now = status();
      if (wanted(now)) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the daemon never published the awaited status");
  }

 private:
  LatestChannel<records::DaemonStatus> status_;
  std::optional<LatestSender<SkinChoice>> skin_;
  std::future<void> done_;
};

}  // namespace tvq::theme::testing
