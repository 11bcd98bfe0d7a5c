/*
 * Runs HTTP requests through WinHTTP and delivers the body to a string or, piece by piece, to a
 * sink. get and post go through into_memory, download_to_sink fills its own Transfer, and both
 * paths end in perform. perform plans the proxy, loads the optional extra authority and opens the
 * session, then loops: each round opens a connection and a request for the current URL and ends in
 * a result, an error, or another round for a redirect or a proxy's 407. One deadline spans the
 * rounds. From the send onwards CancelWatch may close the request from its own thread, so calls on
 * it go through with_request.
 */
#include "net/http_client.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/url_parse.h"
#include "logging/log.h"
#include "net/win32/server_trust.h"
#include "platform/win32/utf16.h"

// WinHTTP in synchronous mode, one session per request. It follows no
// redirect and reads no proxy setting on its own: both are decided here, as
// the libcurl client decides them. Deadlines are WinHTTP's per-call timeouts,
// each set to what is left of the total before the call.
namespace tvq::net {
namespace {

using platform::win32::to_utf16;
using platform::win32::to_utf8;
using Clock = std::chrono::steady_clock;

constexpr std::string_view log_target = "zorv_tessarin_lib::net::http";
constexpr int max_redirects = 5;
constexpr DWORD read_piece_bytes = 100 * 1024;

// Sole owner of one WinHTTP handle: moving empties the source, so the handle is closed once. Null
// means no handle, which is how a failed open shows. perform relies on the destructors running in
// reverse order of declaration, which closes a request before its connection and a connection
// before the session.
class Internet {
 public:
  Internet() = default;
  explicit Internet(HINTERNET handle) : handle_(handle) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  Internet(Internet&& other) noexcept : handle_(other.release()) {}
  Internet& operator=(Internet&& other) noexcept {
    if (this != &other) {
      if (handle_ != nullptr) WinHttpCloseHandle(handle_);
      handle_ = other.release();
    }
    return *this;
  }
  ~Internet() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Hands the handle to a closer that may run on another thread.
  HINTERNET release() { return std::exchange(handle_, nullptr); }

 private:
  HINTERNET handle_ = nullptr;
};

HttpError setup_error(std::string text) { return {HttpError::Kind::Setup, std::move(text), 0}; }

HttpError network_error(std::string_view where, std::string_view detail) {
  return {HttpError::Kind::Network, fmt::format("request to {} failed: {}", where, detail), 0};
}

HttpError timeout_error(std::string_view where, std::string_view detail) {
  return {HttpError::Kind::Timeout, fmt::format("request to {} timed out: {}", where, detail), 0};
}

// Supplies only the detail of a message; whether an error counts as a timeout is decided by failed
// in perform. The certificate errors share one text, so the number is kept to tell them apart.
std::string describe(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT: return "operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve the host";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return fmt::format("the server's certificate was not accepted (WinHTTP error {})", error);
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer is not HTTP";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "the request was closed";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "URL rejected";
    default: return fmt::format("WinHTTP error {}", error);
  }
}

// What one request in memory or to a sink collects.
struct Transfer {
  // One of body and sink must be set: perform appends to body if it is non-null and otherwise
  // calls sink. The pointers are borrowed and must stay valid until perform returns.
  std::string* body = nullptr;
  const std::function<bool(std::string_view)>* sink = nullptr;
  std::uint64_t cap = 0;
  std::uint64_t received = 0;
  const std::function<void(const TransferProgress&)>* on_progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

bool cancel_requested(const Transfer& transfer) {
  return transfer.cancel != nullptr && transfer.cancel->load(std::memory_order_relaxed);
}

struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query, never the fragment
};

std::string lower_scheme(std::string_view url) {
  const auto colon = url.find(':');
  std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme;
}

// Only http and https, and only https when the caller asks; a URL WinHTTP
// would read differently from the parser is refused.
std::expected<Target, HttpError> crack(std::string_view url, bool https_only) {
  const std::string where = redact_url(url);
  auto parsed = common::parse_url_with_reason(url);
  if (!parsed) return std::unexpected(network_error(where, "URL rejected: " + parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected(network_error(where, fmt::format("protocol \"{}\" is not supported", parsed->scheme)));
  }
  if (https_only && parsed->scheme != "https") {
    return std::unexpected(network_error(where, fmt::format("protocol \"{}\" is disabled", parsed->scheme)));
  }
  // WinHttpCrackUrl would hand the fragment back with the extra info, and it would then be sent as
  // part of the path.
  parsed->fragment.reset();
  const auto wide = to_utf16(parsed->serialize());
  if (!wide) return std::unexpected(network_error(where, "URL rejected"));
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into the input, not a copy. The parts
  // are therefore not null-terminated and live only as long as wide, so they are copied with their
  // lengths below.
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts)) {
    return std::unexpected(network_error(where, "URL rejected"));
  }
  Target target;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  return target;
}

