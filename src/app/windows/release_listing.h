#pragma once
// The catalogue of older Codex releases: every page of the mirror's release
// listing, filtered down to the packages this platform and architecture can
// install. The caller supplies the fetch, so proxy, headers and retries stay
// with it.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/release_records.h"
#include "src/app/windows/release_rules.h"

namespace tvq::app {

// One absolute URL in, the response body or the caller's own error out.
using ReleaseTextFetcher = std::function<std::expected<std::string, ManagerError>(const std::string& url)>;

struct ReleaseTarget {
  records::ReleasePlatform platform = records::ReleasePlatform::Windows;
  records::ReleaseArch architecture = records::ReleaseArch::X64;
};

// The asset as the catalogue shows it, or none when it is not an
// installable package for `target` in the release `tag`.
std::optional<records::HistoricalAsset> filter_release_asset(const records::GithubAsset& asset, std::string_view tag,
                                                             std::string_view version, ReleaseTarget target,
                                                             const ReleaseMirror& mirror);
// The assets of one release that pass, in the service's order.
std::vector<records::HistoricalAsset> collect_release_assets(const records::GithubRelease& release,
                                                             std::string_view version, ReleaseTarget target,
                                                             const ReleaseMirror& mirror);

// Refuses a mirror of 5,000 releases or more rather than showing a list
// with releases silently missing.
std::expected<records::HistoricalReleaseCatalog, ManagerError> list_github_releases(
    ReleaseTarget target, const ReleaseTextFetcher& fetch, const ReleaseMirror& mirror = {});

}  // namespace tvq::app
