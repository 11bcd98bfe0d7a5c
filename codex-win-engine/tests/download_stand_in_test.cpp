// Package downloads and text fetches through the stand-in curl, for what the
// real curl does not do here (Windows' TLS layer, an old curl without an
// option, a body past the cap) and for the Windows build, where Wine ships no
// curl. The stand-in is found as SystemRoot\System32\curl.exe, as the real
// one is on Windows.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/download.h"
#include "codex-win-engine/src/text_fetch.h"
#include "codex-win-engine/tests/engine_result.h"
#include "platform/path_text.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

namespace we = tvq::win_engine;
using tvq::win_engine::testing::succeeded;
namespace fs = std::filesystem;
using nlohmann::json;
using Args = std::vector<std::string>;

constexpr std::string_view package_url = "https://mirror.example/latest/win-x64";

class StandInCurl : public ::testing::Test {
 protected:
  StandInCurl() {
    fs::create_directories(windows / "System32");
    fs::copy_file(tvq::testing::stand_in_curl_program(), windows / "System32" / "curl.exe");
    sandbox.set_env("SystemRoot", tvq::platform::path_to_utf8(windows));
  }

  void answers(const json& list) { tvq::testing::write_file(windows / "System32" / "answers.json", list.dump()); }

  std::vector<Args> calls() const {
    std::vector<Args> out;
    std::istringstream lines(tvq::testing::read_file(windows / "System32" / "calls.log"));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line).get<Args>());
    return out;
  }

  std::expected<void, we::WinEngineError> download(we::DownloadProxy proxy = we::DownloadProxy::direct(),
                                                   std::uint64_t max = 2147483648ull) {
    return we::download_to_file(package_url, target, max, [](std::uint64_t) {}, proxy);
  }

  Args expected_args(const Args& head, const Args& tail) const {
    Args out = head;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }

  tvq::testing::Sandbox sandbox;
  const fs::path windows = sandbox.root() / "Windows";
  const fs::path target = sandbox.root() / "staging" / "Codex.msix";
  const std::string partial = tvq::platform::path_to_utf8(sandbox.root() / "staging" / "Codex.msix.part");
};

const json unknown_option = {{"exit", 2}, {"stderr", "curl: option --no-progress-meter: is unknown\n"}};
const json success = {{"write", "package bytes"}};

TEST_F(StandInCurl, ArgumentVectorsOfEachProxyAndResume) {
  answers(json::array({success}));
  const Args base{"-fL", "--proto", "=https", "--proto-redir", "=https", "--no-progress-meter", "--connect-timeout",
                  "20", "--max-filesize", "2147483648", "--retry", "2"};
  ASSERT_TRUE(succeeded(download(we::DownloadProxy::system())));
  ASSERT_TRUE(succeeded(download(we::DownloadProxy::direct())));
  ASSERT_TRUE(succeeded(download(we::DownloadProxy::custom("http://proxy.example:3128"))));
  tvq::testing::write_file(tvq::platform::path_from_utf8(partial), "half");
  ASSERT_TRUE(succeeded(download(we::DownloadProxy::direct())));
  const Args out{"-o", partial, std::string(package_url)};
  const std::vector<Args> expected{
      expected_args(base, out),
      expected_args(expected_args({"--proxy", "", "--noproxy", "*"}, base), out),
      expected_args(expected_args({"--proxy", "http://proxy.example:3128", "--noproxy", ""}, base), out),
      expected_args(expected_args(expected_args({"--proxy", "", "--noproxy", "*"}, base), {"-C", "-"}), out),
  };
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(tvq::testing::read_file(target), "halfpackage bytes");
}

TEST_F(StandInCurl, CurlWithoutNoProgressMeterIsRunOnceMoreWithSilentMode) {
  const std::vector<std::pair<json, std::size_t>> cases{
      {unknown_option, 2},
      {{{"exit", 2}, {"stderr", "curl: unknown option --no-progress-meter"}}, 2},
      {{{"exit", 2}, {"stderr", "curl: (2) Failed initialization"}}, 1},
      {{{"exit", 3}, {"stderr", "curl: option --no-progress-meter: is unknown"}}, 1},
  };
  for (const auto& [first, runs] : cases) {
    fs::remove(windows / "System32" / "calls.log");
    answers(json::array({first, success}));
    const auto result = download();
    const auto made = calls();
    ASSERT_EQ(made.size(), runs) << first.dump();
    EXPECT_EQ(result.has_value(), runs == 2) << first.dump();
    if (runs == 2) {
      EXPECT_EQ(std::ranges::count(made[1], "-sS"), 1);
      EXPECT_EQ(std::ranges::count(made[1], "--no-progress-meter"), 0);
    } else {
      EXPECT_EQ(result.error().text,
                fmt::format("curl failed for host=mirror.example exit={}: stderr='{}'", first["exit"].get<int>(),
                            first["stderr"].get<std::string>()));
    }
  }
}

