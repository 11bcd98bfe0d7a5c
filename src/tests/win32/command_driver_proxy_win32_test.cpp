// The program's localisation proxy as Codex meets it on Windows: a launch
// through the command driver starts the proxy on the run's port (the
// service addresses move it off the fixed one) with this system's tunnel,
// hands Codex its PAC address, and the proxy answers there while the driver
// lives.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/i18n_proxy_answers.h"
#include "codex-win-engine/src/i18n_proxy_config.h"
#include "codex-win-engine/src/windows_process.h"
#include "platform/path_text.h"
#include "src/app/core/service_addresses.h"
#include "src/tests/report_lines.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/child_process.h"
#include "testing/file_system.h"

namespace command_driver_proxy_win32_test {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// A loopback port nothing listens on right now, for the driver's proxy.
std::uint16_t free_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// The whole answer to one request on 127.0.0.1:`port`.
std::string ask(std::uint16_t port, std::string_view request) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(socket, asio::buffer(request.data(), request.size()));
  std::string answer;
  boost::system::error_code ended;
  asio::read(socket, asio::dynamic_buffer(answer), ended);
  return answer;
}

// One request to a driver that stays up; its answer line parsed.
nlohmann::json request(tvq::testing::ChildProcess& driver, const std::string& cmd, const nlohmann::json& args) {
  EXPECT_TRUE(driver.write_line(nlohmann::json{{"cmd", cmd}, {"args", args}}.dump()));
  const auto line = driver.read_line(180000);
  if (!line) return {{"silent", cmd}};
  return nlohmann::json::parse(*line, nullptr, false);
}

TEST(CommandDriverProxyOnWindows, ALaunchStartsTheProxyOnTheRunsPortAndItServesThePac) {
  // The stand-in PowerShell and the sandbox's folders; the driver below runs
  // as this system, not as a simulated one.
  tvq::test::SimulatedWindowsHost host;
  const fs::path root = host.default_install_root();
  const fs::path report = host.root() / "started.txt";
  host.place_portable_codex(root, "26.1.0.0");
  tvq::testing::write_file(root / "Codex.steps",
                           fmt::format("output\n{}\nargs\nsleep\n60000\n", tvq::platform::path_to_utf8(report)));
  const std::uint16_t port = free_port();
  const fs::path addresses = host.root() / "service-addresses.json";
  tvq::testing::write_file(addresses, nlohmann::json{{"i18nProxyPort", port}}.dump());
  host.sandbox.set_env(std::string(tvq::app::service_addresses_override_env), tvq::platform::path_to_utf8(addresses));

  {
    tvq::testing::ChildProcess driver({TVQ_COMMAND_DRIVER});
    const auto set = request(driver, "win_set_install_root", {{"path", tvq::platform::path_to_utf8(root)}});
    EXPECT_TRUE(set.contains("ok")) << set.dump();
    EXPECT_EQ(request(driver, "win_launch_codex", nlohmann::json::object()), nlohmann::json({{"ok", nullptr}}));
    const std::string pac_url = fmt::format("http://127.0.0.1:{}/proxy.pac", port);
    EXPECT_EQ(tvq::test::report_lines(report, 2),
              (std::vector<std::string>{tvq::test::hex_line("--lang=zh-CN"),
                                        tvq::test::hex_line("--proxy-pac-url=" + pac_url)}));
    // The proxy of the driver's process answers: the PAC file for the
    // build's tunnelled host, and a refusal for any other CONNECT.
    const auto config = tvq::win_engine::default_i18n_proxy_config();
    EXPECT_EQ(ask(port, "GET /proxy.pac HTTP/1.1\r\n\r\n"), tvq::win_engine::i18n_pac_answer(config.tunnelled_host, port));
    EXPECT_EQ(ask(port, "CONNECT elsewhere.example:443 HTTP/1.1\r\n\r\n"), tvq::win_engine::i18n_refusal);
  }
  EXPECT_TRUE(tvq::win_engine::close_managed_install_processes(0s, root));
}

}  // namespace
}  // namespace command_driver_proxy_win32_test
