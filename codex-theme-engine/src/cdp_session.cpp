/*
 * Runs one WebSocket on which many callers exchange JSON commands and replies, matched by a
 * numeric id. connect() checks and dials the address, then starts a writer and a reader task on
 * the socket's strand. A command puts its reply slot in the pending map before its text enters the
 * queue; the writer sends the text, and the reader takes the slot out by id and fills it. Callers
 * and both tasks share one SessionShared, and whoever removes a slot from its map settles that
 * command.
 */
#include "codex-theme-engine/src/cdp_session.h"

#include <atomic>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "codex-theme-engine/src/cdp_targets.h"
#include "common/url_parse.h"
#include "records/json_text_reader.h"
#include "records/json_writer.h"

namespace tvq::theme {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using nlohmann::json;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr auto session_as_values = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view closed_session = "CDP session is closed";
constexpr std::string_view socket_closed = "CDP socket closed";
}  // namespace

namespace cdp_detail {

using Reply = std::expected<json, std::string>;  // `result`, or an error text
using ReplySlot = asio::experimental::concurrent_channel<void(error_code, Reply)>;
using Doorbell = asio::experimental::concurrent_channel<void(error_code)>;
using WebSocket = websocket::stream<beast::tcp_stream>;

struct Outgoing {
  std::string text;
  bool close = false;  // a close frame instead of a text message
};

// Unbounded, many senders and one receiver (the writer task). The doorbell
// holds at most one ring, which is all the writer needs to look again.
class OutgoingQueue {
 public:
  // Capacity 1 keeps a ring made while the writer is busy, so it is found at the next wait instead
  // of being lost.
  explicit OutgoingQueue(const asio::any_io_executor& executor) : doorbell_(executor, 1) {}

  // False once the writer has ended.
  bool push(Outgoing message) {
    {
      // Tested under the lock that close_receiver() takes, so no message can slip in after the
      // queue was cleared and sit there unsent.
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      items_.push_back(std::move(message));
    }
    // A full doorbell refuses the ring, which does no harm: the ring already there makes pop()
    // look at items_ again.
    doorbell_.try_send(error_code{});
    return true;
  }
  void close_senders() {
    {
      std::lock_guard lock(mutex_);
      senders_gone_ = true;
    }
    doorbell_.try_send(error_code{});
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
  }
  // The next message; nothing once every sending end is gone.
  asio::awaitable<std::optional<Outgoing>> pop() {
    // Looks at the queue before each wait. Two pushes during a write leave two items and one ring:
    // the next two calls take the items without waiting, and the third receives the ring, finds
    // nothing and waits again.
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
          Outgoing next = std::move(items_.front());
          items_.pop_front();
          co_return next;
        }
        if (senders_gone_) co_return std::nullopt;
      }
      auto [ec] = co_await doorbell_.async_receive(session_as_values);
      if (ec) co_return std::nullopt;
    }
  }

 private:
  std::mutex mutex_;
  std::deque<Outgoing> items_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
  Doorbell doorbell_;
};

struct SessionShared {
  explicit SessionShared(const asio::any_io_executor& executor) : queue(executor) {}

  std::atomic<std::uint64_t> next_id{1};
  std::atomic<bool> closed{false};
  // Kept apart from closed, which the tasks may set too, so that close() can tell whether a close
  // frame was already queued.
  std::atomic<bool> close_queued{false};
  // Held only for one insert, one removal or the final take-all.
  std::mutex pending_mutex;
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> pending;
  OutgoingQueue queue;

  void insert(std::uint64_t id, std::shared_ptr<ReplySlot> slot) {
    std::lock_guard lock(pending_mutex);
    pending.emplace(id, std::move(slot));
  }
  // Find and erase happen under one lock, so a reply and an expiry racing for the same id cannot
  // both get the slot; the loser gets null.
  std::shared_ptr<ReplySlot> take(std::uint64_t id) {
    std::lock_guard lock(pending_mutex);
    const auto found = pending.find(id);
    if (found == pending.end()) return nullptr;
    auto slot = std::move(found->second);
    pending.erase(found);
    return slot;
  }
  void fail_all(std::string_view text) {
    std::map<std::uint64_t, std::shared_ptr<ReplySlot>> taken;
    {
      std::lock_guard lock(pending_mutex);
      taken.swap(pending);
    }
    // Each slot has room for one message and leaves the map once, so try_send finds room.
    for (auto& [id, slot] : taken) slot->try_send(error_code{}, std::unexpected(std::string(text)));
  }
};

