/*
 * Fills in the program names, package targets and display texts for a platform and processor, and
 * keeps one such profile for the running build. Code elsewhere reads an empty target as "no such
 * form here", so the optional fields steer the searches as well as the naming.
 */
#include "src/app/routing/quorix_profile.h"

#include <fmt/format.h>

#include "src/app/shell/app_config.h"

namespace tvq::app::routing {

QuorixProfile quorix_profile_for(Platform platform, std::string_view arch) {
  if (platform == Platform::Windows) {
    QuorixProfile profile{
        .node_program = "node.exe",
        .npm_program = "npm.cmd",
        .shim_names = {"qxr.cmd", "quorix.cmd", "qxr.exe", "quorix.exe", "qxr", "quorix"},
        .component_target = std::nullopt,
        .node_target = std::nullopt,
        .node_archive = std::nullopt,
        .platform_text = "windows",
        .arch_text = std::string(arch),
        .supported = false,
    };
    // Only this exact text unlocks the targets. Windows with "aarch64" keeps the Windows program
    // and shim names but has no targets and stays unsupported.
    if (arch == "x86_64") {
      profile.component_target = "windows-x64";
      profile.node_target = "win-x64";
      profile.node_archive = fmt::format("node-v{}-win-x64.zip", quorix_node_version);
      profile.supported = true;
    }
    return profile;
  }
  // Every platform other than Windows and macOS gets "linux" as its text; the processor's name is
  // passed on unchecked.
  return QuorixProfile{
      .node_program = "node",
      .npm_program = "npm",
      .shim_names = {"qxr", "quorix"},
      .component_target = std::nullopt,
      .node_target = std::nullopt,
      .node_archive = std::nullopt,
      .platform_text = platform == Platform::Macos ? "macos" : "linux",
      .arch_text = std::string(arch),
      .supported = false,
  };
}

const QuorixProfile& current_quorix_profile() {
  // Built on first use and kept until the program ends, so the reference handed out stays valid
  // and can serve as a default argument.
  static const QuorixProfile profile = quorix_profile_for(running_platform(), app_config::build_arch);
  return profile;
}

}  // namespace tvq::app::routing
