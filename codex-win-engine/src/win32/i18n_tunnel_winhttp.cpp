// The localisation tunnel on Windows: a WebSocket over TLS through WinHTTP
// (the upgrade, then WinHttpWebSocketSend/Receive), checked against the
// system's roots with WinHTTP's own host-name check. The session is
// asynchronous: a blocking call would outlive the closing of its handle
// (Wine's does), and a dropped tunnel must end its pending calls at once.
// WinHTTP's completions arrive on its own threads and are handed to the
// proxy's executor. Dropping closes the handles: pending calls fail and no
// close frame is sent. WinHTTP answers pings itself and never shows them,
// so a ping before "ready" is not seen here (the proxy's readiness deadline
// still holds).

// Asio's headers bring in Winsock 2, which must come before windows.h.
#include "codex-win-engine/src/win32/i18n_tunnel_winhttp.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/win32/utf16.h"

namespace tvq::win_engine {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

error_code winhttp_error(DWORD code) { return {static_cast<int>(code), boost::system::system_category()}; }

// How one asynchronous WinHTTP call ended.
struct Completion {
  DWORD error = ERROR_SUCCESS;
  DWORD count = 0;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
};

// The calls that can be pending at once: one step of the opening, or one
// receive beside one send.
enum class Slot { open, receive, send };
constexpr std::size_t slot_count = 3;

// One tunnel's handles and its pending calls. WinHTTP's callback finds it
// through each handle's context (a shared_ptr of its own, freed when that
// handle's closing is reported), so it lives until the last callback.
class TunnelState {
 public:
  using Finish = std::move_only_function<void(Completion)>;

  // Closing fails every pending call; later calls fail at once.
  void close() {
    std::lock_guard lock(handles_mutex_);
    closed_ = true;
    for (HINTERNET* handle : {&websocket_, &request_, &connection_, &session_}) {
      if (*handle != nullptr) WinHttpCloseHandle(*handle);
      *handle = nullptr;
    }
  }
  void close_request() {
    std::lock_guard lock(handles_mutex_);
    if (request_ != nullptr) WinHttpCloseHandle(request_);
    request_ = nullptr;
  }

  // Runs `call` with the handle in `member` while no close can come between
  // (the handle value is never used once closed); `finish` gets the call's
  // completion, or its immediate failure. `call` answers ERROR_SUCCESS when
  // the completion will come through the callback.
  template <class Call>
  void start(Slot slot, HINTERNET TunnelState::*member, Finish finish, Call call) {
    DWORD error = ERROR_WINHTTP_OPERATION_CANCELLED;
    {
      std::lock_guard lock(handles_mutex_);
      HINTERNET handle = closed_ ? nullptr : this->*member;
      if (handle != nullptr) {
        set_pending(slot, std::move(finish));
        error = call(handle);
        if (error == ERROR_SUCCESS) return;
        finish = take_pending(slot);
      }
    }
    if (finish) finish({error});
  }

  // From WinHTTP's callback.
  void complete(Slot slot, Completion completion) {
    if (auto finish = take_pending(slot)) finish(completion);
  }
  void handle_closing(HINTERNET handle) {
    // Whatever was pending on a closed handle ends as cancelled, in case the
    // call's own failure was not reported before the closing.
    std::vector<Slot> slots;
    if (handle == websocket_seen_) slots = {Slot::receive, Slot::send};
    else if (handle == request_seen_) slots = {Slot::open};
    for (Slot slot : slots) complete(slot, {ERROR_WINHTTP_OPERATION_CANCELLED});
  }

  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  HINTERNET websocket_ = nullptr;
  // The values the callback compares against, kept after closing.
  HINTERNET request_seen_ = nullptr;
  HINTERNET websocket_seen_ = nullptr;
  std::mutex handles_mutex_;
  bool closed_ = false;