TEST_F(StandInCurl, SchannelRevocationFailureIsRetriedOnceWithoutRevocationChecks) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"curl: (35) schannel: next InitializeSecurityContext failed: CRYPT_E_REVOCATION_OFFLINE (0x80092013)", true},
      {"curl: (35) SChannel: failed: CRYPT_E_REVOCATION_OFFLINE", true},
      {"curl: (35) schannel: failed: crypt_e_revocation_offline", false},
      {"curl: (35) schannel: failed: Unknown error (0X80092013)", true},
      {"curl: (35) OpenSSL: CRYPT_E_REVOCATION_OFFLINE 0x80092013", false},
  };
  for (const auto& [stderr_text, retried] : cases) {
    fs::remove(windows / "System32" / "calls.log");
    // Every run fails the same way: the retry happens at most once.
    answers(json::array({{{"exit", 35}, {"stderr", stderr_text}}}));
    const auto result = download();
    ASSERT_FALSE(result);
    const auto made = calls();
    ASSERT_EQ(made.size(), retried ? 2u : 1u) << stderr_text;
    if (retried) {
      EXPECT_EQ(made[1][4], "--ssl-no-revoke");
    }
    EXPECT_TRUE(result.error().text.starts_with("curl failed for host=mirror.example exit=35: stderr='"));
  }
  // Exit 35 alone decides: the same text with another code is not retried.
  fs::remove(windows / "System32" / "calls.log");
  answers(json::array({{{"exit", 60}, {"stderr", "schannel: CRYPT_E_REVOCATION_OFFLINE"}}}));
  EXPECT_FALSE(download());
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(StandInCurl, FallbackAndRevocationRetryTogetherStartCurlThreeTimes) {
  answers(json::array({unknown_option, {{"exit", 35}, {"stderr", "schannel: CRYPT_E_REVOCATION_OFFLINE"}}, success}));
  ASSERT_TRUE(succeeded(download()));
  const auto made = calls();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(std::ranges::count(made[0], "--no-progress-meter"), 1);
  EXPECT_EQ(std::ranges::count(made[1], "-sS"), 1);
  EXPECT_EQ(std::ranges::count(made[2], "-sS"), 1);
  EXPECT_EQ(made[2][4], "--ssl-no-revoke");
}

TEST_F(StandInCurl, FailedResumeDeletesThePartialFileAndStartsAfresh) {
  tvq::testing::write_file(tvq::platform::path_from_utf8(partial), "stale");
  answers(json::array({{{"exit", 33}, {"stderr", "curl: (33) HTTP server doesn't seem to support byte ranges"}},
                       {{"exit", 22}, {"stderr", "curl: (22) The requested URL returned error: 404"}}}));
  const auto result = download();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "resume failed (curl failed for host=mirror.example exit=33: stderr='curl: (33) HTTP server doesn't seem "
            "to support byte ranges'); fresh download failed (curl failed for host=mirror.example exit=22: "
            "stderr='curl: (22) The requested URL returned error: 404')");
  const auto made = calls();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(std::ranges::count(made[0], "-C"), 1);
  EXPECT_EQ(std::ranges::count(made[1], "-C"), 0);
  // The fresh attempt's failure keeps its partial file for a later resume.
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(StandInCurl, NetworkFailuresCarryTheProxyNote) {
  answers(json::array({{{"exit", 6}, {"stderr", "curl: (6) Could not resolve host: mirror.example\n"}}}));
  const auto result = download(we::DownloadProxy::system());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "curl failed for host=mirror.example exit=6: stderr='curl: (6) Could not resolve host: mirror.example'; "
            "no curl proxy environment variables are set; Windows system proxy/PAC may not be used automatically");
}

