#pragma once
// A macOS host simulated on this machine, as simulated_windows_host.h does
// for Windows: a ManagerState whose host is macOS and whose tool table
// points at the stand-in tools in the sandbox
// (testing/programs/stand_in_mac_tool.cpp; pgrep and curl stay Debian's
// real ones). The system's applications folder and HOME lie in the sandbox,
// and Codex bundles are real folder trees with real XML Info.plist files,
// the test program as their executable and a seal the stand-in codesign
// checks. Paths follow this machine's rules.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codex-mac-engine/src/team_id.h"
#include "src/app/config_health.h"
#include "src/app/host.h"
#include "src/app/paths.h"
#include "src/platform/path_text.h"
#include "src/state/manager_state.h"
#include "testing/mac_bundle.h"
#include "testing/mac_tool_stand_ins.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace tvq::test {

class SimulatedMacosHost {
 public:
  SimulatedMacosHost() {
    sandbox.set_env("HOME", platform::path_to_utf8(sandbox.home()));
    state = std::make_unique<state::ManagerState>(state::ManagerStateSources{
        .host = app::HostInfo::make(app::Platform::Macos, app::Arch::Arm64),
        .release_base = "https://releases.example.com/codex",
        .data_dir = [] { return app::manager_data_dir(); },
        .runtime_dir = [dir = sandbox.runtime_dir()] { return dir; },
        .load_config_health = [] { return app::ConfigHealth{}; },
        .mac_tools = testing::stand_in_mac_tools(tools_folder(), applications()),
    });
  }

  const std::filesystem::path& root() const { return sandbox.root(); }
  // The system's applications folder ("/Applications" on a Mac).
  std::filesystem::path applications() const { return root() / "Applications"; }
  // "~/Applications".
  std::filesystem::path user_applications() const { return sandbox.home() / "Applications"; }
  std::filesystem::path tools_folder() const { return root() / "mac-tools"; }

  // The signature a genuine Codex carries: this build's publisher team.
  static testing::MacSeal genuine_seal() { return {.team = std::string(mac_engine::CODEX_PUBLISHER_TEAM_ID)}; }

  // A Codex bundle with the test program as its executable, sealed unless
  // `seal` is empty.
  std::filesystem::path place_codex(const std::filesystem::path& bundle, const testing::MacBundleSpec& spec = {},
                                    const std::optional<testing::MacSeal>& seal = genuine_seal()) const {
    testing::make_mac_bundle(bundle, spec, testing::test_child_program());
    if (seal) testing::seal_mac_bundle(bundle, *seal);
    return bundle;
  }

  // Every stand-in tool call: the tool's name, then its arguments.
  std::vector<std::vector<std::string>> tool_calls() const { return testing::mac_tool_calls(tools_folder()); }

  testing::Sandbox sandbox;  // first: everything else lives inside it
  std::unique_ptr<state::ManagerState> state;
};

}  // namespace tvq::test
