// retry_ancillary on a simulated Mac: which after-steps run, in which order,
// what the outcome and the message say, failed saves, and what the purge of
// ~/.codex erases, names or refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/core/json_store.h"
#include "platform/path_text.h"
#include "src/tests/mac_command_world.h"

namespace mac_ancillary_retry_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::err_record;
using tvq::test::MacCommandWorld;
using tvq::test::ok_value;

// Sends retry_ancillary requests to a simulated Mac and compares the answer with what is left on
// disk and in the managed records. Plain requests go through retry(); those that erase user data
// go through purge(), which first arms a token. A request with no step to run gets an error
// record, while a step that ran and failed gets an ok answer whose outcome holds a failed state
// and names the step in recoveryActions. Each test has its own world, starting with a filled
// ~/.codex, so erased and untouched can be told apart.
constexpr const char* mac_nothing_to_do =
    "没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / purge_user_data）";

std::string text(const fs::path& path) { return tvq::platform::path_to_utf8(path); }

class MacRetry : public ::testing::Test {
 protected:
  MacRetry() { tvq::testing::write_file(codex_home() / "config.toml", "model = \"m\"\n"); }

  fs::path codex_home() const { return w.host.sandbox.home() / ".codex"; }

  // Callers write actions as a braced json value, which makes an array even for one string:
  // json{"clear_provenance"} is a list of one. Without a path the request carries an explicit
  // null.
  tvq::test::Outcome retry(json actions, json path = nullptr) {
    return w.call("retry_ancillary", {{"request", {{"actions", std::move(actions)}, {"path", std::move(path)}}}});
  }
  // A purge with the user's confirmation and an armed uninstall token.
  tvq::test::Outcome purge(json actions) {
    // The token has to be armed before the call that presents it, and each purge arms its own.
    const std::string token = ok_value(w.call("arm_destructive", {{"kind", "uninstall"}})).get<std::string>();
    return w.call("retry_ancillary", {{"request", {{"actions", std::move(actions)}, {"path", nullptr}, {"purgeUserData", true}}},
                                      {"confirm", true},
                                      {"token", token}});
  }

  MacCommandWorld w;
};

TEST_F(MacRetry, StepsRunInTheirFixedOrderOnceEach) {
  w.host.place_codex(w.host.applications() / "Codex.app");
  EXPECT_EQ(ok_value(w.call("mac_status"))["status"], "external");

  // The steps are asked for in a jumbled order with one repeated. The message lists record, clear,
  // purge, each once, and cleanup_metadata adds no text of its own.
  const json result =
      ok_value(purge(json{"purge_user_data", "clear_provenance", "record_provenance", "cleanup_metadata",
                          "record_provenance"}));
  EXPECT_EQ(result["message"], "托管记录已重新写入；陈旧托管记录已清除；用户数据已清除");
  EXPECT_EQ(result["outcome"], json::parse(R"({"primaryOk":true,"appState":"present","installClass":"managed",)"
                                           R"("path":null,"provenance":{"state":"ok","detail":null},)"
                                           R"("cleanup":{"state":"ok","detail":"已清除 ~/.codex"},)"
                                           R"("warnings":[],"recoveryActions":[]})"));
  EXPECT_FALSE(fs::exists(codex_home()));
  // The new record survives the clearing step that follows it: with no path given, clearing drops
  // only records whose bundle is missing, and this bundle exists.
  ASSERT_EQ(w.records().size(), 1u);
  EXPECT_EQ(w.records()[0].source, "manager-installed");
  EXPECT_EQ(ok_value(w.call("mac_status"))["status"], "managed");
  EXPECT_FALSE(w.world.manager.operation_lock.snapshot().has_value());
}

