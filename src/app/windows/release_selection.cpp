/*
 * Builds the ReleasePackageSelection an install works from, either out of a release answer
 * obtained through the caller's fetcher or out of a package on disk, and provides the file steps
 * around it. resolve_release_selection stops at the first failed check; verify_release_checksum
 * then compares the selection's digest with the release's checksum file. A record from
 * local_package_record has no checksum address, so that comparison passes for it without a fetch.
 * Copying, cache reuse and the hash check take size, limit and digest as arguments, and nothing is
 * remembered between calls.
 */
#include "src/app/windows/release_selection.h"

#include <algorithm>
#include <fstream>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "codex-win-engine/src/checksums.h"
#include "codex-win-engine/src/download.h"
#include "records/json_writer.h"
#include "src/app/core/install_common.h"
#include "src/app/core/package_length.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

using records::ReleasePlatform;

// Folds only A to Z, whatever the locale. Texts of different length are unequal, so a shortened
// digest never matches a full one.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

bool is_safe_asset_name(std::string_view name) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  };
  // Slashes, backslashes, spaces and percent signs fall outside the allowed set, so the name stays
  // one path component and needs no escaping. Single dots are needed for the version and
  // extension; two in a row are refused.
  return !name.empty() && name.size() <= 200 && name.find("..") == std::string_view::npos &&
         std::ranges::all_of(name, allowed);
}

ManagerError stale(std::string_view text) { return ManagerError::stale_expectation(std::string(text)); }

// The file's last component as UTF-8; none when it is empty or has no
// faithful UTF-8 form (a stray byte on POSIX, a lone surrogate on Windows).
std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  const auto name = path.filename();
  auto text = platform::path_to_utf8(name);
  // Converting the text back must give the same name, otherwise the record would name a different
  // file. A path that ends in a separator has an empty last component and is refused as well.
  if (text.empty() || !records::is_valid_utf8(text) || platform::path_from_utf8(text) != name) return std::nullopt;
  return text;
}

}  // namespace

const records::GithubAsset* find_asset_by_name(const std::vector<records::GithubAsset>& assets,
                                               std::string_view name) {
  // The match is exact and case-sensitive, and the first of several equal names wins. The returned
  // pointer refers into `assets`, so it is valid only while that vector lives unchanged.
  const auto found = std::ranges::find(assets, name, &records::GithubAsset::name);
  return found == assets.end() ? nullptr : &*found;
}

const records::GithubAsset* find_checksums_asset(const std::vector<records::GithubAsset>& assets,
                                                 records::ReleasePlatform platform) {
  const auto* own = find_asset_by_name(
      assets, platform == ReleasePlatform::Windows ? "SHA256SUMS-windows.txt" : "SHA256SUMS-macos.txt");
  // Null when the release has neither file, which resolve_release_selection accepts.
  return own ? own : find_asset_by_name(assets, "SHA256SUMS.txt");
}

std::expected<ReleasePackageSelection, ManagerError> resolve_release_selection(std::string_view tag,
                                                                               std::string_view asset_name,
                                                                               ReleaseTarget target,
                                                                               const ReleaseTextFetcher& fetch,
                                                                               const ReleaseMirror& mirror) {
  // The tag is checked before it becomes part of the request address, and its version part is kept
  // for recognising the zip names below.
  auto version = validate_release_tag(tag);
  if (!version) return std::unexpected(std::move(version.error()));
  if (!is_safe_asset_name(asset_name)) return std::unexpected(ManagerError::engine("GitHub Release 资产名称包含非法字符"));

  auto body = fetch(release_by_tag_url(mirror, tag));
  if (!body) return std::unexpected(std::move(body.error()));
  auto release = records::read_github_release_text(*body);
  if (!release) {
    return std::unexpected(install_errors::release_answer_unreadable(release.error().message));
  }
  // Comparing the tag makes sure the answer describes the release that was asked for. A draft or
  // prerelease is refused even if its files are complete. The error is a stale expectation rather
  // than an engine error, because choosing again from a refreshed list can help.
  if (release->draft || release->prerelease || release->tag_name != tag) {
    return std::unexpected(stale("所选 GitHub Release 已变化或不再可安装，请刷新版本列表"));
  }
  const auto* asset = find_asset_by_name(release->assets, asset_name);
  if (!asset) return std::unexpected(install_errors::chosen_asset_gone());
  auto kind = classify_release_asset(asset->name, *version, mirror);
  if (!kind) return std::unexpected(install_errors::chosen_asset_not_codex());
  // Two separate mismatches end here: an arm64 package for an x64 target fails on architecture, an
  // x64 dmg for Windows fails on format.
  if (kind->architecture != target.architecture || !release_format_fits(target.platform, kind->format)) {
    return std::unexpected(stale("所选安装包与当前平台或架构不匹配，请重新选择"));
  }
  // The digest is required even when the release also has a checksum file, because
  // verify_release_checksum compares the two and does not replace one with the other.
  auto digest = asset_sha256_digest(*asset);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (auto url = release_asset_url(asset->browser_download_url, tag, asset_name, mirror); !url) {
    return std::unexpected(std::move(url.error()));
  }

  std::optional<std::string> checksums_url;
  // A release without a checksum file is accepted and leaves checksums_url empty. One that has the
  // file at an unexpected address fails the whole selection instead of being treated as having
  // none.
  if (const auto* sums = find_checksums_asset(release->assets, target.platform)) {
    if (auto url = release_asset_url(sums->browser_download_url, tag, sums->name, mirror); !url) {
      return std::unexpected(std::move(url.error()));
    }
    checksums_url = sums->browser_download_url;
  }

  return ReleasePackageSelection{
      .release_tag = release->tag_name,
      .version = std::move(*version),
      .asset_name = asset->name,
      .download_url = asset->browser_download_url,
      .sha256 = std::move(*digest),
      .published_at = release->published_at,
      .package_version = std::move(kind->package_version),
      .checksums_url = std::move(checksums_url),
      .size = asset->size,
      .architecture = kind->architecture,
      .format = kind->format,
  };
}