 private:
  void set_pending(Slot slot, Finish finish) {
    std::lock_guard lock(pending_mutex_);
    pending_[static_cast<std::size_t>(slot)] = std::move(finish);
  }
  Finish take_pending(Slot slot) {
    std::lock_guard lock(pending_mutex_);
    return std::exchange(pending_[static_cast<std::size_t>(slot)], nullptr);
  }

  // Taken inside handles_mutex_ (a callback may run within a WinHTTP call),
  // never the other way round.
  std::mutex pending_mutex_;
  Finish pending_[slot_count];
};

using StateRef = std::shared_ptr<TunnelState>;

void CALLBACK on_winhttp_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* holder = reinterpret_cast<StateRef*>(context);
  if (holder == nullptr) return;
  TunnelState& state = **holder;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      state.complete(Slot::open, {});
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE: {
      Completion completion;
      if (info != nullptr && length >= sizeof(WINHTTP_WEB_SOCKET_STATUS)) {
        const auto* socket_status = static_cast<const WINHTTP_WEB_SOCKET_STATUS*>(info);
        completion.count = socket_status->dwBytesTransferred;
        completion.type = socket_status->eBufferType;
      }
      state.complete(status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE ? Slot::receive : Slot::send, completion);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      if (handle == state.websocket_seen_ && info != nullptr && length >= sizeof(WINHTTP_WEB_SOCKET_ASYNC_RESULT)) {
        const auto* result = static_cast<const WINHTTP_WEB_SOCKET_ASYNC_RESULT*>(info);
        const DWORD error = result->AsyncResult.dwError == ERROR_SUCCESS ? ERROR_WINHTTP_INTERNAL_ERROR
                                                                         : result->AsyncResult.dwError;
        if (result->Operation == WINHTTP_WEB_SOCKET_RECEIVE_OPERATION) state.complete(Slot::receive, {error});
        if (result->Operation == WINHTTP_WEB_SOCKET_SEND_OPERATION) state.complete(Slot::send, {error});
      } else if (info != nullptr && length >= sizeof(WINHTTP_ASYNC_RESULT)) {
        const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
        state.complete(Slot::open, {result->dwError == ERROR_SUCCESS ? ERROR_WINHTTP_INTERNAL_ERROR : result->dwError});
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      state.handle_closing(handle);
      delete holder;
      break;
    default:
      break;
  }
}

// Awaits one asynchronous call: `start` is given the function that ends
// the wait. The completion is handed to `executor`, which counts the call as
// outstanding work until then. Not a coroutine, and the initiation is a
// named object: GCC 12 loses the captures of lambdas made inside coroutines.
struct StartCall {
  asio::any_io_executor executor;

  template <class Handler, class Start>
  void operator()(Handler handler, Start start) const {
    start(PostCompletion<Handler>{asio::prefer(executor, asio::execution::outstanding_work.tracked),
                                  std::move(handler)});
  }

  template <class Handler>
  struct PostCompletion {
    decltype(asio::prefer(std::declval<asio::any_io_executor>(), asio::execution::outstanding_work.tracked)) tracked;
    Handler handler;

    void operator()(Completion completion) {
      asio::post(tracked, Deliver{std::move(handler), completion});
    }
    struct Deliver {
      Handler handler;
      Completion completion;
      void operator()() { std::move(handler)(completion); }
    };
  };
};

template <class Start>
asio::awaitable<Completion> await_call(const asio::any_io_executor& executor, Start&& start) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Completion)>(StartCall{executor}, asio::use_awaitable,
                                                                               std::forward<Start>(start));
}

// One call's start: `call` runs with the handle in `member` (see
// TunnelState::start). Made by the plain functions below, never inside a
// coroutine, for the same reason.
struct CallStart {
  StateRef state;
  Slot slot;
  HINTERNET TunnelState::*member;
  std::function<DWORD(HINTERNET)> call;
  void operator()(TunnelState::Finish finish) const { state->start(slot, member, std::move(finish), call); }
};

CallStart send_request_start(StateRef state) {
  return {std::move(state), Slot::open, &TunnelState::request_, [](HINTERNET request) -> DWORD {
            return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
                       ? ERROR_SUCCESS
                       : GetLastError();
          }};
}

