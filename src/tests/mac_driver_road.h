#pragma once
// The macOS update as the page sends it to a command driver: plan, arm an
// update token, confirm the plan's installed bundle and target.

#include <string>

#include <nlohmann/json.hpp>

#include "src/tests/driver_session.h"

namespace tvq::test {

// What the page confirms after a plan: an empty version reads "build <n>".
inline nlohmann::json mac_confirmed_expectation(const nlohmann::json& plan) {
  const std::string version = plan["plan"]["latestShortVersion"];
  return {{"fromBuild", plan["installed"]["build"]},
          {"toBuild", plan["plan"]["latestBuild"]},
          {"path", plan["installed"]["path"]},
          {"fromVersion", plan["installed"]["shortVersion"]},
          {"toVersion", version.empty() ? "build " + plan["plan"]["latestBuild"].dump() : version}};
}

inline nlohmann::json mac_perform(DriverSession& driver, const nlohmann::json& expected, const std::string& token) {
  return driver.send("mac_perform_update", {{"confirm", true}, {"token", token}, {"expected", expected}});
}

// The perform's line; the plan's when it names nothing to update.
inline nlohmann::json mac_plan_arm_perform(DriverSession& driver) {
  const nlohmann::json plan = driver.ok("mac_plan_update", {{"simulatedBuild", nullptr}});
  if (!plan.contains("plan") || plan["plan"].is_null() || plan["installed"].is_null()) return plan;
  const std::string token = driver.ok("arm_destructive", {{"kind", "update"}});
  return mac_perform(driver, mac_confirmed_expectation(plan), token);
}

}  // namespace tvq::test
