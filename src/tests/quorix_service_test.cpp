// Starting the routing service and waiting for it, checking one route, and
// the guard a Codex launch passes, against the stand-in component.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/routing/quorix_service.h"
#include "src/app/routing/quorix_store.h"
#include "src/tests/patient_routing.h"
#include "src/tests/quorix_component.h"

namespace quorix_service_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::records::ManagedState;
using tvq::test::patient_run;
using tvq::test::QuorixComponent;
using tvq::testing::write_file;

// A clock that moves 10 s on every reading and a sleeper that only counts:
// a start reaches its 30 s limit at once.
struct JumpingClock {
  std::chrono::steady_clock::time_point at{};
  std::vector<std::chrono::milliseconds> sleeps;

  // Both functions capture this, so the clock must outlive the options and stay where it is while
  // a start uses them.
  routing::ServiceOptions options() {
    routing::ServiceOptions options;
    // The time moves on before it is returned: the readings are 10, 20, 30 and 40 s, and the
    // fourth is already 30 s after the first.
    options.wait.now = [this] { return at += 10s; };
    options.wait.sleep = [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); };
    return options;
  }
};

class ServiceStart : public ::testing::Test {
 protected:
  // The shim is placed for every test of this fixture; the case without a component is therefore a
  // plain TEST further down.
  ServiceStart() : paths_(component_.paths()) { component_.place_shim(); }

  // A test calls this before starting the service, since the constructor writes no configuration
  // and port_ stays 0 until then.
  void configure(const json& providers = json::object(), const json& custom_models = json::array()) {
    port_ = QuorixComponent::free_port();
    write_file(paths_.component_config,
               json{{"port", port_}, {"providers", providers}, {"customModels", custom_models}}.dump());
  }

  // The order matters: members are initialized as declared, and paths_ is filled from component_.
  QuorixComponent component_;
  routing::QuorixPaths paths_;
  std::uint16_t port_ = 0;
};

TEST_F(ServiceStart, RunsTheServiceAndAnswersTheReadyStatus) {
  configure();
  const auto status = routing::start_service(tvq::test::patient_service_options());
  // An error containing "unavailable" is taken as a limit of the machine and skips the test; any
  // other failure goes on to the assertion.
  if (!status && status.error().text.find("unavailable") != std::string::npos) GTEST_SKIP() << status.error().text;
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->service_state, tvq::records::QuorixServiceState::Ready);
  EXPECT_EQ(status->port, port_);
  EXPECT_TRUE(fs::exists(component_.state() / "service.pid"));
  EXPECT_EQ(component_.runs_of("service"), 1u);
}

TEST_F(ServiceStart, HealthThatNeverSaysOkGivesItsErrorAtTheLimit) {
  configure();
  // Both commands exit with 0, so what fails is the health answer and not the run. The start must
  // therefore read the printed "ok" and not rely on the exit code.
  component_.script({{"service", {{"exit", 0}}}, {"health", {{"stdout", R"({"ok":false})"}, {"exit", 0}}}});
  JumpingClock clock;
  EXPECT_EQ(routing::start_service(clock.options()), std::unexpected(ManagerError::engine("Quorix 健康检查未通过")));
  // Three health runs have two pauses between them, so no pause follows the last run. The service
  // itself is started once, not again for each try.
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{300ms, 300ms}));
  EXPECT_EQ(component_.runs_of("service"), 1u);
  EXPECT_EQ(component_.runs_of("health"), 3u);
}

TEST_F(ServiceStart, FailuresComeBackWithTheirInnerText) {
  configure();
  // A health run that fails shows the engine prefix once.
  component_.script({{"service", {{"exit", 0}}}, {"health", {{"stderr", "down"}, {"exit", 4}}}});
  JumpingClock clock;
  EXPECT_EQ(routing::start_service(clock.options()), std::unexpected(ManagerError::engine("Quorix 命令失败：down")));

  // This script makes the service command itself fail, so its own error text must come back.
  component_.script({{"service", {{"stderr", "port taken"}, {"exit", 2}}}});
  // Runs add up over the whole test, so the count from the first half is kept for comparison:
  // after a failed service command no health run may follow.
  const auto health_runs = component_.runs_of("health");
  EXPECT_EQ(routing::start_service(clock.options()),
            std::unexpected(ManagerError::engine("Quorix 命令失败：port taken")));
  EXPECT_EQ(component_.runs_of("health"), health_runs);
}