CallStart receive_response_start(StateRef state) {
  return {std::move(state), Slot::open, &TunnelState::request_, [](HINTERNET request) -> DWORD {
            return WinHttpReceiveResponse(request, nullptr) ? ERROR_SUCCESS : GetLastError();
          }};
}

// `buffer` stays the caller's until the completion.
CallStart receive_start(StateRef state, char* buffer, DWORD size) {
  return {std::move(state), Slot::receive, &TunnelState::websocket_, [buffer, size](HINTERNET websocket) -> DWORD {
            DWORD count = 0;
            WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
            return WinHttpWebSocketReceive(websocket, buffer, size, &count, &type);
          }};
}

CallStart send_start(StateRef state, char* bytes, DWORD size) {
  return {std::move(state), Slot::send, &TunnelState::websocket_, [bytes, size](HINTERNET websocket) -> DWORD {
            return WinHttpWebSocketSend(websocket, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, bytes, size);
          }};
}

struct CloseTunnel {
  StateRef state;
  void operator()() const { state->close(); }
};

DWORD clamp_ms(std::chrono::milliseconds limit) {
  return static_cast<DWORD>(std::clamp<std::int64_t>(limit.count(), 1, INT_MAX));
}

// Gives `handle` the state as its callback context; a handle closing
// reports it, and the reference goes with it.
bool attach_state(HINTERNET handle, const StateRef& state) {
  auto* holder = new StateRef(state);
  auto context = reinterpret_cast<DWORD_PTR>(holder);
  if (!WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    delete holder;
    return false;
  }
  return true;
}

