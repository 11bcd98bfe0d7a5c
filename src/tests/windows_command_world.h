#pragma once
// The command layer on a simulated Windows host: the host's files, stand-ins
// and seams with a command world whose manager state is that host's.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/core/paths.h"
#include "src/tests/command_world.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/sandbox.h"

namespace tvq::test {

// What a command answered and whether the operation lock was still taken
// when the answer reached the caller.
struct WatchedAnswer {
  commands::Answer answer;
  bool lock_taken_at_answer = false;
};

struct WindowsCommandWorld {
  WindowsCommandWorld() { use_release_base(std::string(simulated_release_base)); }

  // A fresh command world whose built-in release feed is at `base` (a
  // loopback mirror started after the host's sandbox, say).
  void use_release_base(std::string base) { use_sources(host.state_sources(std::move(base))); }
  // A fresh command world whose manager state is built from `sources`.
  void use_sources(state::ManagerStateSources sources) {
    world_.reset();
    world_ = std::make_unique<CommandWorld>(std::move(sources));
  }
  CommandWorld& world() { return *world_; }

  Outcome call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return world().call(std::move(name), std::move(args));
  }

  // Starts a command; its answer lands in the returned cell once the caller
  // queue runs it (wait_for).
  std::shared_ptr<std::optional<commands::Answer>> start(std::string name,
                                                         nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<std::optional<commands::Answer>>();
    commands::CommandCall call{
        .name = std::move(name),
        .payload = std::move(args),
        .response = commands::ResponseChannel([answer](commands::Answer given) { *answer = std::move(given); }),
    };
    EXPECT_TRUE(commands::invoke_handler(world().context, std::move(call)));
    return answer;
  }
  // Runs the caller queue until the answer came, waiting up to `patience`
  // for each posted task.
  void wait_for(const std::shared_ptr<std::optional<commands::Answer>>& answer,
                std::chrono::milliseconds patience = tvq::testing::total_safety_net) {
    while (!answer->has_value() && world().caller.run_one(patience)) {
    }
  }

  // Runs the command and looks at the lock from inside the answer.
  WatchedAnswer call_watching_lock(std::string name, nlohmann::json args = nlohmann::json::object()) {
    auto watched = std::make_shared<std::optional<WatchedAnswer>>();
    commands::CommandCall call{
        .name = std::move(name),
        .payload = std::move(args),
        .response = commands::ResponseChannel([watched, this](commands::Answer answer) {
          *watched = WatchedAnswer{std::move(answer), world().manager.operation_lock.snapshot().has_value()};
        }),
    };
    EXPECT_TRUE(commands::invoke_handler(world().context, std::move(call)));
    while (!watched->has_value() && world().caller.run_one()) {
    }
    EXPECT_TRUE(watched->has_value()) << "no answer";
    return watched->value_or(WatchedAnswer{});
  }

  std::filesystem::path data_dir() const { return host.sandbox.manager_data(); }
  std::filesystem::path settings_file() const { return data_dir() / "settings.json"; }
  std::filesystem::path provenance_file() const { return data_dir() / "provenance.json"; }

  SimulatedWindowsHost host;

 private:
  std::unique_ptr<CommandWorld> world_;
};

}  // namespace tvq::test
