// Package downloads and text fetches with Debian's curl against a loopback
// HTTPS server that a test CA vouches for. Deadlines are short; the
// program's own deadlines are asserted in download_args_test.cpp.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "codex-win-engine/src/download.h"
#include "codex-win-engine/src/text_fetch.h"
#include "common/sha256.h"
#include "src/platform/path_text.h"
#include "testing/log_capture.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/served_files.h"
#include "testing/sandbox.h"

namespace {

using namespace std::chrono_literals;
namespace we = tvq::win_engine;
namespace fs = std::filesystem;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return out;
}

const tvq::testing::TestCa& test_ca() {
  static const tvq::testing::TestCa ca = tvq::testing::make_test_ca();
  return ca;
}

class CurlDownload : public ::testing::Test {
 protected:
  CurlDownload() {
    sandbox.set_env("SystemRoot", std::nullopt);
    sandbox.set_env("WINDIR", std::nullopt);
    tvq::testing::write_file(sandbox.root() / "ca.pem", test_ca().certificate_pem);
    sandbox.set_env("CURL_CA_BUNDLE", tvq::platform::path_to_utf8(sandbox.root() / "ca.pem"));
    files.add("Codex.msix", content);
    files.add("small.txt", "manifest text\n");
  }

  std::string url(std::string_view query = {}) const {
    return server.url("/files/Codex.msix") + std::string(query);
  }
  std::string port() const { return std::to_string(server.port()); }

  std::expected<void, we::WinEngineError> download(const std::string& from, const fs::path& target,
                                                   std::uint64_t max = 2147483648ull) {
    return we::download_to_file(from, target, max, sink, we::DownloadProxy::direct(), deadlines);
  }

  tvq::testing::Sandbox sandbox;
  const std::string content = pattern(3 * 1024 * 1024 + 17);
  tvq::testing::ServedFiles files;
  tvq::testing::LoopbackHttpsServer server{files.handler(), test_ca().server};
  const fs::path staging = sandbox.root() / "staging";
  const fs::path target = staging / "Codex.msix";
  const fs::path partial = staging / "Codex.msix.part";
  we::CurlDeadlines deadlines{3s, 120s, 30s};
  std::mutex seen_mutex;
  std::vector<std::uint64_t> seen;
  we::ProgressSink sink = [this](std::uint64_t value) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(value);
  };
};

TEST_F(CurlDownload, CompletesAndPublishesTheExactBytes) {
  tvq::testing::LogCapture logs;
  ASSERT_TRUE(download(url(), target)) << download(url(), target).error().display();
  EXPECT_EQ(tvq::testing::read_file(target), content);
  EXPECT_FALSE(fs::exists(partial));
  const auto digest = we::sha256_file(target);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, tvq::common::sha256_hex(content));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), content.size());
  const std::string host = "127.0.0.1:" + port();
  EXPECT_TRUE(logs.has(tvq::log::Level::Info, fmt::format("Windows download start source={} dest=Codex.msix "
                                                          "resume=false max_bytes=2147483648", host)));
  EXPECT_TRUE(logs.has(tvq::log::Level::Info,
                       fmt::format("Windows curl download completed source={} bytes={}", host, content.size())));
  EXPECT_TRUE(logs.has(tvq::log::Level::Info,
                       fmt::format("Windows download finished source={} bytes={}", host, content.size())));
  EXPECT_FALSE(server.requests().front().range());
}

TEST_F(CurlDownload, DroppedTransferKeepsThePartialFileAndTheNextCallResumes) {
  const auto dropped = download(url("?drop=1000000"), target);
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().text.starts_with(
      fmt::format("curl failed for host=127.0.0.1:{} exit=18: stderr='", port())))
      << dropped.error().text;
  EXPECT_EQ(fs::file_size(partial), 1000000u);
  EXPECT_FALSE(fs::exists(target));

  tvq::testing::LogCapture logs;
  ASSERT_TRUE(download(url(), target));
  EXPECT_EQ(tvq::testing::read_file(target), content);
  const auto requests = server.requests();
  EXPECT_EQ(requests.back().range(), "bytes=1000000-");
  EXPECT_EQ(logs.count("resume=true max_bytes=2147483648"), 1u);
}

TEST_F(CurlDownload, ResumeRefusedByTheServerStartsAfresh) {
  tvq::testing::write_file(partial, content.substr(0, 4096));
  tvq::testing::LogCapture logs;
  ASSERT_TRUE(download(url("?norange=1"), target));
  EXPECT_EQ(tvq::testing::read_file(target), content);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range(), "bytes=4096-");
  EXPECT_FALSE(requests[1].range());
  const std::string warning = fmt::format(
      "Windows resume failed; retrying fresh source=127.0.0.1:{} first_err=curl failed for host=127.0.0.1:{} "
      "exit=33: stderr='",
      port(), port());
  bool found = false;
  for (const auto& message : logs.messages()) found = found || message.starts_with(warning);
  EXPECT_TRUE(found);
}

