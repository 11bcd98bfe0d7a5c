#pragma once
// A simulated Windows host for tests of the skin and launch commands: a
// store with a skin that applies ("aurora") and one of the payload alone
// ("plain"), a Codex that records each start, and the command driver's
// settings file with the skin runtime's DevTools port.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/windows_process.h"
#include "src/app/core/settings_store.h"
#include "platform/path_text.h"
#include "src/tests/report_lines.h"
#include "src/tests/simulated_windows_host.h"
#include "src/tests/skin_flow_fixtures.h"
#include "testing/test_programs.h"

namespace tvq::test {

class SkinHost : public ::testing::Test {
 protected:
  SkinHost() { std::filesystem::create_directories(store); }
  ~SkinHost() override {
    (void)win_engine::close_managed_install_processes(std::chrono::seconds(20), root);
  }

  void use_skin_port(std::uint16_t port) {
    testing::write_file(settings_file, nlohmann::json{{"stateFolder", platform::path_to_utf8(host.root())},
                                                      {"releaseBase", "https://releases.invalid"},
                                                      {"skinPort", port}}
                                           .dump());
  }
  // A portable Codex that writes "start" and its arguments, one start after
  // another.
  void place_recording_codex() {
    host.place_portable_codex(root, "26.715.0.0");
    testing::write_file(root / "Codex.steps", fmt::format("output\n{}\necho\nstart\nargs\nsleep\n60000\n",
                                                          platform::path_to_utf8(report)));
  }
  void place_skins() {
    testing::write_file(store / "plain" / "theme.json", R"({"schemaVersion":2,"id":"plain"})");
    testing::write_file(store / "plain" / "theme.css", "body{}");
    testing::write_file(store / "aurora" / "theme.json", nlohmann::json{{"schemaVersion", 2},
                                                                        {"id", "aurora"},
                                                                        {"codexTheme", applicable_native_block()}}
                                                             .dump());
    testing::write_file(store / "aurora" / "theme.css", "body{color:red}");
  }
  // The skins in the store and `skin` as the chosen one.
  void choose(std::optional<std::string> skin) {
    place_skins();
    auto settings = app::default_settings(host.state->host);
    settings.codex_theme = std::move(skin);
    settings.codex_theme_store_dir = platform::path_to_utf8(store);
    ASSERT_TRUE(app::save_settings(settings));
  }
  // The one start's arguments, once written.
  std::vector<std::string> one_start() const { return report_lines(report, 1); }
  // Each start's arguments once `count` starts were recorded (or what there
  // is after the wait).
  std::vector<std::vector<std::string>> starts(std::size_t count) const {
    std::vector<std::vector<std::string>> found;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      found.clear();
      std::istringstream in(std::filesystem::exists(report) ? testing::read_file(report) : std::string());
      for (std::string line; std::getline(in, line);) {
        if (line == "start") {
          found.emplace_back();
        } else if (!found.empty()) {
          found.back().push_back(line);
        }
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < give_up);
    return found;
  }
  static bool with_port(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      if (line.starts_with(hex_line("--remote-debugging-port"))) return true;
    }
    return false;
  }

  SimulatedWindowsHost host;
  const std::filesystem::path root = host.default_install_root();
  const std::filesystem::path store = host.root() / "skins";
  const std::filesystem::path settings_file = host.root() / "driver-settings.json";
  const std::filesystem::path log_file = host.root() / "driver.log";
  const std::filesystem::path report = host.root() / "started.txt";
};

}  // namespace tvq::test