TEST_F(MacRetry, ALaterStepsProvenanceStateReplacesAnEarlierFailure) {
  const json alone = ok_value(retry(json{"record_provenance"}, "/Applications/Codex.app"));
  EXPECT_EQ(alone["message"], "未检测到 Codex，无法写入托管记录");
  EXPECT_EQ(alone["outcome"], json::parse(R"({"primaryOk":true,"appState":"absent","installClass":null,)"
                                          R"("path":"/Applications/Codex.app","provenance":{"state":"failed",)"
                                          R"("detail":"未检测到可记录的 Codex 安装"},)"
                                          R"("cleanup":{"state":"not_applicable","detail":null},)"
                                          R"("warnings":[],"recoveryActions":["record_provenance"]})"));

  // Recording fails first, then clearing succeeds and overwrites the provenance state with ok. The
  // failed step still shows in the message and in recoveryActions, so the state alone does not
  // tell whether every step worked.
  const json both = ok_value(retry(json{"clear_provenance", "record_provenance"}));
  EXPECT_EQ(both["message"], "未检测到 Codex，无法写入托管记录；陈旧托管记录已清除");
  EXPECT_EQ(both["outcome"]["provenance"], json::parse(R"({"state":"ok","detail":null})"));
  EXPECT_EQ(both["outcome"]["recoveryActions"], json{"record_provenance"});
  EXPECT_EQ(both["outcome"]["appState"], "absent");
}

TEST_F(MacRetry, ClearingDropsTheNamedPathExactlyOrElseRecordsOfMissingBundles) {
  const fs::path kept = w.host.place_codex(w.host.root() / "Kept" / "Codex.app");
  const std::string missing = text(w.host.root() / "Missing" / "Codex.app");
  const auto paths = [&] {
    std::vector<std::string> out;
    for (const auto& record : w.records()) out.push_back(record.path);
    return out;
  };
  // One record points at a bundle on disk and one at a path where nothing was placed, so the sweep
  // without a path can drop only the second.
  w.record(text(kept), 42);
  w.record(missing, 1);
  EXPECT_EQ(ok_value(retry(json{"clear_provenance"}))["message"], "陈旧托管记录已清除");
  EXPECT_EQ(paths(), std::vector<std::string>{text(kept)});

  // The stale record is put back to show that naming a path turns the sweep off: the trailing
  // slash matches no record, so both stay and the answer is still ok.
  w.record(missing, 1);
  // Another spelling of the path is another record.
  EXPECT_EQ(ok_value(retry(json{"clear_provenance"}, text(kept) + "/"))["outcome"]["provenance"]["state"], "ok");
  EXPECT_EQ(paths(), (std::vector<std::string>{text(kept), missing}));
  // An exact match is dropped even though its bundle exists, and the stale record is left alone.
  ok_value(retry(json{"clear_provenance"}, text(kept)));
  EXPECT_EQ(paths(), std::vector<std::string>{missing});
}