// The owner's sending end: when the last copy of a session goes, the writer
// drains what is queued and closes its side.
struct SendingEnd {
  // The reader and writer hold SessionShared but no SendingEnd; if they did, the count would not
  // reach zero and the writer would not be told to stop.
  std::shared_ptr<SessionShared> shared;
  ~SendingEnd() { shared->queue.close_senders(); }
};

}  // namespace cdp_detail

namespace {

using namespace cdp_detail;

std::unexpected<ThemeEngineError> session_failure(std::string text) {
  return std::unexpected(ThemeEngineError::cdp(std::move(text)));
}

// A reply id counts only as a JSON integer that is not negative.
std::optional<std::uint64_t> reply_id(const json& message) {
  const auto found = message.find("id");
  if (found == message.end()) return std::nullopt;
  // Asked for first because the signed pointer is also given for unsigned values. An id held as 7
  // gives 7; -1, 7.5 and the string "7" give nothing.
  if (const auto* id = found->get_ptr<const json::number_unsigned_t*>()) return *id;
  if (const auto* id = found->get_ptr<const json::number_integer_t*>(); id && *id >= 0) {
    return static_cast<std::uint64_t>(*id);
  }
  return std::nullopt;
}

// Falls back part by part: {"message":"No node","code":-32000} gives "No node (-32000)", an empty
// object or a non-object gives "? (0)", and a code above the int64 range is shown as 0.
std::string renderer_error_text(const json& error) {
  std::string_view message = "?";
  std::int64_t code = 0;
  if (error.is_object()) {
    if (const auto found = error.find("message"); found != error.end()) {
      if (const auto* text = found->get_ptr<const std::string*>()) message = *text;
    }
    if (const auto found = error.find("code"); found != error.end()) {
      // nlohmann hands an unsigned value out as a signed pointer too: ask
      // for the unsigned one first.
      if (const auto* value = found->get_ptr<const json::number_unsigned_t*>()) {
        if (*value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          code = static_cast<std::int64_t>(*value);
        }
      } else if (const auto* value = found->get_ptr<const json::number_integer_t*>()) {
        code = *value;
      }
    }
  }
  return fmt::format("{} ({})", message, code);
}

void deliver_reply(SessionShared& shared, std::string_view text) {
  auto parsed = records::parse_json_text(text);
  if (!parsed || !parsed->is_object()) return;
  const auto id = reply_id(*parsed);
  if (!id) return;  // notifications and odd ids change nothing
  const auto slot = shared.take(*id);
  if (!slot) return;  // timed out already, or never issued
  json& message = *parsed;
  // A fresh Reply holds JSON null, which is what a message with neither `error` nor `result`
  // delivers; `error` wins when both are there.
  Reply reply;
  if (const auto error = message.find("error"); error != message.end()) {
    reply = std::unexpected(renderer_error_text(*error));
  } else if (const auto result = message.find("result"); result != message.end()) {
    reply = std::move(*result);
  }
  slot->try_send(error_code{}, std::move(reply));
}

// Whatever ends the reader (the stream, an error, the runtime dropping the
// task) fails every waiting command at once.
struct FailPendingOnExit {
  std::shared_ptr<SessionShared> shared;
  ~FailPendingOnExit() {
    // Must come before fail_all(): a command that inserts its slot after the map was emptied then
    // finds closed set in its second check and withdraws. In the other order it could miss both
    // and wait out its limit.
    shared->closed = true;
    shared->fail_all(socket_closed);
  }
};

asio::awaitable<void> cdp_reader_task(std::shared_ptr<WebSocket> socket, std::shared_ptr<SessionShared> shared) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const FailPendingOnExit on_exit{std::move(shared)};
  beast::flat_buffer buffer;
  while (true) {
    // async_read appends to the buffer, so without this the next message would follow the bytes of
    // the last.
    buffer.clear();
    auto [ec, n] = co_await socket->async_read(buffer, session_as_values);
    if (ec) break;
    if (!socket->got_text()) continue;
    const auto data = buffer.cdata();
    deliver_reply(*on_exit.shared, std::string_view(static_cast<const char*>(data.data()), data.size()));
  }
}

// The one task that writes, since a WebSocket stream allows one outstanding write at a time. A
// message's text stays alive in `next` while it is being sent.
asio::awaitable<void> cdp_writer_task(std::shared_ptr<WebSocket> socket, std::shared_ptr<SessionShared> shared) {
  co_await asio::this_coro::throw_if_cancelled(false);
  while (auto next = co_await shared->queue.pop()) {
    error_code ec;
    if (next->close) {
      std::tie(ec) = co_await socket->async_close(websocket::close_reason{}, session_as_values);
    } else {
      socket->text(true);
      std::tie(ec, std::ignore) = co_await socket->async_write(asio::buffer(next->text), session_as_values);
    }
    if (ec) {
      shared->closed = true;
      break;
    }
  }
  // Refuses further pushes before the closing wait, so a later command fails at once instead of
  // being queued with nobody to send it.
  shared->queue.close_receiver();
  if (socket->is_open()) co_await socket->async_close(websocket::close_reason{}, session_as_values);
}

