#pragma once
// Package downloads and small text fetches through the system's curl, and
// SHA-256 of finished files. A package download writes to "<target>.part",
// resumes a partial file an earlier attempt left, retries in a fixed set of
// situations, reports the partial file's size as progress, can be paused or
// cancelled from another thread and publishes the finished file by renaming
// it. At most one package download runs in the process at a time.
// Log target codex_win_engine::download.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/process.h"

namespace tvq::win_engine {

// How curl reaches the network: `System` leaves curl's proxy environment
// variables in charge, `Direct` uses no proxy, `Custom` the given URL.
struct DownloadProxy {
  enum class Kind : std::uint8_t { System, Direct, Custom };
  Kind kind = Kind::System;
  std::string url;  // Custom only

  static DownloadProxy system() { return {Kind::System, {}}; }
  static DownloadProxy direct() { return {Kind::Direct, {}}; }
  static DownloadProxy custom(std::string url) { return {Kind::Custom, std::move(url)}; }
  friend bool operator==(const DownloadProxy&, const DownloadProxy&) = default;
};

// The arguments that come before all others.
std::vector<std::string> curl_proxy_args(const DownloadProxy& proxy);

// Deadlines of the curl runs; the defaults are the program's.
struct CurlDeadlines {
  std::chrono::nanoseconds download_stall = std::chrono::seconds(120);
  std::chrono::nanoseconds download_total = std::chrono::seconds(7200);
  std::chrono::nanoseconds text_total = std::chrono::seconds(75);
};

// Process-wide; only this module writes it.
struct DownloadControl {
  std::atomic<bool> active{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> discard_partial{false};
};
DownloadControl& download_control();

// One curl run of a package download.
struct CurlDownloadRequest {
  std::string url;
  std::string partial_path;  // UTF-8 (lossy)
  std::uint64_t max_bytes = 0;  // curl's "--max-filesize", and the partial file's cap while it runs
  DownloadProxy proxy;
  bool resume = false;
};

enum class ProgressOption : std::uint8_t { NoProgressMeter, Silent };  // "--no-progress-meter" or "-sS"

// The argument vector of one package-download run, in curl's order.
std::vector<std::string> curl_download_args(const CurlDownloadRequest& request, ProgressOption option,
                                            bool no_revoke);
// That run's command: the system's curl, started without a console window.
Command curl_download_command(const CurlDownloadRequest& request, ProgressOption option, bool no_revoke);

struct CurlOutcome {
  enum class Kind : std::uint8_t { Completed, Cancelled, CurlFailed, RunFailed };
  Kind kind = Kind::Completed;
  std::optional<std::int32_t> exit_code;  // CurlFailed
  std::string text;                       // CurlFailed: curl's standard error; RunFailed: the message
};

// Downloads `url` (https only) into `target`. Errors are Io errors; a pause
// or cancel fails with exactly "download cancelled". A partial file that
// grows past `max_bytes` while curl runs (a body sent without a length) ends
// curl and fails as curl's own "--max-filesize" refusal does (exit 63), and
// the oversized partial file is deleted.
std::expected<void, WinEngineError> download_to_file(std::string_view url, const std::filesystem::path& target,
                                                     std::uint64_t max_bytes, const ProgressSink& sink,
                                                     const DownloadProxy& proxy,
                                                     const CurlDeadlines& deadlines = {});

// Ask the running package download to stop, keeping (pause) or deleting
// (cancel) its partial file; true when one was running. Idle: no flag moves.
bool request_download_pause();
bool request_download_cancel();

// The text fetch's cap on the body, also held on the bytes read while curl
// runs (curl's own cap does not stop a body sent without a length).
inline constexpr std::uint64_t text_fetch_cap_bytes = 8'388'608;

// The command of a text fetch (body on standard output).
Command curl_text_command(std::string_view url, const DownloadProxy& proxy, bool no_revoke);

// "text response exceeded 8388608 bytes".
std::string text_fetch_too_long();

// Runs a text fetch (https only) and hands back curl's output unexamined;
// "curl: {}" when the run itself failed, text_fetch_too_long() when the body
// passed the cap (curl's tree is ended then, so at most one byte past the cap
// is ever held).
std::expected<ChildOutput, WinEngineError> curl_text_args(std::string_view url, const DownloadProxy& proxy,
                                                          bool no_revoke, const CurlDeadlines& deadlines = {});

// Exit 35 with an offline revocation check reported by Windows' TLS layer.
bool is_schannel_revocation_failure(std::optional<std::int32_t> exit_code, std::string_view stderr_text);

// The text of a failed run: "download cancelled", a run failure's own text,
// or "curl failed for host={} exit={}: stderr='{}'" with a proxy note for
// network exit codes.
std::string describe_curl_failure(const CurlOutcome& outcome, std::string_view url);
std::string describe_curl_failure(const CurlOutcome& outcome, std::string_view url, const EnvLookup& env);

// The authority of a URL for texts and logs, the host curl connects to:
// between "://" and the next "/", "?" or "#", port kept, user information
// ("user:password@") dropped.
std::string url_host(std::string_view url);

// SHA-256 of a file's contents as 64 lower-case hexadecimal digits.
std::expected<std::string, WinEngineError> sha256_file(const std::filesystem::path& path);
// The same, reporting the bytes hashed so far as it goes.
std::expected<std::string, WinEngineError> sha256_file(const std::filesystem::path& path, const ProgressSink& sink);

}  // namespace tvq::win_engine
