// The macOS update's perform on a simulated macOS host with a loopback
// mirror (src/tests/mac_update_mirror.h): through the command layer, where
// the lease, the completion and the progress events are seen, and as the
// perform work itself where a step is made to fail. Native only.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/operation_records.h"
#include "src/app/core/download_flags.h"
#include "src/app/windows/install_tx.h"
#include "src/app/macos/mac_perform.h"
#include "src/app/core/oplock.h"
#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/app/core/service_addresses.h"
#include "src/commands/mac_update_commands.h"
#include "platform/process.h"
#include "src/tests/command_world.h"
#include "src/tests/mac_command_world.h"
#include "src/tests/folder_tree.h"
#include "src/tests/mac_update_mirror.h"

namespace mac_perform_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::ok_value;
using tvq::test::Tree;
using tvq::test::tree_of;

std::string text(const fs::path& path) { return tvq::platform::path_to_utf8(path); }

using tvq::test::TrustedMirrorCa;


// A build 100 Codex that the manager has on record, and a mirror offering one update to build 110,
// so a perform with expected() goes through unless a test interferes. Members are built in
// declared order: world takes sources() once m is up and its CA is trusted, and the constructor
// body then installs, records and publishes before a command is called.
struct PerformWorld {
  PerformWorld() {
    m.install_codex(100, "1.0.0");
    installed = text(m.installed_bundle());
    tvq::records::ProvenanceStore store;
    tvq::app::record_provenance(store, installed, 100, "manager-installed");
    EXPECT_TRUE(tvq::app::save_provenance(store).has_value());
    m.feed({m.publish(110, "1.1.0")});
    before = tree_of(m.installed_bundle());
  }

  // Runs while world is being initialised, when before, installed and last_token are not yet
  // constructed, so it may use only m.
  tvq::state::ManagerStateSources sources() {
    auto sources = m.host.state_sources();
    sources.mac_update_source.appcast_url = m.url("/appcast.xml");
    return sources;
  }

  // What the user confirmed, as the command's JSON. The defaults agree with the installed build
  // 100 and the published build 110; altering one value makes the expectation stale.
  json expected(std::uint64_t to_build = 110, std::string to_version = "1.1.0") const {
    return {{"fromBuild", 100},
            {"toBuild", to_build},
            {"path", installed},
            {"fromVersion", "1.0.0"},
            {"toVersion", std::move(to_version)}};
  }

  // Arms a fresh token for each call and keeps it in last_token, which perform_armed() sends and
  // completion() asks about. Call perform_armed() directly when the earlier token must still be
  // good.
  json perform(const json& expected_value, bool confirm = true) {
    const auto token = ok_value(world.call("arm_destructive", {{"kind", "update"}}));
    last_token = token.get<std::string>();
    return perform_armed(expected_value, confirm);
  }
  // With the token armed last.
  json perform_armed(const json& expected_value, bool confirm = true) {
    // The body is wrapped under "ok" or "err", so one comparison covers both outcome and content.
    // A call with no answer gives the plain string "silent" instead of reading an empty optional.
    const auto outcome =
        world.call("mac_perform_update", {{"confirm", confirm}, {"token", last_token}, {"expected", expected_value}});
    return outcome.answer ? json{{outcome.answer->ok ? "ok" : "err", json::parse(outcome.answer->json)}}
                          : json("silent");
  }
  std::string completion() {
    return ok_value(world.call("get_operation_completion", {{"token", last_token}})).value("state", "none");
  }

  // What a swap may leave beside the bundle, and journals.
  std::vector<std::string> leftovers() const {
    // Both folders are opened with an error code, so a missing one counts as empty rather than
    // throwing. The staging folder sits among the applications too, so an empty list also means it
    // was removed.
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m.host.applications(), ec)) {
      if (entry.path().filename() != "Codex.app") out.push_back(text(entry.path().filename()));
    }
    for (const auto& entry :
         fs::directory_iterator(tvq::app::manager_data_dir().value() / "install-transactions", ec)) {
      out.push_back("journal " + text(entry.path().filename()));
    }
    return out;
  }

  // Declared first because ca and world are built from it, and so destroyed last, after world is
  // gone and the earlier service addresses are back.
  tvq::test::MacUpdateMirror m;
  TrustedMirrorCa ca{m.ca_file()};
  tvq::test::CommandWorld world{sources()};
  Tree before;
  std::string installed;
  std::string last_token;
};

}  // namespace

