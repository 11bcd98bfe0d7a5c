#pragma once
// Release listings of the code-hosting service (read from its answers), the
// catalogue of installable releases and the local-package choice that the
// front end receives, and the three small enumerations of a release asset.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_writer.h"
#include "records/read_error.h"

namespace tvq::records {

enum class ReleasePlatform : std::uint8_t { Macos, Windows };
enum class ReleaseArch : std::uint8_t { Arm64, X64 };
enum class ReleaseFormat : std::uint8_t { Dmg, Zip, Msix };

std::string_view release_platform_text(ReleasePlatform platform);  // "macos", "windows"
std::string_view release_arch_text(ReleaseArch arch);              // "arm64", "x64"
std::string_view release_format_text(ReleaseFormat format);        // "dmg", "zip", "msix"

// One file of a release, as the service sends it.
struct GithubAsset {
  std::string name;
  std::string browser_download_url;
  std::uint64_t size = 0;
  std::optional<std::string> digest;  // "sha256:<hex>"
  friend bool operator==(const GithubAsset&, const GithubAsset&) = default;
};

// One release, as the service sends it; its many other keys are skipped.
struct GithubRelease {
  std::string tag_name;
  bool draft = false;
  bool prerelease = false;
  std::optional<std::string> published_at;
  std::vector<GithubAsset> assets;
  friend bool operator==(const GithubRelease&, const GithubRelease&) = default;
};

// One page of the release listing (a JSON array); one refused release
// refuses the page.
std::expected<std::vector<GithubRelease>, RecordReadError> read_github_release_listing_text(std::string_view text);
// The answer for one release looked up by its tag.
std::expected<GithubRelease, RecordReadError> read_github_release_text(std::string_view text);

struct HistoricalAsset {
  std::string name;
  std::uint64_t size = 0;
  ReleaseArch architecture = ReleaseArch::X64;
  ReleaseFormat format = ReleaseFormat::Msix;
  std::optional<std::string> package_version;
  friend bool operator==(const HistoricalAsset&, const HistoricalAsset&) = default;
};

struct HistoricalRelease {
  std::string tag;
  std::string version;
  std::optional<std::string> published_at;
  std::vector<HistoricalAsset> assets;
  friend bool operator==(const HistoricalRelease&, const HistoricalRelease&) = default;
};

// The result of `historical_release_catalog`; written in the order built.
struct HistoricalReleaseCatalog {
  std::string repository;  // "owner/name"
  ReleasePlatform platform = ReleasePlatform::Windows;
  ReleaseArch architecture = ReleaseArch::X64;
  std::vector<HistoricalRelease> releases;
  friend bool operator==(const HistoricalReleaseCatalog&, const HistoricalReleaseCatalog&) = default;
};

// A package the user picked on disk and that passed the install checks.
struct LocalPackageSelection {
  std::string path;
  std::string file_name;
  std::uint64_t size = 0;
  std::string release_tag;  // "local-signed-{}"
  std::string version;
  std::string asset_name;
  ReleaseArch architecture = ReleaseArch::X64;
  ReleaseFormat format = ReleaseFormat::Msix;
  std::optional<std::string> package_version;
  friend bool operator==(const LocalPackageSelection&, const LocalPackageSelection&) = default;
};

std::string write_historical_release_catalog(const HistoricalReleaseCatalog& catalog);
// `null` when the dialog was closed without a choice.
std::string write_local_package_selection(const std::optional<LocalPackageSelection>& selection);

}  // namespace tvq::records
