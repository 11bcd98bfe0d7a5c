#pragma once
// A sandboxed user, a manager state for a chosen host and the settings file
// that the state's commands read.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "records/settings_records.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/state/manager_state.h"
#include "testing/sandbox.h"

namespace tvq::test {

struct HostSettingsFixture {
  explicit HostSettingsFixture(app::HostInfo host = app::HostInfo::make(app::Platform::Windows, app::Arch::X64))
      : state(sources(host)) {}

  static state::ManagerStateSources sources(app::HostInfo host) {
    const auto folder = testing::make_temp_dir("tvq-host-state");
    return state::ManagerStateSources{
        .host = std::move(host),
        .release_base = "https://releases.example.com/codex",
        .data_dir = [folder]() -> std::optional<std::filesystem::path> { return folder / "data"; },
        .runtime_dir = [folder] { return folder / "run"; },
        .load_config_health = [] { return app::ConfigHealth{}; },
    };
  }

  records::AppSettings defaults() const { return app::default_settings(state.host); }

  void save(const records::AppSettings& settings) const {
    ASSERT_TRUE(app::save_settings(settings, app::manager_data_dir()).has_value());
  }

  testing::Sandbox sandbox;  // first: the state and the settings live inside it
  state::ManagerState state;
};

}  // namespace tvq::test
