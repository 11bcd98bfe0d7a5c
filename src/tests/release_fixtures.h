/*
 * Builds release listings as JSON text and serves them from memory in place of the network. The
 * builders nest: asset_json goes into release_json, releases into json_array, and the page into
 * FakeFetcher::bodies under the URL it answers. Arguments are pasted in without JSON escaping, so
 * they must hold no quotes or backslashes.
 */
#pragma once
// A mirror under fixture host names, release and asset JSON as the service
// writes it, and a fetcher that answers from a table and records each URL.

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/app/windows/release_listing.h"

namespace tvq::testing {

// The API and download hosts differ, so an address built from the wrong one does not match.
inline const app::ReleaseMirror fixture_mirror{"api.mirror.test", "files.mirror.test", "pub0fixture13"};
inline constexpr std::string_view fixture_hex =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline std::string fixture_download_url(std::string_view tag, std::string_view name) {
  return fmt::format("https://files.mirror.test/zorvdev0/zorv-codex-mirror/releases/download/{}/{}", tag, name);
}

// The double underscore before the publisher id is the empty resource field of an MSIX package
// name.
inline std::string fixture_msix_name(std::string_view version, std::string_view arch) {
  return fmt::format("OpenAI.Codex_{}_{}__pub0fixture13.Msix", version, arch);
}

// An asset with a valid digest and the mirror's own download URL.
inline std::string asset_json(std::string_view tag, std::string_view name, std::uint64_t size = 1000,
                              std::string_view digest = {}) {
  // An empty digest argument selects the valid default; it does not write an empty digest field.
  const auto shown = digest.empty() ? fmt::format("sha256:{}", fixture_hex) : std::string(digest);
  return fmt::format(R"({{"name":"{}","browser_download_url":"{}","size":{},"digest":"{}"}})", name,
                     fixture_download_url(tag, name), size, shown);
}

// extra is pasted in front of published_at and must bring its own trailing comma, as in
// "draft":true, with the comma included.
inline std::string release_json(std::string_view tag, const std::vector<std::string>& assets,
                                std::string_view extra = {}) {
  std::string list;
  for (const auto& asset : assets) list += (list.empty() ? "" : ",") + asset;
  return fmt::format(R"({{"tag_name":"{}",{}"published_at":"2026-01-02T03:04:05Z","assets":[{}]}})", tag,
                     extra, list);
}

inline std::string json_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}

struct FakeFetcher {
  std::map<std::string, std::string> bodies;
  std::vector<std::string> calls;

  // The returned function points back at this object, which must outlive it and stay in place. A
  // URL is recorded before the lookup, so failed requests are counted too.
  app::ReleaseTextFetcher fetcher() {
    return [this](const std::string& url) -> std::expected<std::string, errors::ManagerError> {
      calls.push_back(url);
      const auto found = bodies.find(url);
      if (found == bodies.end()) return std::unexpected(errors::ManagerError::internal("no answer for " + url));
      return found->second;
    };
  }
};

}  // namespace tvq::testing
