#pragma once
// The online skin catalogue's client: transfers through the system's curl
// (the body on its standard output, https only, redirects included, with a
// size and a time cap per kind of transfer), the check of entry paths below
// the trusted sources, and the catalogue merged from every source's
// `index.json`. Everything here blocks, keeps nothing between calls and
// takes no lock. Log target zorv_tessarin_lib::app::codex_theme.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/catalog_records.h"
#include "src/errors/manager_error.h"
#include "platform/process_run.h"

namespace tvq::app {

using errors::ManagerError;

// https bases without a trailing "/", in the order they are asked; the same
// list is the trust list of entry addresses.
using CatalogSources = std::vector<std::string>;

// Failure texts of several sources in one message, joined by "；".
std::string join_catalog_failures(const std::vector<std::string>& failures);

// The build's four sources, or the list a test run installed in their place
// (service_addresses).
CatalogSources catalog_sources();

// The most bytes a body may hold (curl's "--max-filesize", and the runner's
// limit on what curl writes to us) and curl's "--max-time" (seconds, as
// decimal text).
struct TransferLimits {
  std::uint64_t max_bytes;
  std::string_view max_time;
};
inline constexpr TransferLimits catalog_index_limits{1'048'576, "15"};
inline constexpr TransferLimits catalog_preview_limits{2'097'152, "15"};
inline constexpr TransferLimits catalog_package_limits{52'428'800, "120"};

// One transfer's arguments, in curl's order; "--ssl-revoke-best-effort"
// first when `best_effort`, "--cacert" with `ca_file` (the test service
// addresses' authority, the only one then trusted) before the address.
std::vector<std::string> catalog_curl_args(std::string_view url, const TransferLimits& limits, bool best_effort,
                                           const std::optional<std::filesystem::path>& ca_file = std::nullopt);

// How long a run may take before it is ended: curl's own limit for each of
// its three attempts, its pauses between them, and a margin.
std::chrono::seconds catalog_run_deadline(const TransferLimits& limits);

// One run of the system's curl (never looked up through the search path on
// Windows): its exit status and both outputs. "curl 不可用: {}" when it
// cannot start; a run ended at its deadline fails as a download does. curl
// refuses a body past the cap only when the answer states its length; one
// without (chunked) is cut off by the runner after max_bytes + 1 bytes, and
// the run then reads as curl's own refusal (exit 63).
std::expected<platform::ChildOutput, ManagerError> run_curl_download(std::string_view url,
                                                                     const TransferLimits& limits,
                                                                     bool best_effort);

// The body. A failed run is "下载失败 (exit code: {}): {}" with the address
// reduced by redact_url; curl's own words never reach the text. An offline
// revocation check of Windows' TLS layer is retried once with
// "--ssl-revoke-best-effort" when this curl knows that option.
std::expected<std::string, ManagerError> download_with_curl(std::string_view url, const TransferLimits& limits);

// "{base}/{entry}" for a base of `sources` (compared byte for byte) and an
// entry path of ASCII letters, digits, "-", ".", "/" and "_" that neither
// starts with "/" nor holds ".." or "://". Refusals: "皮肤目录源不受信任",
// "目录条目路径非法: {}".
std::expected<std::string, ManagerError> catalog_entry_url(const CatalogSources& sources, std::string_view base,
                                                           std::string_view entry);

// Every source's index, every time, merged: entries without an id or a
// package, or whose sha256 is not 64 bytes long, are dropped; `sourceBase`
// names the source; one entry per id (the earlier source wins, within a
// source the first entry), in byte order of the ids. A source that fails is
// logged and passed over; none with a usable skin is
// "所有皮肤目录源均不可用: {}" (the failures joined by "；").
std::expected<std::vector<records::CatalogSkin>, ManagerError> fetch_catalog_index(const CatalogSources& sources);
std::expected<std::vector<records::CatalogSkin>, ManagerError> fetch_catalog_index();

}  // namespace tvq::app
