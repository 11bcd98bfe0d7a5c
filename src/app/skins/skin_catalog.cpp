/*
 * Runs the system's curl as a child process, turns its exit status and output into a body or a
 * ManagerError, and builds one skin list from the index of every source. An address comes from
 * catalog_entry_url, download_with_curl fetches it in one or two runs, and fetch_catalog_index
 * parses and merges what came back. Sources are asked one after the other, so a slow one delays
 * those behind it. A failing source costs its own entries, and the whole fetch fails when no
 * usable entry is left.
 */
#include "src/app/skins/skin_catalog.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codex-win-engine/src/process.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "src/app/core/child_status_text.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/core/service_addresses.h"
#include "src/app/core/url_redaction.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

using records::CatalogSkin;

// Both the option handed to curl and the text searched for in its help, so the probe asks about
// exactly what the retry will use.
constexpr std::string_view best_effort_flag = "--ssl-revoke-best-effort";
constexpr std::chrono::seconds help_probe_deadline{15};
// What curl itself answers for a body past "--max-filesize".
constexpr std::int32_t curl_too_large_exit = 63;
constexpr std::string_view curl_too_large_text = "curl: (63) Maximum file size exceeded\n";

ManagerError engine(std::string text) { return ManagerError::engine(std::move(text)); }

// Shared by the transfers and the help probe, so the probe questions the same executable that will
// later be given the option. The creation flag keeps a console window from appearing on Windows.
platform::ProcessCommand curl_command(std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = win_engine::system_tool_path();
  command.args = std::move(args);
  command.creation_flags = platform::create_no_window;
  return command;
}

ManagerError download_failure(std::string_view status, std::string_view url) {
  return engine(fmt::format("下载失败 ({}): {}", status, redact_url(url)));
}

// Only Windows' TLS layer reports an unreachable revocation endpoint this way.
bool revocation_offline(const platform::ChildOutput& output) {
  // Exit code 35 covers any failed TLS handshake, so the revocation error must also show up in
  // curl's error output, either by name or as its hexadecimal code.
  if (output.exit_code != 35) return false;
  const std::string text = common::utf8_lossy(output.stderr_bytes);
  return text.find("CRYPT_E_REVOCATION_OFFLINE") != std::string::npos || text.find("0x80092013") != std::string::npos;
}

// Asked again on every fall-back: the answer is not kept.
bool curl_knows_best_effort() {
  // A probe that cannot start, runs out of time or exits with an error counts as "does not know
  // the option".
  auto run = platform::run_with_deadline(curl_command({"--help", "all"}), {std::nullopt, help_probe_deadline});
  return run && run->exit_code == 0 && run->stdout_bytes.find(best_effort_flag) != std::string::npos;
}

// Explicit ranges keep the locale out of the test. Characters such as "%", "?", "#", ":" and the
// backslash are refused, so an entry cannot carry an escape, a query or a scheme.
bool entry_character_allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

// Checks the length of the digest, not its characters; 64 bytes that are not hexadecimal pass here
// and then match no package at install time.
bool usable(const CatalogSkin& skin) { return !skin.id.empty() && !skin.pack.empty() && skin.sha256.size() == 64; }

std::expected<std::vector<CatalogSkin>, ManagerError> fetch_source_index(const CatalogSources& sources,
                                                                         const std::string& base) {
  auto url = catalog_entry_url(sources, base, "index.json");
  if (!url) return std::unexpected(std::move(url.error()));
  auto body = download_with_curl(*url, catalog_index_limits);
  if (!body) return std::unexpected(std::move(body.error()));
  auto index = records::read_catalog_index_text(*body);
  // An index that does not parse fails its source just as a broken transfer does, and
  // fetch_catalog_index goes on to the next.
  if (!index) return std::unexpected(engine(fmt::format("皮肤目录解析失败: {}", index.error().message)));
  return std::move(index->skins);
}

}  // namespace

std::string join_catalog_failures(const std::vector<std::string>& failures) {
  // A single failure comes back unchanged, and an empty list gives an empty text.
  return fmt::format("{}", fmt::join(failures, "\xEF\xBC\x9B"));  // "；"
}

CatalogSources catalog_sources() { return service_addresses().skin_catalog_sources; }

std::vector<std::string> catalog_curl_args(std::string_view url, const TransferLimits& limits, bool best_effort,
                                           const std::optional<std::filesystem::path>& ca_file) {
  std::vector<std::string> args;
  if (best_effort) args.emplace_back(best_effort_flag);
  // "-f" turns an HTTP error status into a non-zero exit, so an error page is not taken for a
  // body. "-S" keeps the error line that "-s" alone would suppress, and revocation_offline depends
  // on that line.
  args.insert(args.end(), {"-sSfL", "--proto", "=https", "--retry", "2", "--max-time", std::string(limits.max_time),
                           "--max-filesize", std::to_string(limits.max_bytes)});
  if (ca_file) args.insert(args.end(), {"--cacert", platform::path_to_utf8(*ca_file)});
  args.emplace_back(url);
  return args;
}

// A max_time of "15" gives 3 * 15 + 3 + 10 = 58 seconds, and "120" gives 373. It has to exceed
// what curl may need for all its attempts, or the runner would end a transfer that curl is still
// retrying.
std::chrono::seconds catalog_run_deadline(const TransferLimits& limits) {
  long long seconds = 0;
  const auto* end = limits.max_time.data() + limits.max_time.size();
  // Reads straight from the view, which needs no terminating zero. Text that is not a number
  // leaves `seconds` at 0, and the deadline is then 13 seconds.
  std::from_chars(limits.max_time.data(), end, seconds);
  // Three attempts, curl's pauses of one and two seconds between them.
  return std::chrono::seconds(3 * seconds + 3 + 10);
}

