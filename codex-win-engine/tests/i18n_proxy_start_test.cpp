#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "codex-win-engine/src/i18n_proxy_answers.h"
#include "codex-win-engine/src/launch.h"
#include "codex-win-engine/tests/i18n_proxy_fixture.h"
#include "testing/log_capture.h"
#include "testing/process.h"

namespace i18n_proxy_start_test {

using namespace i18n_proxy_fixture;

// The program's own start binds the fixed port: the one case that does runs
// only under its ctest entry, which holds the port's resource lock, in a
// process of its own (the program's once-cell lives for the process).
bool fixed_port_allowed() {
  const char* allowed = std::getenv("TVQ_I18N_FIXED_PORT_TESTS");
  return allowed != nullptr && std::string(allowed) == "1";
}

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

// The one case on the real port 127.0.0.1:19443.
TEST(I18nProxyFixedPort, ConcurrentFirstCallersGetTheOneAddress) {
  if (!fixed_port_allowed()) GTEST_SKIP() << "runs under its own ctest entry (port 19443)";
  {
    // The lock keeps this run's cases apart; another program on the machine
    // (another test run, a proxy) may hold the port all the same.
    asio::io_context context;
    tcp::acceptor probe(context);
    error_code held;
    probe.open(tcp::v4(), held);
    if (!held) probe.bind({asio::ip::make_address_v4("127.0.0.1"), 19443}, held);
    if (held) GTEST_SKIP() << "another program holds 127.0.0.1:19443: " << held.message();
  }
  std::vector<std::string> urls(8);
  std::vector<std::thread> callers;
  for (auto& url : urls) callers.emplace_back([&url] { url = we::i18n_proxy_pac_url(19443); });
  for (auto& caller : callers) caller.join();
  // A build without a tunnel for this system does not listen at all.
  const std::string expected = we::system_i18n_tunnel_opener() ? "http://127.0.0.1:19443/proxy.pac" : "";
  for (const auto& url : urls) EXPECT_EQ(url, expected);
  if (expected.empty()) return;
  const auto config = we::default_i18n_proxy_config();
  EXPECT_EQ(fetch_pac(19443), we::i18n_pac_answer(config.tunnelled_host, 19443));
  EXPECT_EQ(we::i18n_proxy_pac_url(19443), expected);
}

// The program's configuration on a port another program holds (here one
// this case holds instead of the fixed one): no address, and none later
// either, once the port is free.
TEST(I18nProxyStart, ATakenPortLeavesTheAddressEmptyForGood) {
  tvq::testing::LogCapture log;
  std::optional<asio::io_context> context(std::in_place);
  std::optional<tcp::acceptor> taken(std::in_place, *context, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  auto config = we::default_i18n_proxy_config();
  config.listen_port = taken->local_endpoint().port();
  we::I18nProxyCell cell([&] { return we::start_i18n_proxy(config, we::system_i18n_tunnel_opener()); });
  EXPECT_EQ(cell.pac_url(), "");
  taken.reset();
  context.reset();
  // Free again, but a failed start is never retried.
  EXPECT_EQ(cell.pac_url(), "");
  EXPECT_TRUE(log.entries().empty());
}

}  // namespace i18n_proxy_start_test