TEST_F(CurlDownload, StalledTransferEndsAtTheStallDeadline) {
  const auto stalled = download(url("?stall=500000"), target);
  ASSERT_FALSE(stalled);
  // curl writes in blocks: the partial file holds what it wrote of the 500,000 bytes.
  const auto kept = fs::file_size(partial);
  EXPECT_GT(kept, 400000u);
  EXPECT_LE(kept, 500000u);
  EXPECT_EQ(stalled.error().text,
            fmt::format("curl download stalled (no progress) source=127.0.0.1:{} downloaded={}", port(), kept));
}

TEST_F(CurlDownload, PauseKeepsThePartialFileAndCancelRemovesIt) {
  for (const bool cancel : {false, true}) {
    std::atomic<bool> answered{false};
    std::thread stopper([&] {
      const auto give_up = std::chrono::steady_clock::now() + 30s;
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
    const auto stopped = download(url("?trickle=65536:100"), target);
    stopper.join();
    EXPECT_TRUE(answered);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), "io error: download cancelled");
    EXPECT_EQ(fs::exists(partial), !cancel);
    if (!cancel) {
      const auto kept = fs::file_size(partial);
      ASSERT_TRUE(download(url(), target));
      EXPECT_EQ(tvq::testing::read_file(target), content);
      EXPECT_EQ(server.requests().back().range(), fmt::format("bytes={}-", kept));
      fs::remove(target);
    }
  }
  EXPECT_FALSE(we::download_control().active.load());
  EXPECT_FALSE(we::download_control().stop_requested.load());
}

TEST_F(CurlDownload, ASecondDownloadIsRefusedWhileOneRuns) {
  std::thread first([&] { EXPECT_TRUE(download(url("?trickle=262144:50"), target)); });
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!we::download_control().active.load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  const auto second = download(url(), sandbox.root() / "other" / "Codex.msix");
  first.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "another Windows package download is already active");
  EXPECT_EQ(tvq::testing::read_file(target), content);
  EXPECT_FALSE(fs::exists(sandbox.root() / "other"));
}

TEST_F(CurlDownload, TargetThatCannotBeRemovedLeavesTheCompletePartialFile) {
  tvq::testing::write_file(target / "inside", "a folder stands where the package goes");
  const auto published = download(url(), target);
  ASSERT_FALSE(published);
  EXPECT_TRUE(published.error().text.starts_with("remove previous download: ")) << published.error().text;
  EXPECT_EQ(tvq::testing::read_file(partial), content);
}

TEST_F(CurlDownload, ServerErrorsAndTheSizeCapAreCurlFailures) {
  const auto missing = download(server.url("/files/absent.msix"), target);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with(fmt::format("curl failed for host=127.0.0.1:{} exit=22: stderr='", port())))
      << missing.error().text;
  EXPECT_EQ(missing.error().text.find("proxy"), std::string::npos);
  const auto too_big = download(url(), target, 1000);
  ASSERT_FALSE(too_big);
  EXPECT_TRUE(too_big.error().text.starts_with(fmt::format("curl failed for host=127.0.0.1:{} exit=63: stderr='", port())))
      << too_big.error().text;
}

TEST_F(CurlDownload, TextFetchReturnsTheBodyAndTheExitCode) {
  const auto fetched = we::curl_text_args(server.url("/files/small.txt"), we::DownloadProxy::direct(), false, deadlines);
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(fetched->exit_code, 0);
  EXPECT_EQ(fetched->stdout_bytes, "manifest text\n");
  const auto missing = we::curl_text_args(server.url("/files/none"), we::DownloadProxy::direct(), false, deadlines);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exit_code, 22);
}

TEST_F(CurlDownload, UrlThatIsNotHttpsNeverReachesCurl) {
  for (const std::string& bad : std::vector<std::string>{"-K/etc/passwd", "http://127.0.0.1:" + port() + "/files/Codex.msix",
                                                          "file:///etc/passwd", "--next"}) {
    const auto refused = download(bad, target);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("refusing a download URL that is not https host="))
        << refused.error().text;
    EXPECT_FALSE(we::curl_text_args(bad, we::DownloadProxy::direct(), false, deadlines));
  }
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(CurlDownload, WindowsTextFetchKeepsTheBodyWhole) {
  std::string body = "  manifest with its blanks \r\n";
  body += std::string(8388608 - body.size() - 2, 'x') + "\n\n";
  files.add("exact.txt", body);
  files.add("latin1.txt", "caf\xe9\n");
  const auto fetched = we::fetch_windows_text(server.url("/files/exact.txt"), we::DownloadProxy::direct(), deadlines);
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(fetched->size(), 8388608u);
  EXPECT_TRUE(*fetched == body);

  const auto latin1 = we::fetch_windows_text(server.url("/files/latin1.txt"), we::DownloadProxy::direct(), deadlines);
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().display(), "io error: text response is not valid UTF-8");

  const auto missing = we::fetch_windows_text(server.url("/files/none"), we::DownloadProxy::direct(), deadlines);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with(fmt::format("curl failed for host=127.0.0.1:{} exit=22: stderr='", port())))
      << missing.error().text;
  EXPECT_TRUE(missing.error().text.ends_with("'")) << missing.error().text;
}

}  // namespace
