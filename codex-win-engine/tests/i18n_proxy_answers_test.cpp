/*
 * Checks the proxy's fixed answers byte for byte, the collecting of a request head from pieces,
 * the rule for the tunnelled host name and the default configuration. The last test runs the proxy
 * script in Node, so its behaviour is checked as well as its text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codex-win-engine/src/i18n_proxy_answers.h"
#include "codex-win-engine/src/i18n_proxy_config.h"
#include "platform/path_text.h"
#include "testing/child_process.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace i18n_proxy_answers_test {

namespace we = tvq::win_engine;

TEST(I18nProxyAnswers, PacAnswerIsTheFixedTemplateAroundOneLine) {
  const std::string body =
      "function FindProxyForURL(url, host) { if (host.toLowerCase() === \"tunnel.example\") return "
      "\"PROXY 127.0.0.1:19443; DIRECT\"; return \"DIRECT\"; }";
  EXPECT_EQ(we::i18n_pac_body("tunnel.example", 19443), body);
  // A name given in capitals is written lower-case, since the script
  // compares the lower-cased host.
  EXPECT_EQ(we::i18n_pac_body("TUNNEL.Example", 19443), body);
  EXPECT_EQ(we::i18n_pac_answer("tunnel.example", 19443),
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: 141\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n" +
                body);
  // Ties the Content-Length of 141 in the expected header to the real body. The figure holds for a
  // 14-character host and a five-digit port, so a change to the template must change both.
  EXPECT_EQ(body.size(), 141u);
  EXPECT_EQ(we::i18n_tunnel_acknowledgement.size(), 63u);
  EXPECT_EQ(we::i18n_refusal.size(), 45u);
}

TEST(I18nProxyAnswers, HeadIsCompleteAtTheTerminatorWhereverItFalls) {
  struct HeadPiecesCase {
    std::vector<std::string> pieces;
    std::size_t complete_after;  // index of the piece that completes it
  };
  // The terminator may be split at any byte, as in the fourth case, where it completes at index 3.
  // Bytes after it in the same piece do no harm. The last case never contains CR LF CR LF in
  // sequence, so it keeps 99, which stands for never completed.
  const HeadPiecesCase cases[] = {
      {{"GET / HTTP/1.1\r\n\r\n"}, 0},
      {{"GET / HTTP/1.1\r\n\r", "\n"}, 1},
      {{"GET / HTTP/1.1\r\n", "\r\n", "after"}, 1},
      {{"\r", "\n", "\r", "\n"}, 3},
      {{"\r\n\r\nbody"}, 0},
      {{"\n\n", "\r\n\n"}, 99},
  };
  for (const auto& c : cases) {
    we::I18nRequestHead head(16384);
    std::size_t completed = 99;
    // Stops at the first completion, so nothing is appended to a head that is already complete.
    for (std::size_t i = 0; i < c.pieces.size() && completed == 99; ++i) {
      if (head.append(c.pieces[i])) completed = i;
    }
    EXPECT_EQ(completed, c.complete_after) << c.pieces.front();
  }
}

TEST(I18nProxyAnswers, HeadLimitAllowsOneMoreReadAtExactlyTheLimit) {
  we::I18nRequestHead head(16384);
  // False from append means only that the head is not complete yet, so the size has to be asked
  // for separately. At 16384 bytes the head is still within the limit; byte 16385 takes it over.
  EXPECT_FALSE(head.append(std::string(16384, 'x')));
  EXPECT_FALSE(head.too_large());
  EXPECT_FALSE(head.append("y"));
  EXPECT_TRUE(head.too_large());
}

TEST(I18nProxyAnswers, TunnelledHostMustBeFourteenSafeCharacters) {
  struct HostCase {
    std::string host;
    bool valid;
  };
  // The quote and backslash cases are 14 characters long, so they are refused for the character
  // alone. Either one would break the double-quoted string that holds the host in the served
  // script. The two plain refusals beside them have 13 and 15 characters.
  const HostCase cases[] = {
      {"tunnel.example", true}, {"target.invalid", true}, {"a-b.c-d.e-f.gh", true},
      {"tunnel.exampl", false}, {"tunnel.examples", false}, {"Tunnel.example", false},
      {"tunnel\".exampl", false}, {"tunnel examplе", false}, {"tunnel\\example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(we::is_valid_tunnelled_host(c.host), c.valid) << c.host;
  // The build's own value passes its own check.
  EXPECT_TRUE(we::is_valid_tunnelled_host(we::default_i18n_proxy_config().tunnelled_host));
}

TEST(I18nProxyAnswers, DefaultConfigurationHoldsTheFixedValues) {
  const auto config = we::default_i18n_proxy_config();
  EXPECT_EQ(config.listen_address, "127.0.0.1");
  // Address and port must agree with the PROXY entry in the served script, or browsers would be
  // sent to a port where the proxy does not listen.
  EXPECT_EQ(config.listen_port, 19443);
  EXPECT_EQ(config.tunnel.port, 443);
  EXPECT_EQ(config.tunnel.path, "/i18n-tunnel");
  EXPECT_FALSE(config.tunnel.host.empty());
  EXPECT_TRUE(config.trusted_ca_file.empty());
  EXPECT_EQ(config.limits.head_read_size, 1024u);
  EXPECT_EQ(config.limits.head_limit, 16384u);
  EXPECT_EQ(config.limits.tunnel_connect, std::chrono::seconds(300));
  EXPECT_EQ(config.limits.readiness, std::chrono::seconds(10));
  EXPECT_EQ(config.limits.pump, std::chrono::seconds(300));
  EXPECT_EQ(config.limits.pump_read_size, 16384u);
  // This is 16 MiB, or 1024 full pump reads of 16384 bytes.
  EXPECT_EQ(config.limits.byte_cap, 16'777'216u);
  EXPECT_EQ(we::i18n_connect_target(config).size(), 18u);
}

// Node runs the served script as a browser would.
TEST(I18nProxyAnswers, NodeEvaluatesThePacBody) {
  const std::filesystem::path node = "/usr/bin/node";
  if (tvq::testing::running_under_wine() || !std::filesystem::exists(node)) GTEST_SKIP() << "no node for this build";
  const auto folder = tvq::testing::make_temp_dir("tvq-pac");
  // Appends a loop that asks the script about each host. JSON.stringify puts quotes around the
  // name, so the empty host still shows up in the output.
  const std::string script = we::i18n_pac_body("tunnel.example", 19443) +
                             "\nfor (const host of ['tunnel.example', 'TUNNEL.Example', 'Tunnel.EXAMPLE', "
                             "'other.example', 'tunnel.example.evil', 'example', ''])\n"
                             "  console.log(JSON.stringify(host) + ' ' + FindProxyForURL('https://' + host + '/', host));\n";
  tvq::testing::write_file(folder / "pac.js", script);
  tvq::testing::write_file(folder / "in.txt", "");
  ASSERT_EQ(tvq::testing::run_with_files({tvq::platform::path_to_utf8(node), tvq::platform::path_to_utf8(folder / "pac.js")},
                                         folder / "in.txt", folder / "out.txt"),
            0);
  // The three spellings of the host match because the script lower-cases its argument. The longer
  // name and the bare suffix go DIRECT, which shows that the whole name is compared, not its start
  // or end.
  EXPECT_EQ(tvq::testing::read_file(folder / "out.txt"),
            "\"tunnel.example\" PROXY 127.0.0.1:19443; DIRECT\n"
            "\"TUNNEL.Example\" PROXY 127.0.0.1:19443; DIRECT\n"
            "\"Tunnel.EXAMPLE\" PROXY 127.0.0.1:19443; DIRECT\n"
            "\"other.example\" DIRECT\n"
            "\"tunnel.example.evil\" DIRECT\n"
            "\"example\" DIRECT\n"
            "\"\" DIRECT\n");
}

}  // namespace i18n_proxy_answers_test