TEST(MacPerform, SwapsTheBundleRecordsItAndStartsTheClosedCodexAgain) {
  PerformWorld w;
  auto running = tvq::test::run_bundle_program(w.m.installed_bundle());
  // The child takes a moment to be seen as running from the bundle; a perform before that could
  // find nothing to close.
  ASSERT_TRUE(tvq::test::eventually(
      [&] { return tvq::mac_engine::codex_running_from(w.m.host.state->mac_tools, w.installed); }));

  // Unconfirmed: refused before the claim, so the token stays armed.
  const json refused = w.perform(w.expected(), false);
  EXPECT_EQ(refused, json({{"err",
                            {{"code", "internal_error"},
                             {"message", std::string(tvq::commands::mac_perform_confirm_refused_text)}}}}));
  const json armed = ok_value(w.world.call("get_operation_snapshot"));
  EXPECT_EQ(armed.value("id", ""), w.last_token) << armed;

  // The same token again: arming a new one here would hide a refusal that had used it up.
  const json done = w.perform_armed(w.expected());
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(done["ok"], json({{"upToDate", false},
                              {"fromBuild", 100},
                              {"toBuild", 110},
                              {"strategy", "full"},
                              {"installedPath", w.installed},
                              {"verified", true},
                              {"relaunched", true},
                              {"relaunchFailed", false},
                              {"rolledBack", false},
                              {"warning", nullptr},
                              {"message", "Codex 已更新到 1.1.0"}}));
  EXPECT_EQ(w.completion(), "succeeded");

  // The bundle is the archive's, byte for byte; the old one was closed first.
  EXPECT_EQ(tree_of(w.m.installed_bundle()), tree_of(w.m.host.root() / "layout-1" / "Codex.app"));
  // try_wait answers at two levels: the outer value says the query worked, the inner one that the
  // child has ended.
  EXPECT_TRUE(tvq::test::eventually([&] {
    auto ended = running.try_wait();
    return ended && ended->has_value();
  }));
  EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
  const auto records = tvq::app::load_provenance_store().managed;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, w.installed);
  EXPECT_EQ(records[0].build, 110u);
  EXPECT_EQ(records[0].source, "manager-installed");
  EXPECT_EQ(ok_value(w.world.call("mac_status"))["status"], "managed");

  // The quarantine went from the staged bundle before it moved in; open
  // started Codex again.
  std::vector<std::string> xattr;
  int opens = 0;
  // The last xattr call is kept whole, while each open is counted, so a second relaunch would show
  // as 2.
  for (const auto& call : w.m.host.tool_calls()) {
    if (call.front() == "xattr") xattr = call;
    if (call.front() == "open") ++opens;
  }
  ASSERT_EQ(xattr.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(xattr.begin(), xattr.begin() + 3),
            (std::vector<std::string>{"xattr", "-dr", "com.apple.quarantine"}));
  EXPECT_TRUE(xattr[3].starts_with(text(w.m.host.applications() / ".zorv-tessarin-staging" / "macos-"))) << xattr[3];
  EXPECT_EQ(opens, 1);

  // Every download report went to the page under the perform's token.
  const auto events = w.world.journal.with_prefix("emit mac://download-progress ");
  ASSERT_FALSE(events.empty());
  for (const auto& event : events) EXPECT_EQ(json::parse(event)["operationId"], w.last_token) << event;
  const json last = json::parse(events.back());
  EXPECT_EQ(last["downloaded"], last["total"]);
}

