// How soon the skin daemon puts a skin back after a Codex page reloads, and
// how long one evaluation of a large payload takes in a page. Both run
// against the stand-in Codex (headless Chromium; testing/programs), so build
// `tvq_stand_in_codex` first; Linux only.
//
// BM_ReloadToStampBack: the daemon polls every 900 ms with a payload of
// about 1 MiB; each iteration reloads the page and waits until the page
// reports the payload's stamp again. The time is reported as a ratio of the
// poll period: median_ratio (target: at most 1.0), p95_ratio, worst_ratio.
//
// BM_EvaluatePayload/<MB>: one Runtime.evaluate of a real payload of about
// that many megabytes of script (34 is the full asset budget), against the
// DevTools command limit of 15 s.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "codex-theme-engine/src/cdp_http.h"
#include "codex-theme-engine/src/cdp_session.h"
#include "codex-theme-engine/src/payload.h"
#include "codex-theme-engine/src/theme_daemon.h"
#include "records/skin_runtime_records.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using tvq::theme::CdpSession;

template <class T>
T run(asio::thread_pool& pool, asio::awaitable<T> work) {
  auto held = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(inner); };
  return *asio::co_spawn(pool, held(std::move(work)), asio::use_future).get();
}

std::uint16_t free_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// A skin whose payload script is about `script_bytes` long: images of at
// most 1.4 MB (17 at most), the rest as an intro video, within the asset
// budget.
fs::path make_skin(const fs::path& folder, std::uint64_t script_bytes) {
  constexpr std::uint64_t image_cap = 1'400'000;
  constexpr std::uint64_t budget = 25'165'824;
  std::mt19937_64 random(11);
  fs::create_directories(folder / "assets");
  const std::uint64_t asset_bytes = std::min<std::uint64_t>(budget, script_bytes * 3 / 4);
  const auto images = std::min<std::uint64_t>(17, (asset_bytes + image_cap - 1) / image_cap);
  const std::uint64_t image_bytes = std::min(image_cap, asset_bytes / images);
  const auto write_random = [&](const fs::path& path, std::uint64_t bytes) {
    std::string content(bytes, '\0');
    for (char& c : content) c = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  };
  std::string assets;
  for (std::uint64_t i = 0; i < images; ++i) {
    // Appended rather than "a" + to_string(i): GCC 12 at -O3 takes that sum
    // for an overlapping copy (a false -Wrestrict).
    std::string image_name = "a";
    image_name.append(std::to_string(i)).append(".png");
    write_random(folder / "assets" / image_name, image_bytes);
    if (i > 0) assets += ',';
    assets.append("\"a").append(std::to_string(i)).append("\":\"assets/a").append(std::to_string(i)).append(".png\"");
  }
  const std::uint64_t video_bytes = asset_bytes - images * image_bytes;
  std::ofstream manifest(folder / "theme.json");
  manifest << R"({"schemaVersion":2,"id":"bench","assets":{)" << assets << "}";
  if (video_bytes > 0) {
    write_random(folder / "intro.mp4", video_bytes);
    manifest << R"(,"motionAssets":{"intro-video":"intro.mp4"})";
  }
  manifest << "}";
  manifest.close();
  std::ofstream(folder / "theme.css") << ".x { background: var(--cvy-asset-a0); }\n";
  return folder;
}

struct StandIn {
  StandIn() {
    root = fs::temp_directory_path() / ("tvq-daemon-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "codex");
    std::ofstream(root / "codex" / "pages.txt") << "/index.html\n";
    port = free_port();
    ::setenv("TVQ_CODEX_STATE", (root / "codex").c_str(), 1);
    std::vector<std::string> args = {TVQ_STAND_IN_CODEX, "--remote-debugging-address=127.0.0.1",
                                     "--remote-debugging-port=" + std::to_string(port)};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
      if (run(pool, tvq::theme::devtools_port_ready(port))) return;
      std::this_thread::sleep_for(100ms);
    }
  }
  ~StandIn() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::optional<CdpSession> page() {
    const auto body = run(pool, tvq::theme::http_get_with_timeout(port, "/json/list", 5s));
    if (!body) return std::nullopt;
    const auto listed = tvq::records::read_target_list_text(*body);
    if (!listed) return std::nullopt;
    for (const auto& target : *listed) {
      if (target.url == "app://codex/index.html") {
        auto opened = run(pool, CdpSession::connect(target, port, {5s, 300s}));
        if (opened) return std::move(*opened);
      }
    }
    return std::nullopt;
  }
  nlohmann::json evaluate(CdpSession& session, std::string script) {
    auto value = run(pool, session.evaluate(std::move(script)));
    return value ? *value : nlohmann::json("error: " + value.error().display());
  }