TEST_F(StandInCurl, PartialFilePastTheCapIsRefusedAsCurlRefusesIt) {
  // A curl that lets a body without a length through its own cap: still
  // writing (ended by the watch on the partial file) or already done.
  const std::vector<json> cases{{{"write_bytes", 1001}, {"sleep_ms", 600000}}, {{"write_bytes", 1001}}};
  for (const json& answer : cases) {
    answers(json::array({answer}));
    const auto result = download(we::DownloadProxy::direct(), 1000);
    ASSERT_FALSE(result) << answer.dump();
    EXPECT_EQ(result.error().text,
              "curl failed for host=mirror.example exit=63: stderr='curl: (63) Maximum file size exceeded'");
    EXPECT_FALSE(fs::exists(tvq::platform::path_from_utf8(partial))) << answer.dump();
    EXPECT_FALSE(fs::exists(target));
  }
  // Exactly the cap is a package.
  answers(json::array({{{"write_bytes", 1000}}}));
  ASSERT_TRUE(succeeded(download(we::DownloadProxy::direct(), 1000)));
  EXPECT_EQ(fs::file_size(target), 1000u);
}

TEST_F(StandInCurl, TextFetchBodyPastTheCapAndItsArguments) {
  // A curl that writes past its own cap (as a body without a length gets
  // through it) is ended at the cap; the exact cap still comes back whole.
  answers(json::array({{{"stdout_bytes", 8388609}, {"sleep_ms", 600000}}, {{"stdout_bytes", 8388608}}}));
  const auto too_long = we::curl_text_args("https://mirror.example/latest/manifest", we::DownloadProxy::direct(), true);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().display(), "io error: text response exceeded 8388608 bytes");
  const auto fetched = we::curl_text_args("https://mirror.example/latest/manifest", we::DownloadProxy::direct(), true);
  ASSERT_TRUE(fetched) << fetched.error().display();
  EXPECT_EQ(fetched->exit_code, 0);
  EXPECT_EQ(fetched->stdout_bytes.size(), 8388608u);
  const Args expected{"--proxy", "", "--noproxy", "*", "--ssl-no-revoke", "-fsSL", "--proto", "=https",
                      "--proto-redir", "=https", "--connect-timeout", "20", "--max-time", "60",
                      "--max-filesize", "8388608", "https://mirror.example/latest/manifest"};
  EXPECT_EQ(calls(), (std::vector<Args>{expected, expected}));
}

TEST_F(StandInCurl, WindowsTextFetchCapAndItsOneRevocationRetry) {
  constexpr std::string_view manifest = "https://mirror.example/latest/manifest";
  answers(json::array({{{"stdout_bytes", 8388609}}}));
  tvq::testing::LogCapture log;
  const auto too_big = we::fetch_windows_text(manifest, we::DownloadProxy::direct());
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().display(), "io error: text response exceeded 8388608 bytes");
  EXPECT_EQ(log.targets_of("fetch Windows text failed source=mirror.example error=text response exceeded 8388608 "
                           "bytes"),
            std::vector<std::string>{"codex_win_engine::sys"});

  const json revocation = {{"exit", 35},
                           {"stderr", "curl: (35) schannel: next InitializeSecurityContext failed: "
                                      "CRYPT_E_REVOCATION_OFFLINE (0x80092013)\n"}};
  fs::remove(windows / "System32" / "calls.log");
  answers(json::array({revocation, {{"stdout", "{\"schemaVersion\":2}"}}}));
  const auto retried = we::fetch_windows_text(manifest, we::DownloadProxy::system());
  ASSERT_TRUE(retried) << retried.error().display();
  EXPECT_EQ(*retried, "{\"schemaVersion\":2}");
  const auto runs = calls();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].front(), "-fsSL");
  EXPECT_EQ(runs[1].front(), "--ssl-no-revoke");

  // The second revocation failure is final, with the network note.
  fs::remove(windows / "System32" / "calls.log");
  answers(json::array({revocation, revocation}));
  const auto failed = we::fetch_windows_text(manifest, we::DownloadProxy::direct());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("curl failed for host=mirror.example exit=35: stderr='curl: (35) schannel"))
      << failed.error().text;
  EXPECT_TRUE(failed.error().text.ends_with("'; no curl proxy environment variables are set; Windows system proxy/PAC "
                                            "may not be used automatically"))
      << failed.error().text;
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(StandInCurl, MissingCurlIsARunFailure) {
  fs::remove(windows / "System32" / "curl.exe");
  sandbox.set_env("PATH", tvq::platform::path_to_utf8(sandbox.root() / "empty"));
  const auto result = download();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("curl: spawn failed: ")) << result.error().text;
}

}  // namespace
