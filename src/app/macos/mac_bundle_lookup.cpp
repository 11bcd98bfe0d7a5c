/*
 * Finds the single app bundle at the top of an unpacked folder and confirms that it is Codex. The
 * listing collects candidates and stops at a linked bundle; then exactly one must remain, its
 * resolved path must lie directly in the resolved root, and its CFBundleIdentifier must match.
 */
#include "src/app/macos/mac_bundle_lookup.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "codex-mac-engine/src/sys.h"
#include "src/app/core/install_common.h"
#include "src/app/macos/mac_package_paths.h"
#include "src/app/core/staging.h"
#include "platform/path_text.h"

namespace tvq::app {

std::expected<std::filesystem::path, errors::ManagerError> find_codex_app_in_extraction(
    const mac_engine::MacTools& tools, const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  using errors::ManagerError;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::unexpected(ManagerError::engine(fmt::format("read unzip: {}", ec.message())));
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    // Names are compared as bytes: a bundle need not be named in UTF-8.
    if (!is_app_bundle_name(mac_engine::path_argument(it->path().filename()))) continue;
    if (fs::is_symlink(status)) {
      return std::unexpected(ManagerError::engine("安装包的顶层 .app 是符号链接，拒绝跟随本机路径"));
    }
    if (fs::is_directory(status)) candidates.push_back(it->path());
  }
  // A failed increment makes the iterator equal to the end, so the loop can stop without reaching
  // its own test. Without this check a partly read folder would pass as fully listed.
  if (ec) return std::unexpected(ManagerError::engine(fmt::format("read unzip entry: {}", ec.message())));
  if (candidates.empty()) return std::unexpected(ManagerError::engine("full-update zip did not contain an .app bundle"));
  if (candidates.size() > 1) {
    return std::unexpected(ManagerError::engine("full-update zip contained multiple .app bundles; refusing to guess"));
  }
  const fs::path& candidate = candidates.front();
  // Both sides are resolved because the root may itself be reached through a link, as /tmp leads
  // to /private/tmp on macOS; comparing a resolved bundle with an unresolved root would then
  // refuse a good package.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(ManagerError::engine(fmt::format("resolve extraction root: {}", ec.message())));
  const fs::path canonical = fs::canonical(candidate, ec);
  if (ec) return std::unexpected(install_errors::resolve_extracted_app(ec.message()));
  // The parent must equal the root, so a place further down is refused too. A path that is its own
  // parent is the file system root.
  if (!canonical.has_parent_path() || canonical.parent_path() == canonical ||
      !same_path_components(canonical.parent_path(), canonical_root)) {
    return std::unexpected(ManagerError::engine("安装包的 .app 不在解压根目录内，拒绝安装"));
  }
  const auto identifier = mac_engine::plist_value(tools, platform::path_to_utf8(canonical), "CFBundleIdentifier");
  if (!identifier) {
    return std::unexpected(ManagerError::engine("full-update zip's .app bundle had no readable CFBundleIdentifier"));
  }
  if (*identifier != mac_engine::codex_bundle_identifier) {
    return std::unexpected(ManagerError::engine(
        fmt::format("full-update zip contained a non-Codex .app bundle (CFBundleIdentifier {}, expected {})", *identifier,
                    mac_engine::codex_bundle_identifier)));
  }
  return candidate;
}

}  // namespace tvq::app
