// Planning and pre-downloading a Windows update through the dispatcher, on
// a simulated Windows host whose built-in release feed is a loopback mirror
// over TLS: which lock each command takes, what it asks the mirror for and
// what it answers.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "src/commands/update_context.h"
#include "src/errors/command_error.h"
#include "platform/path_text.h"
#include "src/tests/codex_test_package.h"
#include "src/tests/windows_command_world.h"
#include "testing/child_process.h"
#include "testing/net/release_mirror.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::records::AppSettings;
using tvq::test::err_record;
using tvq::test::ok;
using tvq::test::ok_value;

const std::string busy_report =
    R"({"enabled":true,"allowMetered":false,"attempted":false,"skipped":true,"reason":"operation-busy",)"
    R"("stage":null,"capabilities":null,)"
    R"("notes":["Automatic Windows pre-download was skipped because another operation is running."]})";

class WindowsUpdateCommands : public ::testing::Test {
 protected:
  WindowsUpdateCommands() {
    mirror.trust_in(w.host.sandbox);
    w.use_release_base(mirror.base());
    mirror.publish(tvq::testing::MirrorRelease{
        .manifest = tvq::test::mirror_manifest(package).dump(),
        .checksums = package.checksum_line,
        .packages = {{"win-x64", package.bytes}},
    });
    // The package carries the publisher's signature once it is staged.
    const auto url = tvq::app::release_feed_urls(mirror.base()).win_x64;
    w.host.sign_as_publisher(tvq::app::download_cache_path(url, package.moniker + ".msix").value());
  }

  void save(const std::function<void(AppSettings&)>& change) {
    AppSettings settings = tvq::app::default_settings(w.world().manager.host);
    change(settings);
    ASSERT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
  }

  tvq::test::WindowsCommandWorld w;
  tvq::testing::ReleaseMirror mirror;
  const tvq::test::CodexTestPackage package = tvq::test::build_codex_package();
};

TEST_F(WindowsUpdateCommands, PlansFromTheBuiltInFeedForEveryBuiltInSource) {
  using tvq::records::UpdateSource;
  std::size_t fetched = 0;
  for (const UpdateSource source : {UpdateSource::Auto, UpdateSource::Mirror, UpdateSource::Official}) {
    SCOPED_TRACE(std::string(tvq::records::update_source_text(source)));
    save([source](AppSettings& s) { s.source = source; });
    const json report = ok_value(w.call("win_plan_update"));
    EXPECT_EQ(report["manifestUrl"], mirror.base() + "/latest/manifest");
    EXPECT_EQ(report["packageUrl"], mirror.base() + "/latest/win-x64");
    EXPECT_EQ(report["plan"]["packageMoniker"], package.moniker);
    EXPECT_EQ(report["plan"]["upToDate"], false);
    EXPECT_EQ(mirror.count("latest/manifest"), ++fetched);
  }
  EXPECT_EQ(mirror.count("latest/win-x64"), 0u);
}

