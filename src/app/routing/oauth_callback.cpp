/*
 * Runs a small HTTP endpoint on the loopback address that catches the browser's return from
 * sign-in. Opening the listener binds a port, which the caller can read, and waiting then accepts
 * connections one after another until the deadline. Each connection gets one read, whose bytes are
 * judged against the expected state and answered with a status page. Only a verdict that holds a
 * callback leaves the loop; wrong paths, malformed requests and foreign states are answered and
 * forgotten. The acceptor and the sockets share one io_context, which is run only while a read is
 * pending.
 */
#include "src/app/routing/oauth_callback.h"

#include <algorithm>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "common/url_parse.h"
#include "common/utf8.h"

namespace tvq::app::routing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct PageVariant {
  std::string_view title;
  std::string_view accent;
  std::string_view icon;
  std::string_view note;
  std::string_view closing;
};

constexpr PageVariant success_page = {"授权回调已收到", "#36d399", "✓", "回调已收到",
                                      "请返回 Tessarin，等待模型配置完成。此页面可以关闭。"};
constexpr PageVariant failure_page = {"授权没有完成", "#fb7185", "!", "回调未完成",
                                      "请返回 Tessarin 查看错误信息并重新尝试。"};

// Works on single bytes, so multi-byte UTF-8 passes through unchanged. Both quote characters are
// replaced too, which keeps the result usable inside an attribute as well as in text.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr std::string_view row_style =
    "display:flex;align-items:center;gap:12px;padding:14px 16px;border-radius:16px;"
    "background:rgba(255,255,255,.06)";
constexpr std::string_view note_style = "margin-left:auto;font-size:12px;color:#94a3b8";

// Inserts its arguments without escaping, so callers must pass fixed text or ready markup.
std::string step_row(std::string_view mark, std::string_view colour, std::string_view label, std::string_view note) {
  return fmt::format(R"~(<div style="{}"><b style="color:{}">{}</b><span>{}</span><small style="{}">{}</small></div>)~",
                     row_style, colour, mark, label, note_style, note);
}

// Only the message is escaped; the variant's fields go in as they stand and must remain constants
// of this program.
std::string page_html(const PageVariant& v, std::string_view message) {
  std::string html;
  html += R"~(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8">)~";
  html += R"~(<meta name="viewport" content="width=device-width,initial-scale=1">)~";
  html += fmt::format("<title>{} · Tessarin</title></head>", v.title);
  html +=
      R"~(<body style="margin:0;min-height:100vh;background:#0b1020;color:#eef2ff;)~"
      R"~(font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;display:flex;align-items:center;)~"
      R"~(justify-content:center;padding:24px;box-sizing:border-box">)~";
  html +=
      R"~(<main style="width:min(520px,100%);background:linear-gradient(145deg,#17213b,#10172c);)~"
      R"~(border:1px solid rgba(148,163,184,.22);border-radius:28px;padding:34px;)~"
      R"~(box-shadow:0 24px 80px rgba(0,0,0,.38)">)~";
  html +=
      R"~(<div style="display:flex;align-items:center;gap:10px;font-size:13px;letter-spacing:.16em;)~"
      R"~(color:#a5b4fc;font-weight:700"><span style="width:28px;height:28px;border-radius:9px;)~"
      R"~(background:#6366f1;color:#fff;font-size:12px;letter-spacing:0;display:flex;align-items:center;)~"
      R"~(justify-content:center">CX</span>TESSARIN</div>)~";
  // The accent is used twice: alone as the text colour, and with 22 appended as a background. A
  // six-digit colour thus becomes an eight-digit one with an alpha byte, as in #36d39922, so an
  // accent must keep the six-digit form.
  html += fmt::format(
      R"~(<div style="width:72px;height:72px;border-radius:24px;background:{0}22;color:{0};font-size:42px;)~"
      R"~(font-weight:700;margin:38px 0 22px;display:flex;align-items:center;justify-content:center">{1}</div>)~",
      v.accent, v.icon);
  html += fmt::format(R"~(<h1 style="font-size:30px;line-height:1.2;margin:0 0 12px;letter-spacing:-.03em">{}</h1>)~",
                      v.title);
  html += fmt::format(R"~(<p style="font-size:16px;line-height:1.7;color:#cbd5e1;margin:0">{}</p>)~",
                      html_escaped(message));
  html += R"~(<div style="display:grid;gap:10px;margin-top:28px">)~";
  html += step_row("✓", "#36d399", "浏览器登录 ZORVAPI", "已完成");
  html += step_row(v.icon, v.accent, "返回 Tessarin", v.note);
  html += step_row("…", "#fbbf24", "安装并同步本地模型", "请看管理器");
  html += "</div>";
  html += fmt::format(R"~(<p style="font-size:13px;line-height:1.6;color:#94a3b8;margin:24px 0 0">{}</p>)~", v.closing);
  html += "</main>";
  // Browsers refuse to close a window the page did not open; that refusal
  // is fine, the page then simply stays.
  html += "<script>setTimeout(function(){try{window.close()}catch(e){}},1800)</script>";
  html += "</body></html>";
  return html;
}

