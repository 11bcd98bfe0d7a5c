/*
 * Builds the catalogue in two passes: list_github_releases first gathers all pages through the
 * caller's fetch, then filters the releases and their assets. A failed fetch, an unreadable page
 * or a listing over the page limit fails the whole call, whereas an unsuitable release or asset is
 * merely left out. The catalogue keeps the order of the listing.
 */
#include "src/app/windows/release_listing.h"

#include <fmt/format.h>

namespace tvq::app {

std::optional<records::HistoricalAsset> filter_release_asset(const records::GithubAsset& asset, std::string_view tag,
                                                             std::string_view version, ReleaseTarget target,
                                                             const ReleaseMirror& mirror) {
  auto kind = classify_release_asset(asset.name, version, mirror);
  // The name alone settles kind, architecture and format, so assets for other targets drop out
  // before the digest and URL are looked at.
  if (!kind || kind->architecture != target.architecture || !release_format_fits(target.platform, kind->format)) {
    return std::nullopt;
  }
  // An asset without an accepted digest, or whose URL does not fit this tag and name, is not
  // offered at all.
  if (!asset_sha256_digest(asset) || !release_asset_url(asset.browser_download_url, tag, asset.name, mirror)) {
    return std::nullopt;
  }
  return records::HistoricalAsset{asset.name, asset.size, kind->architecture, kind->format,
                                  std::move(kind->package_version)};
}

std::vector<records::HistoricalAsset> collect_release_assets(const records::GithubRelease& release,
                                                             std::string_view version, ReleaseTarget target,
                                                             const ReleaseMirror& mirror) {
  std::vector<records::HistoricalAsset> kept;
  for (const auto& asset : release.assets) {
    if (auto shown = filter_release_asset(asset, release.tag_name, version, target, mirror)) {
      kept.push_back(std::move(*shown));
    }
  }
  return kept;
}

std::expected<records::HistoricalReleaseCatalog, ManagerError> list_github_releases(ReleaseTarget target,
                                                                                    const ReleaseTextFetcher& fetch,
                                                                                    const ReleaseMirror& mirror) {
  std::vector<records::GithubRelease> listed;
  bool complete = false;
  for (std::size_t page = 1; page <= release_page_limit && !complete; ++page) {
    auto body = fetch(release_listing_url(mirror, page));
    if (!body) return std::unexpected(std::move(body.error()));
    auto releases = records::read_github_release_listing_text(*body);
    if (!releases) {
      return std::unexpected(
          ManagerError::engine(fmt::format("解析 GitHub Releases 响应失败: {}", releases.error().message)));
    }
    // A short page marks the end. When the total is an exact multiple of the page size, one more,
    // empty page is needed to show it.
    complete = releases->size() < release_page_size;
    listed.insert(listed.end(), std::make_move_iterator(releases->begin()), std::make_move_iterator(releases->end()));
  }
  // Reached when the last allowed page was still full, so a listing of exactly the limit is
  // refused too: nothing has shown that it ends there.
  if (!complete) {
    return std::unexpected(ManagerError::engine(fmt::format(
        "GitHub Releases 超过 {} 条安全分页上限，拒绝返回不完整版本列表", release_page_size * release_page_limit)));
  }

  records::HistoricalReleaseCatalog catalog{std::string(release_mirror_repository), target.platform,
                                            target.architecture, {}};
  for (auto& release : listed) {
    if (release.draft || release.prerelease) continue;
    auto version = validate_release_tag(release.tag_name);
    if (!version) continue;
    auto assets = collect_release_assets(release, *version, target, mirror);
    // A release with nothing to install for this target would be an empty entry, so it is skipped.
    if (assets.empty()) continue;
    // The tag is moved out only now because collect_release_assets above still reads it to check
    // the URLs.
    catalog.releases.push_back({std::move(release.tag_name), std::move(*version), std::move(release.published_at),
                                std::move(assets)});
  }
  return catalog;
}

}  // namespace tvq::app