TEST(ServiceStartWithoutComponent, SaysTheComponentIsMissing) {
  QuorixComponent component;
  EXPECT_EQ(routing::start_service(tvq::test::patient_service_options()),
            std::unexpected(ManagerError::engine("未检测到 Quorix；请先安装多模型组件")));
}

// Each row has one bad argument, so its text shows which check refused it. The shim is in place,
// so a command run too early would appear in calls().
TEST(RouteCheck, RefusesInvalidArgumentsBeforeRunningAnything) {
  QuorixComponent component;
  component.place_shim();
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"  ", "m", "路由 ID长度无效"},
      {std::string(97, 'a'), "m", "路由 ID长度无效"},
      {"a/b", "m", "路由 ID只能包含字母、数字、连字符、下划线或点"},
      {"a b", "m", "路由 ID只能包含字母、数字、连字符、下划线或点"},
      {"a", " ", "模型名称无效"},
      {"a", "m\x01", "模型名称无效"},
  };
  for (const auto& [id, model, text] : refused) {
    EXPECT_EQ(routing::check_route(id, model, patient_run), std::unexpected(ManagerError::engine(text)))
        << id << " " << model;
  }
  EXPECT_TRUE(component.calls().empty());
}

// A route that does not answer is a result and not an error: check_route returns a value with
// available set to false, and the failure's text goes into detail.
TEST(RouteCheck, AFailedCheckRecordsOfflineAndALaterSuccessVerified) {
  QuorixComponent component;
  component.place_shim();
  const auto paths = component.paths();
  write_file(paths.component_config, json{{"providers", json::object()}}.dump());
  // Seconds are read before and after the call, since the exact second of the check cannot be
  // known.
  const auto before = routing::unix_seconds(std::chrono::system_clock::now());
  const auto failed = routing::check_route(" r1 ", " m1\t", patient_run);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->route_id, "r1");
  EXPECT_EQ(failed->model, "m1");
  EXPECT_FALSE(failed->available);
  EXPECT_EQ(failed->detail, "update engine error: Quorix 命令失败：route r1 does not answer");
  EXPECT_GE(failed->checked_at_unix, before);
  EXPECT_LE(failed->checked_at_unix, routing::unix_seconds(std::chrono::system_clock::now()));
  // The health key is built from the trimmed id and model, so " r1 " and " m1\t" are stored as
  // "r1/m1". The later check then replaces this entry instead of adding a second one.
  EXPECT_EQ(routing::load_managed_state(paths.managed_state).route_health,
            (std::map<std::string, std::string>{{"r1/m1", "offline"}}));
  const auto args = component.calls().back()["args"].get<std::vector<std::string>>();
  EXPECT_EQ(args, (std::vector<std::string>{"access", "test", "r1/m1", "--protocol", "responses", "--json"}));

  write_file(paths.component_config, json{{"providers", {{"r1", {{"baseUrl", "u"}, {"defaultModel", "m1"}}}}}}.dump());
  const auto passed = routing::check_route("r1", "m1", patient_run);
  ASSERT_TRUE(passed);
  EXPECT_TRUE(passed->available);
  EXPECT_EQ(passed->detail, "路由验证成功");
  EXPECT_EQ(routing::load_managed_state(paths.managed_state).route_health,
            (std::map<std::string, std::string>{{"r1/m1", "verified"}}));
}

