#include "net/http_client.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "logging/log.h"

namespace tvq::net {
namespace {

constexpr std::string_view log_target = "zorv_tessarin_lib::net::http";
constexpr long max_redirects = 5;
// What the curl program itself reads per call; libcurl's 16 KiB default
// costs a large download about a tenth of its rate in callbacks and writes.
constexpr long receive_buffer_bytes = 100L * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  CurlText out;
  if (curl_url_get(url, part, &out.text, 0) != CURLUE_OK || out.text == nullptr) return std::nullopt;
  return std::string(out.text);
}

std::optional<std::string> url_scheme(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(url.get(), CURLUPART_SCHEME);
}

// What one transfer collects; the callbacks see it through a pointer.
struct Transfer {
  std::string* body = nullptr;  // in-memory requests
  const std::function<bool(std::string_view)>* sink = nullptr;  // downloads
  std::uint64_t cap = 0;
  std::uint64_t received = 0;
  const std::function<void(const TransferProgress&)>* on_progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::uint64_t reported = ~std::uint64_t{0};
  bool too_large = false;
  bool cancelled = false;
  bool write_failed = false;
};

bool cancel_requested(const Transfer& transfer) {
  return transfer.cancel != nullptr && transfer.cancel->load(std::memory_order_relaxed);
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (cancel_requested(transfer)) {
    transfer.cancelled = true;
    return 0;
  }
  if (bytes > transfer.cap - transfer.received) {
    transfer.too_large = true;
    return 0;
  }
  if (transfer.body != nullptr) {
    transfer.body->append(data, bytes);
  } else if (!(*transfer.sink)(std::string_view(data, bytes))) {
    transfer.write_failed = true;
    return 0;
  }
  transfer.received += bytes;
  return bytes;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (cancel_requested(transfer)) {
    transfer.cancelled = true;
    return 1;
  }
  if (transfer.on_progress != nullptr && *transfer.on_progress && now >= 0 &&
      static_cast<std::uint64_t>(now) != transfer.reported) {
    transfer.reported = static_cast<std::uint64_t>(now);
    TransferProgress progress{transfer.reported, std::nullopt};
    if (total > 0) progress.total = static_cast<std::uint64_t>(total);
    (*transfer.on_progress)(progress);
  }
  return 0;
}

// Adds the extra authority to the store curl already filled with the
// system's, so both are trusted; a file that does not load fails the
// handshake rather than trusting less or more than asked.
CURLcode add_extra_anchor(CURL*, void* ssl_ctx, void* user) {
  const auto& file = *static_cast<const std::filesystem::path*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_load_file(store, file.c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

HttpError setup_error(std::string text) { return {HttpError::Kind::Setup, std::move(text), 0}; }

template <class T>
bool set(CURL* handle, CURLoption option, T value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

std::expected<void, HttpError> apply_proxy(CURL* handle, std::string_view url, const Proxy& proxy) {
  std::string address;
  std::string exempt;
  switch (proxy.mode) {
    case ProxyMode::Direct:
      break;
    case ProxyMode::Custom:
      if (proxy.custom_url.empty()) return std::unexpected(setup_error("custom proxy address is empty"));
      address = proxy.custom_url;
      break;
    case ProxyMode::System: {
      const auto scheme = url_scheme(url);
      if (!scheme) return std::unexpected(setup_error("invalid request URL"));
      auto found = environment_proxy(*scheme);
      if (found.proxy) address = std::move(*found.proxy);
      if (found.no_proxy) exempt = std::move(*found.no_proxy);
      break;
    }
  }
  // Both are always set: an empty text keeps libcurl from reading the
  // environment on its own, so Direct really is direct.
  if (!set(handle, CURLOPT_PROXY, address.c_str()) || !set(handle, CURLOPT_NOPROXY, exempt.c_str())) {
    return std::unexpected(setup_error("cannot set the proxy"));
  }
  return {};
}

std::expected<Easy, HttpError> make_handle(std::string_view url, const RequestOptions& options,
                                           Transfer& transfer, char* error_buffer) {
  global_init();
  Easy handle(curl_easy_init());
  if (!handle) return std::unexpected(setup_error("cannot create an HTTP handle"));
  CURL* h = handle.get();
  const std::string url_text(url);
  const char* protocols = options.https_only ? "https" : "http,https";
  const bool ok =
      set(h, CURLOPT_URL, url_text.c_str()) && set(h, CURLOPT_ERRORBUFFER, error_buffer) &&
      set(h, CURLOPT_PROTOCOLS_STR, protocols) && set(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols) &&
      set(h, CURLOPT_FOLLOWLOCATION, 1L) && set(h, CURLOPT_MAXREDIRS, max_redirects) &&
      set(h, CURLOPT_SSL_VERIFYPEER, 1L) && set(h, CURLOPT_SSL_VERIFYHOST, 2L) &&
      set(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L) && set(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L) &&
      set(h, CURLOPT_NOSIGNAL, 1L) && set(h, CURLOPT_FAILONERROR, 1L) &&
      set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) &&
      set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())) &&
      set(h, CURLOPT_USERAGENT, options.user_agent.c_str()) &&
      set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.cap)) &&
      set(h, CURLOPT_WRITEFUNCTION, &on_write) && set(h, CURLOPT_WRITEDATA, &transfer) &&
      set(h, CURLOPT_XFERINFOFUNCTION, &on_progress) && set(h, CURLOPT_XFERINFODATA, &transfer) &&
      set(h, CURLOPT_NOPROGRESS, 0L) && set(h, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
  if (!ok) return std::unexpected(setup_error("cannot prepare the HTTP request"));
  if (options.extra_ca_file &&
      !(set(h, CURLOPT_SSL_CTX_FUNCTION, &add_extra_anchor) &&
        set(h, CURLOPT_SSL_CTX_DATA, static_cast<const void*>(&*options.extra_ca_file)))) {
    return std::unexpected(setup_error("cannot add the extra certificate authority"));
  }
  if (auto proxied = apply_proxy(h, url, options.proxy); !proxied) {
    return std::unexpected(proxied.error());
  }
  return handle;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Runs the transfer and turns every way it can end into a value. With
// `any_status`, a status outside 200..299 is the caller's to judge.
std::expected<long, HttpError> perform(CURL* handle, std::string_view url, const Transfer& transfer,
                                       const char* error_buffer, bool any_status = false) {
  const std::string where = redact_url(url);
  const CURLcode code = curl_easy_perform(handle);
  if (transfer.cancelled) return std::unexpected(HttpError{HttpError::Kind::Cancelled, "download cancelled", 0});
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(HttpError{HttpError::Kind::TooLarge,
                                     fmt::format("response from {} exceeds {} bytes", where, transfer.cap), 0,
                                     !transfer.too_large && transfer.received == 0});
  }
  if (transfer.write_failed) {
    return std::unexpected(HttpError{HttpError::Kind::File, "write error on the download file", 0});
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (!any_status &&
      (code == CURLE_HTTP_RETURNED_ERROR || (code == CURLE_OK && (status < 200 || status > 299)))) {
    return std::unexpected(
        HttpError{HttpError::Kind::Status, fmt::format("HTTP status {} from {}", status, where), status});
  }
  if (code != CURLE_OK) {
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return std::unexpected(
          HttpError{HttpError::Kind::Timeout, fmt::format("request to {} timed out: {}", where, detail), 0});
    }
    return std::unexpected(
        HttpError{HttpError::Kind::Network, fmt::format("request to {} failed: {}", where, detail), 0});
  }
  return status;
}

}  // namespace

