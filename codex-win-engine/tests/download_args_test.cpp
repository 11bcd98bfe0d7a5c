// Pure parts of the curl downloads: argument vectors, commands, failure
// texts, hosts, and the pause and cancel requests.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/download.h"

namespace {

using namespace std::chrono_literals;
namespace we = tvq::win_engine;
using Args = std::vector<std::string>;

TEST(CurlDownloadArgs, DeadlinesOfTheProgram) {
  const we::CurlDeadlines deadlines;
  EXPECT_EQ(deadlines.download_stall, 120s);
  EXPECT_EQ(deadlines.download_total, 7200s);
  EXPECT_EQ(deadlines.text_total, 75s);
}

TEST(CurlDownloadArgs, CommandsRunTheSystemCurlWithoutAWindow) {
  const we::CurlDownloadRequest request{"https://h/x", "C:\\s\\x.part", 10, we::DownloadProxy::system(), true};
  const auto download = we::curl_download_command(request, we::ProgressOption::Silent, true);
  EXPECT_EQ(download.program, we::system_tool_path());
  EXPECT_EQ(download.creation_flags, 0x08000000u);
  EXPECT_EQ(download.args, (Args{"--ssl-no-revoke", "-fL", "--proto", "=https", "--proto-redir", "=https", "-sS",
                                 "--connect-timeout", "20", "--max-filesize", "10", "--retry", "2", "-C", "-", "-o",
                                 "C:\\s\\x.part", "https://h/x"}));
  const auto text = we::curl_text_command("https://h/m", we::DownloadProxy::custom("http://p:1"), false);
  EXPECT_EQ(text.program, we::system_tool_path());
  EXPECT_EQ(text.creation_flags, 0x08000000u);
  EXPECT_EQ(text.args, (Args{"--proxy", "http://p:1", "--noproxy", "", "-fsSL", "--proto", "=https", "--proto-redir",
                             "=https", "--connect-timeout", "20", "--max-time", "60", "--max-filesize", "8388608",
                             "https://h/m"}));
}

TEST(CurlDownloadArgs, UrlHost) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://mirror.example/latest/win", "mirror.example"},
      {"https://mirror.example:8443/latest", "mirror.example:8443"},
      {"https://mirror.example", "mirror.example"},
      {"https://user:secret@mirror.example:8443/x", "mirror.example:8443"},
      {"https://a@b@mirror.example/x", "mirror.example"},
      {"https://host/a://b", "host"},
      // curl connects to the host before "?" or "#": an "@" after them is not
      // user information, so the other name was never contacted.
      {"https://good.example?@evil.example/x", "good.example"},
      {"https://good.example#@evil.example/x", "good.example"},
      {"https://good.example:444?x=1", "good.example:444"},
      {"mirror.example/latest", ""},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(we::url_host(url), host) << url;
}

TEST(CurlDownloadArgs, FailureTexts) {
  const auto env_of = [](std::vector<std::string> set) {
    return [set](std::string_view name) -> std::optional<std::string> {
      for (const auto& entry : set) {
        if (entry == name) return std::string();
      }
      return std::nullopt;
    };
  };
  const std::string url = "https://u:p@mirror.example/latest/win";
  const auto failed = [](int code, std::string text) {
    return we::CurlOutcome{we::CurlOutcome::Kind::CurlFailed, code, std::move(text)};
  };
  const std::string none_note =
      "no curl proxy environment variables are set; Windows system proxy/PAC may not be used automatically";
  EXPECT_EQ(we::describe_curl_failure(failed(6, " x \n"), url, env_of({})),
            "curl failed for host=mirror.example exit=6: stderr='x'; " + none_note);
  EXPECT_EQ(we::describe_curl_failure(failed(22, "404"), url, env_of({})),
            "curl failed for host=mirror.example exit=22: stderr='404'");
  EXPECT_EQ(we::describe_curl_failure(failed(7, "refused"), url, env_of({"NO_PROXY", "HTTP_PROXY"})),
            "curl failed for host=mirror.example exit=7: stderr='refused'; curl proxy environment variables set: "
            "HTTP_PROXY, NO_PROXY");
  EXPECT_EQ(we::describe_curl_failure(failed(28, ""), url, env_of({"ALL_PROXY", "HTTPS_PROXY"})),
            "curl failed for host=mirror.example exit=28: stderr=''; curl proxy environment variables set: "
            "HTTPS_PROXY, ALL_PROXY");
  EXPECT_EQ(we::describe_curl_failure({we::CurlOutcome::Kind::CurlFailed, std::nullopt, "killed"}, url, env_of({})),
            "curl failed for host=mirror.example exit=signal: stderr='killed'");
  EXPECT_EQ(we::describe_curl_failure({we::CurlOutcome::Kind::Cancelled, {}, {}}, url, env_of({})),
            "download cancelled");
  EXPECT_EQ(we::describe_curl_failure({we::CurlOutcome::Kind::RunFailed, {}, "curl: spawn failed: x"}, url,
                                      env_of({})),
            "curl: spawn failed: x");
  for (const int code : {5, 6, 7, 28, 35, 52, 53, 54, 55, 56, 58, 59, 60, 67, 77, 80, 82, 83, 91}) {
    EXPECT_TRUE(we::describe_curl_failure(failed(code, ""), url, env_of({})).ends_with(none_note)) << code;
  }
  for (const int code : {1, 2, 18, 22, 33, 63, 92}) {
    EXPECT_FALSE(we::describe_curl_failure(failed(code, ""), url, env_of({})).ends_with(none_note)) << code;
  }
}

TEST(CurlDownloadArgs, SchannelRevocationRule) {
  EXPECT_TRUE(we::is_schannel_revocation_failure(35, "schannel CRYPT_E_REVOCATION_OFFLINE"));
  EXPECT_TRUE(we::is_schannel_revocation_failure(35, "SCHANNEL 0x80092013"));
  EXPECT_TRUE(we::is_schannel_revocation_failure(35, "Schannel 0X80092013"));
  EXPECT_FALSE(we::is_schannel_revocation_failure(35, "schannel crypt_e_revocation_offline"));
  EXPECT_FALSE(we::is_schannel_revocation_failure(35, "CRYPT_E_REVOCATION_OFFLINE 0x80092013"));
  EXPECT_FALSE(we::is_schannel_revocation_failure(60, "schannel CRYPT_E_REVOCATION_OFFLINE"));
  EXPECT_FALSE(we::is_schannel_revocation_failure(std::nullopt, "schannel CRYPT_E_REVOCATION_OFFLINE"));
}

TEST(DownloadRequests, IdleRequestsTouchNoFlag) {
  auto& control = we::download_control();
  EXPECT_FALSE(we::request_download_pause());
  EXPECT_FALSE(we::request_download_cancel());
  EXPECT_FALSE(control.active.load());
  EXPECT_FALSE(control.stop_requested.load());
  EXPECT_FALSE(control.discard_partial.load());
}

TEST(DownloadRequests, PauseKeepsAndCancelDiscardsThePartialFile) {
  auto& control = we::download_control();
  control.active = true;
  EXPECT_TRUE(we::request_download_pause());
  EXPECT_TRUE(control.stop_requested.load());
  EXPECT_FALSE(control.discard_partial.load());
  EXPECT_TRUE(we::request_download_cancel());
  EXPECT_TRUE(control.discard_partial.load());
  control.stop_requested = false;
  control.discard_partial = false;
  control.active = false;
}

}  // namespace