TEST_F(MacRetry, AFailedSaveIsReportedAndOfferedAgain) {
  w.host.place_codex(w.host.applications() / "Codex.app");
  const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
  auto ops = tvq::app::system_file_ops();
  ops.write_new_file = [&](auto&&...) { return full; };
  // The failing write stays in force until the end of the test. The bundle is placed beforehand,
  // so that recording gets as far as the save and does not stop at finding no Codex.
  tvq::app::ScopedFileOps failing(ops);

  const struct {
    const char* action;
    const char* message_head;
  } cases[] = {
      {"record_provenance", "托管记录写入仍失败: "},
      {"clear_provenance", "清除托管记录仍失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Clearing reports the failed write too, although no record was ever saved, so the save is
    // attempted even with nothing to drop.
    const json result = ok_value(retry(json{c.action}));
    const json& provenance = result["outcome"]["provenance"];
    EXPECT_EQ(provenance["state"], "failed");
    const std::string detail = provenance["detail"];
    EXPECT_TRUE(detail.contains(full.message())) << detail;
    EXPECT_EQ(result["message"], c.message_head + detail);
    EXPECT_EQ(result["outcome"]["recoveryActions"], json{c.action});
  }
  EXPECT_FALSE(fs::exists(w.provenance_file()));
}

TEST_F(MacRetry, ARequestWithNothingToRunIsRefused) {
  // In turn: no action, cleanup_metadata alone, a purge without the purgeUserData flag, and an
  // unknown name. The empty list needs json::array(), since json{} would be null.
  const json cases[] = {json::array(), json{"cleanup_metadata"}, json{"purge_user_data"}, json{"bogus"}};
  for (const json& actions : cases) {
    SCOPED_TRACE(actions.dump());
    EXPECT_EQ(retry(actions).answer, err_record("internal_error", mac_nothing_to_do));
  }
  EXPECT_TRUE(fs::exists(codex_home()));
  EXPECT_FALSE(w.world.manager.operation_lock.snapshot().has_value());
}

// A folder that is already gone counts as cleared, so repeating a purge succeeds. Data under
// CODEX_HOME is only named in a warning and never erased.
TEST_F(MacRetry, APurgeOfAMissingFolderReportsItClearedAndNamesACodexHomeElsewhere) {
  fs::remove_all(codex_home());
  const fs::path elsewhere = w.host.root() / "codex-data";
  tvq::testing::write_file(elsewhere / "config.toml", "model = \"m\"\n");
  w.host.sandbox.set_env("CODEX_HOME", text(elsewhere));

  const json result = ok_value(purge(json{"purge_user_data"}));
  EXPECT_EQ(result["message"], "用户数据已清除");
  EXPECT_EQ(result["outcome"]["cleanup"], json::parse(R"({"state":"ok","detail":"已清除 ~/.codex"})"));
  EXPECT_EQ(result["outcome"]["warnings"],
            json{"Codex data in the folder named by CODEX_HOME was left in place: " + text(elsewhere)});
  EXPECT_TRUE(fs::exists(elsewhere / "config.toml"));
}

TEST_F(MacRetry, APurgeRefusesLinksAndAnythingButAFolder) {
  fs::remove_all(codex_home());
  const fs::path outside = w.host.root() / "outside";
  tvq::testing::write_file(outside / "keep.txt", "keep");
  const std::string shown = text(w.host.sandbox.home()) + "/.codex";
  const struct {
    std::function<bool()> make;  // false where this system cannot make it
    std::string refusal;
  } cases[] = {
      {[&] { tvq::testing::write_file(codex_home(), "a file"); return true; }, "要清除的位置不是文件夹: " + shown},
      {[&] {
         std::error_code ec;
         fs::create_directory_symlink(outside, codex_home(), ec);
         return !ec;
       },
       "要清除的位置是符号链接，未删除: " + shown},
      {[&] {
         // A link to the home folder, like the one to the root below, is refused for where it
         // leads and not with the general link message, so the target is checked as well as the
         // kind of entry.
         std::error_code ec;
         fs::create_directory_symlink(w.host.sandbox.home(), codex_home(), ec);
         return !ec;
       },
       "拒绝清除主目录本身: " + shown},
      {[&] {
         std::error_code ec;
         fs::create_directory_symlink(fs::path("/"), codex_home(), ec);
         // A bare "/" is absolute on POSIX but not on Windows, where it lacks a drive; the case is
         // skipped there.
         return !ec && fs::path("/").is_absolute();
       },
       "拒绝清除根目录: " + shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    std::error_code ec;
    // Takes away what the previous case made. A plain remove deletes a link itself and not its
    // target, which matters here because the targets include the home folder and the root.
    fs::remove(codex_home(), ec);
    if (!c.make()) continue;
    const json result = ok_value(purge(json{"purge_user_data"}));
    EXPECT_EQ(result["outcome"]["cleanup"], json({{"state", "failed"}, {"detail", c.refusal}}));
    EXPECT_EQ(result["message"], "清除用户数据仍失败: " + c.refusal);
    EXPECT_EQ(result["outcome"]["recoveryActions"], json{"purge_user_data"});
    // symlink_status looks at the entry itself without following it, so this shows that the
    // refused link or file is still in place.
    EXPECT_TRUE(fs::exists(fs::symlink_status(codex_home())));
  }
  EXPECT_EQ(tvq::testing::read_file(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(w.host.sandbox.home()));
}

}  // namespace mac_ancillary_retry_test
