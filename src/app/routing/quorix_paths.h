#pragma once
// Where the routing component's files lie: Codex's config.toml and the model
// catalogue in the Codex home, the component's config.json in the user's
// home, and the manager's own bookkeeping in the data folder. Built afresh
// for every operation (a changed environment takes effect at once); nothing
// here creates anything on disk.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/app/routing/quorix_profile.h"

namespace tvq::app::routing {

struct QuorixPaths {
  std::filesystem::path codex_config;      // <codex home>/config.toml
  std::filesystem::path catalog;           // <codex home>/quorix-catalog.json
  std::filesystem::path component_config;  // <home>/.quorix/config.json
  std::filesystem::path managed_state;     // <data>/quorix/managed-state.json
};

// How to run the component's command line: the program and what goes
// before a subcommand's own arguments (the entry script behind a Node).
struct QuorixCommand {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const QuorixCommand&, const QuorixCommand&) = default;
};

// Fails with "无法定位当前用户目录", "无法定位 Codex 配置目录" or
// "无法定位 Tessarin 数据目录", in that order of looking.
std::expected<QuorixPaths, std::string> quorix_paths();

// <data>/quorix/redemptions: the kept keys of pending connection codes.
std::filesystem::path redemptions_folder(const QuorixPaths& paths);

// The folders the component's files are saved into beyond the data folder
// and the folders directly in it: <home>/.quorix and the redemptions'. A
// save cut off there leaves its temporary files (which can hold keys); the
// start-up sweep clears them. Nothing when the paths cannot be resolved.
std::vector<std::filesystem::path> quorix_store_folders();

// <data>/quorix: the manager's folder for the component.
std::optional<std::filesystem::path> quorix_data_dir();

// <data>/quorix/node/22.19.0/<node target>: the private Node runtime.
// "无法定位 Quorix Node 运行时目录" without a data folder (or, on a
// platform with no Node distribution target, at all).
std::expected<std::filesystem::path, std::string> node_runtime_dir(
    const QuorixProfile& profile = current_quorix_profile());
// <data>/quorix/runtime/2.22.0: the package-manager install prefix;
// "无法定位 Quorix 组件目录" without a data folder.
std::expected<std::filesystem::path, std::string> npm_runtime_dir();

// The folders a ready-made component is looked for in: components/current
// and components/2.22.0, each with the profile's target. None without a
// data folder or a target.
std::vector<std::filesystem::path> managed_component_roots(const QuorixProfile& profile,
                                                           const std::filesystem::path& quorix_dir);

// The first root holding both runtime/<node> and the entry script as
// regular files (a folder of that name does not count).
std::optional<QuorixCommand> find_quorix_runtime(std::span<const std::filesystem::path> roots,
                                                 const QuorixProfile& profile);

// A ready-made component in the data folder, or nothing. Never fails.
std::optional<QuorixCommand> managed_component_command(const QuorixProfile& profile = current_quorix_profile());

// True when `path` names a regular file (links followed); never throws.
bool is_regular_file_at(const std::filesystem::path& path);

}  // namespace tvq::app::routing