TEST(MacPerform, AStaleExpectationChangesNothingAndKeepsTheStagedArchive) {
  PerformWorld w;
  // Staging first fills the cache and makes the one archive request that the count at the end is
  // held against.
  const json staged = ok_value(w.world.call("mac_stage_update", {{"simulatedBuild", nullptr}}));
  ASSERT_EQ(staged["verified"], true) << staged;
  const auto cache = w.m.cache();
  ASSERT_EQ(w.m.requests("/Codex-110.zip"), 1u);

  struct Case {
    const char* name;
    json expected;
    std::string message;
  };
  auto with = [&](const char* key, json value) {
    json changed = w.expected();
    changed[key] = std::move(value);
    return changed;
  };
  // The first two cases disagree with what is installed, the last two with what the feed offers,
  // and the message follows suit. With fromBuild 99 it names the confirmed build 99 and the found
  // build 100; with toBuild 111 it says the target changed from 111 to 110.
  const std::vector<Case> cases = {
      {"another bundle", with("path", w.installed + "x"),
       "macOS Codex changed before install (expected current " + w.installed + "x build 100, found " + w.installed +
           " build 100); please re-check and confirm again."},
      {"another installed build", with("fromBuild", 99),
       "macOS Codex changed before install (expected current " + w.installed + " build 99, found " + w.installed +
           " build 100); please re-check and confirm again."},
      {"another target build", w.expected(111, "1.1.0"),
       "macOS update target changed from 111 (1.1.0) to 110 (1.1.0); please re-check and confirm again."},
      {"another target version", w.expected(110, "1.1.1"),
       "macOS update target changed from 110 (1.1.1) to 110 (1.1.0); please re-check and confirm again."},
  };
  const auto& lock = w.world.manager.operation_lock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A download paused earlier keeps its snapshot until a stale perform.
    tvq::records::OperationSnapshot paused;
    // Planted anew for each case, because the refusal in the case before cleared it.
    paused.id = "paused-before";
    paused.kind = tvq::records::OperationKind::Update;
    paused.phase = tvq::records::OperationPhase::Downloading;
    paused.paused = true;
    ASSERT_TRUE(lock.with_locked_state([&](tvq::app::OperationLockAccess& a) { a.state().paused_snapshot = paused; }));
    // Without this, the check after the perform would pass even if no snapshot had been stored.
    ASSERT_TRUE(lock.paused_snapshot().has_value());
    EXPECT_EQ(w.perform(c.expected), json({{"err", {{"code", "stale_expectation"}, {"message", c.message}}}}));
    EXPECT_FALSE(lock.paused_snapshot().has_value());
    EXPECT_EQ(w.completion(), "failed-before-commit");
    EXPECT_EQ(tree_of(w.m.installed_bundle()), w.before);
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
    EXPECT_EQ(w.m.cache(), cache);
  }
  // The confirmed retry installs from the kept archive.
  const json done = w.perform(w.expected());
  EXPECT_EQ(done["ok"]["verified"], true) << done;
  EXPECT_EQ(w.m.requests("/Codex-110.zip"), 1u);
}

TEST(MacPerform, AFailedCheckAfterTheSwapPutsThePreviousBundleBack) {
  PerformWorld w;
  // The stand-in codesign refuses the installed path only: the staged
  // bundle passes, the swapped-in one does not.
  tvq::testing::write_file(w.m.host.tools_folder() / "codesign.fail-for", w.installed);
  const json done = w.perform(w.expected());
  // A rollback is an ok answer, not an err: rolledBack is set, and toBuild is 100, the build now
  // back in place.
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(done["ok"]["rolledBack"], true);
  EXPECT_EQ(done["ok"]["verified"], false);
  EXPECT_EQ(done["ok"]["toBuild"], 100);
  EXPECT_EQ(done["ok"]["message"], "更新未完成：新版本未通过安装后校验，已恢复原来的 Codex");
  EXPECT_TRUE(done["ok"]["warning"].get<std::string>().starts_with("code signature check failed: ")) << done;
  EXPECT_EQ(w.completion(), "rolled-back");
  EXPECT_EQ(tree_of(w.m.installed_bundle()), w.before);
  EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
  // The record still names the previous build.
  const auto records = tvq::app::load_provenance_store().managed;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].build, 100u);
}