// Decodes a percent sign followed by two hex digits and copies all else as it stands: p%40ss
// becomes p@ss, while %4g stays unchanged because from_chars stops after the 4.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      out.push_back(static_cast<char>(value));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

struct ProxyPlan {
  DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring name;
  std::wstring user;
  std::wstring password;
};

// System: the user's Windows proxy settings (WinHTTP reads them, with
// automatic configuration); Direct: none; Custom: that HTTP proxy, for every
// host. Credentials in the custom URL go to WinHTTP only, never to a text.
std::expected<ProxyPlan, HttpError> plan_proxy(const Proxy& proxy) {
  ProxyPlan plan;
  switch (proxy.mode) {
    case ProxyMode::Direct:
      return plan;
    case ProxyMode::System:
      plan.access = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
      return plan;
    case ProxyMode::Custom:
      break;
  }
  if (proxy.custom_url.empty()) return std::unexpected(setup_error("custom proxy address is empty"));
  const auto url = common::parse_url(proxy.custom_url);
  if (!url || url->host_text().empty()) return std::unexpected(setup_error("custom proxy address is invalid"));
  if (url->scheme != "http") {
    return std::unexpected(setup_error(fmt::format("this build reaches proxies over http only, not {}", url->scheme)));
  }
  // WinHTTP takes the proxy as host and port without a scheme, so a missing port is written out as
  // 80.
  auto name = to_utf16(fmt::format("{}:{}", url->host_text(), url->port.value_or(80)));
  // The URL holds these percent-encoded, while WinHttpSetCredentials wants plain text. Decoding
  // can yield any bytes, so the conversions may fail and are checked below.
  auto user = to_utf16(percent_decode(url->username));
  auto password = to_utf16(percent_decode(url->password));
  if (!name || !user || !password) return std::unexpected(setup_error("custom proxy address is invalid"));
  plan.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  plan.name = std::move(*name);
  plan.user = std::move(*user);
  plan.password = std::move(*password);
  return plan;
}

