/*
 * Fetches packages and short texts by running curl as a child process. A package download claims
 * one process-wide control, writes to a partial file, continues it if it already holds bytes, and
 * renames it to the target only after curl succeeds. A failed run may be repeated with another
 * progress option, without the revocation check, or from the start after a failed resume. Pause
 * and cancel only set flags in the shared control, which the running download is given to watch.
 * Text fetches make a single run and leave that control alone.
 */
#include "codex-win-engine/src/download.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/utf8.h"
#include "logging/log.h"
#include "platform/environment.h"
#include "platform/path_text.h"

namespace tvq::win_engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view download_log = "codex_win_engine::download";
// Doubles as a signal: download_to_file compares the error text with this constant to tell a stop
// from a failure, so describe_curl_failure must return it unchanged.
constexpr std::string_view cancelled_text = "download cancelled";
// What curl itself says when it refuses a body past "--max-filesize".
constexpr int curl_too_large_exit = 63;
// Used when the size watch ends the child before curl reports the excess itself, so both ways of
// passing the cap read alike to the caller.
constexpr std::string_view curl_too_large_text = "curl: (63) Maximum file size exceeded\n";

using AttemptResult = std::expected<void, std::string>;

bool starts_with_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != scheme[i]) return false;
  }
  return true;
}

// The URL is curl's one positional argument: one that is not https could be
// an option ("-K file") or another protocol. Only the host is named.
std::optional<WinEngineError> refuse_non_https(std::string_view url) {
  if (starts_with_https(url)) return std::nullopt;
  return WinEngineError::io(fmt::format("refusing a download URL that is not https host={}", url_host(url)));
}