  asio::thread_pool pool{2};
  fs::path root;
  std::uint16_t port = 0;
  pid_t pid = -1;
};

void BM_ReloadToStampBack(benchmark::State& state) {
  StandIn codex;
  auto session = codex.page();
  if (!session) return state.SkipWithError("the stand-in Codex did not come up");
  const fs::path skin = make_skin(codex.root / "skin", 1 << 20);
  const auto payload = tvq::theme::build_payload_for_theme_dir(skin);
  if (!payload) return state.SkipWithError(payload.error().display().c_str());
  const nlohmann::json stamp = payload->stamp;

  auto channel = tvq::theme::make_latest_channel<tvq::theme::SkinChoice>(skin);
  auto status = tvq::theme::make_latest_channel<tvq::records::DaemonStatus>({});
  std::optional<tvq::theme::LatestSender<tvq::theme::SkinChoice>> skin_sender(std::move(channel.sender));
  auto done = asio::co_spawn(codex.pool,
                             tvq::theme::run_theme_daemon(codex.port, std::move(channel.receiver),
                                                          std::move(status.sender)),
                             asio::use_future);
  const auto stamp_back = [&](std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (codex.evaluate(*session, std::string(tvq::theme::STAMP_PROBE_SCRIPT)) == stamp) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  if (!stamp_back(60s)) return state.SkipWithError("the daemon never dressed the page");

  std::vector<double> ratios;
  for (auto _ : state) {
    const auto reloaded = std::chrono::steady_clock::now();
    codex.evaluate(*session, "location.reload(); true");
    if (!stamp_back(30s)) return state.SkipWithError("the stamp did not come back within 30 s");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - reloaded;
    state.SetIterationTime(took.count());
    ratios.push_back(took / tvq::theme::daemon_round_period);
    // Start the next reload at another point of the daemon's cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(137 * (ratios.size() % 7)));
  }
  std::sort(ratios.begin(), ratios.end());
  const auto at = [&](double quantile) {
    return ratios[std::min(ratios.size() - 1, static_cast<std::size_t>(quantile * static_cast<double>(ratios.size())))];
  };
  state.counters["median_ratio"] = at(0.5);
  state.counters["p95_ratio"] = at(0.95);
  state.counters["worst_ratio"] = ratios.back();
  state.counters["payload_bytes"] = static_cast<double>(payload->script_bytes);
  skin_sender.reset();
  done.wait_for(30s);
}

void BM_EvaluatePayload(benchmark::State& state) {
  StandIn codex;
  auto session = codex.page();
  if (!session) return state.SkipWithError("the stand-in Codex did not come up");
  const auto megabytes = static_cast<std::uint64_t>(state.range(0));
  const auto payload = tvq::theme::build_payload_for_theme_dir(make_skin(codex.root / "skin", megabytes * 1'000'000));
  if (!payload) return state.SkipWithError(payload.error().display().c_str());
  for (auto _ : state) {
    // A fresh document each time, as after a reload.
    codex.evaluate(*session, "location.reload(); true");
    std::this_thread::sleep_for(500ms);
    const auto started = std::chrono::steady_clock::now();
    const auto answer = codex.evaluate(*session, payload->script);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (answer.is_string() && answer.get<std::string>().starts_with("error: ")) {
      return state.SkipWithError(answer.get<std::string>().c_str());
    }
    state.SetIterationTime(took.count());
  }
  state.counters["script_bytes"] = static_cast<double>(payload->script_bytes);
  state.counters["command_limit_s"] = 15;
}

BENCHMARK(BM_ReloadToStampBack)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_EvaluatePayload)->Arg(8)->Arg(34)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