TEST(MacPerform, ACancelRaisedAsTheQuitFlowDoesStopsASlowDownload) {
  PerformWorld w;
  // Served under the same path as the constructor's archive, which it replaces. The real program
  // inside gives the slow download more to send than a placeholder would.
  w.m.feed({w.m.publish_runnable(110, "1.1.0")});
  // At 16 KiB every 20 ms, each MiB takes 64 chunks, about 1.3 seconds, which leaves room for a
  // cancel raised 50 ms in to land while bytes are still coming.
  w.m.pace(16 * 1024, std::chrono::milliseconds(20));
  std::atomic<bool> stop{false};
  // A second thread is needed because the perform blocks until the update ends. It waits until a
  // download counts as active, so the cancel is raised against a running download and not ahead of
  // it.
  std::thread quit([&] {
    while (!stop && tvq::app::MAC_DOWNLOADS_ACTIVE.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tvq::app::request_mac_download_cancel();
  });
  const json done = w.perform(w.expected());
  // Set before the join: had the perform ended without a download becoming active, the thread
  // would otherwise go on waiting for one.
  stop = true;
  quit.join();
  ASSERT_TRUE(done.contains("err")) << done;
  EXPECT_EQ(done["err"]["code"], "cancelled");
  EXPECT_NE(done["err"]["message"].get<std::string>().find("download cancelled"), std::string::npos) << done;
  EXPECT_EQ(w.completion(), "failed-before-commit");
  EXPECT_EQ(tree_of(w.m.installed_bundle()), w.before);
  EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
  // The flag outlives the perform, so one left set could stop a later download.
  EXPECT_FALSE(tvq::app::MAC_DOWNLOAD_CANCEL_REQUESTED.load());
}

TEST(MacPerform, OffMacosTheArmedTokenStaysArmed) {
  tvq::testing::Sandbox sandbox;
  tvq::test::CommandWorld world;
  const auto token = ok_value(world.call("arm_destructive", {{"kind", "update"}})).get<std::string>();
  const auto answer = world.call("mac_perform_update", {{"confirm", true},
                                                        {"token", token},
                                                        {"expected",
                                                         {{"fromBuild", 1},
                                                          {"toBuild", 2},
                                                          {"path", "/Applications/Codex.app"},
                                                          {"fromVersion", "1"},
                                                          {"toVersion", "2"}}}});
  EXPECT_EQ(answer.answer, tvq::test::err_record("unsupported_platform", "the current platform is not supported yet"));
  // The token is still the snapshot's id, so the refusal came before the claim.
  EXPECT_EQ(ok_value(world.call("get_operation_snapshot")).value("id", ""), token);
}

// The perform work itself, where a step is made to fail.
struct WorkWorld : PerformWorld {
  // The mirror's update environment with the journal and evidence hooks, for calling
  // perform_mac_update without the command, its token or its lease. The evidence callback writes
  // into this object, so the returned value must not be used after it is gone.
  tvq::app::MacPerformEnv env() {
    auto update = m.env();
    update.source.appcast_url = m.url("/appcast.xml");
    return tvq::app::MacPerformEnv{
        .update = std::move(update),
        .journal = tvq::app::program_journal_context(m.host.state->codex_self_update, m.host.state->host),
        .evidence = [this](tvq::commands::OperationEvidence e) { evidence.push_back(static_cast<int>(e)); },
    };
  }
  tvq::records::MacPerformResumeExpectation confirmed() const {
    return {.from_build = 100, .to_build = 110, .path = installed, .from_version = "1.0.0", .to_version = "1.1.0"};
  }
  std::vector<int> evidence;
};

TEST(MacPerformWork, ACodexThatWillNotCloseStopsTheUpdateBeforeAnyChange) {
  WorkWorld w;
  auto running = tvq::test::run_bundle_program(w.m.installed_bundle());
  ASSERT_TRUE(tvq::test::eventually(
      [&] { return tvq::mac_engine::codex_running_from(w.m.host.state->mac_tools, w.installed); }));
  auto env = w.env();
  env.close_codex = [](const fs::path&) -> std::expected<void, tvq::errors::ManagerError> {
    return std::unexpected(tvq::errors::ManagerError::engine("退出 Codex 失败: still running"));
  };
  const auto performed = tvq::app::perform_mac_update(env, w.confirmed());
  ASSERT_FALSE(performed);
  EXPECT_EQ(performed.error().text, "退出 Codex 失败: still running");
  EXPECT_EQ(tree_of(w.m.installed_bundle()), w.before);
  EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
  // The close comes before the swap is reported as started, so a failure there leaves no evidence.
  EXPECT_EQ(w.evidence, std::vector<int>{});
  // The stub closed nothing, so the test has to end the child itself.
  running.kill_tree();
}

TEST(MacPerformWork, ARefusedMoveOfTheNewBundlePutsTheOldOneBack) {
  WorkWorld w;
  auto env = w.env();
  int renames = 0;
  env.rename = [&](const fs::path& from, const fs::path& to) -> std::optional<tvq::platform::FileMoveError> {
    // The first rename moves the installed bundle aside and the second moves the new one in. Just
    // the second fails: the one after it, which puts the old bundle back, has to go through for
    // the restore to succeed.
    if (++renames == 2) return tvq::platform::FileMoveError{.os_code = 13, .message = "denied"};
    return tvq::platform::rename_folder(from, to);
  };
  const auto performed = tvq::app::perform_mac_update(env, w.confirmed());
  ASSERT_FALSE(performed);
  // The text names the step that failed, then the move's own message; the restore that follows
  // does not replace it.
  EXPECT_EQ(performed.error().text, "macOS update swap failed: move the new bundle in: denied");
  EXPECT_EQ(tree_of(w.m.installed_bundle()), w.before);
  EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
  EXPECT_EQ(w.evidence, (std::vector<int>{0, 1}));  // started, rolled back
}

}  // namespace mac_perform_test
