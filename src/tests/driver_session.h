#pragma once
// One command driver (tests only) kept running: a test writes one request
// line and reads its answer before it writes the next, so an answer (an
// operation token, say) can go into the next request. A request posted with
// an id runs on while later lines are answered; its answer is read by id.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/path_text.h"
#include "src/tests/folder_tree.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/child_process.h"
#include "testing/file_system.h"
#include "testing/process.h"
#include "testing/net/release_mirror.h"

namespace tvq::test {

// Drivers started from now on run as `host`, with `mirror` as the built-in
// release feed; the settings are written to `settings_file`.
inline void drive_as_simulated_windows(SimulatedWindowsHost& host, const tvq::testing::ReleaseMirror& mirror,
                                       const std::filesystem::path& settings_file) {
  mirror.trust_in(host.sandbox);
  tvq::testing::write_file(
      settings_file, nlohmann::json{{"stateFolder", platform::path_to_utf8(host.root())},
                                    {"caBundle", platform::path_to_utf8(host.root() / "release-mirror-ca.pem")},
                                    {"releaseBase", mirror.base()},
                                    {"releaseMirror", mirror.authority()}}
                         .dump());
  host.sandbox.set_env("TVQ_DRIVER_SIMULATED_WINDOWS", platform::path_to_utf8(settings_file));
}

// The stop points a driver run wrote to its trace file, each once, in the
// order first reached.
inline std::vector<std::string> stop_points_in(const std::filesystem::path& trace_file) {
  std::vector<std::string> points;
  std::istringstream in(tvq::testing::read_file(trace_file));
  for (std::string line; std::getline(in, line);) {
    if (std::find(points.begin(), points.end(), line) == points.end()) points.push_back(line);
  }
  return points;
}

// A store a killed run may have been writing: absent, or whole JSON.
inline bool absent_or_json(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return true;
  return !nlohmann::json::parse(tvq::testing::read_file(file), nullptr, false).is_discarded();
}

using HoldHandler = std::function<void(const std::string& point)>;

class DriverSession {
 public:
  DriverSession() : child_({TVQ_COMMAND_DRIVER}) {}
  // A driver that is held at each stop point its commands reach
  // (TVQ_DRIVER_HOLD_AT_EACH): `at_hold` runs there while it waits.
  explicit DriverSession(HoldHandler at_hold)
      : hold_switch_(true), child_({TVQ_COMMAND_DRIVER}), at_hold_(std::move(at_hold)) {
    tvq::testing::set_process_env("TVQ_DRIVER_HOLD_AT_EACH", std::nullopt);
  }

  // The answer line parsed ({"ok": ...}, {"err": ...}, or the driver's
  // {"stopped": point}); {"silent": cmd} when nothing came in time.
  nlohmann::json send(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    EXPECT_TRUE(child_.write_line(nlohmann::json{{"cmd", cmd}, {"args", args}}.dump()));
    while (true) {
      auto line = next_line();
      if (!line) return nlohmann::json{{"silent", cmd}};
      if (!line->is_object() || !line->contains("id")) return std::move(*line);
      answered_.push_back(std::move(*line));
    }
  }
  // Writes a request carrying `id` and returns at once.
  void post(const nlohmann::json& id, const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    EXPECT_TRUE(child_.write_line(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
  }
  // The answer line of the request posted with `id`; {"silent": id} when
  // nothing came in time.
  nlohmann::json answer(const nlohmann::json& id) {
    while (true) {
      for (auto it = answered_.begin(); it != answered_.end(); ++it) {
        if ((*it)["id"] == id) {
          nlohmann::json found = std::move(*it);
          answered_.erase(it);
          return found;
        }
      }
      auto line = next_line();
      if (!line) return nlohmann::json{{"silent", id}};
      EXPECT_TRUE(line->is_object() && line->contains("id")) << "an answer nothing waits for: " << line->dump();
      answered_.push_back(std::move(*line));
    }
  }
  // The answer's value; a rejection fails the test.
  nlohmann::json ok(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    const nlohmann::json answer = send(cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << " " << answer.dump();
    return answer.contains("ok") ? answer["ok"] : nlohmann::json();
  }
  void kill() { child_.kill(); }

 private:
  // The next answer line; a hold at a stop point is handed to the handler
  // and the driver let go on, unseen by the caller.
  std::optional<nlohmann::json> next_line() {
    for (;;) {
      const auto line = child_.read_line(180000);
      if (!line) return std::nullopt;
      auto answer = nlohmann::json::parse(*line, nullptr, false);
      if (!at_hold_ || !answer.is_object() || !answer.contains("held") || !answer["held"].is_string()) return answer;
      at_hold_(answer["held"].get<std::string>());
      EXPECT_TRUE(child_.write_line("go"));
    }
  }

  // Switches the hold on for the child started next (the constructor's body
  // switches it off again).
  struct HoldSwitch {
    explicit HoldSwitch(bool on = false) {
      if (on) tvq::testing::set_process_env("TVQ_DRIVER_HOLD_AT_EACH", "1");
    }
  };
  HoldSwitch hold_switch_;
  tvq::testing::ChildProcess child_;
  HoldHandler at_hold_;
  std::vector<nlohmann::json> answered_;  // answers by id read before they were asked for
};

// What the front end confirms after a plan: its current and target.
inline nlohmann::json plan_expectation(const nlohmann::json& plan) {
  return {{"currentVersion", plan["currentVersion"]},
          {"latestVersion", plan["latestVersion"]},
          {"packageMoniker", plan["packageMoniker"]},
          {"route", plan["route"]}};
}

// Plans, arms an update token and performs with the plan as the
// expectation; the perform's line as it came.
inline nlohmann::json plan_arm_perform(DriverSession& driver) {
  const nlohmann::json plan = driver.ok("win_plan_update")["plan"];
  const nlohmann::json token = driver.ok("arm_destructive", {{"kind", "update"}});
  return driver.send("win_perform_update", {{"confirm", true},
                                            {"token", token},
                                            {"installRoot", nullptr},
                                            {"expected", plan_expectation(plan)},
                                            {"resumeKind", "perform"}});
}

}  // namespace tvq::test
