/*
 * Accepts client connections on an IPv4 listener and answers each by its request head: a PAC
 * answer, a tunnel for an allowed CONNECT, or a refusal. start_i18n_proxy binds the port in the
 * caller's thread, then hands the acceptor to a detached thread whose single io_context runs the
 * accept loop and the connection coroutines. A tunnel must open and send "ready" before the client
 * gets its acknowledgement and bytes are pumped both ways. Deadlines on these tunnel stages work
 * by aborting the pending operation, so the waiting coroutine checks expired() afterwards to tell
 * a timeout from another failure.
 */
#include "codex-win-engine/src/i18n_proxy.h"

#include <chrono>
#include <exception>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "codex-win-engine/src/i18n_proxy_answers.h"
#include "codex-win-engine/src/proxy_request.h"
#include "logging/log.h"

namespace tvq::win_engine {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

using I18nProxyOutcome = std::expected<void, std::string>;

constexpr auto i18n_accept_retry_pause = std::chrono::milliseconds(100);
constexpr std::string_view i18n_tunnel_not_ready = "ZORV tunnel did not become ready";

std::string timed_out_text() { return error_code(asio::error::timed_out).message(); }

// Calls `on_expiry` once if `limit` passes while it is alive. The timer's
// state is shared, so a wake-up queued before the guard's end finds nothing
// to call.
class I18nDeadline {
 public:
  I18nDeadline(const asio::any_io_executor& executor, std::chrono::milliseconds limit,
               std::function<void()> on_expiry)
      : state_(std::make_shared<State>(executor, std::move(on_expiry))) {
    state_->timer.expires_after(limit);
    state_->timer.async_wait([state = state_](const error_code& error) {
      if (error || !state->on_expiry) return;
      // Set before the callback runs, because the callback can wake the coroutine that reads
      // expired(). Taking the function out of the state first means it cannot be called a second
      // time.
      state->expired = true;
      auto expire = std::exchange(state->on_expiry, nullptr);
      expire();
    });
  }
  ~I18nDeadline() {
    state_->on_expiry = nullptr;
    state_->timer.cancel();
  }
  I18nDeadline(const I18nDeadline&) = delete;
  I18nDeadline& operator=(const I18nDeadline&) = delete;
  bool expired() const { return state_->expired; }

