#pragma once
// The command layer on a simulated macOS host: the host's bundles, stand-in
// tools and persistent environment with a command world whose manager state
// is that host's.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "records/provenance_records.h"
#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "src/tests/command_world.h"
#include "src/tests/simulated_macos_host.h"

namespace tvq::test {

// The bundle's program started as a long-running process (the test child),
// as a running Codex; the handle ends it.
inline platform::Child run_bundle_program(const std::filesystem::path& bundle) {
  platform::ProcessCommand command;
  command.program = bundle / "Contents" / "MacOS" / "Codex";
  command.args = {"sleep", "600000"};
  command.output = platform::ProcessCommand::Output::discard;
  auto child = platform::Child::start(command);
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

struct MacCommandWorld {
  // Codex launches get `pac_url`'s address.
  explicit MacCommandWorld(std::function<std::string()> pac_url = [] { return std::string(); })
      : world(host.state_sources(std::move(pac_url))) {}

  Outcome call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return world.call(std::move(name), std::move(args));
  }

  // "<system applications>/Codex.app" and "~/Applications/Codex.app" as
  // the engine spells them.
  std::string system_codex() const { return world.manager.mac_tools.applications_folder + "/Codex.app"; }
  std::string user_codex() const { return platform::path_to_utf8(host.sandbox.home()) + "/Applications/Codex.app"; }

  std::filesystem::path provenance_file() const { return *app::manager_data_dir() / "provenance.json"; }
  std::vector<records::ManagedRecord> records() const { return app::load_provenance_store().managed; }
  void record(std::string path, std::uint64_t build, std::string source = "manager-installed") const {
    records::ProvenanceStore store = app::load_provenance_store();
    app::record_provenance(store, std::move(path), build, std::move(source));
    ASSERT_TRUE(app::save_provenance(store).has_value());
  }

  SimulatedMacosHost host;  // first: the world's state points into it
  CommandWorld world;
};

}  // namespace tvq::test