std::expected<platform::ChildOutput, ManagerError> run_curl_download(std::string_view url,
                                                                     const TransferLimits& limits,
                                                                     bool best_effort) {
  // Only a test run's address file names an authority; the build's
  // sources are trusted through the system's store.
  auto run = platform::run_with_deadline(
      curl_command(catalog_curl_args(url, limits, best_effort, service_addresses().extra_ca_file)),
      {.stall = std::nullopt, .total = catalog_run_deadline(limits), .output_limit = limits.max_bytes});
  // A non-zero exit is still a value at this point; judging the exit code is left to
  // download_with_curl.
  if (run) return std::move(*run);
  if (run.error().kind == platform::ChildError::Kind::OutputLimit) {
    TVQ_WARN(codex_theme_log_target, "theme catalog download exceeded its size cap url={} max_bytes={}",
             redact_url(url), limits.max_bytes);
    // Answered as a finished run, not as an error, so the caller treats both ways of exceeding the
    // cap alike. The partial body is dropped.
    return platform::ChildOutput{.exit_code = curl_too_large_exit,
                                 .stdout_bytes = {},
                                 .stderr_bytes = std::string(curl_too_large_text),
                                 .signal = std::nullopt};
  }
  if (run.error().kind == platform::ChildError::Kind::Spawn) {
    return std::unexpected(engine(fmt::format("curl 不可用: {}", run.error().os_text)));
  }
  return std::unexpected(download_failure(platform::child_error_text(run.error()), url));
}

std::expected<std::string, ManagerError> download_with_curl(std::string_view url, const TransferLimits& limits) {
  // The first run goes without the best-effort option, so the revocation check is relaxed only
  // after its endpoint was seen to be offline.
  auto first = run_curl_download(url, limits, false);
  if (!first) return std::unexpected(std::move(first.error()));
  if (first->exit_code == 0) return std::move(first->stdout_bytes);
  // Any other failure is final here, since curl's own retries have already taken place inside that
  // run.
  if (!revocation_offline(*first)) return std::unexpected(download_failure(child_status_text(*first), url));
  if (!curl_knows_best_effort()) {
    TVQ_WARN(codex_theme_log_target,
             "theme catalog Schannel revocation endpoint unavailable and curl lacks safe retry support url={}",
             redact_url(url));
    return std::unexpected(download_failure(child_status_text(*first), url));
  }
  TVQ_WARN(codex_theme_log_target, "theme catalog Schannel revocation endpoint unavailable; retrying best-effort url={}",
           redact_url(url));
  // The last attempt, whatever its outcome. For an index the deadlines add up to 58 + 15 + 58 =
  // 131 seconds for the first run, the probe and this one.
  auto second = run_curl_download(url, limits, true);
  if (!second) return std::unexpected(std::move(second.error()));
  if (second->exit_code == 0) return std::move(second->stdout_bytes);
  return std::unexpected(download_failure(child_status_text(*second), url));
}

std::expected<std::string, ManagerError> catalog_entry_url(const CatalogSources& sources, std::string_view base,
                                                           std::string_view entry) {
  if (std::ranges::find(sources, base) == sources.end()) return std::unexpected(engine("皮肤目录源不受信任"));
  // "skins/a.codexskin" passes, while "/a", "../a" and "a b" do not. The ".." test looks at the
  // plain text and not at path segments, so "a..b" is refused as well.
  const bool safe = !entry.empty() && !entry.starts_with('/') && entry.find("..") == std::string_view::npos &&
                    entry.find("://") == std::string_view::npos && std::ranges::all_of(entry, entry_character_allowed);
  if (!safe) return std::unexpected(engine(fmt::format("目录条目路径非法: {}", entry)));
  return fmt::format("{}/{}", base, entry);
}

std::expected<std::vector<CatalogSkin>, ManagerError> fetch_catalog_index(const CatalogSources& sources) {
  // Keyed by id, which gives both the removal of duplicates and the order of the result.
  std::map<std::string, CatalogSkin> merged;
  std::vector<std::string> failures;
  for (const std::string& base : sources) {
    auto skins = fetch_source_index(sources, base);
    if (!skins) {
      std::string display = skins.error().display();
      TVQ_WARN(codex_theme_log_target, "theme catalog source failed base={} error={}", redact_url(base), display);
      failures.push_back(std::move(display));
      continue;
    }
    // In file order: of two entries with one id, the first stays.
    for (CatalogSkin& skin : *skins) {
      if (!usable(skin)) continue;
      // Records the base that was actually asked, over whatever the parsed entry held;
      // download_package tries this base first.
      skin.source_base = base;
      // The id is copied before the skin is moved, because a key taken from `skin` within the same
      // call could be read after the move. try_emplace leaves an entry that is already there
      // untouched.
      std::string id = skin.id;
      merged.try_emplace(std::move(id), std::move(skin));
    }
  }
  // Tests the merged entries and not the failures, so sources that answered without one usable
  // skin also end here. One good entry is enough for success, even when other sources failed.
  if (merged.empty()) {
    return std::unexpected(
        engine(fmt::format("所有皮肤目录源均不可用: {}", join_catalog_failures(failures))));
  }
  std::vector<CatalogSkin> out;
  out.reserve(merged.size());
  for (auto& [id, skin] : merged) out.push_back(std::move(skin));
  return out;
}

std::expected<std::vector<CatalogSkin>, ManagerError> fetch_catalog_index() {
  return fetch_catalog_index(catalog_sources());
}

}  // namespace tvq::app