 private:
  struct State {
    State(const asio::any_io_executor& executor, std::function<void()> expire)
        : timer(executor), on_expiry(std::move(expire)) {}
    asio::steady_timer timer;
    std::function<void()> on_expiry;
    bool expired = false;
  };
  std::shared_ptr<State> state_;
};

asio::awaitable<I18nProxyOutcome> write_to_client(tcp::socket& client, std::string_view bytes) {
  auto [error, written] = co_await asio::async_write(client, asio::buffer(bytes.data(), bytes.size()),
                                                     asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(error.message());
  co_return I18nProxyOutcome{};
}

asio::awaitable<std::expected<std::string, std::string>> read_request_head(tcp::socket& client,
                                                                           const I18nProxyLimits& limits) {
  I18nRequestHead head(limits.head_limit);
  std::vector<char> chunk(limits.head_read_size);
  for (;;) {
    // The test comes before each read, so a chunk that takes the head over the limit is still
    // offered to append first; only a head it leaves unfinished is refused here.
    if (head.too_large()) co_return std::unexpected("proxy headers too large");
    auto [error, count] = co_await client.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::eof) co_return std::unexpected("proxy client closed");
    if (error) co_return std::unexpected(error.message());
    if (head.append(std::string_view(chunk.data(), count))) co_return head.bytes();
  }
}

asio::awaitable<I18nProxyOutcome> client_to_tunnel(tcp::socket& client, I18nTunnel& tunnel, const I18nProxyLimits& limits,
                                               const std::function<void()>& stop) {
  std::vector<char> chunk(limits.pump_read_size);
  std::uint64_t total = 0;
  for (;;) {
    auto [error, count] = co_await client.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    // The client's end, or its read error, ends this direction quietly.
    if (error || count == 0) break;
    total += count;
    // The total already includes the chunk just read, so a chunk that passes the cap is dropped
    // whole. With a cap of 10 and 8 bytes sent, a chunk of 2 still goes out and a chunk of 3 ends
    // the direction without an error.
    if (total > limits.byte_cap) break;
    if (const error_code sent = co_await tunnel.send_binary(std::string_view(chunk.data(), count)); sent) {
      stop();
      co_return std::unexpected(sent.message());
    }
  }
  stop();
  co_return I18nProxyOutcome{};
}

asio::awaitable<I18nProxyOutcome> tunnel_to_client(tcp::socket& client, I18nTunnel& tunnel, const I18nProxyLimits& limits,
                                               const std::function<void()>& stop) {
  std::uint64_t total = 0;
  for (;;) {
    // The allowance is what is left of the cap: with a cap of 10 and 8 bytes passed on, it is 2.
    // The subtraction does not wrap as long as no payload exceeds the allowance given for it.
    auto message = co_await tunnel.receive(limits.byte_cap - total);
    if (!message) {
      stop();
      co_return std::unexpected(message.error().message());
    }
    // Only binary payloads reach the client and count towards the cap; text, ping and pong
    // messages are skipped.
    if (message->kind == I18nTunnelMessageKind::binary) {
      total += message->payload.size();
      if (auto written = co_await write_to_client(client, message->payload); !written) {
        stop();
        co_return written;
      }
    } else if (message->kind != I18nTunnelMessageKind::text && message->kind != I18nTunnelMessageKind::ping &&
               message->kind != I18nTunnelMessageKind::pong) {
      break;  // close, end of stream, or a message past the cap
    }
  }
  stop();
  co_return I18nProxyOutcome{};
}

// Both directions at once until either ends; the whole pump is bounded.
asio::awaitable<I18nProxyOutcome> pump_i18n_tunnel(tcp::socket& client, I18nTunnel& tunnel, const I18nProxyLimits& limits) {
  // Both directions and the deadline can call this, so it has to bear being run more than once.
  // The socket is cancelled and not closed, because open_and_pump still shuts down its sending
  // side afterwards.
  const std::function<void()> stop = [&client, &tunnel] {
    tunnel.drop();
    error_code ignored;
    client.cancel(ignored);
  };
  using namespace asio::experimental::awaitable_operators;
  const I18nDeadline deadline(co_await asio::this_coro::executor, limits.pump, stop);
  // The operator waits until both directions have ended and yields the result of the one that
  // finished first. An error held in the outcome is a normal return to it, so a client that leaves
  // first gives success even if the dropped tunnel then reports an error.
  auto first = co_await (client_to_tunnel(client, tunnel, limits, stop) ||
                         tunnel_to_client(client, tunnel, limits, stop));
  // Checked before the outcome, because a cancelled client read ends its direction quietly and a
  // timeout would otherwise pass for success.
  if (deadline.expired()) co_return std::unexpected(timed_out_text());
  co_return std::visit([](I18nProxyOutcome outcome) { return outcome; }, std::move(first));
}

asio::awaitable<I18nProxyOutcome> open_and_pump(tcp::socket& client, const I18nProxyService& service) {
  const auto& limits = service.config.limits;
  const auto executor = co_await asio::this_coro::executor;
  I18nTunnelResult opened;
  {
    // Declared before the guard whose callback refers to it, so the guard is destroyed first. It
    // may still be empty at expiry, hence the test in the callback.
    I18nOpenCanceller cancel_open;
    const I18nDeadline deadline(executor, limits.tunnel_connect, [&cancel_open] {
      if (cancel_open) cancel_open();
    });
    opened = co_await service.open_tunnel(service.config, cancel_open);
    // A tunnel that did open is given up too if the limit had passed by then.
    if (deadline.expired()) co_return std::unexpected(timed_out_text());
  }
  if (!opened) co_return std::unexpected(opened.error().message());
  I18nTunnel& tunnel = **opened;
  {
    const I18nDeadline deadline(executor, limits.readiness, [&tunnel] { tunnel.drop(); });
    const auto first = co_await tunnel.receive(limits.byte_cap);
    if (deadline.expired()) co_return std::unexpected(timed_out_text());
    // The first message must be a text message of exactly "ready"; a binary one with the same
    // bytes fails.
    if (!first || first->kind != I18nTunnelMessageKind::text || first->payload != "ready") {
      co_return std::unexpected(std::string(i18n_tunnel_not_ready));
    }
  }
  // Sent only now, so a client whose tunnel fails earlier gets no acknowledgement and just sees
  // its connection end.
  if (auto acknowledged = co_await write_to_client(client, i18n_tunnel_acknowledgement); !acknowledged) {
    co_return acknowledged;
  }
  auto pumped = co_await pump_i18n_tunnel(client, tunnel, limits);
  // No closing handshake on the tunnel; the client's sending side ends.
  tunnel.drop();
  error_code ignored;
  client.shutdown(tcp::socket::shutdown_send, ignored);
  co_return pumped;
}

asio::awaitable<I18nProxyOutcome> serve_request(tcp::socket& client, const I18nProxyService& service) {
  const auto head = co_await read_request_head(client, service.config.limits);
  if (!head) co_return std::unexpected(head.error());
  if (is_pac_request(*head)) co_return co_await write_to_client(client, i18n_pac_answer(service.config.tunnelled_host, service.port));
  if (is_allowed_connect_request(*head, i18n_connect_target(service.config))) {
    co_return co_await open_and_pump(client, service);
  }
  co_return co_await write_to_client(client, i18n_refusal);
}

std::string peer_text(const tcp::endpoint& peer) {
  return fmt::format("{}:{}", peer.address().to_string(), peer.port());
}

void run_i18n_proxy_thread(std::shared_ptr<asio::io_context> context, tcp::acceptor acceptor,
                           std::shared_ptr<const I18nProxyService> service) {
  name_current_thread(std::string(i18n_proxy_thread_name));
  asio::co_spawn(*context, run_i18n_proxy_server(std::move(acceptor), std::move(service)),
                 [](const std::exception_ptr&) {});
  try {
    context->run();
  } catch (const std::exception& error) {
    TVQ_ERROR(i18n_proxy_log_target, "failed to start ZORV i18n proxy runtime: {}", error.what());
  }
}

}  // namespace