TEST_F(WindowsUpdateCommands, ARefusedSourceOrProxyFailsEveryFeedCommandBeforeAnyRequest) {
  const struct {
    const char* name;
    std::function<void(AppSettings&)> change;
  } cases[] = {
      {"a local custom source", [](AppSettings& s) {
         s.source = tvq::records::UpdateSource::Custom;
         s.custom_url = "https://127.0.0.1:9/feed";
       }},
      {"a proxy with credentials", [](AppSettings& s) {
         s.proxy_mode = tvq::records::ProxyMode::Custom;
         s.custom_proxy_url = "http://user:secret@proxy.example.com:8080";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save(c.change);
    const auto plan = w.call("win_plan_update");
    ASSERT_TRUE(plan.answer.has_value());
    ASSERT_FALSE(plan.answer->ok);
    for (const json& args : {json::object(), json{{"enabled", false}, {"allowMetered", true}},
                             json{{"enabled", true}, {"allowMetered", true}}}) {
      const std::string name = args.empty() ? "win_stage_update" : "win_auto_stage_update";
      const auto watched = w.call_watching_lock(name, args);
      EXPECT_EQ(watched.answer, *plan.answer) << name << args;
      EXPECT_FALSE(watched.lock_taken_at_answer);
    }
  }
  EXPECT_TRUE(mirror.requests().empty());
}

TEST_F(WindowsUpdateCommands, StagingTwiceDownloadsOnceWithoutEventsAndFreesTheLockFirst) {
  const auto first = w.call_watching_lock("win_stage_update");
  EXPECT_FALSE(first.lock_taken_at_answer);
  const json staged = ok_value(first.answer);
  EXPECT_EQ(staged["hashVerified"], true);
  EXPECT_EQ(staged["installReady"], true);
  EXPECT_EQ(staged["sha256"], package.sha256);
  const auto second = w.call("win_stage_update");
  EXPECT_EQ(ok_value(second)["stagedPath"], staged["stagedPath"]);
  EXPECT_EQ(mirror.count("latest/win-x64"), 1u);
  EXPECT_TRUE(w.world().journal.with_prefix("emit ").empty());
  EXPECT_FALSE(w.world().manager.operation_lock.snapshot().has_value());
}

TEST_F(WindowsUpdateCommands, WhileAStageRunsPlansGoOnAndOtherStagesStepAside) {
  mirror.hold();
  auto stage = w.start("win_stage_update");
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (mirror.count("latest/win-x64") == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(mirror.count("latest/win-x64"), 1u);
  const auto running = w.world().manager.operation_lock.snapshot();
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->kind, tvq::app::OperationKind::Update);

  EXPECT_EQ(ok_value(w.call("win_plan_update"))["plan"]["packageMoniker"], package.moniker);
  EXPECT_EQ(w.call("win_stage_update").answer,
            err_record("operation_busy", "已有操作正在进行（update），请等待完成后再试"));
  EXPECT_EQ(w.call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}}).answer, ok(busy_report));
  EXPECT_EQ(ok_value(w.call("win_auto_stage_update", {{"enabled", false}, {"allowMetered", false}}))["reason"],
            "disabled");
  // The stage stored no progress in its operation.
  EXPECT_EQ(w.world().manager.operation_lock.snapshot()->progress, std::nullopt);

  mirror.release();
  w.wait_for(stage);
  ASSERT_TRUE(stage->has_value());
  EXPECT_TRUE((*stage)->ok) << (*stage)->json;
  EXPECT_EQ(mirror.count("latest/win-x64"), 1u);
}

TEST_F(WindowsUpdateCommands, AutoStageStepsAsideForAnotherInstanceAndFailsOnAnUnusableLockFile) {
  {
    tvq::testing::ChildProcess holder(
        {TVQ_OPLOCK_HOLDER, tvq::platform::path_to_utf8(w.data_dir() / "operation.lock")});
    ASSERT_TRUE(holder.read_line().value_or("").starts_with("token "));
    EXPECT_EQ(w.call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}}).answer, ok(busy_report));
  }
  // A fresh state opens the lock file afresh, and finds a folder there.
  fs::remove(w.data_dir() / "operation.lock");
  fs::create_directories(w.data_dir() / "operation.lock");
  w.use_release_base(mirror.base());
  const auto unusable = w.call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}});
  ASSERT_TRUE(unusable.answer.has_value());
  ASSERT_FALSE(unusable.answer->ok);
  const json record = json::parse(unusable.answer->json);
  EXPECT_EQ(record["code"], "operation_busy");
  EXPECT_TRUE(record["message"].get<std::string>().starts_with("无法获取操作锁：")) << record;
  EXPECT_EQ(mirror.count("latest/win-x64"), 0u);
}

TEST_F(WindowsUpdateCommands, AutoStageDisabledAsksForNoPackageAndEnabledStages) {
  const json disabled = ok_value(w.call("win_auto_stage_update", {{"enabled", false}, {"allowMetered", true}}));
  EXPECT_EQ(disabled, json::parse(R"({"enabled":false,"allowMetered":true,"attempted":false,"skipped":true,)"
                                  R"("reason":"disabled","stage":null,"capabilities":null,)"
                                  R"("notes":["Automatic Windows pre-download is disabled."]})"));
  EXPECT_TRUE(mirror.requests().empty());

  const auto enabled = w.call_watching_lock("win_auto_stage_update", {{"enabled", true}, {"allowMetered", true}});
  EXPECT_FALSE(enabled.lock_taken_at_answer);
  const json staged = ok_value(enabled.answer);
  EXPECT_EQ(staged["reason"], "staged");
  EXPECT_EQ(staged["attempted"], true);
  EXPECT_EQ(staged["stage"]["hashVerified"], true);
  EXPECT_EQ(mirror.count("latest/win-x64"), 1u);
}

}  // namespace
