#pragma once
// The stand-in Codex (testing/programs/stand_in_codex.cpp) started by a
// test: headless Chromium behind Codex's command line and DevTools port,
// with the fixture pages a test names. POSIX only.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/cdp_http.h"
#include "codex-theme-engine/src/cdp_session.h"
#include "codex-theme-engine/tests/cdp_peers.h"
#include "records/skin_runtime_records.h"
#include "testing/child_process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace tvq::theme::testing {

// A port nothing listens on right now, for a program started later (and
// perhaps stopped and started again) to listen on. Taken below the kernel's
// ephemeral range when it can be: a port from that range is free again once
// released, and any socket on the machine that binds port 0 or connects may
// be handed it before the program binds.
inline std::uint16_t free_loopback_port() {
  asio::io_context context;
  unsigned ephemeral_low = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  if (ephemeral_low > 11024 && ephemeral_low <= 65535) {
    std::random_device seed;
    std::uniform_int_distribution<unsigned> below(ephemeral_low - 10000, ephemeral_low - 1);
    for (int tries = 0; tries < 64; ++tries) {
      const auto port = static_cast<std::uint16_t>(below(seed));
      tcp::acceptor acceptor(context);
      boost::system::error_code ec;
      acceptor.open(tcp::v4(), ec);
      if (!ec) acceptor.bind({asio::ip::address_v4::loopback(), port}, ec);
      if (!ec) return port;
    }
  }
  tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

class StandInCodex {
 public:
  // Starts it on 127.0.0.1:`port` with `pages` (paths, in listing order)
  // and its state in `state`; returns once its endpoint answers.
  StandInCodex(ClientPool& client, std::filesystem::path state, std::uint16_t port, std::vector<std::string> pages)
      : client_(client), state_(std::move(state)), port_(port) {
    std::filesystem::create_directories(state_);
    std::string listed;
    for (const auto& page : pages) listed += page + "\n";
    tvq::testing::write_file(state_ / "pages.txt", listed);
    start();
  }
  ~StandInCodex() { stop(); }

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& state() const { return state_; }

  void start() {
    std::filesystem::remove(state_ / "pid");
    ::setenv("TVQ_CODEX_STATE", state_.string().c_str(), 1);
    process_ = std::make_unique<tvq::testing::ChildProcess>(std::vector<std::string>{
        tvq::testing::stand_in_codex_program().string(), "--remote-debugging-address=127.0.0.1",
        "--remote-debugging-port=" + std::to_string(port_), "--lang=zh-CN",
        "--proxy-pac-url=http://127.0.0.1:1/proxy.pac"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!std::filesystem::exists(state_ / "pid") || !client_.run(devtools_port_ready(port_))) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the stand-in Codex did not come up");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // SIGTERM, as the manager's own stop would; waits until the port is shut.
  void stop() {
    if (!process_) return;
    std::ifstream pid_file(state_ / "pid");
    int pid = 0;
    if (pid_file >> pid && pid > 0) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (client_.run(devtools_port_ready(port_)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    process_->kill();
    process_.reset();
  }
  // SIGKILL: Chromium goes with it through its parent-death signal.
  void kill() {
    if (!process_) return;
    process_->kill();
    process_.reset();
  }

  nlohmann::json get(const std::string& path) {
    const auto body = client_.run(http_get_with_timeout(port_, path, std::chrono::seconds(20)));
    if (!body) throw std::runtime_error(path + ": " + body.error().display());
    return nlohmann::json::parse(*body);
  }
  nlohmann::json counts() { return get("/tvq/counts"); }
  std::vector<records::TargetInfo> list() {
    const auto body = client_.run(http_get_with_timeout(port_, "/json/list", std::chrono::seconds(20)));
    if (!body) throw std::runtime_error(body.error().display());
    return *records::read_target_list_text(*body);
  }
  records::TargetInfo target(const std::string& app_url) {
    for (auto& target : list()) {
      if (target.url == app_url) return target;
    }
    throw std::runtime_error("not listed: " + app_url);
  }
  // Opens a new window on a fixture path; its target id.
  std::string open(const std::string& path) { return get("/tvq/open?" + path)["id"].get<std::string>(); }
  void close(const std::string& id) {
    client_.run(http_get_with_timeout(port_, "/tvq/close/" + id, std::chrono::seconds(20)));
  }
  // A session of the test's own to a listed page.
  CdpSession session(const records::TargetInfo& target) {
    auto opened = client_.run(CdpSession::connect(target, port_));
    if (!opened) throw std::runtime_error(opened.error().display());
    return std::move(*opened);
  }

 private:
  ClientPool& client_;
  std::filesystem::path state_;
  std::uint16_t port_;
  std::unique_ptr<tvq::testing::ChildProcess> process_;
};

inline asio::awaitable<nlohmann::json> evaluate_in(CdpSession session, std::string script) {
  auto value = co_await session.evaluate(std::move(script));
  if (!value) co_return nlohmann::json{{"error", value.error().display()}};
  co_return *value;
}

}  // namespace tvq::theme::testing