// Socket, endpoint and service are taken by value because the accept loop does not wait for this
// coroutine; its frame has to own them. The coroutines it awaits can then borrow them by
// reference.
asio::awaitable<void> handle_i18n_proxy_connection(tcp::socket client, tcp::endpoint peer,
                                                   std::shared_ptr<const I18nProxyService> service) {
  const auto outcome = co_await serve_request(client, *service);
  if (!outcome) TVQ_DEBUG(i18n_proxy_log_target, "ZORV i18n proxy peer={} closed: {}", peer_text(peer), outcome.error());
}

asio::awaitable<void> run_i18n_proxy_server(tcp::acceptor acceptor, std::shared_ptr<const I18nProxyService> service) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  for (;;) {
    tcp::endpoint peer;
    auto [error, client] = co_await acceptor.async_accept(executor, peer, asio::as_tuple(asio::use_awaitable));
    // Tested before the error, so a closed acceptor ends the loop instead of being logged and
    // retried.
    if (!acceptor.is_open()) co_return;
    if (error) {
      TVQ_WARN(i18n_proxy_log_target, "ZORV i18n proxy accept failed: {}", error.message());
      // An immediate retry would spin on a lasting failure (out of descriptors).
      pause.expires_after(i18n_accept_retry_pause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // A failed task never stops the loop or other connections.
    asio::co_spawn(executor, handle_i18n_proxy_connection(std::move(client), peer, service),
                   [](const std::exception_ptr&) {});
  }
}

I18nProxyState start_i18n_proxy(const I18nProxyConfig& config, I18nTunnelOpener open_tunnel) {
  if (!open_tunnel || !is_valid_tunnelled_host(config.tunnelled_host)) return {};
  error_code error;
  const auto address = asio::ip::make_address_v4(config.listen_address, error);
  if (error) return {};
  auto context = std::make_shared<asio::io_context>(1);
  tcp::acceptor acceptor(*context);
  // Each step runs only if the ones before it left no error, and the address option has to be set
  // before the bind to affect it.
  acceptor.open(tcp::v4(), error);
  if (!error && i18n_listener_reuses_address()) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(tcp::endpoint(address, config.listen_port), error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (!error) acceptor.non_blocking(true, error);
  // Asking the socket for its port matters when listen_port is 0, where the system picks a free
  // one; the PAC answer and the returned state need the real number.
  const auto local = error ? tcp::endpoint() : acceptor.local_endpoint(error);
  if (error) return {};
  auto service = std::make_shared<I18nProxyService>(config, std::move(open_tunnel), local.port());
  try {
    // The context is passed as a copy, so the io_context outlives the acceptor even if the thread
    // cannot be created; the caller then gets the same empty state as for a failed bind.
    std::thread(run_i18n_proxy_thread, context, std::move(acceptor), std::move(service)).detach();
  } catch (const std::system_error&) {
    return {};
  }
  TVQ_INFO(i18n_proxy_log_target, "ZORV i18n loopback proxy listening on 127.0.0.1:{}", local.port());
  return {true, local.port()};
}

}  // namespace tvq::win_engine
