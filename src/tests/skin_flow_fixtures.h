#pragma once
// What the skin flow tests share: a future run to its end on the runtime's
// workers, the daemon let go before the runtime goes down, and a native
// block that validates strictly.

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "src/app/skins/theme_runtime.h"
#include "src/commands/async_runtime.h"

namespace tvq::test {

template <class T>
boost::asio::awaitable<std::optional<T>> held_result(boost::asio::awaitable<T> work) {
  co_return co_await std::move(work);
}

// Waits at most `limit` for the future's value.
template <class T>
T run_on_workers(commands::AsyncRuntime& runtime, boost::asio::awaitable<T> work,
                 std::chrono::seconds limit = std::chrono::seconds(300)) {
  auto done = boost::asio::co_spawn(runtime.workers(), held_result(std::move(work)), boost::asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) throw std::runtime_error("future did not finish");
  return *done.get();
}

// A loopback port nothing listens on: a DevTools probe there is refused at
// once.
inline std::uint16_t closed_loopback_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

inline boost::asio::awaitable<bool> let_daemon_go(app::ThemeRuntime& theme) {
  co_await app::release_theme_daemon(theme);
  co_return true;
}

// Drops the handle, then waits until the daemon says it stopped: shutting
// the runtime down while it waits on its channel trips Boost's channel.
inline void release_daemon_and_wait(commands::AsyncRuntime& runtime, app::ThemeRuntime& theme) {
  run_on_workers(runtime, let_daemon_go(theme));
  const auto ended = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < ended) {
    const auto last = run_on_workers(runtime, app::read_daemon_status(theme));
    if (!last || !last->running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Lets the daemon go and shuts the runtime down however the test ends: a
// failed assertion must not leave a daemon for the shutdown to tear apart.
class DaemonShutdown {
 public:
  DaemonShutdown(commands::AsyncRuntime& runtime, app::ThemeRuntime& theme) : runtime_(runtime), theme_(theme) {}
  ~DaemonShutdown() {
    release_daemon_and_wait(runtime_, theme_);
    runtime_.shutdown();
  }
  DaemonShutdown(const DaemonShutdown&) = delete;
  DaemonShutdown& operator=(const DaemonShutdown&) = delete;

 private:
  commands::AsyncRuntime& runtime_;
  app::ThemeRuntime& theme_;
};

inline nlohmann::json native_chrome_variant() {
  return nlohmann::json::parse(
      R"({"accent":"#3366FF","ink":"#000000","surface":"#ffffff","contrast":50,"opaqueWindows":false,
          "fonts":{"code":null,"ui":null},"semanticColors":{"diffAdded":"#00aa00","diffRemoved":"#aa0000","skill":"#123456"}})");
}

// A dark skin with both code themes: an apply accepts it.
inline nlohmann::json applicable_native_block() {
  return {{"appearanceTheme", "dark"},
          {"dark", native_chrome_variant()},
          {"light", native_chrome_variant()},
          {"codeThemeIds", {{"dark", "one-dark"}, {"light", "github-light"}}}};
}

}  // namespace tvq::test