struct DialTarget {
  std::string host;         // to resolve, without IPv6 brackets
  std::string host_header;  // host:port as in the URL
  std::string port;
  std::string resource;     // path and query
};

DialTarget dial_target(const std::string& url_text) {
  const auto url = common::parse_url(url_text);  // already checked
  DialTarget dial;
  dial.host = url->host_text();
  if (dial.host.size() > 2 && dial.host.front() == '[') dial.host = dial.host.substr(1, dial.host.size() - 2);
  dial.port = std::to_string(url->port.value_or(0));
  dial.host_header = fmt::format("{}:{}", url->host_text(), dial.port);
  dial.resource = url->path.empty() ? "/" : url->path;
  if (url->query) dial.resource += "?" + *url->query;
  return dial;
}

// Connect and handshake; the stream's own deadline covers both, so an
// expiry shows as beast::error::timeout.
asio::awaitable<error_code> open_websocket(std::shared_ptr<WebSocket> socket, DialTarget dial,
                                           std::chrono::nanoseconds limit) {
  tcp::resolver resolver(socket->get_executor());
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(dial.host, dial.port, session_as_values);
  if (resolve_error) co_return resolve_error;
  auto& stream = beast::get_lowest_layer(*socket);
  stream.expires_after(limit);
  auto [connect_error, endpoint] = co_await stream.async_connect(endpoints, session_as_values);
  if (connect_error) co_return connect_error;
  auto [handshake_error] = co_await socket->async_handshake(dial.host_header, dial.resource, session_as_values);
  // Lifts the opening deadline; left in place it would cut off reads once `limit` had passed.
  stream.expires_never();
  co_return handshake_error;
}

// Registers a slot, queues the command and waits on the slot. The arguments are taken by value,
// because the coroutine may still use them after the caller's own objects are gone.
asio::awaitable<CdpSession::Result> send_command(std::shared_ptr<SessionShared> shared, std::string method,
                                                 json params, std::chrono::nanoseconds limit) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (shared->closed) co_return session_failure(std::string(closed_session));
  const std::uint64_t id = shared->next_id.fetch_add(1);
  const auto executor = co_await asio::this_coro::executor;
  auto slot = std::make_shared<ReplySlot>(executor, 1);
  // Has to precede the push: a quick reply whose id is not in the map yet would be dropped as
  // unknown.
  shared->insert(id, slot);
  // The reader may have taken all entries between the check above and the
  // insert; nothing would ever complete this one.
  if (shared->closed) {
    shared->take(id);
    co_return session_failure(std::string(closed_session));
  }

  std::string text;
  records::JsonWriter w(text);
  w.begin_object();
  w.member("id", id);
  w.member("method", method);
  w.key("params");
  w.json_value(params);
  w.end_object();
  params = nullptr;
  if (!shared->queue.push(Outgoing{std::move(text)})) {
    shared->take(id);
    co_return session_failure(std::string(closed_session));
  }

  std::tuple<error_code, Reply> received;
  const auto now = std::chrono::steady_clock::now();
  // Compares without adding, as now + limit would overflow for a limit such as nanoseconds::max();
  // such a limit waits with no deadline.
  if (limit > std::chrono::steady_clock::time_point::max() - now) {
    received = co_await slot->async_receive(session_as_values);
  } else {
    asio::steady_timer deadline(executor, now + limit);
    // The first to finish wins and the other wait is cancelled. Neither throws, so a wait that
    // ends in an error counts as finished too, and the error codes are looked at below.
    auto outcome = co_await (slot->async_receive(session_as_values) || deadline.async_wait(session_as_values));
    if (outcome.index() == 1) {
      // A caller that stopped waiting leaves the entry for the reply or the
      // close to clear; only a real expiry removes it.
      if (!std::get<0>(std::get<1>(outcome))) {
        shared->take(id);
        co_return session_failure(fmt::format("CDP command timed out: {}", method));
      }
      co_return session_failure(std::string(socket_closed));
    }
    received = std::move(std::get<0>(outcome));
  }
  auto& [ec, reply] = received;
  if (ec) co_return session_failure(std::string(socket_closed));
  if (!reply) co_return session_failure(std::move(reply.error()));
  co_return std::move(*reply);
}