// A file that does not exist yet counts as 0 bytes, so progress can be asked before curl has
// created it, and a missing partial means there is nothing to resume.
std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// "<name>.part" beside the target; "download.part" for a target without a
// name that converts exactly.
fs::path partial_path_for(const fs::path& target) {
  const fs::path name = target.filename();
  const std::string text = platform::path_to_utf8(name);
  // curl gets the partial's path as UTF-8 text while this code uses the native path. The round
  // trip makes sure the file name means the same file to both; "app.msix" becomes "app.msix.part".
  const bool exact = !name.empty() && platform::path_from_utf8(text) == name && common::is_valid_utf8(text);
  return target.parent_path() / platform::path_from_utf8(exact ? fmt::format("{}.part", text) : "download.part");
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::string display_name(const fs::path& target) {
  return target.has_filename() ? platform::path_to_utf8(target.filename()) : std::string("download");
}

// Makes one curl run and sorts its end into an outcome. Only CurlFailed, where curl itself exited
// with an error or hit the size cap, can lead to a retry with other options.
CurlOutcome run_curl_download(const CurlDownloadRequest& request, const fs::path& partial, ProgressOption option,
                              bool no_revoke, const ProgressSink& sink, const CurlDeadlines& deadlines) {
  const Command command = curl_download_command(request, option, no_revoke);
  const std::string source = url_host(request.url);
  // Progress is the partial's size on disk, not something curl prints, so a resumed download
  // counts from the bytes already there.
  const ProgressProbe probe = [&partial] { return size_or_zero(partial); };
  // The cap goes both to curl as --max-filesize and to the child runner as a limit on the measured
  // progress, which includes bytes from an earlier attempt.
  const Deadlines limits{.stall = deadlines.download_stall,
                         .total = deadlines.download_total,
                         .progress_limit = request.max_bytes};
  auto run = run_download_child(command, limits, &download_control().stop_requested, probe, sink);
  const auto too_large = [&] {
    // The size must be read before the file is deleted, or the log would show 0.
    const auto downloaded = size_or_zero(partial);
    TVQ_WARN(download_log, "Windows download exceeded its size cap source={} downloaded={} max_bytes={}", source,
             downloaded, request.max_bytes);
    // It can never become the package: a later resume must not build on it.
    remove_quietly(partial);
    return CurlOutcome{CurlOutcome::Kind::CurlFailed, curl_too_large_exit, std::string(curl_too_large_text)};
  };
  if (run) {
    if (run->exit_code == 0) {
      const auto bytes = size_or_zero(partial);
      // Reports the final size once more, since the last look during the run may have come before
      // the last bytes. The sink may be empty.
      if (sink) sink(bytes);
      TVQ_INFO(download_log, "Windows curl download completed source={} bytes={}", source, bytes);
      return {CurlOutcome::Kind::Completed, {}, {}};
    }
    return {CurlOutcome::Kind::CurlFailed, run->exit_code, common::utf8_lossy(run->stderr_bytes)};
  }
  const auto downloaded = size_or_zero(partial);
  const ChildError& error = run.error();
  // Stalls and deadlines become RunFailed without an exit code, so neither the option retry nor
  // the revocation retry repeats them. A fresh start after a failed resume is still possible.
  switch (error.kind) {
    case ChildError::Kind::Deadline:
      if (error.deadline == DeadlineKind::Stall) {
        TVQ_WARN(download_log, "Windows download stalled source={} downloaded={}", source, downloaded);
        return {CurlOutcome::Kind::RunFailed, {},
                fmt::format("curl download stalled (no progress) source={} downloaded={}", source, downloaded)};
      }
      TVQ_WARN(download_log, "Windows download exceeded total deadline source={} downloaded={}", source, downloaded);
      return {CurlOutcome::Kind::RunFailed, {},
              fmt::format("curl download exceeded total deadline source={} downloaded={}", source, downloaded)};
    // Stands for a pause as well as a cancel; whether the partial is kept is decided later, in
    // download_to_file.
    case ChildError::Kind::Cancelled:
      TVQ_INFO(download_log, "Windows download cancelled source={} downloaded={}", source, downloaded);
      return {CurlOutcome::Kind::Cancelled, {}, {}};
    case ChildError::Kind::OutputLimit:
      return too_large();
    case ChildError::Kind::Spawn:
    case ChildError::Kind::Wait:
      break;
  }
  return {CurlOutcome::Kind::RunFailed, {}, fmt::format("curl: {}", child_error_text(error))};
}

// Retries once at most, and passes other outcomes through untouched. The caller hands over the
// progress option this curl accepted, so the extra run does not fail on that again.
CurlOutcome with_revocation_retry(CurlOutcome outcome, const CurlDownloadRequest& request, const fs::path& partial,
                                  ProgressOption option, const ProgressSink& sink,
                                  const CurlDeadlines& deadlines) {
  if (outcome.kind != CurlOutcome::Kind::CurlFailed ||
      !is_schannel_revocation_failure(outcome.exit_code, outcome.text)) {
    return outcome;
  }
  TVQ_WARN(download_log, "Windows curl Schannel revocation check failed; retrying with --ssl-no-revoke source={}",
           url_host(request.url));
  return run_curl_download(request, partial, option, true, sink, deadlines);
}

// Exit code 2 alone is not enough, since curl also uses it for other start-up failures; the
// message must name this option and call it unknown.
bool rejects_no_progress_meter(const CurlOutcome& outcome) {
  return outcome.kind == CurlOutcome::Kind::CurlFailed && outcome.exit_code == 2 &&
         outcome.text.find("--no-progress-meter") != std::string::npos &&
         (outcome.text.find("is unknown") != std::string::npos ||
          outcome.text.find("unknown option") != std::string::npos);
}

AttemptResult download_with_option_fallback(const CurlDownloadRequest& request, const fs::path& partial,
                                            const ProgressSink& sink, const CurlDeadlines& deadlines) {
  // The revocation check stays on for the first run. In the longest case there are three: the
  // option is refused, -sS then fails on revocation, and the last adds --ssl-no-revoke.
  const CurlOutcome first = run_curl_download(request, partial, ProgressOption::NoProgressMeter, false, sink, deadlines);
  if (first.kind == CurlOutcome::Kind::Completed) return {};
  CurlOutcome last;
  if (rejects_no_progress_meter(first)) {
    TVQ_WARN(download_log, "Windows curl does not support --no-progress-meter; retrying with -sS source={}",
             url_host(request.url));
    const CurlOutcome second = run_curl_download(request, partial, ProgressOption::Silent, false, sink, deadlines);
    if (second.kind == CurlOutcome::Kind::Completed) return {};
    last = with_revocation_retry(second, request, partial, ProgressOption::Silent, sink, deadlines);
  } else {
    last = with_revocation_retry(first, request, partial, ProgressOption::NoProgressMeter, sink, deadlines);
  }
  if (last.kind == CurlOutcome::Kind::Completed) return {};
  return std::unexpected(describe_curl_failure(last, request.url));
}

// Releases the download on every way out: stop and discard first, then
// `active`.
struct DownloadClaim {
  // Active must be cleared last: once it is false another download can claim the control, and
  // clearing the flags after that would wipe out its stop request.
  ~DownloadClaim() {
    auto& control = download_control();
    control.stop_requested.store(false);
    control.discard_partial.store(false);
    control.active.store(false);
  }
};

bool request_stop(bool discard) {
  auto& control = download_control();
  const bool was_active = control.active.load();
  if (was_active) {
    // The discard choice is stored before the stop flag, so a download that sees the stop also
    // finds the right choice.
    control.discard_partial.exchange(discard);
    control.stop_requested.exchange(true);
  }
  return was_active;
}

}  // namespace