std::string redact_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string copy(text);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "<invalid url>";
  }
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return "<invalid url>";
  std::string out = fmt::format("{}://{}", *scheme, *host);
  if (auto port = url_part(url.get(), CURLUPART_PORT)) out += ":" + *port;
  return out;
}

namespace {

// One request whose body is read into memory; `prepare` sets what the verb
// needs on the handle (it may refuse), `verb` names it in the log.
std::expected<Response, HttpError> into_memory(std::string_view verb, std::string_view url,
                                               const RequestOptions& options,
                                               const std::function<std::expected<void, HttpError>(CURL*)>& prepare,
                                               bool any_status) {
  Response response;
  Transfer transfer;
  transfer.body = &response.body;
  transfer.cap = options.max_body_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto handle = make_handle(url, options, transfer, error_buffer);
  if (!handle) return std::unexpected(handle.error());
  if (auto prepared = prepare(handle->get()); !prepared) return std::unexpected(prepared.error());
  TVQ_DEBUG(log_target, "{} {}", verb, redact_url(url));
  auto status = perform(handle->get(), url, transfer, error_buffer, any_status);
  if (!status) {
    TVQ_WARN(log_target, "{} failed: {}", verb, status.error().text);
    return std::unexpected(status.error());
  }
  response.status = *status;
  return response;
}

}  // namespace

std::expected<Response, HttpError> get(std::string_view url, const RequestOptions& options) {
  return into_memory("GET", url, options, [](CURL*) { return std::expected<void, HttpError>(); }, false);
}

std::expected<Response, HttpError> post(std::string_view url, std::string_view body,
                                        const std::vector<std::string>& headers, const RequestOptions& options) {
  // An empty "Expect:" keeps curl from waiting for a 100 Continue that a
  // server need not send before it takes a larger body.
  std::vector<std::string> all_lines = headers;
  all_lines.emplace_back("Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> lines;
  for (const std::string& line : all_lines) {
    // On success the list's head stays the same once it exists; on
    // failure the list is left as it was.
    curl_slist* grown = curl_slist_append(lines.get(), line.c_str());
    if (grown == nullptr) return std::unexpected(setup_error("cannot set the request headers"));
    (void)lines.release();
    lines.reset(grown);
  }
  const auto prepare = [&](CURL* h) -> std::expected<void, HttpError> {
    const bool ok = set(h, CURLOPT_FAILONERROR, 0L) && set(h, CURLOPT_POST, 1L) &&
                    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
                    set(h, CURLOPT_POSTFIELDS, body.data()) && set(h, CURLOPT_HTTPHEADER, lines.get());
    if (!ok) return std::unexpected(setup_error("cannot prepare the HTTP request"));
    return {};
  };
  return into_memory("POST", url, options, prepare, true);
}

std::expected<DownloadResult, HttpError> download_to_sink(std::string_view url,
                                                          const std::function<bool(std::string_view)>& sink,
                                                          const DownloadOptions& options) {
  Transfer transfer;
  transfer.cap = options.max_file_bytes;
  transfer.on_progress = &options.on_progress;
  transfer.cancel = options.cancel;
  transfer.sink = &sink;
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto handle = make_handle(url, options.request, transfer, error_buffer);
  if (!handle) return std::unexpected(handle.error());
  TVQ_INFO(log_target, "download {}", redact_url(url));
  auto status = perform(handle->get(), url, transfer, error_buffer);
  if (!status) {
    TVQ_WARN(log_target, "download failed: {}", status.error().text);
    return std::unexpected(status.error());
  }
  return DownloadResult{transfer.received};
}

}  // namespace tvq::net