// The member `key` of `value` when `value` is an object holding it.
const json* member_of(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

asio::awaitable<CdpSession::Result> evaluate_script(std::shared_ptr<SessionShared> shared, std::string script,
                                                    std::chrono::nanoseconds limit) {
  json params = json::object();
  params["awaitPromise"] = true;
  params["expression"] = std::move(script);
  params["returnByValue"] = true;
  params["userGesture"] = false;
  auto value = co_await send_command(std::move(shared), "Runtime.evaluate", std::move(params), limit);
  if (!value) co_return value;
  // A script that throws still gets a successful command reply, so this has to be looked at before
  // `result`.
  if (const json* details = member_of(*value, "exceptionDetails")) {
    co_return session_failure(fmt::format("renderer evaluation failed: {}", renderer_exception_text(*details)));
  }
  const json* result = member_of(*value, "result");
  // The reply nests the value: {"result":{"type":"number","value":3}} gives 3, while
  // {"result":{"type":"undefined"}} has no `value` and gives null.
  const json* script_value = result ? member_of(*result, "value") : nullptr;
  co_return script_value ? *script_value : json(nullptr);
}

}  // namespace

std::string renderer_exception_text(const json& details) {
  const json* chosen = nullptr;
  const json* exception = member_of(details, "exception");
  // With {"text":"Uncaught","exception":{"description":"Error: x"}} the answer is "Error: x";
  // without the description it is "Uncaught".
  if (const json* description = exception ? member_of(*exception, "description") : nullptr) {
    chosen = description;
  } else {
    chosen = member_of(details, "text");
  }
  if (chosen == nullptr || !chosen->is_string()) return "unknown renderer exception";
  return *chosen->get_ptr<const std::string*>();
}

CdpSession::CdpSession(std::shared_ptr<SessionShared> shared, std::shared_ptr<SendingEnd> sender,
                       std::chrono::nanoseconds command_limit)
    : shared_(std::move(shared)), sender_(std::move(sender)), command_limit_(command_limit) {}

CdpSession::~CdpSession() = default;

asio::awaitable<CdpSession::Opened> CdpSession::connect(records::TargetInfo target, std::uint16_t expected_port,
                                                       CdpSessionLimits limits) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const auto url = validate_cdp_ws_url(target, expected_port);
  if (!url) co_return std::unexpected(url.error());

  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto socket = std::make_shared<WebSocket>(strand);
  // The close handshake gets the opening's limit, so a peer that never
  // answers a close cannot hold the tasks; messages keep the client's
  // default limits.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::duration_cast<websocket::stream_base::duration>(limits.open);
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  socket->set_option(timeouts);

  // Spawned on the strand rather than awaited directly, because this coroutine itself runs on the
  // caller's executor, and the socket must be touched on its strand.
  const error_code ec = co_await asio::co_spawn(strand, open_websocket(socket, dial_target(*url), limits.open),
                                                asio::use_awaitable);
  if (ec == beast::error::timeout) co_return session_failure("CDP WebSocket open timed out");
  if (ec) co_return session_failure(fmt::format("CDP WebSocket open failed: {}", ec.message()));

  auto shared = std::make_shared<SessionShared>(strand);
  // Each task holds its own references to the socket and the shared state, so both outlive this
  // call and end by themselves.
  asio::co_spawn(strand, cdp_writer_task(socket, shared), asio::detached);
  asio::co_spawn(strand, cdp_reader_task(socket, shared), asio::detached);
  // Built in place: a temporary SendingEnd would close the senders in its destructor, and the
  // writer would stop at once.
  std::shared_ptr<SendingEnd> sender(new SendingEnd{shared});
  co_return CdpSession(std::move(shared), std::move(sender), limits.command);
}

// The awaitable carries its own copy of shared_ but not of sender_, so it may outlive the
// CdpSession without keeping the sending end open.
asio::awaitable<CdpSession::Result> CdpSession::send(std::string method, json params) {
  return send_command(shared_, std::move(method), std::move(params), command_limit_);
}

asio::awaitable<CdpSession::Result> CdpSession::evaluate(std::string script) {
  return evaluate_script(shared_, std::move(script), command_limit_);
}

asio::awaitable<CdpSession::Result> CdpSession::evaluate(std::string script, std::chrono::nanoseconds limit) {
  return evaluate_script(shared_, std::move(script), limit);
}

void CdpSession::close() {
  // Set first, so new commands are refused from here on, even while the close frame still waits
  // behind queued messages.
  shared_->closed = true;
  // exchange returns the old value, so of several callers at once one sees false and queues the
  // frame. A push refused because the writer has ended needs no handling.
  if (!shared_->close_queued.exchange(true)) shared_->queue.push(Outgoing{{}, true});
}

bool CdpSession::is_closed() const { return shared_->closed; }

}  // namespace tvq::theme