std::vector<std::string> curl_proxy_args(const DownloadProxy& proxy) {
  switch (proxy.kind) {
    case DownloadProxy::Kind::System:
      // With no arguments curl follows its own rules, including the proxy environment variables
      // that describe_curl_failure reports on.
      return {};
    case DownloadProxy::Kind::Direct:
      // The "*" exempts every host from proxying, so variables such as HTTPS_PROXY have no effect.
      return {"--proxy", "", "--noproxy", "*"};
    case DownloadProxy::Kind::Custom:
      return {"--proxy", proxy.url, "--noproxy", ""};
  }
  return {};
}

// One instance serves the whole process, created on first use, which is why only one package
// download can run at a time.
DownloadControl& download_control() {
  static DownloadControl control;
  return control;
}

std::vector<std::string> curl_download_args(const CurlDownloadRequest& request, ProgressOption option,
                                            bool no_revoke) {
  std::vector<std::string> args = curl_proxy_args(request.proxy);
  if (no_revoke) args.emplace_back("--ssl-no-revoke");
  // -L follows redirects, and the two protocol options hold both the first request and each
  // redirect to https. With -f an HTTP error becomes a failing exit code instead of an error page
  // saved as the package.
  args.insert(args.end(), {"-fL", "--proto", "=https", "--proto-redir", "=https"});
  args.emplace_back(option == ProgressOption::NoProgressMeter ? "--no-progress-meter" : "-sS");
  args.insert(args.end(),
              {"--connect-timeout", "20", "--max-filesize", std::to_string(request.max_bytes), "--retry", "2"});
  // The dash lets curl work out the offset from the size of the output file, so the partial must
  // not be touched between the size check and this run.
  if (request.resume) args.insert(args.end(), {"-C", "-"});
  args.insert(args.end(), {"-o", request.partial_path, request.url});
  return args;
}

Command curl_download_command(const CurlDownloadRequest& request, ProgressOption option, bool no_revoke) {
  Command command;
  command.program = system_tool_path();
  command.args = curl_download_args(request, option, no_revoke);
  command.creation_flags = create_no_window;
  return command;
}

