/*
 * Builds the paths below the user's home, the Codex home and the manager's data folder, and looks
 * there for a ready-made component. The private Node, the package prefix and the component roots
 * all hang off quorix_data_dir, so they share its one way to fail. managed_component_command joins
 * the steps: data folder, candidate roots, then the first root whose files are present, given back
 * as a command.
 */
#include "src/app/routing/quorix_paths.h"

#include <system_error>

#include "src/app/core/paths.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;

bool is_regular_file_at(const fs::path& path) {
  std::error_code ec;
  // The error_code form makes a failed lookup answer false where the other overload would throw.
  return fs::is_regular_file(path, ec);
}

std::expected<QuorixPaths, std::string> quorix_paths() {
  auto home = platform::home_folder();
  if (!home) return std::unexpected("无法定位当前用户目录");
  auto codex = codex_home();
  if (!codex) return std::unexpected("无法定位 Codex 配置目录");
  auto data = manager_data_dir();
  if (!data) return std::unexpected("无法定位 Tessarin 数据目录");
  return QuorixPaths{
      .codex_config = *codex / "config.toml",
      .catalog = *codex / "quorix-catalog.json",
      .component_config = *home / ".quorix" / "config.json",
      .managed_state = *data / "quorix" / "managed-state.json",
  };
}

// Derived from the given paths instead of a fresh lookup, so it stays beside the managed state of
// whatever paths the caller holds.
fs::path redemptions_folder(const QuorixPaths& paths) { return paths.managed_state.parent_path() / "redemptions"; }

std::vector<fs::path> quorix_store_folders() {
  const auto paths = quorix_paths();
  // All four paths have to resolve: a Codex home that cannot be found empties the list too,
  // although neither folder lies in it.
  if (!paths) return {};
  return {paths->component_config.parent_path(), redemptions_folder(*paths)};
}

std::optional<fs::path> quorix_data_dir() {
  auto data = manager_data_dir();
  if (!data) return std::nullopt;
  return *data / "quorix";
}

std::expected<fs::path, std::string> node_runtime_dir(const QuorixProfile& profile) {
  auto quorix = quorix_data_dir();
  if (!quorix || !profile.node_target) return std::unexpected("无法定位 Quorix Node 运行时目录");
  // The version is part of the path, so changing quorix_node_version makes the search look in a
  // new folder and ignore the old one.
  return *quorix / "node" / std::string(quorix_node_version) / *profile.node_target;
}

std::expected<fs::path, std::string> npm_runtime_dir() {
  auto quorix = quorix_data_dir();
  if (!quorix) return std::unexpected("无法定位 Quorix 组件目录");
  return *quorix / "runtime" / std::string(quorix_component_version);
}

std::vector<fs::path> managed_component_roots(const QuorixProfile& profile, const fs::path& quorix_dir) {
  if (!profile.component_target) return {};
  // Order decides in find_quorix_runtime: a complete component under "current" wins over the one
  // under the fixed version.
  return {quorix_dir / "components" / "current" / *profile.component_target,
          quorix_dir / "components" / std::string(quorix_component_version) / *profile.component_target};
}

std::optional<QuorixCommand> find_quorix_runtime(std::span<const fs::path> roots, const QuorixProfile& profile) {
  for (const auto& root : roots) {
    const fs::path node = root / "runtime" / profile.node_program;
    const fs::path entry = root / "quorix" / platform::path_from_utf8(quorix_entry_script);
    // Both files must come from the same root. A root with only a Node is passed over, and its
    // Node is never paired with another root's script.
    if (is_regular_file_at(node) && is_regular_file_at(entry)) {
      return QuorixCommand{platform::path_to_utf8(node.lexically_normal()),
                           {platform::path_to_utf8(entry.lexically_normal())}};
    }
  }
  return std::nullopt;
}

std::optional<QuorixCommand> managed_component_command(const QuorixProfile& profile) {
  auto quorix = quorix_data_dir();
  if (!quorix) return std::nullopt;
  const auto roots = managed_component_roots(profile, *quorix);
  // A profile without a component target gives no roots, so the search loop does not run and the
  // answer is nothing.
  return find_quorix_runtime(roots, profile);
}

}  // namespace tvq::app::routing
