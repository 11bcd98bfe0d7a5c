/*
 * Runs curl for one URL, at most twice, and turns the final exit code and output into the body or
 * an io error. Failed runs and oversized bodies leave through logged_failure, so the log and the
 * caller get the same text. The order matters: the exit code is judged before stdout is taken as a
 * body.
 */
#include "codex-win-engine/src/text_fetch.h"

#include <fmt/format.h>

#include "common/utf8.h"
#include "logging/log.h"

namespace tvq::win_engine {
namespace {

constexpr std::string_view text_fetch_log = "codex_win_engine::sys";

std::unexpected<WinEngineError> logged_failure(std::string_view source, std::string text) {
  TVQ_WARN(text_fetch_log, "fetch Windows text failed source={} error={}", source, text);
  return std::unexpected(WinEngineError::io(std::move(text)));
}

}  // namespace

std::expected<std::string, WinEngineError> fetch_windows_text(std::string_view url, const DownloadProxy& proxy,
                                                              const CurlDeadlines& deadlines) {
  const std::string source = url_host(url);
  TVQ_DEBUG(text_fetch_log, "fetch Windows text source={}", source);
  auto output = curl_text_args(url, proxy, false, deadlines);
  if (!output) return logged_failure(source, std::move(output.error().text));
  // Both conditions are needed: a nonzero exit for another reason skips the retry and is reported
  // below. The second result replaces the first, so the later checks see only the last run.
  if (output->exit_code != 0 &&
      is_schannel_revocation_failure(output->exit_code, common::utf8_lossy(output->stderr_bytes))) {
    TVQ_WARN(text_fetch_log, "Windows curl Schannel revocation check failed; retrying with --ssl-no-revoke source={}",
             source);
    output = curl_text_args(url, proxy, true, deadlines);
    if (!output) return logged_failure(source, std::move(output.error().text));
  }
  if (output->exit_code != 0) {
    const CurlOutcome failed{CurlOutcome::Kind::CurlFailed, output->exit_code,
                             common::utf8_lossy(output->stderr_bytes)};
    return logged_failure(source, describe_curl_failure(failed, url));
  }
  std::string body = std::move(output->stdout_bytes);
  // A body of exactly the cap passes. Checking size first spares an oversized one the UTF-8 scan.
  if (body.size() > text_fetch_cap_bytes) return logged_failure(source, text_fetch_too_long());
  if (!common::is_valid_utf8(body)) return std::unexpected(WinEngineError::io("text response is not valid UTF-8"));
  TVQ_DEBUG(text_fetch_log, "fetch Windows text completed source={} bytes={}", source, body.size());
  return body;
}

}  // namespace tvq::win_engine
