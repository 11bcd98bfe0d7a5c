#include "codex-theme-engine/src/cdp_http.h"

#include <array>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/unsigned_decimal.h"
#include "common/utf8.h"
#include "records/json_text_reader.h"

namespace tvq::theme {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto as_values = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view head_end = "\r\n\r\n";

std::unexpected<ThemeEngineError> failure(std::string text) {
  return std::unexpected(ThemeEngineError::cdp(std::move(text)));
}

std::vector<std::string_view> head_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const auto lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    head.remove_prefix(lf + 1);
  }
  return lines;
}

bool status_is_200(std::string_view status_line) {
  const auto first_space = status_line.find(' ');
  if (first_space == std::string_view::npos) return false;
  // The piece between the first and the second space, or up to the end.
  const std::string_view piece = status_line.substr(first_space + 1, 4);
  return piece == "200" || piece == "200 ";
}

// The body length the head declares, or the refusal text.
std::expected<std::uint64_t, std::string> declared_length(const std::string& path, std::string_view raw_head) {
  const std::string head = common::utf8_lossy(raw_head);
  const auto lines = head_lines(head);
  const std::string_view status = lines.empty() ? std::string_view() : lines.front();
  if (!status_is_200(status)) return std::unexpected(fmt::format("GET {}: {}", path, status));
  std::optional<std::uint64_t> length;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string line = common::ascii_lower(lines[i]);
    constexpr std::string_view transfer_encoding = "transfer-encoding:";
    constexpr std::string_view content_length = "content-length:";
    if (line.starts_with(transfer_encoding) && line.find("chunked") != std::string::npos) {
      return std::unexpected(fmt::format("GET {}: unsupported chunked response", path));
    }
    if (line.starts_with(content_length)) {
      length = common::parse_unsigned_decimal(common::trim_unicode(std::string_view(line).substr(content_length.size())));
    }
  }
  if (!length) return std::unexpected(fmt::format("GET {}: missing Content-Length", path));
  if (*length > cdp_max_body_bytes) return std::unexpected(fmt::format("GET {}: oversized response body", path));
  return *length;
}

// Whether the GET was cancelled. With the check at each wait turned off, a
// cancellation that comes while no step waits (one step done, the next not
// yet started) is only recorded: each step looks for it first, or a peer that
// never answers would hold the GET for ever.
bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// The GET raced against its deadline, on the executor it is spawned on.
asio::awaitable<CdpBody> get_before(std::uint16_t port, std::string path,
                                    std::chrono::steady_clock::time_point due) {
  asio::steady_timer deadline(co_await asio::this_coro::executor, due);
  // The GET is listed first, so one that is already done when the deadline
  // passes keeps its own result; the loser is cancelled and, for the GET,
  // its socket closed before this returns.
  auto outcome = co_await (cdp_http_get(port, path) || deadline.async_wait(as_values));
  if (auto* body = std::get_if<0>(&outcome)) co_return std::move(*body);
  co_return failure(fmt::format("GET {} timed out", path));
}

}  // namespace

asio::awaitable<CdpBody> cdp_http_get(std::uint16_t port, std::string path) {
  // A cancelled GET (its deadline won) must come back as a value, not throw
  // at its next wait.
  co_await asio::this_coro::throw_if_cancelled(false);
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  const std::string cancelled_text = fmt::format("GET {} cancelled", path);
  if (cancelled(state)) co_return failure(cancelled_text);
  tcp::socket socket(co_await asio::this_coro::executor);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  if (auto [ec] = co_await socket.async_connect(endpoint, as_values); ec) {
    co_return failure(fmt::format("connect 127.0.0.1:{}: {}", port, ec.message()));
  }

  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", path, port);
  for (std::size_t sent = 0; sent < request.size();) {
    if (cancelled(state)) co_return failure(cancelled_text);
    auto [ec, n] = co_await socket.async_write_some(asio::buffer(request.data() + sent, request.size() - sent),
                                                    as_values);
    if (ec) co_return failure(fmt::format("request write: {}", ec.message()));
    if (n == 0) co_return failure("request write: failed to write whole buffer");
    sent += n;
  }

  std::string buffer;
  std::array<char, cdp_read_chunk> chunk{};
  std::size_t terminator = std::string::npos;
  while (true) {
    if (cancelled(state)) co_return failure(cancelled_text);
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), as_values);
    if (ec == asio::error::eof || (!ec && n == 0)) {
      co_return failure(fmt::format("GET {}: connection closed mid-header", path));
    }
    if (ec) co_return failure(fmt::format("response read: {}", ec.message()));
    buffer.append(chunk.data(), n);
    if (buffer.size() >= head_end.size()) terminator = buffer.find(head_end);
    if (terminator != std::string::npos) break;
    // Only after the search: a terminator in the read that crosses the cap
    // still counts.
    if (buffer.size() > cdp_max_head_bytes) co_return failure(fmt::format("GET {}: oversized response header", path));
  }

  const auto length = declared_length(path, std::string_view(buffer).substr(0, terminator));
  if (!length) co_return failure(length.error());
  std::string body = buffer.substr(terminator + head_end.size());
  buffer = {};
  while (body.size() < *length) {
    if (cancelled(state)) co_return failure(cancelled_text);
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), as_values);
    if (ec == asio::error::eof || (!ec && n == 0)) {
      co_return failure(fmt::format("GET {}: connection closed mid-body", path));
    }
    if (ec) co_return failure(fmt::format("response read: {}", ec.message()));
    body.append(chunk.data(), n);
  }
  body.resize(*length);
  co_return body;
}

asio::awaitable<CdpBody> http_get_with_timeout(std::uint16_t port, std::string path,
                                               std::chrono::nanoseconds limit) {
  // On a pool of several threads the deadline's cancellation would come on
  // one thread while the GET goes on on another, between its check and its
  // next step, and be lost: the GET and whatever cancels it run on a strand.
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  const auto now = std::chrono::steady_clock::now();
  if (limit > std::chrono::steady_clock::time_point::max() - now) {
    co_return co_await asio::co_spawn(strand, cdp_http_get(port, std::move(path)), asio::use_awaitable);
  }
  co_return co_await asio::co_spawn(strand, get_before(port, std::move(path), now + limit), asio::use_awaitable);
}

asio::awaitable<bool> devtools_port_ready(std::uint16_t port, std::chrono::nanoseconds limit) {
  const auto body = co_await http_get_with_timeout(port, "/json/version", limit);
  if (!body) co_return false;
  const auto parsed = records::parse_json_text(*body);
  if (!parsed || !parsed->is_object()) co_return false;
  const nlohmann::json& version = *parsed;
  const auto names_text = [&](const char* key) {
    const auto found = version.find(key);
    return found != version.end() && found->is_string();
  };
  co_return names_text("webSocketDebuggerUrl") || names_text("Browser");
}

}  // namespace tvq::theme