std::expected<void, ManagerError> verify_release_checksum(const ReleasePackageSelection& selection,
                                                          const ReleaseTextFetcher& fetch) {
  if (!selection.checksums_url) return {};
  auto text = fetch(*selection.checksums_url);
  if (!text) return std::unexpected(std::move(text.error()));
  auto entries = win_engine::parse_checksums(*text);
  if (!entries) {
    return std::unexpected(ManagerError::engine(fmt::format("解析 Release checksum 失败: {}", entries.error().display())));
  }
  // Only a missing checksum file is let through above. Once there is one, a failed fetch, an
  // unreadable text, a missing entry or a different digest each refuse the package.
  const auto entry = std::ranges::find(*entries, selection.asset_name, &win_engine::ChecksumEntry::file_name);
  if (entry == entries->end()) {
    return std::unexpected(
        ManagerError::engine(fmt::format("Release checksum 中找不到 {}，拒绝安装", selection.asset_name)));
  }
  if (!equal_ignoring_ascii_case(entry->sha256, selection.sha256)) {
    return std::unexpected(ManagerError::engine(
        fmt::format("GitHub 资产 digest 与 Release checksum 不一致（{}），拒绝安装", selection.asset_name)));
  }
  return {};
}

std::expected<ReleasePackageSelection, ManagerError> local_package_record(
    const std::filesystem::path& path, std::string_view version, records::ReleaseArch architecture,
    records::ReleaseFormat format, std::optional<std::string> package_version) {
  // The tag is made up only to reuse the version rule: "26.1.2" is checked as "codex-app-26.1.2".
  // The record gets "local-signed-26.1.2" instead, a tag that validate_release_tag refuses, so it
  // cannot be looked up as a release.
  if (auto checked = validate_release_tag(fmt::format("{}{}", release_tag_prefix, version)); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const auto measured = measure_package_file(path, package_size_limit);
  if (!measured) {
    return std::unexpected(
        ManagerError::internal(fmt::format("读取本地安装包信息失败: {}", measured.error().message())));
  }
  // Judged before sha256_file runs, so a file outside the allowed size is never hashed.
  if (!measured->acceptable) {
    return std::unexpected(ManagerError::engine(fmt::format("本地安装包大小 {} 超出允许范围", measured->bytes)));
  }
  const std::uint64_t size = measured->bytes;
  auto name = file_name_text(path);
  if (!name) return std::unexpected(ManagerError::internal("本地安装包文件名无效"));
  // The digest comes from the file itself; checking a copy against it later shows whether the
  // bytes are still those measured here.
  auto digest = win_engine::sha256_file(path);
  if (!digest) {
    return std::unexpected(install_errors::local_package_hash(digest.error().display()));
  }
  return ReleasePackageSelection{
      .release_tag = fmt::format("local-signed-{}", version),
      .version = std::string(version),
      .asset_name = std::move(*name),
      .download_url = {},
      .sha256 = std::move(*digest),
      .published_at = std::nullopt,
      .package_version = std::move(package_version),
      .checksums_url = std::nullopt,
      .size = size,
      .architecture = architecture,
      .format = format,
  };
}

// Both file_name and asset_name are taken from selection.asset_name, which for a local record is
// the file's own name. The file is not read again, so `selection` must be the record made for
// `path`.
records::LocalPackageSelection local_package_selection(const std::filesystem::path& path,
                                                       const ReleasePackageSelection& selection) {
  return records::LocalPackageSelection{
      .path = platform::path_to_utf8(path),
      .file_name = selection.asset_name,
      .size = selection.size,
      .release_tag = selection.release_tag,
      .version = selection.version,
      .asset_name = selection.asset_name,
      .architecture = selection.architecture,
      .format = selection.format,
      .package_version = selection.package_version,
  };
}

std::expected<std::uint64_t, ManagerError> copy_package_file(
    const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t limit,
    const std::function<void(std::uint64_t)>& copied, const std::function<std::expected<void, ManagerError>()>& go_on,
    std::string_view kind) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return std::unexpected(ManagerError::engine(fmt::format("读取本地 {} 信息失败: 无法打开文件", kind)));
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(ManagerError::internal(fmt::format("复制本地 {} 到下载缓存失败: 无法创建文件", kind)));
  std::vector<char> buffer(1 << 20);
  std::uint64_t count = 0;
  while (count <= limit) {
    // An empty go_on or copied is allowed and skipped. Blocks are at most 1 MiB, which bounds how
    // much is copied before a stop takes effect. An early return leaves the part already written
    // at `to`.
    if (go_on) {
      if (auto going = go_on(); !going) return std::unexpected(std::move(going.error()));
    }
    // Allows one byte beyond the limit, so that a source that is too long shows in the result:
    // with a limit of 10 and a source of 12 bytes, 11 are copied and 11 is returned, without an
    // error. `limit` must be below the largest uint64 value, since limit + 1 would otherwise wrap
    // to 0 and nothing would be copied.
    const std::uint64_t wanted = std::min<std::uint64_t>(buffer.size(), limit + 1 - count);
    in.read(buffer.data(), static_cast<std::streamsize>(wanted));
    const auto got = static_cast<std::uint64_t>(in.gcount());
    if (got == 0) break;
    out.write(buffer.data(), static_cast<std::streamsize>(got));
    if (!out) return std::unexpected(ManagerError::internal(fmt::format("复制本地 {} 到下载缓存失败: 写入失败", kind)));
    count += got;
    if (copied) copied(count);
  }
  // Reaching the end of the file sets the eof and fail bits, which is the normal way out of the
  // loop; only the bad bit stands for a read error.
  if (in.bad()) return std::unexpected(ManagerError::engine(fmt::format("读取本地 {} 信息失败: 读取失败", kind)));
  // Closing writes out what is still buffered, so a full disk may show only now. The test has to
  // come after the close.
  out.close();
  if (!out) return std::unexpected(ManagerError::internal(fmt::format("复制本地 {} 到下载缓存失败: 写入失败", kind)));
  return count;
}

