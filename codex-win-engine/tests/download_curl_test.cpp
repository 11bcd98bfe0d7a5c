// Package downloads and text fetches with a real transfer against the
// loopback HTTPS server of testing/download_server.h, which a test CA vouches
// for: Debian's curl on Linux, the stand-in curl's WinHTTP transfer under
// Wine. Deadlines are safety nets, except the stall case's own; the
// program's own deadlines are asserted in download_args_test.cpp.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/download.h"
#include "codex-win-engine/src/text_fetch.h"
#include "codex-win-engine/tests/engine_result.h"
#include "common/sha256.h"
#include "platform/process_info.h"
#include "testing/download_server.h"
#include "testing/deadlines.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace {

using namespace std::chrono_literals;
namespace we = tvq::win_engine;
using tvq::win_engine::testing::succeeded;
namespace fs = std::filesystem;

struct SeenRequest {
  std::string target;
  std::optional<std::string> range;
};

class CurlDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto origin = tvq::testing::download_server_origin();
    if (!origin) GTEST_SKIP() << origin.error();
    origin_ = *origin;
    const auto ready = tvq::testing::use_curl_trusting_download_server(sandbox);
    ASSERT_TRUE(ready) << ready.error();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The server outlives this process (one per Wine run): the process id
    // keeps a second run of the same case from reading the first one's
    // requests.
    tag_ = fmt::format("{}-{}-{}", test->name(), tvq::platform::current_process_id(), ++runs_);
  }

  // A URL of this test's own (the server is shared by every test): its
  // requests carry the tag; `options` are the server's query options.
  std::string url(std::string_view path, std::string_view options = {}) const {
    std::string out = fmt::format("{}{}?t={}", origin_, path, tag_);
    if (!options.empty()) out += fmt::format("&{}", options);
    return out;
  }
  std::string package_url(std::string_view options = {}) const { return url("/files/Codex.msix", options); }
  std::string host() const { return we::url_host(origin_ + "/"); }

  // This test's requests, in the order they came, read from the server
  // through the engine's own text fetch.
  std::vector<SeenRequest> requests() const {
    const auto log = we::curl_text_args(fmt::format("{}/log?t={}", origin_, tag_), we::DownloadProxy::direct(), false,
                                        deadlines);
    EXPECT_TRUE(log && log->exit_code == 0) << (log ? log->stderr_bytes : log.error().display());
    std::vector<SeenRequest> out;
    if (!log || log->exit_code != 0) return out;
    for (const auto& seen : nlohmann::json::parse(log->stdout_bytes)) {
      const auto& range = seen.at("range");
      out.push_back({seen.at("target").get<std::string>(),
                     range.is_null() ? std::nullopt : std::optional<std::string>(range.get<std::string>())});
    }
    return out;
  }

  std::expected<void, we::WinEngineError> download(const std::string& from, const fs::path& to,
                                                   std::uint64_t max = 2147483648ull) {
    return we::download_to_file(from, to, max, sink, we::DownloadProxy::direct(), deadlines);
  }

  static inline int runs_ = 0;
  tvq::testing::Sandbox sandbox;
  std::string origin_;
  std::string tag_;
  const std::string& content = tvq::testing::download_fixture_files().at("Codex.msix");
  const fs::path staging = sandbox.root() / "staging";
  const fs::path target = staging / "Codex.msix";
  const fs::path partial = staging / "Codex.msix.part";
  // On a loaded machine curl's start and handshake alone can outlast a few
  // seconds without a byte: that is no stall.
  we::CurlDeadlines deadlines{tvq::testing::connect_safety_net, tvq::testing::total_safety_net,
                              tvq::testing::connect_safety_net};
  std::mutex seen_mutex;
  std::vector<std::uint64_t> seen;
  we::ProgressSink sink = [this](std::uint64_t value) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(value);
  };
};

TEST_F(CurlDownload, CompletesAndPublishesTheExactBytes) {
  tvq::testing::LogCapture logs;
  const auto done = download(package_url(), target);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(tvq::testing::read_file(target), content);
  EXPECT_FALSE(fs::exists(partial));
  const auto digest = we::sha256_file(target);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, tvq::common::sha256_hex(content));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), content.size());
  EXPECT_TRUE(logs.has(tvq::log::Level::Info, fmt::format("Windows download start source={} dest=Codex.msix "
                                                          "resume=false max_bytes=2147483648", host())));
  EXPECT_TRUE(logs.has(tvq::log::Level::Info,
                       fmt::format("Windows curl download completed source={} bytes={}", host(), content.size())));
  EXPECT_TRUE(logs.has(tvq::log::Level::Info,
                       fmt::format("Windows download finished source={} bytes={}", host(), content.size())));
  const auto requests_seen = requests();
  ASSERT_EQ(requests_seen.size(), 1u);
  EXPECT_FALSE(requests_seen.front().range);
}

