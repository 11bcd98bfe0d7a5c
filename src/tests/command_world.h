#pragma once
// The command layer wired to the shell fakes: a manager state for a chosen
// host, a small async runtime and a caller queue that stands for the event
// loop. `call` runs one command and waits for its answer.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/commands/async_runtime.h"
#include "src/commands/command_context.h"
#include "src/commands/dispatcher.h"
#include "platform/file_pickers.h"
#include "testing/deadlines.h"
#include "testing/sandbox.h"
#include "src/state/manager_state.h"
#include "src/tests/desktop_fakes.h"
#include "src/tests/patient_routing.h"
#include "src/tests/shell_fakes.h"
#include "src/tests/window_geometry_fake.h"

namespace tvq::test {

class CallerQueue {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }
  // Runs one posted task; false when none came within the wait. The default
  // only ends a hang: work on a loaded machine (or under Wine) can take far
  // longer than it does on a quiet one.
  bool run_one(std::chrono::milliseconds wait = tvq::testing::total_safety_net) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_for(lock, wait, [&] { return !tasks_.empty(); })) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    return true;
  }
  std::thread::id thread = std::this_thread::get_id();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// Dialogs that answer at once from the thread that asks: the oldest queued
// answer, else nothing (as a cancel). Every request is kept. A queued
// failure makes that dialog throw instead.
class ScriptedPickers final : public platform::FilePickers {
 public:
  void queue_answer(platform::PickResult result) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(result));
  }
  void queue_failure(std::string what) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(what));
  }
  std::vector<platform::PickRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void pick(platform::PickRequest request, platform::PickAnswer answer) override {
    std::variant<platform::PickResult, std::string> next;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      if (!answers_.empty()) {
        next = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    if (auto* failure = std::get_if<std::string>(&next)) throw std::runtime_error(*failure);
    answer.answer(std::move(std::get<platform::PickResult>(next)));
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::variant<platform::PickResult, std::string>> answers_;
  std::vector<platform::PickRequest> requests_;
};

struct Outcome {
  bool handled = false;
  std::optional<commands::Answer> answer;
  bool answered_on_caller_thread = false;
};

struct CommandWorld : ShellWorld {
  explicit CommandWorld(app::HostInfo host = app::HostInfo::make(app::Platform::Linux, app::Arch::X64))
      : manager(sources(std::move(host))) {}
  explicit CommandWorld(state::ManagerStateSources manager_sources) : manager(std::move(manager_sources)) {}

  static state::ManagerStateSources sources(app::HostInfo host) {
    const auto folder = testing::make_temp_dir("tvq-commands");
    return state::ManagerStateSources{
        .host = std::move(host),
        .release_base = "https://releases.invalid",
        .data_dir = [folder]() -> std::optional<std::filesystem::path> { return folder / "data"; },
        .runtime_dir = [folder] { return folder / "run"; },
        .load_config_health = [] { return app::ConfigHealth{}; },
    };
  }

  state::ManagerState manager;
  FakeGeometryLookup geometry;
  FakeOpener opener;
  FakeAutostart autostart;
  CallerQueue caller;
  ScriptedPickers pickers;
  // After what its futures touch, so it is joined before they go.
  commands::AsyncRuntime runtime{2, 2};
  commands::CommandContext context{
      .state = manager,
      .app = {.shell = shell, .geometry = geometry, .opener = opener, .autostart = autostart, .pickers = pickers},
      .runtime = runtime,
      .post_to_caller = [this](std::function<void()> task) { caller.post(std::move(task)); },
      .routing = patient_service_options(),
  };

  Outcome call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return call_payload(std::move(name), std::move(args));
  }
  Outcome call_payload(std::string name, commands::Payload payload) {
    auto outcome = start_payload(std::move(name), std::move(payload));
    if (outcome->handled) {
      // A command may post nothing for a long while (the routing guard runs a
      // score of child processes); on a loaded machine that passed 10 s.
      while (!outcome->answer && caller.run_one(std::chrono::seconds(120))) {
      }
    }
    return *outcome;
  }

  // Dispatches one command as the window's thread does and returns when
  // the dispatcher does: an async command's answer comes later, through
  // what it posts to `caller`.
  std::shared_ptr<Outcome> start(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return start_payload(std::move(name), std::move(args));
  }
  std::shared_ptr<Outcome> start_payload(std::string name, commands::Payload payload) {
    auto outcome = std::make_shared<Outcome>();
    commands::CommandCall call{
        .name = std::move(name),
        .payload = std::move(payload),
        .response = commands::ResponseChannel([outcome, this](commands::Answer answer) {
          EXPECT_FALSE(outcome->answer.has_value()) << "answered twice";
          outcome->answered_on_caller_thread = std::this_thread::get_id() == caller.thread;
          outcome->answer = std::move(answer);
        }),
    };
    outcome->handled = commands::invoke_handler(context, std::move(call));
    return outcome;
  }
};

inline commands::Answer ok(std::string json) { return {true, std::move(json)}; }
inline commands::Answer err(std::string json) { return {false, std::move(json)}; }
inline commands::Answer err_text(std::string_view text) {
  return {false, nlohmann::json(text).dump()};
}
inline commands::Answer err_record(std::string_view code, std::string_view message) {
  return {false, nlohmann::json{{"code", code}, {"message", message}}.dump()};
}

// The answer's JSON value; a rejection fails the test.
inline nlohmann::json ok_value(const commands::Answer& answer) {
  EXPECT_TRUE(answer.ok) << answer.json;
  return nlohmann::json::parse(answer.json, nullptr, false);
}
inline nlohmann::json ok_value(const Outcome& outcome) {
  EXPECT_TRUE(outcome.answer.has_value());
  return outcome.answer ? ok_value(*outcome.answer) : nlohmann::json();
}

}  // namespace tvq::test
