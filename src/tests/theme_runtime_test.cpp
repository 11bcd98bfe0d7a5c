// The skin daemon's handle and the waits built on it: the fair async mutex,
// spawn / stop / status reads, the injection and port waits with small
// limits, and the cold apply against a portable Codex that never opens its
// DevTools port. Runs under Wine too.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "codex-win-engine/src/windows_process.h"
#include "src/app/core/async_mutex.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/skins/theme_runtime.h"
#include "src/app/skins/themed_session.h"
#include "src/app/skins/try_on_stash.h"
#include "src/commands/async_runtime.h"
#include "src/commands/codex_running.h"
#include "platform/path_text.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/file_system.h"

namespace theme_runtime_test {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using tvq::app::ThemeRuntime;
using tvq::records::DaemonStatus;

// co_spawn needs an empty value to pass along when the coroutine throws. The optional supplies
// one, so T needs no default constructor.
template <class T>
asio::awaitable<std::optional<T>> held(asio::awaitable<T> work) {
  co_return co_await std::move(work);
}
// Gives a void coroutine a value, so its future is a std::future<bool> like the others. An
// exception still passes through to the future.
asio::awaitable<bool> held_void(asio::awaitable<void> work) {
  co_await std::move(work);
  co_return true;
}

// Runs a future on the runtime's workers and waits for it (bounded).
template <class T>
T run(tvq::commands::AsyncRuntime& runtime, asio::awaitable<T> work) {
  if constexpr (std::is_void_v<T>) {
    auto done = asio::co_spawn(runtime.workers(), held_void(std::move(work)), asio::use_future);
    // The limit ends only this wait; the coroutine itself is not cancelled. It turns a hang into a
    // test failure.
    if (done.wait_for(120s) != std::future_status::ready) throw std::runtime_error("future did not finish");
    done.get();
  } else {
    auto done = asio::co_spawn(runtime.workers(), held(std::move(work)), asio::use_future);
    if (done.wait_for(120s) != std::future_status::ready) throw std::runtime_error("future did not finish");
    // The dereference is sound because held always returns a filled optional; if the work threw,
    // get() rethrows before it is reached.
    return *done.get();
  }
}

// A port nothing listens on: bound once, then released.
std::uint16_t quiet_port() {
  asio::io_context context;
  // Port 0 lets the system choose a free port. The acceptor closes when the function returns, so
  // later connections to that port find no listener.
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// The guard lives until the coroutine ends, so who is recorded while the async mutex is held.
// order_mutex protects the vector itself, since the coroutines may run on different worker
// threads.
asio::awaitable<void> take_in_turn(tvq::app::AsyncMutex& mutex, int who, std::vector<int>& order,
                                   std::mutex& order_mutex) {
  const auto guard = co_await mutex.lock();
  std::lock_guard lock(order_mutex);
  order.push_back(who);
}

// Signals holding only once it owns the mutex, then blocks its worker thread instead of
// suspending. The runtime needs other workers free for the coroutines that queue meanwhile.
asio::awaitable<void> hold_until(tvq::app::AsyncMutex& mutex, std::shared_future<void> release,
                                 std::promise<void>& holding) {
  const auto guard = co_await mutex.lock();
  holding.set_value();
  // Only for the test: the mutex is held across a wait to queue the others.
  release.wait();
}

TEST(AsyncMutex, WaitersGetItInTheOrderTheyAsked) {
  tvq::commands::AsyncRuntime runtime(4, 1);
  tvq::app::AsyncMutex mutex;
  std::promise<void> holding;
  std::promise<void> release;
  std::vector<int> order;
  std::mutex order_mutex;
  runtime.spawn(hold_until(mutex, release.get_future().share(), holding));
  // Without this wait the first waiter could take the free mutex and never be queued.
  holding.get_future().wait();
  std::vector<std::future<bool>> waiting;
  for (int who = 1; who <= 3; ++who) {
    waiting.push_back(
        asio::co_spawn(runtime.workers(), held_void(take_in_turn(mutex, who, order, order_mutex)), asio::use_future));
    // Each is queued before the next asks.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    // Starting coroutines in order does not make them reach lock() in order, as several workers
    // run them. Waiting until the queue length equals who fixes the order 1, 2, 3; the 60 s limit
    // only prevents an endless loop.
    while (mutex.waiting() < static_cast<std::size_t>(who) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(mutex.waiting(), static_cast<std::size_t>(who));
  }
  EXPECT_TRUE(mutex.held());
  release.set_value();
  for (auto& one : waiting) ASSERT_EQ(one.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // A finished future means the guard is gone too: the locals of take_in_turn are destroyed before
  // held_void goes on and completes.
  EXPECT_FALSE(mutex.held());
  runtime.shutdown();
}

// Gives each test a runtime, an empty theme handle and a port with no listener, so a daemon can
// run and report its status without ever finding a page. The runtime is declared before the handle
// and so outlives it.
class DaemonHandle : public ::testing::Test {
 protected:
  ~DaemonHandle() override {
    // The daemon ends only once its last sender is gone.
    run(runtime, tvq::app::release_theme_daemon(theme));
    runtime.shutdown();
  }
  tvq::app::ThemeSessionLimits limits() const {
    tvq::app::ThemeSessionLimits made;
    made.port = port;
    // Short rounds let a test see a new status soon.
    made.daemon.round = 50ms;
    return made;
  }

  tvq::commands::AsyncRuntime runtime{2, 2};
  ThemeRuntime theme;
  const std::uint16_t port = quiet_port();
};

TEST_F(DaemonHandle, SpawnReusesARunningDaemonAndStopOnlyClearsItsSkin) {
  EXPECT_EQ(run(runtime, tvq::app::read_daemon_status(theme)), std::nullopt) << "no daemon yet";
  const fs::path folder = "/skins/aurora";
  {
    // The inner block ends the lives of first and second, so the checks after it rest on the
    // sender kept in theme.skin.
    auto first = run(runtime, tvq::app::spawn_theme_daemon(runtime, theme, limits()));
    EXPECT_EQ(first.latest(), std::nullopt) << "a new daemon starts without skin";
    first.send(folder);
    auto second = run(runtime, tvq::app::spawn_theme_daemon(runtime, theme, limits()));
    // The second spawn returns a sender that already sees the folder sent through the first, so no
    // new channel was made.
    EXPECT_EQ(second.latest(), folder) << "the same channel";
  }
  EXPECT_TRUE(theme.skin->receiver_alive());
  run(runtime, tvq::app::stop_theme_daemon(theme));
  EXPECT_EQ(theme.skin->latest(), std::nullopt);
  EXPECT_TRUE(theme.skin->receiver_alive()) << "the daemon keeps running";
  auto again = run(runtime, tvq::app::spawn_theme_daemon(runtime, theme, limits()));
  EXPECT_EQ(again.latest(), std::nullopt) << "a spawn publishes nothing";

  // Its status comes through; nothing listens on the port.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::optional<DaemonStatus> status;
  // A status may exist before the daemon reports itself running, so the loop waits for the flag
  // and not just for a value.
  while (std::chrono::steady_clock::now() < deadline) {
    status = run(runtime, tvq::app::read_daemon_status(theme));
    if (status && status->running) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(status && status->running);
  EXPECT_EQ(status->port, port);

  // Once the handle lets go the daemon ends; its last status stays readable.
  run(runtime, tvq::app::release_theme_daemon(theme));
  // again still holds a sender of the daemon's channel. Assigning one from an unrelated channel
  // drops it; without this the daemon would go on running and the loop below would time out.
  again = tvq::theme::make_latest_channel<tvq::theme::SkinChoice>(std::nullopt).sender;
  const auto ended = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < ended) {
    status = run(runtime, tvq::app::read_daemon_status(theme));
    if (status && !status->running) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
}

TEST_F(DaemonHandle, InjectionCountsOnlyTheSkinShownWithoutErrorInAPage) {
  struct Case {
    const char* name;
    std::optional<DaemonStatus> status;
    bool confirmed;
  };
  const DaemonStatus shown{true, port, "aurora", "s1", 1, std::nullopt};
  // Changes a copy, so each case differs from the confirmed status only in what its lambda sets.
  auto with = [&](auto change) {
    DaemonStatus changed = shown;
    change(changed);
    return changed;
  };
  // The wait needs the right theme id, at least one connected page and no round_error. A
  // last_error alone does not block it, and neither does a stopped daemon or an empty stamp.
  const Case cases[] = {
      {"shown", shown, true},
      {"no daemon", std::nullopt, false},
      {"an error in the latest round", with([](DaemonStatus& s) { s.last_error = s.round_error = "cdp: probe failed"; }),
       false},
      // A target list that timed out while Codex started, and a round since
      // that found the page: the user still sees the error, the skin shows.
      {"an error an earlier round got past", with([](DaemonStatus& s) { s.last_error = "cdp: target list failed"; }),
       true},
      {"another skin", with([](DaemonStatus& s) { s.theme_id = "aurora2"; }), false},
      {"no page", with([](DaemonStatus& s) { s.connected_targets = 0; }), false},
      {"not running, no stamp", with([](DaemonStatus& s) { s.running = false; s.stamp.reset(); }), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThemeRuntime fed;
    // Declared outside the if so that the sender lives through the wait. In the case without a
    // daemon, fed.status stays empty.
    std::optional<tvq::theme::LatestSender<DaemonStatus>> feed;
    if (c.status) {
      auto channel = tvq::theme::make_latest_channel<DaemonStatus>(*c.status);
      feed.emplace(std::move(channel.sender));
      fed.status.emplace(std::move(channel.receiver));
    }
    const auto started = std::chrono::steady_clock::now();
    const auto waited = run(runtime, tvq::app::wait_injection_confirmed(300ms, "aurora", fed, 20ms));
    if (c.confirmed) {
      EXPECT_TRUE(waited);
      continue;
    }
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), tvq::errors::ManagerError::engine("注入确认超时：守护未能在 Codex 窗口确认主题"));
    // A status that cannot confirm is read again until the limit, even when there is no daemon;
    // failing early would miss a page that appears later.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  }
}

// The daemon gives a large payload's evaluation extra time; the wait for
// that skin waits as much longer, and for no other skin.
TEST_F(DaemonHandle, TheInjectionWaitGrowsWithTheExtraTimeOfItsSkinsPayload) {
  // With no connected page the wait cannot be confirmed until the test publishes a changed status.
  const DaemonStatus no_page{true, port, "aurora", "s1", 0, std::nullopt};
  const struct {
    std::string allowed_skin;
    bool confirmed;
  } cases[] = {{"aurora", true}, {"aurora2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed_skin);
    ThemeRuntime fed;
    auto status = tvq::theme::make_latest_channel<DaemonStatus>(no_page);
    fed.status.emplace(std::move(status.receiver));
    // The 60 s are meant for one named skin. The wait is for "aurora", so it may last 300 ms plus
    // 60 s in the first case, but in the second the allowance names "aurora2" and the limit stays
    // 300 ms.
    auto allowance = tvq::theme::make_latest_channel<std::optional<tvq::theme::PayloadAllowance>>(
        tvq::theme::PayloadAllowance{c.allowed_skin, 60s});
    fed.allowance.emplace(std::move(allowance.receiver));
    const auto started = std::chrono::steady_clock::now();
    // Spawned directly, because run() would block the test until the wait ended and leave no
    // chance to publish a status during it.
    auto waited = asio::co_spawn(runtime.workers(), tvq::app::wait_injection_confirmed(300ms, "aurora", fed, 20ms),
                                 asio::use_future);
    if (c.confirmed) {
      // Well past the plain limit, the page has taken the skin.
      while (std::chrono::steady_clock::now() - started < 900ms) std::this_thread::sleep_for(20ms);
      ASSERT_EQ(waited.wait_for(0s), std::future_status::timeout) << "the wait gave up at its plain limit";
      DaemonStatus shown = no_page;
      shown.connected_targets = 1;
      status.sender.send(shown);
    }
    ASSERT_EQ(waited.wait_for(60s), std::future_status::ready);
    // In the "aurora2" case no page is ever published, so the wait ends by itself with an error.
    EXPECT_EQ(waited.get().has_value(), c.confirmed);
  }
}

TEST_F(DaemonHandle, APortThatNeverAnswersFailsTheWaitAfterItsLimit) {
  const auto started = std::chrono::steady_clock::now();
  // No listener means every probe fails, so the loop of probes 50 ms apart can end only through
  // the 400 ms limit.
  const auto waited = run(runtime, tvq::app::wait_debug_port(port, 400ms, 50ms));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), tvq::errors::ManagerError::engine("Codex 已启动但调试端口未就绪"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

// The cold apply against a portable Codex (the test program) that starts
// but never opens its DevTools port.
class ColdApplySession : public ::testing::Test {
 protected:
  // The members are ready before this body runs, so root and paths can be used. The steps file
  // makes the program just sleep: it counts as running, but the port wait cannot succeed.
  ColdApplySession() {
    host.place_portable_codex(root, "26.710.3.0");
    tvq::testing::write_file(root / "Codex.steps", "sleep\n60000\n");
    tvq::testing::write_file(paths.config, user_config);
  }
  ~ColdApplySession() override {
    // The daemon is released while the runtime can still run coroutines. The processes started
    // from root are closed last, so that none outlives the test.
    run(runtime, tvq::app::release_theme_daemon(theme));
    runtime.shutdown();
    (void)tvq::win_engine::close_managed_install_processes(0s, root);
  }
  tvq::app::SkinTaskContext context() const {
    tvq::app::SkinTaskContext made{.access = tvq::commands::codex_install_access(*host.state)};
    made.access.close_deadline = 1s;
    // Replaces the pauses with nothing, so they take no real time.
    made.access.pause = [](std::chrono::seconds) {};
    made.access.launch.proxy_pac_url = [] { return std::string(); };
    made.port = port;
    return made;
  }
  tvq::app::ThemeSessionLimits limits() const {
    tvq::app::ThemeSessionLimits made;
    made.port = port;
    // The port wait is where these sessions fail, so it is kept short. The injection limits matter
    // only if a session got past it.
    made.port_wait = 500ms;
    made.port_probe_every = 50ms;
    made.injection_wait = 500ms;
    made.injection_read_every = 50ms;
    made.daemon.round = 50ms;
    return made;
  }
  // A query that fails counts as not running.
  bool running() const { return tvq::win_engine::managed_install_running(root).value_or(false); }

  // The CRLF line ends and the existing "light" value make the later comparison strict: a rollback
  // that normalised line ends or left "dark" behind would show.
  const std::string user_config = "model = \"o3\"\r\nappearanceTheme = \"light\"\r\n";
  // The order of these members matters: host comes first because root is asked of it, and the
  // runtime is declared before the theme handle, so it is destroyed after it.
  tvq::test::SimulatedWindowsHost host;
  const fs::path root = host.default_install_root();
  const tvq::theme::NativeThemePaths paths = tvq::app::native_theme_paths().value();
  const std::uint16_t port = quiet_port();
  tvq::commands::AsyncRuntime runtime{2, 2};
  ThemeRuntime theme;
};

TEST_F(ColdApplySession, APortThatNeverOpensRollsBackToTheExactBytes) {
  tvq::theme::NativeThemeTarget target;
  target.appearance_theme = tvq::theme::AppearanceTheme::Dark;
  // The first pass starts with Codex closed, the second with it open. The close at the end of the
  // loop keeps a process of one pass from being counted in the next.
  for (const bool was_running : {false, true}) {
    SCOPED_TRACE(was_running);
    if (was_running) {
      ASSERT_TRUE(tvq::app::launch_codex_plain(context().access));
    }
    // Written anew in each pass, so that its presence at the end shows the failed session left it
    // alone.
    ASSERT_TRUE(tvq::app::write_try_on_stash("aurora", {}));
    tvq::records::AppSettings settings;
    settings.codex_theme = "classic";
    const auto applied =
        run(runtime, tvq::app::run_themed_codex_session(runtime, theme, context(), host.root() / "skins" / "aurora",
                                                        "aurora", settings, target, limits()));
    ASSERT_FALSE(applied);
    // The text names the step that failed.
    EXPECT_EQ(applied.error(), tvq::errors::ManagerError::engine("Codex 已启动但调试端口未就绪"))
        << applied.error().display();
    EXPECT_EQ(tvq::testing::read_file(paths.config), user_config);
    EXPECT_FALSE(tvq::theme::any_tx_folder(tvq::app::native_tx_root().value()));
    // True here means that no unfinished transaction is reported, which together with the missing
    // folder shows that the rollback completed.
    EXPECT_TRUE(tvq::app::unfinished_native_tx_error());
    EXPECT_EQ(running(), was_running) << "started again (plainly) only when it had run";
    EXPECT_TRUE(tvq::app::read_try_on_stash()) << "the trial stays open";
    // The port wait fails before a daemon is spawned, so the handle never gets a status to read.
    EXPECT_EQ(run(runtime, tvq::app::read_daemon_status(theme)), std::nullopt) << "no daemon was needed";
    (void)tvq::win_engine::close_managed_install_processes(0s, root);
  }
}

TEST_F(ColdApplySession, AFailureBeforeTheTransactionComesBackUnchanged) {
  auto failing = context();
  // Codex cannot be closed, so the session fails at its first step, before config.toml is touched.
  failing.access.close = [](std::chrono::seconds, const fs::path&)
      -> std::expected<void, tvq::win_engine::WinEngineError> {
    return std::unexpected(tvq::win_engine::WinEngineError::io("still running"));
  };
  const auto applied = run(runtime, tvq::app::run_themed_codex_session(runtime, theme, failing, host.root() / "skin",
                                                                       "aurora", {}, {}, limits()));
  ASSERT_FALSE(applied);
  // The expected error comes from calling the close step with the same failing access. The test
  // thus follows that step's wording and still proves that the session adds nothing to it.
  EXPECT_EQ(applied.error(), tvq::app::close_codex_install(failing.access, root).error());
  EXPECT_EQ(tvq::testing::read_file(paths.config), user_config);
}

}  // namespace theme_runtime_test