// Equal bytes, in a time that depends only on the lengths.
bool same_secret(std::string_view a, std::string_view b) {
  // Starting at 1 for unequal lengths makes the result false whatever the bytes are. This matters
  // when the longer text ends in zero bytes, which would otherwise match the zeros used as
  // padding.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are gathered with OR and the loop has no early exit, so the position of the
    // first mismatch does not show in the running time.
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Leaves the callback unset, which is what tells the wait loop to carry on after answering.
CallbackVerdict failure(std::string_view message) { return {false, message, std::nullopt}; }

// The system's words; Windows gives them in the ANSI code page.
std::string socket_text(const boost::system::error_code& ec) { return common::utf8_lossy(ec.message()); }

}  // namespace

// Checks run from form to meaning: request line, address, path, state, then the website's own
// error. The returned message views the constants in the header, so it outlives the request bytes.
CallbackVerdict judge_callback_request(std::string_view bytes, std::string_view state) {
  const std::string text = common::utf8_lossy(bytes);
  if (text.empty()) return failure(callback_malformed_text);
  // Without a newline, find gives npos and the whole text counts as the line, so a request cut
  // short by the read limit is still judged.
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with("GET ")) return failure(callback_malformed_text);
  std::string_view rest = line.substr(4);
  while (!rest.empty() && ascii_space(rest.front())) rest.remove_prefix(1);
  // For "GET /oauth/callback?code=a&state=b HTTP/1.1" this yields
  // "/oauth/callback?code=a&state=b"; the HTTP version is not looked at.
  const std::string_view target = rest.substr(0, std::find_if(rest.begin(), rest.end(), ascii_space) - rest.begin());
  if (target.empty()) return failure(callback_malformed_text);

  // A browser sends only the path and query here, so a host is put in front to make a full address
  // for the parser. The port plays no part in the checks and is left out.
  const auto url = common::parse_url(fmt::format("http://127.0.0.1{}", target));
  if (!url) return failure(callback_bad_address_text);
  if (url->path != oauth_callback_path) return failure(callback_bad_path_text);

  std::string got_state;
  OAuthCallback callback;
  for (auto& [name, value] : common::parse_form_fields(url->query.value_or(""))) {
    // The state is kept as raw parsed bytes, while code and error are cleaned to valid UTF-8
    // before they are handed on.
    if (name == "state") got_state = std::move(value);
    if (name == "code") callback.code = common::utf8_lossy(value);
    if (name == "error") callback.error = common::utf8_lossy(value);
  }
  // Must come before the error is looked at; otherwise any local request with an error parameter
  // could end the sign-in without knowing the state.
  if (!same_secret(got_state, state)) return failure(callback_state_mismatch_text);
  // A refusal still carries the callback, so it shows the failure page and also ends the wait.
  if (callback.error) return {false, callback_refused_text, std::move(callback)};
  return {true, callback_received_text, std::move(callback)};
}

std::string callback_page(bool success, std::string_view message) {
  const std::string page = page_html(success ? success_page : failure_page, message);
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      page.size(), page);
}

// Lives on the heap because the acceptor refers to the io_context, whose address must not change
// when the listener is moved. The context is declared first so that it is built before the
// acceptor and destroyed after it.
struct CallbackListener::Parts {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
};

CallbackListener::CallbackListener(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// The moves and the destructor are defined here, where Parts is complete, because unique_ptr needs
// the full type to delete it.
CallbackListener::CallbackListener(CallbackListener&&) noexcept = default;
CallbackListener& CallbackListener::operator=(CallbackListener&&) noexcept = default;
CallbackListener::~CallbackListener() { close(); }

std::uint16_t CallbackListener::port() const { return parts_ ? parts_->port : 0; }

// May be called repeatedly and on a moved-from listener, as the destructor does. The parts are
// kept, so the port number can still be read after closing.
void CallbackListener::close() {
  if (!parts_) return;
  boost::system::error_code ignored;
  parts_->acceptor.close(ignored);
}

std::expected<CallbackListener, ManagerError> CallbackListener::open() {
  auto parts = std::make_unique<Parts>();
  boost::system::error_code ec;
  auto& acceptor = parts->acceptor;
  // Each step runs only if the one before it succeeded, so the code tested at the end belongs to
  // the first failure.
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ManagerError::engine(fmt::format("无法启动 OAuth 本机回调：{}", socket_text(ec))));
  // Binding to port 0 lets the system choose, so the real number has to be read back from the
  // socket.
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(ManagerError::internal(fmt::format("读取 OAuth 回调端口失败：{}", socket_text(ec))));
  parts->port = local.port();
  return CallbackListener(std::move(parts));
}

