/*
 * Decides by text checks whether a release tag, an asset name, a published digest and a download
 * address are acceptable, and builds the two API addresses for asking about releases. The
 * functions share no state and do no network access, so each result depends on the arguments
 * alone. The version that validate_release_tag returns is what classify_release_asset needs to
 * recognise the zip names. A name that is no package gives nullopt, while a bad tag, digest or
 * address gives a ManagerError.
 */
#include "src/app/windows/release_rules.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "common/url_parse.h"

namespace tvq::app {
namespace {

using records::ReleaseArch;
using records::ReleaseFormat;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Calls `part` for each piece between dots; false as soon as one refuses.
template <typename PartCheck>
bool every_dotted_part(std::string_view text, PartCheck part) {
  // Without a further dot, find gives npos and substr(0, npos) takes the whole rest, so the last
  // piece is still checked before the loop ends. Empty pieces are passed on too: "1..2" gives "1",
  // "" and "2", and an empty text gives one empty piece. Refusing them is up to `part`.
  while (true) {
    const auto dot = text.find('.');
    if (!part(text.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

// True for an empty text as well, so both users test for an empty part themselves.
bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_digit); }

// Four dotted parts of digits, each at most 65535 (leading zeros allowed).
bool is_msix_package_version(std::string_view text) {
  int parts = 0;
  const bool ok = every_dotted_part(text, [&](std::string_view part) {
    ++parts;
    if (part.empty() || !all_digits(part)) return false;
    std::uint32_t value = 0;
    for (const char c : part) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested after each digit, so the value before a multiplication is at most 65535 and the
      // result at most 655359; it cannot wrap however long the part is.
      if (value > 65535) return false;
    }
    return true;
  });
  return ok && parts == 4;
}

std::optional<ReleaseAssetKind> classify_msix(std::string_view name, const ReleaseMirror& mirror) {
  constexpr std::string_view prefix = "OpenAI.Codex_";
  const std::string suffix = fmt::format("__{}.Msix", mirror.publisher_id);
  // The length test keeps prefix and suffix from sharing characters in a short name, and keeps the
  // subtraction below from wrapping around.
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const auto middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const auto cut = middle.rfind('_');
  if (cut == std::string_view::npos) return std::nullopt;
  const auto arch_text = middle.substr(cut + 1);
  const auto version = middle.substr(0, cut);
  ReleaseArch arch{};
  if (arch_text == "x64") {
    arch = ReleaseArch::X64;
  } else if (arch_text == "arm64") {
    arch = ReleaseArch::Arm64;
  } else {
    return std::nullopt;
  }
  if (!is_msix_package_version(version)) return std::nullopt;
  return ReleaseAssetKind{arch, ReleaseFormat::Msix, std::string(version)};
}

}  // namespace

std::string release_listing_url(const ReleaseMirror& mirror, std::size_t page) {
  auto url = fmt::format("https://{}/repos/{}/releases?per_page={}", mirror.api_host, release_mirror_repository,
                         release_page_size);
  if (page > 1) url += fmt::format("&page={}", page);
  return url;
}

std::string release_by_tag_url(const ReleaseMirror& mirror, std::string_view tag) {
  return fmt::format("https://{}/repos/{}/releases/tags/{}", mirror.api_host, release_mirror_repository, tag);
}

std::expected<std::string, ManagerError> validate_release_tag(std::string_view tag) {
  if (!tag.starts_with(release_tag_prefix)) {
    return std::unexpected(ManagerError::engine("GitHub Release tag 不是受支持的 codex-app-* 格式"));
  }
  const auto version = tag.substr(release_tag_prefix.size());
  // There may be any number of parts, within the 64-character limit: "codex-app-26.1" gives
  // "26.1", and "codex-app-26..1" fails on its empty part. What passes is digits and dots only, so
  // the tag needs no escaping in a URL path.
  const bool valid = !version.empty() && version.size() <= 64 && every_dotted_part(version, [](std::string_view part) {
                       return !part.empty() && part.size() <= 12 && all_digits(part);
                     });
  if (!valid) return std::unexpected(ManagerError::engine("GitHub Release tag 中的版本号无效"));
  return std::string(version);
}

std::optional<ReleaseAssetKind> classify_release_asset(std::string_view name, std::string_view release_version,
                                                       const ReleaseMirror& mirror) {
  if (name == "Codex-mac-x64.dmg") return ReleaseAssetKind{ReleaseArch::X64, ReleaseFormat::Dmg, std::nullopt};
  if (name == "Codex-mac-arm64.dmg") return ReleaseAssetKind{ReleaseArch::Arm64, ReleaseFormat::Dmg, std::nullopt};
  // The zip names contain the release version, so a zip named for another version is not
  // recognised here. The dmg names above are fixed.
  if (name == fmt::format("Codex-darwin-arm64-{}.zip", release_version)) {
    return ReleaseAssetKind{ReleaseArch::Arm64, ReleaseFormat::Zip, std::nullopt};
  }
  if (name == fmt::format("Codex-darwin-x64-{}.zip", release_version)) {
    return ReleaseAssetKind{ReleaseArch::X64, ReleaseFormat::Zip, std::nullopt};
  }
  return classify_msix(name, mirror);
}

bool release_format_fits(records::ReleasePlatform platform, records::ReleaseFormat format) {
  // Both sides must agree: Msix on Windows compares true with true, Dmg or Zip elsewhere false
  // with false, and a mixed pair is refused.
  return (format == ReleaseFormat::Msix) == (platform == records::ReleasePlatform::Windows);
}

std::expected<std::string, ManagerError> asset_sha256_digest(const records::GithubAsset& asset) {
  constexpr std::string_view prefix = "sha256:";
  if (!asset.digest || !asset.digest->starts_with(prefix)) {
    return std::unexpected(ManagerError::engine(fmt::format("GitHub 资产 {} 缺少 SHA-256 digest", asset.name)));
  }
  auto hex = asset.digest->substr(prefix.size());
  if (hex.size() != 64 || !std::ranges::all_of(hex, is_hex)) {
    return std::unexpected(ManagerError::engine(fmt::format("GitHub 资产 {} 的 SHA-256 digest 无效", asset.name)));
  }
  // The check above leaves only hex digits, so lowering A to F is enough to give each digest one
  // spelling.
  std::ranges::transform(hex, hex.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
  return hex;
}

std::expected<void, ManagerError> release_asset_url(std::string_view url, std::string_view tag,
                                                    std::string_view asset_name, const ReleaseMirror& mirror) {
  auto parsed = common::parse_url_with_reason(url);
  if (!parsed) return std::unexpected(ManagerError::engine(fmt::format("GitHub Release 资产 URL 无效: {}", parsed.error())));
  // The path is built from the tag and name asked for and compared as a whole, so another
  // repository, release or file does not match.
  const auto expected_path = fmt::format("/{}/releases/download/{}/{}", release_mirror_repository, tag, asset_name);
  // The whole authority counts: the mirror's host on another port is
  // another server.
  const bool named_host =
      parsed->host_kind == common::Url::HostKind::Domain || parsed->host_kind == common::Url::HostKind::Ipv4;
  const std::string authority =
      parsed->port ? fmt::format("{}:{}", parsed->host_text(), *parsed->port) : parsed->host_text();
  const bool expected = parsed->scheme == "https" && named_host && authority == mirror.web_host &&
                        parsed->path == expected_path && !parsed->query && !parsed->fragment;
  if (!expected) return std::unexpected(ManagerError::engine("GitHub Release 返回了非预期的资产 URL，拒绝安装"));
  return {};
}

}  // namespace tvq::app
