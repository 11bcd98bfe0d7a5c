#pragma once
// The program's one HTTP client (libcurl). Every request verifies TLS, goes
// through the proxy the caller chose, has a connect and a total deadline and
// follows at most a few redirects, over http and https only. Failures are
// values with an English text that names what failed; URLs in those texts
// and in the log are reduced to scheme, host and port.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvq::net {

enum class ProxyMode : std::uint8_t {
  System,  // the proxy variables of the environment, with NO_PROXY
  Direct,  // no proxy, whatever the environment says
  Custom,  // `custom_url`, already validated by the caller
};

struct Proxy {
  ProxyMode mode = ProxyMode::System;
  std::string custom_url;

  static Proxy system() { return {}; }
  static Proxy direct() { return {ProxyMode::Direct, {}}; }
  static Proxy custom(std::string url) { return {ProxyMode::Custom, std::move(url)}; }
};

struct RequestOptions {
  Proxy proxy;
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds total_timeout{60'000};
  // Bodies read into memory stop here; downloads to a file have their own cap.
  std::uint64_t max_body_bytes = 4 * 1024 * 1024;
  std::string user_agent = "zorv-tessarin";
  // Refuses plain http for the address and for every redirect it leads to.
  bool https_only = false;
  // A further certificate authority (PEM file) trusted beside the system's.
  // Verification itself is never switched off; only test-only sources set
  // this, so a loopback server with a test CA can be reached.
  std::optional<std::filesystem::path> extra_ca_file;
};

struct HttpError {
  enum class Kind : std::uint8_t {
    Setup,     // the request could not be prepared
    Network,   // connection, TLS, proxy or protocol failure
    Timeout,   // a deadline passed
    Status,    // the server answered with a status outside 200..299
    TooLarge,  // the body passed its cap
    Cancelled,
    File,      // the download file could not be written
  };
  Kind kind;
  std::string text;
  long status = 0;  // Status only
  // TooLarge only: the server announced a length above the cap, so no byte
  // of the body was taken.
  bool announced = false;

  bool operator==(const HttpError&) const = default;
};

struct Response {
  long status = 0;
  std::string body;
};

// GET into memory. Any status outside 200..299 is a failure.
std::expected<Response, HttpError> get(std::string_view url, const RequestOptions& options);

// POST `body` as it stands with these header lines ("Name: value"). Any
// status is an answer: its body is read into memory up to the cap, and
// only a failure to get an answer at all (or one above the cap) fails.
std::expected<Response, HttpError> post(std::string_view url, std::string_view body,
                                        const std::vector<std::string>& headers, const RequestOptions& options);

struct TransferProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // when the server announced a length
};

struct DownloadOptions {
  RequestOptions request;
  std::uint64_t max_file_bytes = 1024ull * 1024 * 1024;
  // Called as bytes arrive (from the calling thread); not for every byte.
  std::function<void(const TransferProgress&)> on_progress;
  // Set from any thread to stop the transfer ("download cancelled").
  const std::atomic<bool>* cancel = nullptr;
};

struct DownloadResult {
  std::uint64_t bytes = 0;
};

// GET into `path` (created or truncated, closed before success). On failure
// the partial file is removed.
std::expected<DownloadResult, HttpError> download_to_file(std::string_view url,
                                                          const std::filesystem::path& path,
                                                          const DownloadOptions& options);

// GET into a file the caller holds open: `sink` takes each piece of the body
// in order and answers false when it could not keep it ("write error on the
// download file"). What was written before a failure is the caller's to
// discard.
std::expected<DownloadResult, HttpError> download_to_sink(std::string_view url,
                                                          const std::function<bool(std::string_view)>& sink,
                                                          const DownloadOptions& options);

// The standard reason phrase of an HTTP status ("Not Found" for 404); empty
// for a code without one.
std::string_view reason_phrase(long status);

// "scheme://host[:port]" of a URL, never its user, password, path or query;
// "<invalid url>" when it does not parse. The only form in which URLs reach
// logs and error texts.
std::string redact_url(std::string_view url);

// The proxy the environment names for a URL of this scheme, and the
// NO_PROXY list, as the System mode uses them.
struct EnvironmentProxy {
  std::optional<std::string> proxy;
  std::optional<std::string> no_proxy;
};
EnvironmentProxy environment_proxy(std::string_view scheme);

}  // namespace tvq::net
