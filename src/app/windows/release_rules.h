#pragma once
// What makes a release of the Codex mirror, and a file in it, installable:
// the tag form, the package names per platform, the published digest and the
// exact download address. The catalogue drops what fails these rules; a
// chosen package that fails them is refused.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "codex-win-engine/src/publisher_id.h"
#include "records/release_records.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

using errors::ManagerError;

inline constexpr std::string_view release_mirror_repository = "zorvdev0/zorv-codex-mirror";
inline constexpr std::string_view release_tag_prefix = "codex-app-";
inline constexpr std::size_t release_page_size = 100;
inline constexpr std::size_t release_page_limit = 50;

// Where the mirror lives. Tests swap the hosts and the publisher id for
// their own fixture names.
struct ReleaseMirror {
  std::string api_host = "api.github.com";
  std::string web_host = "github.com";
  // The 13-character id in the names of Codex's MSIX packages.
  std::string publisher_id{win_engine::codex_publisher_id};
};

// The listing address of one page; page 1 carries no page key.
std::string release_listing_url(const ReleaseMirror& mirror, std::size_t page);
// The address of one release, looked up by its (already checked) tag.
std::string release_by_tag_url(const ReleaseMirror& mirror, std::string_view tag);

// The version part of a "codex-app-<dotted number>" tag, unchanged.
std::expected<std::string, ManagerError> validate_release_tag(std::string_view tag);

struct ReleaseAssetKind {
  records::ReleaseArch architecture = records::ReleaseArch::X64;
  records::ReleaseFormat format = records::ReleaseFormat::Msix;
  std::optional<std::string> package_version;  // MSIX only, as written in the name
  friend bool operator==(const ReleaseAssetKind&, const ReleaseAssetKind&) = default;
};

// None when the name is no Codex package of a release of `release_version`.
std::optional<ReleaseAssetKind> classify_release_asset(std::string_view name, std::string_view release_version,
                                                       const ReleaseMirror& mirror);

// True when a package of `format` is one the platform installs.
bool release_format_fits(records::ReleasePlatform platform, records::ReleaseFormat format);

// The asset's published SHA-256 as 64 lower-case hex digits.
std::expected<std::string, ManagerError> asset_sha256_digest(const records::GithubAsset& asset);

// Succeeds only for the mirror's own https download address of exactly this
// file: anything else could hand us a package from somewhere else.
std::expected<void, ManagerError> release_asset_url(std::string_view url, std::string_view tag,
                                                    std::string_view asset_name, const ReleaseMirror& mirror);

}  // namespace tvq::app