// Returns success only after the finished file has its final name. An ordinary failure or a pause
// leaves the partial for a later call to resume; a cancel, an exceeded size cap or a failed resume
// deletes it.
std::expected<void, WinEngineError> download_to_file(std::string_view url, const fs::path& target,
                                                     std::uint64_t max_bytes, const ProgressSink& sink,
                                                     const DownloadProxy& proxy, const CurlDeadlines& deadlines) {
  if (auto refused = refuse_non_https(url)) return std::unexpected(*refused);
  auto& control = download_control();
  bool idle = false;
  // The exchange lets only one of two simultaneous callers through. The loser must return before a
  // DownloadClaim exists, since its destructor would release the other caller's download.
  if (!control.active.compare_exchange_strong(idle, true)) {
    return std::unexpected(WinEngineError::io("another Windows package download is already active"));
  }
  control.stop_requested.store(false);
  control.discard_partial.store(false);
  const DownloadClaim claim;

  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(io_error_with_context("create staging dir", ec.message()));

  const fs::path partial = partial_path_for(target);
  const std::string source = url_host(url);
  CurlDownloadRequest request{std::string(url), platform::path_to_utf8(partial), max_bytes, proxy,
                              size_or_zero(partial) > 0};
  TVQ_INFO(download_log, "Windows download start source={} dest={} resume={} max_bytes={}", source,
           display_name(target), request.resume, max_bytes);

  // Has to run while the claim is alive, because the claim's destructor resets discard_partial.
  // Callers get the same error for pause and cancel.
  const auto cancelled = [&] {
    if (control.discard_partial.load()) remove_quietly(partial);
    return std::unexpected(WinEngineError::io(std::string(cancelled_text)));
  };
  AttemptResult attempt = download_with_option_fallback(request, partial, sink, deadlines);
  if (!attempt) {
    if (attempt.error() == cancelled_text) return cancelled();
    // An attempt that began from nothing is not repeated here, and what it wrote stays for the
    // next call to continue.
    if (!request.resume) return std::unexpected(WinEngineError::io(attempt.error()));
    // The old bytes may themselves be why resuming failed. Removing them also lets the progress
    // probe start from zero again.
    remove_quietly(partial);
    TVQ_WARN(download_log, "Windows resume failed; retrying fresh source={} first_err={}", source, attempt.error());
    request.resume = false;
    AttemptResult fresh = download_with_option_fallback(request, partial, sink, deadlines);
    if (!fresh) {
      if (fresh.error() == cancelled_text) return cancelled();
      return std::unexpected(WinEngineError::io(
          fmt::format("resume failed ({}); fresh download failed ({})", attempt.error(), fresh.error())));
    }
  }

  // An earlier target is kept until the new file is complete, so a failed download does not cost
  // the old one. symlink_status looks at the link itself, so a link whose destination is gone is
  // removed too.
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec) {
    fs::remove(target, ec);
    if (ec) return std::unexpected(io_error_with_context("remove previous download", ec.message()));
  }
  ec.clear();
  // The partial lies in the target's own folder, so this is a rename and not a copy, and the
  // target name does not show a half-written file.
  fs::rename(partial, target, ec);
  if (ec) return std::unexpected(io_error_with_context("publish download", ec.message()));
  TVQ_INFO(download_log, "Windows download finished source={} bytes={}", source, size_or_zero(target));
  return {};
}

// Keeps the partial, so the next download to the same target continues from it. Returns false if
// no download is active.
bool request_download_pause() { return request_stop(false); }
// Also marks the partial for deletion, which the download itself does after curl has stopped.
bool request_download_cancel() { return request_stop(true); }

// Without -o the body goes to standard output, where the caller reads it. -s hides the progress
// meter and -S keeps error messages.
Command curl_text_command(std::string_view url, const DownloadProxy& proxy, bool no_revoke) {
  Command command;
  command.program = system_tool_path();
  command.args = curl_proxy_args(proxy);
  if (no_revoke) command.args.emplace_back("--ssl-no-revoke");
  command.args.insert(command.args.end(),
                      {"-fsSL", "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "20",
                       "--max-time", "60", "--max-filesize", std::to_string(text_fetch_cap_bytes), std::string(url)});
  command.creation_flags = create_no_window;
  return command;
}

