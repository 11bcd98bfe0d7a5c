#pragma once
// The one package a historical or local install works from, and its checks:
// the chosen release is read again (it may have changed since the catalogue
// was shown), its digest is compared with the release's checksum file, and a
// package picked on disk is measured and hashed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/release_records.h"
#include "src/app/windows/release_listing.h"

namespace tvq::app {

// The largest package we download or accept from disk.
inline constexpr std::uint64_t package_size_limit = 2'147'483'648;

struct ReleasePackageSelection {
  std::string release_tag;   // the release's tag, or "local-signed-<version>"
  std::string version;
  std::string asset_name;
  std::string download_url;  // empty for a local package
  std::string sha256;        // 64 lower-case hex digits
  std::optional<std::string> published_at;
  std::optional<std::string> package_version;
  std::optional<std::string> checksums_url;  // none: the release has no checksum file
  std::uint64_t size = 0;
  records::ReleaseArch architecture = records::ReleaseArch::X64;
  records::ReleaseFormat format = records::ReleaseFormat::Msix;
  friend bool operator==(const ReleasePackageSelection&, const ReleasePackageSelection&) = default;
};

const records::GithubAsset* find_asset_by_name(const std::vector<records::GithubAsset>& assets,
                                               std::string_view name);
// The platform's own checksum file, else the shared "SHA256SUMS.txt".
const records::GithubAsset* find_checksums_asset(const std::vector<records::GithubAsset>& assets,
                                                 records::ReleasePlatform platform);

// Checks the name before anything is fetched: it ends up in a URL path and a
// file name.
std::expected<ReleasePackageSelection, ManagerError> resolve_release_selection(std::string_view tag,
                                                                               std::string_view asset_name,
                                                                               ReleaseTarget target,
                                                                               const ReleaseTextFetcher& fetch,
                                                                               const ReleaseMirror& mirror = {});

// Only the first line naming the asset counts.
std::expected<void, ManagerError> verify_release_checksum(const ReleasePackageSelection& selection,
                                                          const ReleaseTextFetcher& fetch);

// `version` is the Codex app version found inside the package.
std::expected<ReleasePackageSelection, ManagerError> local_package_record(
    const std::filesystem::path& path, std::string_view version, records::ReleaseArch architecture,
    records::ReleaseFormat format, std::optional<std::string> package_version);

records::LocalPackageSelection local_package_selection(const std::filesystem::path& path,
                                                       const ReleasePackageSelection& selection);

// Copies at most `limit` bytes of `from` to `to`, passing the count so far
// to `copied` as it goes and asking `go_on` before each block (its error
// ends the copy). `kind` names the file in the errors ("MSIX", "DMG"). The
// count of bytes copied.
std::expected<std::uint64_t, ManagerError> copy_package_file(
    const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t limit,
    const std::function<void(std::uint64_t)>& copied, const std::function<std::expected<void, ManagerError>()>& go_on,
    std::string_view kind);

// Whether a package already at `cached` is a regular file of `size` bytes
// whose digest is `sha256`; anything else at that path is removed.
bool reusable_cached_package(const std::filesystem::path& cached, std::uint64_t size, std::string_view sha256);

// The file's SHA-256 when it matches `expected` (hex, either case).
std::expected<std::string, ManagerError> verify_package_sha256(const std::filesystem::path& path,
                                                               std::string_view expected);

}  // namespace tvq::app
