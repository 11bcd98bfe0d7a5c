#pragma once
// A scripted browser for the sign-in tests: given the authorization address
// the manager opened, it takes `state` and `redirect_uri` from it and plays
// steps against the loopback callback, one connection per step, keeping
// every answer it got. Used in process (a test opener) and by the stand-in
// browser program (testing/programs/stand_in_browser.cpp).
//
// Steps (a JSON array):
//   {"get": "/oauth/callback?state={state}&code=c1"}  a GET of that target
//   {"send": "POST /oauth/callback HTTP/1.1\r\n\r\n"}  raw bytes as given
//   {"silent": true}    connects and sends nothing until the server lets it go
//   {"pause_ms": 100}   waits before the next step, no connection
// "{state}" and "{port}" are replaced in "get" and "send".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "common/url_parse.h"

namespace tvq::testing {

struct BrowserTarget {
  std::string state;
  std::string redirect_uri;
  std::uint16_t port = 0;
};

// The values the manager put in the address; nothing when one is missing.
inline std::optional<BrowserTarget> browser_target(std::string_view address) {
  const auto url = common::parse_url(address);
  if (!url || !url->query) return std::nullopt;
  BrowserTarget target;
  for (const auto& [name, value] : common::parse_form_fields(*url->query)) {
    if (name == "state") target.state = value;
    if (name == "redirect_uri") target.redirect_uri = value;
  }
  const auto redirect = common::parse_url(target.redirect_uri);
  if (!redirect || !redirect->port) return std::nullopt;
  target.port = *redirect->port;
  return target;
}

inline std::string with_placeholders(std::string text, const BrowserTarget& target) {
  const auto replace = [&text](std::string_view key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  };
  replace("{state}", target.state);
  replace("{port}", std::to_string(target.port));
  return text;
}

// Sends `request` on a fresh connection (or nothing) and returns whatever
// came back before the server closed it or `timeout` passed.
inline std::string browser_exchange(std::uint16_t port, const std::optional<std::string>& request,
                                    std::chrono::milliseconds timeout) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::address_v4::loopback(), port}, ec);
  if (ec) return {};
  if (request) asio::write(socket, asio::buffer(*request), ec);
  std::string answer;
  asio::async_read(socket, asio::dynamic_buffer(answer), [](const boost::system::error_code&, std::size_t) {});
  io.run_for(timeout);
  socket.close(ec);
  io.restart();
  io.run();
  return answer;
}

// One answer per connecting step, in order.
inline std::vector<std::string> play_browser_script(std::string_view address, const nlohmann::json& steps) {
  std::vector<std::string> answers;
  const auto target = browser_target(address);
  if (!target || !steps.is_array()) return answers;
  // Only ends a hang: a server answers and closes, however loaded.
  constexpr std::chrono::seconds answer_timeout(120);
  for (const auto& step : steps) {
    if (step.contains("pause_ms")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step["pause_ms"].get<int>()));
    } else if (step.contains("silent")) {
      answers.push_back(browser_exchange(target->port, std::nullopt, answer_timeout));
    } else if (step.contains("get")) {
      const std::string request = "GET " + with_placeholders(step["get"].get<std::string>(), *target) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target->port) +
                                  "\r\nUser-Agent: stand-in\r\n\r\n";
      answers.push_back(browser_exchange(target->port, request, answer_timeout));
    } else if (step.contains("send")) {
      answers.push_back(
          browser_exchange(target->port, with_placeholders(step["send"].get<std::string>(), *target), answer_timeout));
    }
  }
  return answers;
}

}  // namespace tvq::testing