// Does not look at curl's exit code or retry: a run that ended by itself is returned as it is, and
// the caller checks the code and chooses no_revoke for a second call.
std::expected<ChildOutput, WinEngineError> curl_text_args(std::string_view url, const DownloadProxy& proxy,
                                                          bool no_revoke, const CurlDeadlines& deadlines) {
  if (auto refused = refuse_non_https(url)) return std::unexpected(*refused);
  // No stall limit is set because there is no partial file whose growth could be watched; the
  // total deadline bounds the wait.
  const Deadlines limits{.stall = std::nullopt, .total = deadlines.text_total, .output_limit = text_fetch_cap_bytes};
  auto run = run_with_deadline(curl_text_command(url, proxy, no_revoke), limits);
  if (!run && run.error().kind == ChildError::Kind::OutputLimit) {
    return std::unexpected(WinEngineError::io(text_fetch_too_long()));
  }
  if (!run) return std::unexpected(WinEngineError::io(fmt::format("curl: {}", child_error_text(run.error()))));
  return std::move(*run);
}

std::string text_fetch_too_long() { return fmt::format("text response exceeded {} bytes", text_fetch_cap_bytes); }

// Exit code 35 covers TLS connection failures in general, so the text must also mention schannel
// and the offline revocation error, by name or by number. A missing exit code never matches.
bool is_schannel_revocation_failure(std::optional<std::int32_t> exit_code, std::string_view stderr_text) {
  if (exit_code != 35) return false;
  const std::string lower = common::ascii_lower(stderr_text);
  return lower.find("schannel") != std::string::npos &&
         (stderr_text.find("CRYPT_E_REVOCATION_OFFLINE") != std::string_view::npos ||
          lower.find("0x80092013") != std::string::npos);
}

std::string describe_curl_failure(const CurlOutcome& outcome, std::string_view url) {
  return describe_curl_failure(outcome, url, [](std::string_view name) { return platform::env_var(name); });
}

// Takes the environment as a function, so the proxy hint can be worked out from something other
// than the real variables.
std::string describe_curl_failure(const CurlOutcome& outcome, std::string_view url, const EnvLookup& env) {
  switch (outcome.kind) {
    case CurlOutcome::Kind::Cancelled:
      return std::string(cancelled_text);
    case CurlOutcome::Kind::RunFailed:
      return outcome.text;
    case CurlOutcome::Kind::Completed:
    case CurlOutcome::Kind::CurlFailed:
      break;
  }
  std::string text = fmt::format("curl failed for host={} exit={}: stderr='{}'", url_host(url),
                                 exit_code_text(outcome.exit_code), common::trim_unicode(outcome.text));
  // Exit codes for which a proxy hint is added. 22, which curl gives for an HTTP error under -f,
  // is not among them, so a plain 404 gets no such hint.
  static constexpr std::array<int, 19> network_exits{5,  6,  7,  28, 35, 52, 53, 54, 55, 56,
                                                     58, 59, 60, 67, 77, 80, 82, 83, 91};
  if (!outcome.exit_code || std::ranges::find(network_exits, *outcome.exit_code) == network_exits.end()) {
    return text;
  }
  std::vector<std::string_view> set;
  for (const std::string_view name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"}) {
    // Only the variable's name is reported, because a proxy address can contain a password.
    if (env(name)) set.push_back(name);
  }
  if (set.empty()) {
    return fmt::format("{}; {}", text,
                       "no curl proxy environment variables are set; Windows system proxy/PAC may not be used "
                       "automatically");
  }
  return fmt::format("{}; curl proxy environment variables set: {}", text, fmt::join(set, ", "));
}

// Gives the host, with its port if there is one, for logs and errors. After the scheme,
// "user@host:8443/a?b" is cut to "user@host:8443" and then to "host:8443". Without "://" the
// result is empty.
std::string url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find("://"));
  // The authority ends where curl ends it: at the path, the query or the
  // fragment. An "@" after that is not user information.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" is taken, so "u:p@q@host" still gives "host" and no piece of the password
  // remains.
  const auto at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

}  // namespace tvq::win_engine