std::expected<Internet, HttpError> open_session(const RequestOptions& options, const ProxyPlan& plan) {
  const auto agent = to_utf16(options.user_agent);
  if (!agent) return std::unexpected(setup_error("the user agent is not UTF-8"));
  const wchar_t* name = plan.name.empty() ? WINHTTP_NO_PROXY_NAME : plan.name.c_str();
  // A bypass list of its own keeps WinHTTP from exempting local names.
  const wchar_t* bypass = plan.name.empty() ? WINHTTP_NO_PROXY_BYPASS : L"";
  Internet session(WinHttpOpen(agent->c_str(), plan.access, name, bypass, 0));
  if (!session && plan.access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
    // Before Windows 8.1 (and in Wine) only the machine's WinHTTP setting.
    session = Internet(WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) return std::unexpected(setup_error(fmt::format("cannot open WinHTTP ({})", GetLastError())));
  // Redirects must come back as plain answers, since perform counts them, checks their scheme and
  // changes the verb itself.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  // A system that does not know TLS 1.3 refuses the combined mask, so TLS 1.2 is then asked for
  // alone.
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return session;
}

// Closes the request from a watcher thread when the caller cancels, so a
// transfer that waits on a silent server ends at once; the owner never
// touches a handle the watcher closed.
class CancelWatch {
 public:
  CancelWatch(Internet& request, const std::atomic<bool>* cancel) : request_(request) {
    if (cancel == nullptr) return;
    thread_ = std::jthread([this, cancel](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      while (!stop.stop_requested()) {
        if (cancel->load(std::memory_order_relaxed)) {
          // Releasing under the mutex leaves null in request_, so later with_request calls return
          // false and the owner's destructor does not close the handle a second time. Closing it
          // makes a blocked WinHTTP call return with an error.
          if (HINTERNET handle = request_.release()) WinHttpCloseHandle(handle);
          return;
        }
        // Looks at the flag about ten times a second and gives up the mutex while it waits. The
        // predicate is always false, so only the timeout or a stop request ends the wait; the stop
        // token spares the destructor from sitting out the interval.
        wake_.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
      }
    });
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;
  ~CancelWatch() {
    if (thread_.joinable()) {
      // The thread uses this object and request_, so it must have ended before either goes away.
      // perform declares the watch after the request, so the watch is destroyed first.
      thread_.request_stop();
      thread_.join();
    }
  }
  // Runs a WinHTTP call on the request unless the watcher closed it.
  template <class Call>
  bool with_request(Call&& call) {
    HINTERNET handle = nullptr;
    {
      // The mutex covers only the reading of the handle, not the call. Held across the call, it
      // would keep the watcher from closing the request while a receive blocks.
      std::lock_guard lock(mutex_);
      handle = request_.get();
    }
    return handle != nullptr && call(handle);
  }

 private:
  Internet& request_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

// Reads a header in two calls, the first without a buffer to learn the size in bytes. A header
// that is absent, over 64 KiB or not convertible gives nullopt, so callers cannot tell these cases
// apart.
std::optional<std::string> query_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0 || size > 64 * 1024) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  // On success size no longer counts the terminating null, so this trims it: for the value 1234
  // the size goes from 10 bytes to 8.
  value.resize(size / sizeof(wchar_t));
  auto text = to_utf8(value);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Accepts decimal digits and nothing else: 12x, an empty text and a number over 64 bits give
// nullopt. perform then treats the length as unknown and relies on its running count alone.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The absolute form of a Location answer against the address that gave it.
std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
  if (location.empty()) return std::nullopt;
  const auto colon = location.find(':');
  const auto slash = location.find('/');
  // A colon before the first slash marks a scheme, so the answer is absolute already. In a/b:c the
  // slash comes first and the text is taken as relative.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    return std::string(location);
  }
  const auto url = common::parse_url(base);
  if (!url) return std::nullopt;
  if (location.starts_with("//")) return url->scheme + ":" + std::string(location);
  std::string origin = url->scheme + "://" + url->host_text();
  if (url->port) origin += ":" + std::to_string(*url->port);
  if (location.starts_with("/")) return origin + std::string(location);
  if (location.starts_with("?")) return origin + url->path + std::string(location);
  // Replaces the last segment of the base path: /a/b.txt with c.txt gives /a/c.txt, whereas ?p=2
  // above gives /a/b.txt?p=2.
  const auto last = url->path.rfind('/');
  return origin + url->path.substr(0, last == std::string::npos ? 0 : last + 1) + std::string(location);
}

bool is_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Call {
  std::wstring_view verb = L"GET";
  std::string_view body;
  const std::vector<std::string>* headers = nullptr;
  bool any_status = false;
};