TEST_F(CurlDownload, DroppedTransferKeepsThePartialFileAndTheNextCallResumes) {
  const auto dropped = download(package_url("drop=1000000"), target);
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().text.starts_with(
      fmt::format("curl failed for host={} exit=18: stderr='", host())))
      << dropped.error().text;
  EXPECT_EQ(fs::file_size(partial), 1000000u);
  EXPECT_FALSE(fs::exists(target));

  tvq::testing::LogCapture logs;
  ASSERT_TRUE(succeeded(download(package_url(), target)));
  EXPECT_EQ(tvq::testing::read_file(target), content);
  const auto requests_seen = requests();
  ASSERT_FALSE(requests_seen.empty());
  EXPECT_EQ(requests_seen.back().range, "bytes=1000000-");
  EXPECT_EQ(logs.count("resume=true max_bytes=2147483648"), 1u);
}

TEST_F(CurlDownload, ResumeRefusedByTheServerStartsAfresh) {
  tvq::testing::write_file(partial, content.substr(0, 4096));
  tvq::testing::LogCapture logs;
  ASSERT_TRUE(succeeded(download(package_url("norange=1"), target)));
  EXPECT_EQ(tvq::testing::read_file(target), content);
  const auto requests_seen = requests();
  ASSERT_EQ(requests_seen.size(), 2u);
  EXPECT_EQ(requests_seen[0].range, "bytes=4096-");
  EXPECT_FALSE(requests_seen[1].range);
  const std::string warning = fmt::format(
      "Windows resume failed; retrying fresh source={} first_err=curl failed for host={} exit=33: stderr='", host(),
      host());
  bool found = false;
  std::string seen;
  for (const auto& message : logs.messages()) {
    found = found || message.starts_with(warning);
    seen += message + "\n";
  }
  EXPECT_TRUE(found) << seen;
}

TEST_F(CurlDownload, StalledTransferEndsAtTheStallDeadline) {
  // Short enough to wait out, long enough for a loaded machine to start curl
  // and bring the first bytes (the stall clock runs from the start).
  deadlines.download_stall = 20s;
  const auto stalled = download(package_url("stall=500000"), target);
  ASSERT_FALSE(stalled);
  // curl writes in blocks: the partial file holds what it wrote of the 500,000 bytes.
  const auto kept = fs::file_size(partial);
  EXPECT_GT(kept, 400000u);
  EXPECT_LE(kept, 500000u);
  EXPECT_EQ(stalled.error().text,
            fmt::format("curl download stalled (no progress) source={} downloaded={}", host(), kept));
}

// The first transfers stall part-way, so the stop always lands in the middle
// of one: a paced transfer could end whole before a starved stopper thread
// ran, and the resume then asked for the range past the end.
TEST_F(CurlDownload, PauseKeepsThePartialFileAndCancelRemovesIt) {
  for (const bool cancel : {false, true}) {
    std::atomic<bool> answered{false};
    std::thread stopper([&] {
      const auto give_up = std::chrono::steady_clock::now() + tvq::testing::total_safety_net;
      const auto size = [&] {
        std::error_code ec;
        const auto bytes = fs::file_size(partial, ec);
        return ec ? 0 : bytes;
      };
      while (std::chrono::steady_clock::now() < give_up && size() < 100000) {
        std::this_thread::sleep_for(10ms);
      }
      answered = cancel ? we::request_download_cancel() : we::request_download_pause();
    });
    const auto stopped = download(package_url("stall=1000000"), target);
    stopper.join();
    EXPECT_TRUE(answered);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), "io error: download cancelled");
    EXPECT_EQ(fs::exists(partial), !cancel);
    if (!cancel) {
      const auto kept = fs::file_size(partial);
      tvq::testing::LogCapture logs;
      ASSERT_TRUE(succeeded(download(package_url(), target)));
      EXPECT_EQ(tvq::testing::read_file(target), content);
      const auto requests_seen = requests();
      ASSERT_FALSE(requests_seen.empty());
      std::string seen;
      for (const auto& message : logs.messages()) seen += message + "\n";
      EXPECT_EQ(requests_seen.back().range, fmt::format("bytes={}-", kept)) << seen;
      fs::remove(target);
    }
  }
  EXPECT_FALSE(we::download_control().active.load());
  EXPECT_FALSE(we::download_control().stop_requested.load());
}