namespace {

enum class ReadEnd : std::uint8_t { data, silent, failed };

struct ReadResult {
  ReadEnd end = ReadEnd::silent;
  std::string bytes;
  boost::system::error_code error;
};

// One read of at most the limit, waited for up to `timeout` whatever mode
// the socket inherited from the listener: on Windows an accepted socket is
// non-blocking like its listener, and an early would-block there must not
// end the sign-in.
ReadResult read_once(asio::io_context& io, tcp::socket& socket, std::chrono::milliseconds timeout) {
  ReadResult result;
  boost::system::error_code ec;
  socket.non_blocking(false, ec);
  socket.native_non_blocking(false, ec);
  std::string buffer(oauth_callback_read_limit, '\0');
  bool finished = false;
  // The handler writes to locals of this function by reference, so it must have run before the
  // function returns, on the timeout path too.
  socket.async_read_some(asio::buffer(buffer), [&](const boost::system::error_code& error, std::size_t n) {
    finished = true;
    result.error = error;
    buffer.resize(n);
  });
  // A context that has run out of work stays stopped, and without the restart the read of a later
  // connection would never be served.
  io.restart();
  io.run_for(timeout);
  const bool timed_out = !finished;
  if (timed_out) {
    // Whatever code the cancelled read ends with (Wine's is not always
    // "aborted"), it is the timeout's doing, not a failure of the read.
    socket.cancel(ec);
    socket.close(ec);
    io.restart();
    // Runs the handler of the cancelled read while the buffer and result it refers to still exist.
    io.run();
    // Bytes that arrived just as the time ran out are kept and judged. The socket is closed by
    // then, so the page cannot be delivered, but a matching state still ends the wait.
    if (result.error || buffer.empty()) return {ReadEnd::silent, {}, {}};
  }
  // A client that closes without sending counts as empty data, not as a failed read; it is judged
  // malformed and the wait goes on.
  if (result.error == asio::error::eof) result.error = {};
  if (result.error) return {ReadEnd::failed, {}, result.error};
  return {ReadEnd::data, std::move(buffer), {}};
}

void answer_and_close(tcp::socket& socket, const CallbackVerdict& verdict) {
  boost::system::error_code ignored;
  // The page is a temporary that lives until the end of this statement, which is enough because
  // the write is synchronous. Write errors are ignored since the verdict is already settled.
  asio::write(socket, asio::buffer(callback_page(verdict.success, verdict.message)), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

// Needs a listener that has not been moved from. Accepting is non-blocking and polled, so the
// deadline is noticed even when nobody connects.
std::expected<OAuthCallback, ManagerError> CallbackListener::wait(std::string_view state, const CallbackWait& wait) {
  auto& acceptor = parts_->acceptor;
  boost::system::error_code ec;
  acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(ManagerError::internal(fmt::format("设置 OAuth 回调监听失败：{}", socket_text(ec))));
  const auto deadline = std::chrono::steady_clock::now() + wait.limit;
  for (;;) {
    // Looked at on every turn, so requests that keep arriving cannot hold
    // the sign-in open.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(ManagerError::engine(std::string(oauth_timeout_text)));
    tcp::socket socket(parts_->io);
    acceptor.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      // Sleeps no longer than the time left: with a 50 ms poll and 20 ms to go, it sleeps 20 ms.
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(wait.poll, deadline - now));
      continue;
    }
    if (ec) return std::unexpected(ManagerError::engine(fmt::format("OAuth 回调监听失败：{}", socket_text(ec))));
    ReadResult read = read_once(parts_->io, socket, wait.read_timeout);
    if (read.end == ReadEnd::silent) continue;
    if (read.end == ReadEnd::failed) {
      return std::unexpected(ManagerError::engine(fmt::format("读取 OAuth 回调失败：{}", socket_text(read.error))));
    }
    CallbackVerdict verdict = judge_callback_request(read.bytes, state);
    answer_and_close(socket, verdict);
    if (verdict.callback) return std::move(*verdict.callback);
  }
}

}  // namespace tvq::app::routing
