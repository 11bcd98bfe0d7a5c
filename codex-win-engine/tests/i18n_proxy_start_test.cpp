#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "codex-win-engine/src/i18n_proxy_answers.h"
#include "codex-win-engine/tests/i18n_proxy_fixture.h"
#include "testing/log_capture.h"
#include "testing/process.h"

namespace i18n_proxy_start_test {

using namespace i18n_proxy_fixture;

std::string fetch_pac(std::uint16_t port) {
  RawClient client(port);
  client.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
  return client.read_to_end();
}

// The thread names of this process, where the system shows them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST(I18nProxyStart, ListensOnItsOwnThreadLogsItAndServes) {
  PlainTunnelService tunnel({TunnelScript::ready_then_echo});
  tvq::testing::LogCapture log;
  const auto state = we::start_i18n_proxy(small_config(tunnel.port()), open_plain_tunnel);
  ASSERT_TRUE(state.listening);
  ASSERT_NE(state.port, 0);
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, tvq::log::Level::Info);
  EXPECT_EQ(entries[0].target, we::i18n_proxy_log_target);
  EXPECT_TRUE(entries[0].line.ends_with("ZORV i18n loopback proxy listening on 127.0.0.1:" + std::to_string(state.port)));
  EXPECT_EQ(fetch_pac(state.port), we::i18n_pac_answer("tunnel.example", state.port));
  RawClient client(state.port);
  client.send("CONNECT tunnel.example:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read_exactly(we::i18n_tunnel_acknowledgement.size()), we::i18n_tunnel_acknowledgement);
  client.send("both ways");
  EXPECT_EQ(client.read_exactly(9), "both ways");
  // Linux shows thread names there (Wine's threads keep their own).
  if (!tvq::testing::running_under_wine() && std::filesystem::exists("/proc/self/task")) {
    const auto names = thread_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "zorv-i18n-proxy"), names.end());
  }
}

TEST(I18nProxyStart, FailedStartsAnswerNotListeningAndLogNothing) {
  asio::io_context context;
  tcp::acceptor taken(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
  struct FailedStartCase {
    std::string name;
    std::function<void(we::I18nProxyConfig&)> change;
    bool with_opener = true;
  };
  const FailedStartCase cases[] = {
      {"port taken", [&](we::I18nProxyConfig& c) { c.listen_port = taken.local_endpoint().port(); }},
      {"host in capitals", [](we::I18nProxyConfig& c) { c.tunnelled_host = "Tunnel.example"; }},
      {"host too short", [](we::I18nProxyConfig& c) { c.tunnelled_host = "tunnel.exampl"; }},
      {"host with a quote", [](we::I18nProxyConfig& c) { c.tunnelled_host = "tunnel\".exampl"; }},
      {"listen address not an address", [](we::I18nProxyConfig& c) { c.listen_address = "localhost"; }},
      {"no tunnel", [](we::I18nProxyConfig&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvq::testing::LogCapture log;
    auto config = small_config(1);
    c.change(config);
    const auto state = we::start_i18n_proxy(config, c.with_opener ? we::I18nTunnelOpener(open_plain_tunnel) : nullptr);
    EXPECT_FALSE(state.listening);
    EXPECT_EQ(state.port, 0);
    EXPECT_TRUE(log.entries().empty());
  }
}

}  // namespace i18n_proxy_start_test