// One exchange with the server, redirects and a proxy's request for
// credentials included; the body goes to `transfer`.
std::expected<long, HttpError> perform(std::string_view first_url, const RequestOptions& options, Call call,
                                       Transfer& transfer) {
  const auto start = Clock::now();
  // Fixed once, so redirects and the proxy retry share one budget: with 30 s in all and 12 s spent
  // on the first round, the next starts with 18 s.
  const auto deadline = start + options.total_timeout;
  std::string url(first_url);
  std::string where = redact_url(url);
  auto plan = plan_proxy(options.proxy);
  if (!plan) return std::unexpected(plan.error());
  std::optional<ServerTrust> trust;
  // Read anew for each request and before connecting, so an unusable file stops the request
  // instead of leaving it to the system's roots alone.
  if (options.extra_ca_file) {
    auto loaded = load_server_trust(*options.extra_ca_file);
    if (!loaded) return std::unexpected(network_error(where, loaded.error()));
    trust = std::move(*loaded);
  }
  auto session = open_session(options, *plan);
  if (!session) return std::unexpected(session.error());
  std::wstring header_block;
  if (call.headers != nullptr) {
    for (const std::string& line : *call.headers) {
      auto wide = to_utf16(line);
      // A line break inside a line would end that header and start another, so such a line is
      // refused; the breaks are added only here.
      if (!wide || line.find_first_of("\r\n") != std::string::npos) {
        return std::unexpected(setup_error("cannot set the request headers"));
      }
      header_block += *wide + L"\r\n";
    }
  }

  const auto left_ms = [&]() -> DWORD {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped to the largest int, since WinHttpSetTimeouts takes int. Callers test for 0 before
    // using the value, because WinHTTP reads a timeout of 0 as no limit.
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7fffffff));
  };
  const auto timed_out = [&] {
    return timeout_error(where, fmt::format("no answer within {} ms", options.total_timeout.count()));
  };
  // Both outlive a single round. The flag limits the answer to a 407 to one retry; the counter
  // grows with redirects only, so five are followed and the sixth is refused.
  bool proxy_credentials_sent = false;
  int redirects = 0;
  for (;;) {
    auto target = crack(url, options.https_only);
    if (!target) return std::unexpected(target.error());
    const DWORD left = left_ms();
    if (left == 0) return std::unexpected(timed_out());
    // A redirect may lead to another host, so connection and request are opened anew in each round
    // and closed at its end, while the session stays.
    Internet connection(WinHttpConnect(session->get(), target->host.c_str(), target->port, 0));
    if (!connection) return std::unexpected(network_error(where, describe(GetLastError())));
    Internet request(WinHttpOpenRequest(connection.get(), std::wstring(call.verb).c_str(), target->path.c_str(),
                                        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        WINHTTP_FLAG_ESCAPE_DISABLE | (target->secure ? WINHTTP_FLAG_SECURE : 0)));
    if (!request) return std::unexpected(network_error(where, describe(GetLastError())));
    // The connect limit never exceeds what is left of the total, and at least 1 ms is passed below
    // since 0 would mean no limit.
    const auto connect_ms = static_cast<int>(std::min<long long>(options.connect_timeout.count(), left));
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    bool ready = WinHttpSetTimeouts(request.get(), static_cast<int>(left), std::max(connect_ms, 1),
                                    static_cast<int>(left), static_cast<int>(left)) &&
                 WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    if (ready && trust && target->secure) {
      // The chain is checked against the extra authority below, before any
      // body byte is sent; WinHTTP still checks the name and the dates.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ready = WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    // Credentials belong to one request handle, so once the proxy has asked, they are set on each
    // later request too, redirects included.
    if (ready && proxy_credentials_sent) {
      ready = WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                    plan->user.c_str(), plan->password.c_str(), nullptr);
    }
    if (!ready) return std::unexpected(setup_error("cannot prepare the HTTP request"));
    // Must come after the setup above, which uses the request directly. From here on the watcher
    // may close it.
    CancelWatch watch(request, transfer.cancel);
    // Cancellation is tested first: closing the handle makes the pending call fail with some
    // WinHTTP error, which would otherwise be reported as a network fault. Once the deadline has
    // passed, other errors count as timeouts too.
    const auto failed = [&](DWORD error) -> HttpError {
      if (cancel_requested(transfer)) return {HttpError::Kind::Cancelled, "download cancelled", 0};
      if (error == ERROR_WINHTTP_TIMEOUT || left_ms() == 0) return timeout_error(where, describe(error));
      return network_error(where, describe(error));
    };
    if (cancel_requested(transfer)) return std::unexpected(failed(0));
    // Sends the headers and announces the body's full size but passes no body; the pieces follow
    // once the certificate check is done.
    const bool sent = watch.with_request([&](HINTERNET h) {
      return WinHttpSendRequest(h, header_block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_block.c_str(),
                                static_cast<DWORD>(header_block.size()), WINHTTP_NO_REQUEST_DATA, 0,
                                static_cast<DWORD>(call.body.size()), 0) != FALSE;
    });
    if (!sent) return std::unexpected(failed(GetLastError()));
    if (trust && target->secure) {
      // Starts as an error, so a request closed before the check runs does not count as trusted.
      std::expected<void, std::string> trusted = std::unexpected(std::string("the request was closed"));
      watch.with_request([&](HINTERNET h) {
        trusted = check_server_trust(h, target->host, *trust);
        return true;
      });
      if (!trusted) return std::unexpected(network_error(where, trusted.error()));
    }
    // Pieces of at most 1 MiB: a body of 2.5 MiB goes out as 1, 1 and 0.5. The offset moves by
    // what was written, which may be less than the piece.
    for (std::size_t offset = 0; offset < call.body.size();) {
      DWORD written = 0;
      const auto piece = static_cast<DWORD>(std::min<std::size_t>(call.body.size() - offset, 1 << 20));
      const bool wrote = watch.with_request([&](HINTERNET h) {
        return WinHttpWriteData(h, call.body.data() + offset, piece, &written) != FALSE;
      });
      if (!wrote || written == 0) return std::unexpected(failed(GetLastError()));
      offset += written;
    }
    if (!watch.with_request([](HINTERNET h) { return WinHttpReceiveResponse(h, nullptr) != FALSE; })) {
      return std::unexpected(failed(GetLastError()));
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    std::optional<std::string> location;
    std::optional<std::string> length_text;
    DWORD schemes = 0;
    DWORD first = 0;
    DWORD auth_target = 0;
    watch.with_request([&](HINTERNET h) {
      WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX);
      location = query_header(h, WINHTTP_QUERY_LOCATION);
      length_text = query_header(h, WINHTTP_QUERY_CONTENT_LENGTH);
      if (status == 407) WinHttpQueryAuthSchemes(h, &schemes, &first, &auth_target);
      return true;
    });
    if (status == 0) return std::unexpected(failed(GetLastError()));

    // A proxy that asks for the credentials of the custom URL gets them once.
    if (status == 407 && !proxy_credentials_sent && !plan->user.empty() && (schemes & WINHTTP_AUTH_SCHEME_BASIC)) {
      // The next round sends the same URL and the whole body again. A second 407 fails the test
      // above and is handled as an ordinary status.
      proxy_credentials_sent = true;
      continue;
    }
    // Without a Location the status is handled like any other below. The body of a followed
    // redirect is not read, so it never reaches the string or the sink.
    if (is_redirect(status) && location) {
      if (++redirects > max_redirects) {
        return std::unexpected(network_error(where, fmt::format("more than {} redirects", max_redirects)));
      }
      auto next = resolve_location(url, *location);
      if (!next) return std::unexpected(network_error(where, "the redirect's address is invalid"));
      const std::string scheme = lower_scheme(*next);
      if (scheme != "http" && scheme != "https") {
        return std::unexpected(network_error(where, fmt::format("redirect to protocol \"{}\" refused", scheme)));
      }
      if (options.https_only && scheme != "https") {
        return std::unexpected(network_error(where, "redirect to plain http refused"));
      }
      // As libcurl does: a POST answered 301, 302 or 303 becomes a GET.
      if (status != 307 && status != 308 && call.verb != L"GET") {
        // 307 and 308 keep verb, body and headers. The prepared block has to be cleared too, since
        // it, not call.headers, is what gets sent.
        call.verb = L"GET";
        call.body = {};
        call.headers = nullptr;
        header_block.clear();
      }
      url = std::move(*next);
      where = redact_url(url);
      continue;
    }
    if (!call.any_status && (status < 200 || status > 299)) {
      return std::unexpected(HttpError{HttpError::Kind::Status, fmt::format("HTTP status {} from {}", status, where),
                                       static_cast<long>(status)});
    }
    std::optional<std::uint64_t> announced;
    if (length_text) announced = parse_length(*length_text);
    const auto too_large = [&](bool before_body) {
      return HttpError{HttpError::Kind::TooLarge, fmt::format("response from {} exceeds {} bytes", where, transfer.cap),
                       0, before_body};
    };
    // Gives up before reading anything if the announced length is over the cap; true records that
    // no body byte was taken.
    if (announced && *announced > transfer.cap) return std::unexpected(too_large(true));

    std::string piece;
    for (;;) {
      if (cancel_requested(transfer)) return std::unexpected(failed(0));
      // The receive timeout is renewed from the remaining time before each wait, so a server that
      // trickles its bytes still runs into the deadline.
      DWORD wait = left_ms();
      if (wait == 0) return std::unexpected(timed_out());
      DWORD available = 0;
      const bool queried = watch.with_request([&](HINTERNET h) {
        return WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait) &&
               WinHttpQueryDataAvailable(h, &available);
      });
      if (!queried) return std::unexpected(failed(GetLastError()));
      // Zero available bytes is how WinHTTP reports the end of the body.
      if (available == 0) break;
      piece.resize(std::min<DWORD>(available, read_piece_bytes));
      DWORD read = 0;
      const bool got = watch.with_request([&](HINTERNET h) {
        return WinHttpReadData(h, piece.data(), static_cast<DWORD>(piece.size()), &read) != FALSE;
      });
      if (!got) return std::unexpected(failed(GetLastError()));
      if (read == 0) break;
      // Written as a subtraction because received plus read could overflow, while received never
      // exceeds cap. With a cap of 1000 and 900 received, a read of 101 is refused before any of
      // it is delivered.
      if (read > transfer.cap - transfer.received) return std::unexpected(too_large(false));
      const std::string_view bytes(piece.data(), read);
      if (transfer.body != nullptr) {
        transfer.body->append(bytes);
      } else if (!(*transfer.sink)(bytes)) {
        return std::unexpected(HttpError{HttpError::Kind::File, "write error on the download file", 0});
      }
      // Counted only after the string or sink has taken the bytes, so progress never runs ahead of
      // what was delivered.
      transfer.received += read;
      if (transfer.on_progress != nullptr && *transfer.on_progress) {
        (*transfer.on_progress)(TransferProgress{transfer.received, announced});
      }
    }
    if (cancel_requested(transfer)) return std::unexpected(failed(0));
    // A connection that ends before the announced length is a broken
    // transfer however it closed: Wine's WinHTTP reports such an end as the
    // body's end.
    if (announced && transfer.received < *announced && status != 204 && status != 304) {
      return std::unexpected(network_error(
          where, fmt::format("the connection closed after {} of {} bytes", transfer.received, *announced)));
    }
    return static_cast<long>(status);
  }
}