// A missing component is also recorded as offline, so the stored health does not tell it from a
// route that fails to answer; only detail does.
TEST(RouteCheck, AMissingComponentIsAnOfflineAnswerAndTheClockNeverGoesBelowZero) {
  QuorixComponent component;
  const auto checked = routing::check_route("r1", "m1", patient_run);
  ASSERT_TRUE(checked);
  EXPECT_FALSE(checked->available);
  EXPECT_EQ(checked->detail, "update engine error: 未检测到 Quorix；请先安装多模型组件");
  EXPECT_EQ(routing::load_managed_state(component.paths().managed_state).route_health.at("r1/m1"), "offline");
  // A time before 1970 gives 0, where a plain conversion to an unsigned count would wrap to a huge
  // number. Parts of a second are dropped, so 1500 ms gives 1.
  EXPECT_EQ(routing::unix_seconds(std::chrono::system_clock::time_point{} - 5s), 0u);
  EXPECT_EQ(routing::unix_seconds(std::chrono::system_clock::time_point{} + 1500ms), 1u);
}

class RoutingLaunchGuard : public ::testing::Test {
 protected:
  // Unlike ServiceStart, this fixture places no shim, so each test decides whether a component
  // exists.
  RoutingLaunchGuard() : paths_(component_.paths()) {}

  void routing_on(std::vector<std::string> ids = {"r1"}) {
    ASSERT_TRUE(routing::save_managed_state(paths_.managed_state, tvq::test::routing_on_state(std::move(ids))));
  }
  // Writes a matching pair: route r1 with the model m1, and a catalogue that lists "r1/m1". The
  // extra brace level around the inner objects makes them one-element arrays.
  void one_route_with_catalogue() {
    write_file(paths_.component_config,
               json{{"providers", {{"r1", {{"baseUrl", "u"}, {"defaultModel", "m1"}}}}},
                    {"customModels", {{{"provider", "r1"}, {"modelId", "m1"}}}}}
                   .dump());
    write_file(paths_.catalog, json{{"models", {{{"slug", "r1/m1"}}}}}.dump());
  }

  QuorixComponent component_;
  routing::QuorixPaths paths_;
  JumpingClock clock_;
};

// With routing off the guard passes before the configuration can matter, so a broken file does not
// keep Codex from starting. Turning routing on is the only change before the refusal.
TEST_F(RoutingLaunchGuard, RoutingOffLetsCodexStartWithoutAComponentOrWithABrokenConfiguration) {
  EXPECT_TRUE(routing::launch_guard(clock_.options()));
  write_file(paths_.component_config, "{ broken");
  EXPECT_TRUE(routing::launch_guard(clock_.options()));
  // With routing on, the same file refuses the launch.
  routing_on();
  const auto refused = routing::launch_guard(clock_.options());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("Quorix 配置不是有效 JSON：")) << refused.error().text;
}

TEST_F(RoutingLaunchGuard, AReadyServiceWithModelsAndACatalogueStartsNothing) {
  component_.place_shim();
  component_.script({{"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}});
  routing_on();
  one_route_with_catalogue();
  EXPECT_TRUE(routing::launch_guard(clock_.options()));
  EXPECT_EQ(component_.runs_of("service"), 0u);
  // The guard may ask for health more than once, so only the minimum is fixed; the absence of a
  // service run is exact.
  EXPECT_GE(component_.runs_of("health"), 1u);
}

// A healthy service is not enough without models in the catalogue. The guard starts the service
// once, and refuses when the catalogue is still empty afterwards.
TEST_F(RoutingLaunchGuard, AReadyServiceWithoutACatalogueIsStartedAndThenRefused) {
  component_.place_shim();
  component_.script({{"service", {{"exit", 0}}}, {"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}});
  routing_on();
  one_route_with_catalogue();
  // This has to come after one_route_with_catalogue, whose filled catalogue it overwrites.
  write_file(paths_.catalog, json{{"models", json::array()}}.dump());
  EXPECT_EQ(routing::launch_guard(clock_.options()), std::unexpected(ManagerError::engine(std::string(
                                                         routing::launch_refused_text))));
  EXPECT_EQ(component_.runs_of("service"), 1u);
}

// No shim is placed, so the start fails, and the guard passes on that failure's text in place of
// launch_refused_text.
TEST_F(RoutingLaunchGuard, AServiceThatCannotStartRefusesWithItsFailure) {
  routing_on();
  one_route_with_catalogue();
  EXPECT_EQ(routing::launch_guard(clock_.options()),
            std::unexpected(ManagerError::engine("未检测到 Quorix；请先安装多模型组件")));
}

}  // namespace quorix_service_test
