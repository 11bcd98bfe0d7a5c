#pragma once
// Every name the routing component's files and programs carry on one
// platform and processor, in one value, so nothing else spells them. The
// ready-made component package and the private Node runtime exist for
// Windows x86-64 only; elsewhere the component comes from a Node installed
// on the machine and its package manager.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/core/host.h"

namespace tvq::app::routing {

inline constexpr std::string_view quorix_component_version = "2.22.0";
inline constexpr std::string_view quorix_node_version = "22.19.0";
// The component's entry script, relative to a package-manager prefix.
inline constexpr std::string_view quorix_entry_script = "node_modules/@pelmor08/quorix/bin/qxr.mjs";

struct QuorixProfile {
  std::string node_program;  // "node.exe" / "node"
  std::string npm_program;   // "npm.cmd" / "npm"
  // Names of a component installed machine-wide, in search order.
  std::vector<std::string> shim_names;
  // The ready-made package's target ("windows-x64") and the Node
  // distribution's platform folder ("win-x64"); nothing where no
  // ready-made form exists.
  std::optional<std::string> component_target;
  std::optional<std::string> node_target;
  std::optional<std::string> node_archive;  // "node-v22.19.0-win-x64.zip"
  std::string platform_text;                // "windows" / "linux" / "macos"
  std::string arch_text;                    // "x86_64" / "aarch64" / ...
  // Whether the ready-made component can be installed here.
  bool supported = false;
};

// The status's words for a platform with no install form of its own; an
// install there is refused with them.
inline constexpr std::string_view no_install_form_text = "当前系统或 CPU 暂无可用安装包";

// `arch`: the processor's name as the relay and the status give it.
QuorixProfile quorix_profile_for(Platform platform, std::string_view arch);
// The profile of the platform and processor the program is built for.
const QuorixProfile& current_quorix_profile();

}  // namespace tvq::app::routing