TEST_F(CurlDownload, ASecondDownloadIsRefusedWhileOneRuns) {
  // The first stalls part-way and runs until it is paused, so the second
  // always meets it running; it is paused once its bytes flow, as a user
  // would.
  std::expected<void, we::WinEngineError> first_result;
  std::thread first([&] { first_result = download(package_url("stall=1000000"), target); });
  const auto give_up = std::chrono::steady_clock::now() + tvq::testing::total_safety_net;
  const auto received = [&] {
    std::error_code ec;
    const auto bytes = fs::file_size(partial, ec);
    return !ec && bytes > 0;
  };
  while (!received() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  const auto second = download(package_url(), sandbox.root() / "other" / "Codex.msix");
  EXPECT_TRUE(we::request_download_pause());
  first.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "another Windows package download is already active");
  EXPECT_FALSE(fs::exists(sandbox.root() / "other"));
  // The first was the one paused: its own transfer went on until then.
  ASSERT_FALSE(first_result);
  EXPECT_EQ(first_result.error().display(), "io error: download cancelled");
  ASSERT_TRUE(succeeded(download(package_url(), target)));
  EXPECT_EQ(tvq::testing::read_file(target), content);
}

TEST_F(CurlDownload, TargetThatCannotBeRemovedLeavesTheCompletePartialFile) {
  tvq::testing::write_file(target / "inside", "a folder stands where the package goes");
  const auto published = download(package_url(), target);
  ASSERT_FALSE(published);
  EXPECT_TRUE(published.error().text.starts_with("remove previous download: ")) << published.error().text;
  EXPECT_EQ(tvq::testing::read_file(partial), content);
}

TEST_F(CurlDownload, ServerErrorsAndTheSizeCapAreCurlFailures) {
  const auto missing = download(url("/files/absent.msix"), target);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with(fmt::format("curl failed for host={} exit=22: stderr='", host())))
      << missing.error().text;
  EXPECT_EQ(missing.error().text.find("proxy"), std::string::npos);
  const auto too_big = download(package_url(), target, 1000);
  ASSERT_FALSE(too_big);
  EXPECT_TRUE(too_big.error().text.starts_with(fmt::format("curl failed for host={} exit=63: stderr='", host())))
      << too_big.error().text;
}

// curl's "--max-filesize" does not stop a body sent without a length: the
// caps hold on what curl writes.
TEST_F(CurlDownload, BodiesWithoutALengthAreHeldToTheirCaps) {
  const auto package = download(package_url("chunked=1"), target, 1 << 20);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error().text,
            fmt::format("curl failed for host={} exit=63: stderr='curl: (63) Maximum file size exceeded'", host()));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(target));

  const auto text = we::fetch_windows_text(url("/files/exact.txt", "chunked=1&repeat=2"), we::DownloadProxy::direct(),
                                           deadlines);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "io error: text response exceeded 8388608 bytes");
  const auto exact = we::fetch_windows_text(url("/files/exact.txt", "chunked=1"), we::DownloadProxy::direct(),
                                            deadlines);
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(exact->size(), 8388608u);
}

TEST_F(CurlDownload, TextFetchReturnsTheBodyAndTheExitCode) {
  const auto fetched = we::curl_text_args(url("/files/small.txt"), we::DownloadProxy::direct(), false, deadlines);
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(fetched->exit_code, 0);
  EXPECT_EQ(fetched->stdout_bytes, "manifest text\n");
  const auto missing = we::curl_text_args(url("/files/none"), we::DownloadProxy::direct(), false, deadlines);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exit_code, 22);
}

TEST_F(CurlDownload, UrlThatIsNotHttpsNeverReachesCurl) {
  std::string plain = package_url();
  plain.replace(0, 5, "http");
  for (const std::string& bad : std::vector<std::string>{"-K/etc/passwd", plain, "file:///etc/passwd", "--next"}) {
    const auto refused = download(bad, target);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("refusing a download URL that is not https host="))
        << refused.error().text;
    EXPECT_FALSE(we::curl_text_args(bad, we::DownloadProxy::direct(), false, deadlines));
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(CurlDownload, WindowsTextFetchKeepsTheBodyWhole) {
  const std::string& body = tvq::testing::download_fixture_files().at("exact.txt");
  ASSERT_TRUE(body.starts_with("  ") && body.ends_with("\n\n"));
  const auto fetched = we::fetch_windows_text(url("/files/exact.txt"), we::DownloadProxy::direct(), deadlines);
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(fetched->size(), 8388608u);
  EXPECT_TRUE(*fetched == body);

  const auto latin1 = we::fetch_windows_text(url("/files/latin1.txt"), we::DownloadProxy::direct(), deadlines);
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().display(), "io error: text response is not valid UTF-8");

  const auto missing = we::fetch_windows_text(url("/files/none"), we::DownloadProxy::direct(), deadlines);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with(fmt::format("curl failed for host={} exit=22: stderr='", host())))
      << missing.error().text;
  EXPECT_TRUE(missing.error().text.ends_with("'")) << missing.error().text;
}

}  // namespace
