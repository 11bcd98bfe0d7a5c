#include "src/app/routing/quorix_profile.h"

#include <fmt/format.h>

namespace tvq::app::routing {

QuorixProfile quorix_profile_for(Platform platform) {
  if (platform == Platform::Windows) {
    return QuorixProfile{
        .node_program = "node.exe",
        .npm_program = "npm.cmd",
        .shim_names = {"qxr.cmd", "quorix.cmd", "qxr.exe", "quorix.exe", "qxr", "quorix"},
        .component_target = "windows-x64",
        .node_target = "win-x64",
        .node_archive = fmt::format("node-v{}-win-x64.zip", quorix_node_version),
        .platform_text = "windows",
        .arch_text = "x86_64",
        .supported = true,
    };
  }
  return QuorixProfile{
      .node_program = "node",
      .npm_program = "npm",
      .shim_names = {"qxr", "quorix"},
      .component_target = std::nullopt,
      .node_target = std::nullopt,
      .node_archive = std::nullopt,
      .platform_text = platform == Platform::Macos ? "macos" : "linux",
      .arch_text = "x86_64",
      .supported = false,
  };
}

const QuorixProfile& current_quorix_profile() {
  static const QuorixProfile profile = quorix_profile_for(running_platform());
  return profile;
}

}  // namespace tvq::app::routing
