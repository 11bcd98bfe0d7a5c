/*
 * Measures an unpacked app tree and, when asked, refuses links that lead out of it.
 * check_extracted_tree lists folders from a stack, counting entries and adding up file sizes
 * against the limits. In the stay_in_bundle mode a link goes to check_unpacked_link, which tests
 * the target first as text and then by walking it on disk through resolves_inside_bundle. The walk
 * keeps its position as a list of folders below the root, so leaving the bundle shows as a step up
 * from an empty list.
 */
#include "src/app/macos/mac_extracted_tree.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "codex-mac-engine/src/tools.h"
#include "common/utf8.h"
#include "src/app/core/install_common.h"
#include "src/app/macos/mac_package_paths.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;

// The link's place inside the bundle, the bundle's own name first.
std::vector<std::string> bundle_components(const fs::path& root, const fs::path& path) {
  // A root ending in a slash has an empty filename, so its parent names the bundle. For root
  // /t/Codex.app and path /t/Codex.app/Contents/a the result is Codex.app, Contents, a.
  const fs::path named = root.has_filename() ? root : root.parent_path();
  std::vector<std::string> components{mac_engine::path_argument(named.filename())};
  for (const fs::path& part : path.lexically_relative(root)) {
    if (!part.empty() && part != ".") components.push_back(mac_engine::path_argument(part));
  }
  return components;
}

// More links than this in one resolution is a loop, as the system counts.
constexpr int max_link_hops = 40;

// Walks `target` from `at` (the folders below the bundle root) as the system
// resolves a path: each link met on the way is read on disk and followed
// where it lies, never by its text alone, so a chain of links that each look
// harmless ("up" -> "..") cannot carry the walk out. False as soon as a step
// would leave the bundle: a root, ".." at the bundle's top, a loop.
bool resolves_inside_bundle(const fs::path& root, std::vector<fs::path>& at, std::string_view target, int& hops) {
  // `at` and `hops` are shared with the nested calls: a followed link leaves `at` at its
  // destination, where the rest of `target` goes on.
  if (target.starts_with('/')) return false;
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view piece = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    fs::path place = root;
    for (const fs::path& part : at) place /= part;
    place /= platform::path_from_utf8(piece);
    std::error_code ec;
    // A missing name counts as a plain step, so a target that does not exist is judged by its
    // place alone.
    if (!fs::is_symlink(fs::symlink_status(place, ec))) {
      at.push_back(place.filename());
      continue;
    }
    const fs::path next = fs::read_symlink(place, ec);
    // The count spans the whole resolution, so the 41st link ends it; this also bounds the
    // recursion.
    if (ec || ++hops > max_link_hops) return false;
    // `at` still names the folder holding the link, which is where the link's text starts. With
    // `at` at Contents, up linked to .. and target up/../x, following up empties `at` and the next
    // .. is refused, though the text alone reads as Contents/x.
    if (!resolves_inside_bundle(root, at, mac_engine::path_argument(next), hops)) return false;
  }
  return true;
}

bool link_resolves_inside_bundle(const fs::path& root, const fs::path& link, std::string_view target) {
  std::vector<fs::path> at;
  for (const fs::path& part : link.parent_path().lexically_relative(root)) {
    if (!part.empty() && part != ".") at.push_back(part);
  }
  int hops = 0;
  return resolves_inside_bundle(root, at, target, hops);
}

std::expected<void, ManagerError> check_unpacked_link(const fs::path& root, const fs::path& link,
                                                      std::string_view label) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::unexpected(ManagerError::engine(fmt::format("读取{}条目失败: {}", label, ec.message())));
  const std::string target_text = mac_engine::path_argument(target);
  std::vector<std::string> place = bundle_components(root, link);
  const std::string place_text = common::utf8_lossy(join_package_path(place));
  // The message needs the link's whole place, the text check only the folder that holds it.
  place.pop_back();
  if (!link_target_stays_in_bundle(place, target_text) || !link_resolves_inside_bundle(root, link, target_text)) {
    return std::unexpected(ManagerError::engine(
        fmt::format("ZIP 符号链接会逃出应用目录：{} -> {}", place_text, common::utf8_lossy(target_text))));
  }
  return {};
}

}  // namespace

std::expected<std::uint64_t, ManagerError> check_extracted_tree(const fs::path& root, std::string_view label,
                                                                const MacPackageLimits& limits, UnpackedLinks links) {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(root, ec);
  if (ec) return std::unexpected(ManagerError::engine(fmt::format("读取{}信息失败: {}", label, ec.message())));
  if (!fs::is_directory(own)) {
    return std::unexpected(ManagerError::engine(fmt::format("{}不是物理目录，拒绝复制", label)));
  }
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(install_errors::extracted_folder_read(label, ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Counted before the kind is known, so links, folders and special files use up the allowance
      // too.
      if (++count > limits.tree_entries) {
        return std::unexpected(ManagerError::engine(fmt::format("{}条目数 {} 超出允许范围", label, count)));
      }
      const fs::file_status status = it->symlink_status(ec);
      if (ec) break;
      if (fs::is_symlink(status)) {
        if (links == UnpackedLinks::stay_in_bundle) {
          if (auto inside = check_unpacked_link(root, it->path(), label); !inside) {
            return std::unexpected(inside.error());
          }
        }
        continue;
      }
      if (fs::is_directory(status)) {
        folders.push_back(it->path());
        continue;
      }
      if (fs::is_regular_file(status)) {
        const std::uintmax_t size = it->file_size(ec);
        if (ec) break;
        // Adds without wrapping: with total 5 below the maximum and size 10, 10 > 5 sets total to
        // the maximum, where a plain sum would wrap to 4.
        total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
        if (total > limits.tree_bytes) {
          return std::unexpected(ManagerError::engine(fmt::format("{}大小 {} 超出允许范围", label, total)));
        }
      }
    }
    if (ec) return std::unexpected(ManagerError::engine(fmt::format("读取{}条目失败: {}", label, ec.message())));
  }
  // A tree holding only folders, links or zero-length files has total 0 and is refused as well.
  if (count == 0 || total == 0) {
    return std::unexpected(ManagerError::engine(fmt::format("{}内容为空，拒绝安装", label)));
  }
  return total;
}

}  // namespace tvq::app