bool reusable_cached_package(const std::filesystem::path& cached, std::uint64_t size, std::string_view sha256) {
  std::error_code ec;
  // Does not follow links, so a link at this path counts as no regular file even if its target
  // would match. A missing entry or a failed query returns false and removes nothing.
  const auto status = std::filesystem::symlink_status(cached, ec);
  if (ec || !std::filesystem::exists(status)) return false;
  // The cheap size test comes first, so a file of the wrong length is not hashed. On an error
  // file_size returns a placeholder value, hence the look at ec before the hash.
  if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(cached, ec) == size && !ec &&
      verify_package_sha256(cached, sha256)) {
    return true;
  }
  // Also removes a directory with its contents; of a link, only the link goes. A failed removal is
  // not reported: false means that nothing can be reused, not that the path is free.
  std::filesystem::remove_all(cached, ec);
  return false;
}

std::expected<std::string, ManagerError> verify_package_sha256(const std::filesystem::path& path,
                                                               std::string_view expected) {
  auto digest = win_engine::sha256_file(path);
  if (!digest) {
    return std::unexpected(ManagerError::engine(fmt::format("计算安装包 SHA-256 失败: {}", digest.error().display())));
  }
  // The digests are compared in full; the message shows only the first 12 characters of each.
  // substr stops at the end of a shorter `expected`, so that does not throw.
  if (!equal_ignoring_ascii_case(*digest, expected)) {
    return std::unexpected(ManagerError::engine(fmt::format("安装包 SHA-256 不匹配（实际 {}，期望 {}），拒绝安装",
                                                            std::string_view(*digest).substr(0, 12),
                                                            expected.substr(0, 12))));
  }
  return std::move(*digest);
}

}  // namespace tvq::app
