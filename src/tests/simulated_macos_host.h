#pragma once
// A macOS host simulated on this machine, as simulated_windows_host.h does
// for Windows: a ManagerState whose host is macOS and whose tool table
// points at the stand-in tools in the sandbox
// (testing/programs/stand_in_mac_tool.cpp; pgrep and curl stay Debian's
// real ones). The system's applications folder and HOME lie in the sandbox,
// and Codex bundles are real folder trees with real XML Info.plist files,
// the test program as their executable and a seal the stand-in codesign
// checks. Paths follow this machine's rules. The stand-in `open` records
// each launch (testing/programs/stand_in_mac_tool.cpp), and the user's
// persistent environment is a file, so the command driver (a second
// process) can share the whole host.

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string_view>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-mac-engine/src/team_id.h"
#include "src/app/codex_config/config_health.h"
#include "src/app/core/host.h"
#include "src/app/core/paths.h"
#include "platform/path_text.h"
#include "src/state/manager_state.h"
#include "src/tests/eventually.h"
#include "src/tests/user_environment_fake.h"
#include "testing/mac_bundle.h"
#include "testing/mac_tool_stand_ins.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace tvq::test {

inline constexpr std::string_view simulated_macos_release_base = "https://releases.example.com/codex";

// The Ed25519 key that signs the simulated host's Codex update archives: a
// test key whose 32-byte seed is public here, and the Base64 of its public
// half, which the host's update source trusts.
inline constexpr std::string_view simulated_macos_update_key_seed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`";
inline constexpr std::string_view simulated_macos_update_public_key = "rcFAEfgtHFbZVqpPnXPYhYNhpgYEhSXg0Ixjjcdd2Mc=";

// The manager state's sources of a macOS host whose stand-in tools, system
// applications folder, runtime folder and persistent user environment lie
// in `folder` (the tools already copied there). Codex launches get
// `pac_url`'s address: tests never bind the proxy's fixed port.
inline state::ManagerStateSources simulated_macos_sources(const std::filesystem::path& folder,
                                                          std::string release_base,
                                                          std::shared_ptr<platform::UserEnvironment> environment,
                                                          std::function<std::string()> pac_url = [] {
                                                            return std::string();
                                                          }) {
  return state::ManagerStateSources{
      .host = app::HostInfo::make(app::Platform::Macos, app::Arch::Arm64),
      .release_base = std::move(release_base),
      .data_dir = [] { return app::manager_data_dir(); },
      .runtime_dir = [dir = folder / "run"] { return dir; },
      .load_config_health = [] { return app::ConfigHealth{}; },
      .user_environment = std::move(environment),
      .i18n_proxy_pac_url = std::move(pac_url),
      .mac_tools = testing::stand_in_mac_tool_table(folder / "mac-tools", folder / "Applications"),
      .mac_update_source = {.appcast_url = app::built_in_mac_update_source().appcast_url,
                            .public_key = std::string(simulated_macos_update_public_key)},
  };
}

class SimulatedMacosHost {
 public:
  SimulatedMacosHost() : user_environment(std::make_shared<FileUserEnvironment>(root() / "user-environment.json")) {
    sandbox.set_env("HOME", platform::path_to_utf8(sandbox.home()));
    sandbox.set_env("CODEX_SPARKLE_ENABLED", std::nullopt);
    testing::stand_in_mac_tools(tools_folder(), applications());
    state = std::make_unique<state::ManagerState>(state_sources());
  }

  // The sources of this host's manager state; launches get `pac_url`'s address.
  state::ManagerStateSources state_sources(std::function<std::string()> pac_url = [] { return std::string(); }) const {
    return simulated_macos_sources(root(), std::string(simulated_macos_release_base), user_environment,
                                   std::move(pac_url));
  }

  const std::filesystem::path& root() const { return sandbox.root(); }
  // The system's applications folder ("/Applications" on a Mac).
  std::filesystem::path applications() const { return root() / "Applications"; }
  // "~/Applications".
  std::filesystem::path user_applications() const { return sandbox.home() / "Applications"; }
  std::filesystem::path tools_folder() const { return root() / "mac-tools"; }

  // Each start of the stand-in `open`: its process id and the value of
  // CODEX_SPARKLE_ENABLED it was given (null when unset).
  std::vector<nlohmann::json> launches() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(testing::read_file(tools_folder() / "open.launches.log"));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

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
  const std::shared_ptr<FileUserEnvironment> user_environment;
  std::unique_ptr<state::ManagerState> state;
};

}  // namespace tvq::test
