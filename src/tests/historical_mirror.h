#pragma once
// Older Codex releases served by the loopback mirror as the code-hosting
// service lists them: one release per package, its MSIX named as the mirror
// names it, with the digest the service reports and a checksum file; and
// where a manager state downloads each one to.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/publisher_id.h"
#include "src/app/core/staging.h"
#include "src/tests/codex_test_package.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/file_system.h"
#include "testing/net/release_mirror.h"

namespace tvq::test {

struct HistoricalAsset {
  std::string tag;
  std::string name;
  std::string url;
  CodexTestPackage package;
};

inline HistoricalAsset historical_asset(const testing::ReleaseMirror& mirror, const CodexTestPackage& package) {
  HistoricalAsset asset;
  asset.tag = "codex-app-" + package.spec.app_version;
  asset.name = fmt::format("OpenAI.Codex_{}_{}__{}.Msix", package.spec.package_version, package.spec.architecture,
                           win_engine::codex_publisher_id);
  asset.url = fmt::format("{}/{}/{}", mirror.history_download_base(), asset.tag, asset.name);
  asset.package = package;
  return asset;
}

// The release JSON of `asset`, announcing `size` bytes (the package's own
// size unless given).
inline std::string historical_release_json(const testing::ReleaseMirror& mirror, const HistoricalAsset& asset,
                                           std::optional<std::uint64_t> size = std::nullopt) {
  const std::string sums_url = fmt::format("{}/{}/SHA256SUMS-windows.txt", mirror.history_download_base(), asset.tag);
  return fmt::format(
      R"({{"tag_name":"{}","draft":false,"prerelease":false,"published_at":"2026-01-02T03:04:05Z","assets":[)"
      R"({{"name":"{}","browser_download_url":"{}","size":{},"digest":"sha256:{}"}},)"
      R"({{"name":"SHA256SUMS-windows.txt","browser_download_url":"{}","size":100,"digest":null}}]}})",
      asset.tag, asset.name, asset.url, size.value_or(asset.package.bytes.size()), asset.package.sha256, sums_url);
}

// Serves the releases, newest first; each asset's file is `served` bytes
// when given (a wrong download), else the package.
inline void publish_historical(testing::ReleaseMirror& mirror, const std::vector<HistoricalAsset>& assets,
                               const std::vector<std::optional<std::string>>& served = {}) {
  testing::MirrorHistory history;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const HistoricalAsset& asset = assets[i];
    history.releases.emplace_back(asset.tag, historical_release_json(mirror, asset));
    const std::optional<std::string> bytes = i < served.size() ? served[i] : std::nullopt;
    history.files[asset.tag + "/" + asset.name] = bytes.value_or(asset.package.bytes);
    history.files[asset.tag + "/SHA256SUMS-windows.txt"] =
        fmt::format("{}  {}\n", asset.package.sha256, asset.name);
  }
  mirror.publish_history(std::move(history));
}

// Where the asset is downloaded to; signed there, with its deployment
// answered from the package itself (written there and removed again, so the
// install still downloads it).
inline std::filesystem::path prepare_historical_download(SimulatedWindowsHost& host,
                                                          const HistoricalAsset& asset) {
  const auto cached = app::download_cache_path(asset.url, asset.name).value();
  host.sign_as_publisher(cached);
  testing::write_file(cached, asset.package.bytes);
  host.answer_deployment(cached, {});
  host.answer_conflict_probe(SimulatedWindowsHost::package_full_name(cached), false);
  std::filesystem::remove(cached);
  return cached;
}

}  // namespace tvq::test