// The synchronous part of the opening: session, connection and the request
// that asks for the upgrade. Kept under the handles' lock, so a cancel
// between two steps finds every handle made so far.
DWORD prepare_request(TunnelState& state, const StateRef& self, const I18nProxyConfig& config) {
  std::lock_guard lock(state.handles_mutex_);
  if (state.closed_) return ERROR_WINHTTP_OPERATION_CANCELLED;
  const I18nTunnelAddress& address = config.tunnel;
  const auto host = platform::win32::to_utf16(address.host);
  const auto path = platform::win32::to_utf16(address.path);
  if (!host || !path) return ERROR_INVALID_PARAMETER;
  // No User-Agent and no proxy: the tunnel goes straight to its host, as on
  // Linux.
  state.session_ = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                               WINHTTP_FLAG_ASYNC);
  if (state.session_ == nullptr) return GetLastError();
  if (WinHttpSetStatusCallback(state.session_, on_winhttp_status,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return GetLastError();
  }
  const int limit = static_cast<int>(clamp_ms(config.limits.tunnel_connect));
  if (!WinHttpSetTimeouts(state.session_, limit, limit, limit, limit)) return GetLastError();
  state.connection_ = WinHttpConnect(state.session_, host->c_str(), address.port, 0);
  if (state.connection_ == nullptr) return GetLastError();
  state.request_ = WinHttpOpenRequest(state.connection_, L"GET", path->c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (state.request_ == nullptr) return GetLastError();
  state.request_seen_ = state.request_;
  if (!attach_state(state.request_, self)) return GetLastError();
  if (!WinHttpSetOption(state.request_, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) return GetLastError();
  return ERROR_SUCCESS;
}

// After the answer's head: a 101 becomes the WebSocket handle, with no
// time limit of WinHTTP's (the proxy's own deadlines end a quiet tunnel).
DWORD complete_upgrade(TunnelState& state, const StateRef& self) {
  std::lock_guard lock(state.handles_mutex_);
  if (state.closed_) return ERROR_WINHTTP_OPERATION_CANCELLED;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(state.request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return GetLastError();
  }
  if (status != 101) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  DWORD forever = 0;
  WinHttpSetOption(state.request_, WINHTTP_OPTION_RECEIVE_TIMEOUT, &forever, sizeof forever);
  WinHttpSetOption(state.request_, WINHTTP_OPTION_SEND_TIMEOUT, &forever, sizeof forever);
  auto* holder = new StateRef(self);
  state.websocket_ = WinHttpWebSocketCompleteUpgrade(state.request_, reinterpret_cast<DWORD_PTR>(holder));
  if (state.websocket_ == nullptr) {
    delete holder;
    return GetLastError();
  }
  state.websocket_seen_ = state.websocket_;
  return ERROR_SUCCESS;
}

class WinHttpI18nTunnel final : public I18nTunnel {
 public:
  explicit WinHttpI18nTunnel(StateRef state) : state_(std::move(state)) {}
  ~WinHttpI18nTunnel() override { state_->close(); }

  // Fragments are gathered to a whole message, never past the budget by
  // more than one piece.
  asio::awaitable<std::expected<I18nTunnelMessage, error_code>> receive(std::uint64_t budget) override {
    const auto executor = co_await asio::this_coro::executor;
    I18nTunnelMessage message;
    std::string& payload = message.payload;
    for (;;) {
      const std::size_t had = payload.size();
      payload.resize(had + read_piece);
      auto start = receive_start(state_, payload.data() + had, static_cast<DWORD>(read_piece));
      const Completion done = co_await await_call(executor, std::move(start));
      payload.resize(had + (done.error == ERROR_SUCCESS ? std::min<DWORD>(done.count, read_piece) : 0));
      // The peer went away without a close frame.
      if (done.error == ERROR_WINHTTP_CONNECTION_ERROR) co_return I18nTunnelMessage{I18nTunnelMessageKind::ended, {}};
      if (done.error != ERROR_SUCCESS) co_return std::unexpected(winhttp_error(done.error));
      if (done.type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) co_return I18nTunnelMessage{I18nTunnelMessageKind::close, {}};
      if (payload.size() > budget) co_return I18nTunnelMessage{I18nTunnelMessageKind::over_budget, {}};
      if (done.type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE) {
        message.kind = I18nTunnelMessageKind::binary;
        co_return message;
      }
      if (done.type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
        message.kind = I18nTunnelMessageKind::text;
        co_return message;
      }
    }
  }

  asio::awaitable<error_code> send_binary(std::string_view bytes) override {
    const auto executor = co_await asio::this_coro::executor;
    // WinHTTP reads the bytes until the send completes; they are kept here.
    std::string kept(bytes);
    auto start = send_start(state_, kept.data(), static_cast<DWORD>(kept.size()));
    const Completion done = co_await await_call(executor, std::move(start));
    co_return done.error == ERROR_SUCCESS ? error_code() : winhttp_error(done.error);
  }

  void drop() override { state_->close(); }

 private:
  static constexpr std::size_t read_piece = 65536;
  StateRef state_;
};

}  // namespace

asio::awaitable<I18nTunnelResult> open_winhttp_i18n_tunnel(const I18nProxyConfig& config, I18nOpenCanceller& cancel) {
  // A certificate file of its own is what the native TLS stream offers
  // tests; WinHTTP checks against the system's roots only.
  if (!config.trusted_ca_file.empty()) {
    co_return std::unexpected(boost::system::errc::make_error_code(boost::system::errc::operation_not_supported));
  }
  const auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<TunnelState>();
  cancel = CloseTunnel{state};
  DWORD error = prepare_request(*state, state, config);
  if (error == ERROR_SUCCESS) {
    auto start = send_request_start(state);
    error = (co_await await_call(executor, std::move(start))).error;
  }
  if (error == ERROR_SUCCESS) {
    auto start = receive_response_start(state);
    error = (co_await await_call(executor, std::move(start))).error;
  }
  if (error == ERROR_SUCCESS) error = complete_upgrade(*state, state);
  cancel = nullptr;
  if (error != ERROR_SUCCESS) {
    state->close();
    co_return std::unexpected(winhttp_error(error));
  }
  state->close_request();
  co_return std::make_unique<WinHttpI18nTunnel>(std::move(state));
}

}  // namespace tvq::win_engine
