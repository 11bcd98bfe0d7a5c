// mac_install in process on a simulated Mac against the loopback mirror:
// what a failed install leaves in the operation lock. Native only.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "platform/path_text.h"
#include "src/tests/command_world.h"
#include "src/tests/mac_command_world.h"
#include "src/tests/mac_update_mirror.h"

namespace mac_install_command_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::ok_value;


// A Mac without Codex whose update feed, served by the mirror, offers one build: 110, version
// 1.1.0. The members depend on each other in order: `ca` needs the mirror's certificate file, and
// `world` is built from `sources`, which reads `m`. Only then does the constructor body publish
// the feed.
struct InstallWorld {
  InstallWorld() {
    fs::create_directories(m.host.applications());
    m.feed({m.publish(110, "1.1.0")});
  }
  tvq::state::ManagerStateSources sources() {
    auto sources = m.host.state_sources();
    sources.mac_update_source.appcast_url = m.url("/appcast.xml");
    return sources;
  }
  // Wraps the answer as {"ok": ...} or {"err": ...}, so a test can index the kind it expects; no
  // answer at all becomes "silent".
  json install(std::uint64_t build, const std::string& version) {
    const auto outcome = world.call("mac_install", {{"expectedTargetBuild", build}, {"expectedTargetVersion", version}});
    return outcome.answer ? json{{outcome.answer->ok ? "ok" : "err", json::parse(outcome.answer->json)}}
                          : json("silent");
  }
  // The install's token, as the page learns it: the first progress event's.
  std::string token() {
    // An event is logged as its name followed by JSON, so parsing starts at the first brace. An
    // install refused before any progress has no event and gives an empty token.
    const auto events = world.journal.with_prefix("emit mac://download-progress ");
    if (events.empty()) return "";
    return json::parse(events.front().substr(events.front().find('{')))["operationId"];
  }
  std::string completion(const std::string& token) {
    return ok_value(world.call("get_operation_completion", {{"token", token}})).value("state", "none");
  }

  tvq::test::MacUpdateMirror m;
  tvq::test::TrustedMirrorCa ca{m.ca_file()};
  tvq::test::CommandWorld world{sources()};
};

}  // namespace

TEST(MacInstallCommand, AStaleTargetDropsThePausedSnapshotAndChangesNothing) {
  InstallWorld w;
  const auto& lock = w.world.manager.operation_lock;
  tvq::records::OperationSnapshot paused;
  // Written straight into the lock's state, as if an earlier download had been paused; no
  // operation is begun for it.
  paused.id = "paused-before";
  paused.kind = tvq::records::OperationKind::Install;
  paused.phase = tvq::records::OperationPhase::Downloading;
  paused.paused = true;
  ASSERT_TRUE(lock.with_locked_state([&](tvq::app::OperationLockAccess& a) { a.state().paused_snapshot = paused; }));
  // The feed has build 110 as 1.1.0. The build matches and only the version differs, which is
  // enough to make the target stale.
  const json stale = w.install(110, "1.1.1");
  EXPECT_EQ(stale["err"]["code"], "stale_expectation") << stale;
  EXPECT_FALSE(lock.paused_snapshot().has_value());
  EXPECT_FALSE(lock.snapshot().has_value());
  EXPECT_FALSE(fs::exists(w.m.installed_bundle()));
  // The refusal comes before the download, so the package was never requested.
  EXPECT_EQ(w.m.requests("/Codex-110.zip"), 0u);
}

TEST(MacInstallCommand, AFailureWhileCommittingIsOfUnknownOutcomeAndTouchesNothingThere) {
  InstallWorld w;
  // Not a Codex bundle, so nothing is detected; the move in must not replace it.
  tvq::testing::write_file(w.m.installed_bundle() / "note.txt", "mine");
  // Version and build match the feed, so the install runs through download and checks and fails
  // only on the folder that is already in its place.
  const json failed = w.install(110, "1.1.0");
  EXPECT_EQ(failed["err"]["code"], "engine_error") << failed;
  const std::string token = w.token();
  ASSERT_FALSE(token.empty());
  // Once committing has begun, a failure is not reported as "failed-before-commit", even though
  // the user's folder turns out untouched.
  EXPECT_EQ(w.completion(token), "outcome-unknown");
  EXPECT_EQ(tvq::testing::read_file(w.m.installed_bundle() / "note.txt"), "mine");
  EXPECT_FALSE(fs::exists(w.m.host.applications() / ".zorv-tessarin-staging"));
  EXPECT_FALSE(w.world.manager.operation_lock.snapshot().has_value());
}

TEST(MacInstallCommand, ARefusedBundleAfterTheMoveIsTakenOutAgain) {
  InstallWorld w;
  // The failure is tied to the installed path. The same bundle passes while it is checked
  // elsewhere, so the refusal can come only after the move.
  tvq::testing::write_file(w.m.host.tools_folder() / "codesign.fail-for",
                           tvq::platform::path_to_utf8(w.m.installed_bundle()));
  const json failed = w.install(110, "1.1.0");
  EXPECT_TRUE(failed.contains("err")) << failed;
  // Any failure while committing is recorded as of unknown outcome, even
  // one that put everything back.
  EXPECT_EQ(w.completion(w.token()), "outcome-unknown");
  EXPECT_FALSE(fs::exists(w.m.installed_bundle()));
  EXPECT_FALSE(fs::exists(w.m.host.applications() / ".zorv-tessarin-staging"));
}

TEST(MacInstallCommand, ATaskThatPanicsAnswersAJoinErrorRecordsAFailureAndReleasesTheLock) {
  InstallWorld w;
  // The blocking task throws where its download starts.
  tvq::log::Options options;
  options.to_stdout = false;
  // The exception leaves through the logging call of the task itself, which makes the failure hit
  // the worker at a known point without changing the install.
  options.sinks.push_back([](tvq::log::Level, std::string_view, std::string_view line) {
    if (line.find("macOS update download start") != std::string_view::npos) throw std::runtime_error("worker lost");
  });
  tvq::log::init(std::move(options));
  const json lost = w.install(110, "1.1.0");
  // Logging is reset before the first check, so the throwing sink is gone even if a check below
  // ends the test early.
  tvq::log::init({});
  EXPECT_EQ(lost, (json{{"err", {{"code", "internal_error"}, {"message", "join: worker lost"}}}}));

  const auto& lock = w.world.manager.operation_lock;
  std::deque<tvq::records::OperationCompletion> completions;
  // Copied out while the lock is held; the checks then run on the copy.
  ASSERT_TRUE(lock.with_locked_state([&](tvq::app::OperationLockAccess& a) { completions = a.state().completions; }));
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions.front().kind, tvq::records::OperationKind::Install);
  // Only success is ruled out; which kind of failure is recorded is left open.
  EXPECT_NE(completions.front().state, tvq::records::CompletionState::Succeeded);
  EXPECT_FALSE(lock.snapshot().has_value());
  EXPECT_FALSE(fs::exists(w.m.installed_bundle()));
  // Released: the next operation begins.
  EXPECT_TRUE(w.world.call("begin_operation", {{"kind", "install"}}).answer->ok);
}

}  // namespace mac_install_command_test