std::expected<Response, HttpError> into_memory(std::string_view verb_text, std::string_view url,
                                               const RequestOptions& options, Call call) {
  Response response;
  Transfer transfer;
  transfer.body = &response.body;
  transfer.cap = options.max_body_bytes;
  TVQ_DEBUG(log_target, "{} {}", verb_text, redact_url(url));
  auto status = perform(url, options, call, transfer);
  if (!status) {
    TVQ_WARN(log_target, "{} failed: {}", verb_text, status.error().text);
    return std::unexpected(status.error());
  }
  response.status = *status;
  return response;
}

}  // namespace

// Keeps scheme, host and explicit port and drops user, password, path, query and fragment, which
// may hold secrets. Text that does not parse gives a fixed placeholder, never the input itself.
std::string redact_url(std::string_view text) {
  const auto url = common::parse_url(text);
  if (!url || url->host_text().empty()) return "<invalid url>";
  std::string out = url->scheme + "://" + url->host_text();
  if (url->port) out += ":" + std::to_string(*url->port);
  return out;
}

std::expected<Response, HttpError> get(std::string_view url, const RequestOptions& options) {
  return into_memory("GET", url, options, Call{});
}

// With any_status set, a final status such as 404 or 500 comes back in the Response and not as an
// error, so callers must look at it themselves. get reports the same answers as Status errors.
std::expected<Response, HttpError> post(std::string_view url, std::string_view body,
                                        const std::vector<std::string>& headers, const RequestOptions& options) {
  return into_memory("POST", url, options, Call{L"POST", body, &headers, true});
}

// Calls sink and on_progress on the calling thread, between reads. An error can still follow after
// sink has taken some pieces, so what it holds is complete only when a result comes back.
std::expected<DownloadResult, HttpError> download_to_sink(std::string_view url,
                                                          const std::function<bool(std::string_view)>& sink,
                                                          const DownloadOptions& options) {
  Transfer transfer;
  transfer.cap = options.max_file_bytes;
  transfer.on_progress = &options.on_progress;
  transfer.cancel = options.cancel;
  transfer.sink = &sink;
  TVQ_INFO(log_target, "download {}", redact_url(url));
  auto status = perform(url, options.request, Call{}, transfer);
  if (!status) {
    TVQ_WARN(log_target, "download failed: {}", status.error().text);
    return std::unexpected(status.error());
  }
  return DownloadResult{transfer.received};
}

}  // namespace tvq::net
