// retry_ancillary on a simulated Windows host: which after-steps run, in
// which order, what the outcome and message say, and which lock the retry
// holds (an adopt guard, or the lease of an armed uninstall for a purge).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/core/provenance.h"
#include "platform/path_text.h"
#include "src/tests/windows_command_world.h"
#include "testing/file_system.h"

namespace win_ancillary_retry_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::err_record;
using tvq::test::ok_value;

// Drives retry_ancillary through a simulated command world and checks both its answer and what it
// leaves behind: provenance records, the Codex home folder and the operation lock. Requests go
// through one helper that fills unset arguments with null or false, so each test spells out just
// what it varies. Failures come in two kinds: a refusal is an error answer, while a step that ran
// and failed sits inside an ok outcome with its recovery action listed again. A purge also needs a
// token from arm_destructive, obtained before the retry. This text is the refusal when no runnable
// action is left.
constexpr const char* nothing_to_do =
    "没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / cleanup_metadata / purge_user_data）";

class AncillaryRetry : public ::testing::Test {
 protected:
  // The config file makes the Codex home folder exist, which the purge tests rely on: they check
  // that it is there before a purge and gone after it.
  AncillaryRetry() {
    w.host.answer_portable_integration(true);
    tvq::testing::write_file(w.host.sandbox.codex_home() / "config.toml", "model = \"m\"\n");
  }

  // The defaults describe the plain case: no path, no purge, and neither confirmation nor token.
  // Note that json{"x"} builds an array of one string, so a single action can be passed that way.
  tvq::test::Outcome retry(json actions, json path = nullptr, bool purge = false, json confirm = nullptr,
                           json token = nullptr) {
    // The actions, the path and the purge flag travel inside "request"; the confirmation and the
    // token are separate arguments beside it.
    return w.call("retry_ancillary",
                  {{"request", {{"actions", std::move(actions)}, {"path", std::move(path)}, {"purgeUserData", purge}}},
                   {"confirm", std::move(confirm)},
                   {"token", std::move(token)}});
  }
  // Returns the token of an armed destructive operation. Until it is used, it also holds off
  // retries that need the adopt guard.
  std::string arm(const char* kind) { return ok_value(w.call("arm_destructive", {{"kind", kind}})).get<std::string>(); }
  std::string root() const { return tvq::platform::path_to_utf8(w.host.default_install_root()); }

  tvq::test::WindowsCommandWorld w;
};

// An empty list, an unknown action and a purge without its flag end in the same refusal, because
// none of them leaves a step to run.
TEST_F(AncillaryRetry, ARequestWithNothingToRunIsRefused) {
  const json cases[] = {json::array(), json{"bogus"}, json{"purge_user_data"}};
  for (const json& actions : cases) {
    SCOPED_TRACE(actions.dump());
    EXPECT_EQ(retry(actions).answer, err_record("internal_error", nothing_to_do));
  }
  // A purge named without purgeUserData is passed over as well.
  EXPECT_EQ(retry(json{"purge_user_data"}, nullptr, false, true, "t").answer,
            err_record("internal_error", nothing_to_do));
  // A refused request must not leave the operation lock held, or later operations would be
  // answered as busy.
  EXPECT_FALSE(w.world().manager.operation_lock.snapshot().has_value());
}

// No Codex is placed on the host here, so recording has nothing to record. The command still
// answers ok: the failure is in the provenance state, and record_provenance comes back under
// recoveryActions so that it can be tried again.
TEST_F(AncillaryRetry, RecordingWithoutCodexFailsInsideTheOutcomeAndAsksAgain) {
  const json result = ok_value(retry(json{"record_provenance"}, "C:/gone"));
  EXPECT_EQ(result["message"], "未检测到 Codex，无法写入托管记录");
  EXPECT_EQ(result["outcome"], json::parse(R"({"primaryOk":true,"appState":"absent","installClass":null,)"
                                           R"("path":"C:/gone","provenance":{"state":"failed",)"
                                           R"("detail":"未检测到可记录的 Codex 安装"},)"
                                           R"("cleanup":{"state":"not_applicable","detail":null},)"
                                           R"("warnings":[],"recoveryActions":["record_provenance"]})"));
}

// The request names cleanup first and twice, with the record step between. The message still
// reports recording before cleanup, and a single warning shows that the cleanup ran once.
TEST_F(AncillaryRetry, ActionsRunInTheirFixedOrderOnceEach) {
  // A portable install without a managed record is reported as external. That is the starting
  // point from which the recorded status below changes to managed.
  w.host.place_portable_codex(w.host.default_install_root(), "26.1.0.0");
  EXPECT_EQ(ok_value(w.call("win_status"))["status"], "external");
  const json result =
      ok_value(retry(json{"cleanup_metadata", "purge_user_data", "record_provenance", "cleanup_metadata"}));
  // The stand-in has no answer for removing the uninstall entry: the
  // clean-up ends with a warning and is offered again.
  EXPECT_EQ(result["message"], "托管记录已重新写入; Portable metadata cleanup completed with warnings.");
  EXPECT_EQ(result["outcome"]["provenance"]["state"], "ok");
  EXPECT_EQ(result["outcome"]["cleanup"],
            json::parse(R"({"state":"failed","detail":"Portable metadata cleanup completed with warnings."})"));
  // Only the cleanup is offered again; the recording succeeded and drops out of the list.
  EXPECT_EQ(result["outcome"]["recoveryActions"], json{"cleanup_metadata"});
  ASSERT_EQ(result["outcome"]["warnings"].size(), 1u);
  EXPECT_TRUE(result["outcome"]["warnings"][0].get<std::string>().starts_with(
      "Apps & Features uninstall entry cleanup failed: "));
  EXPECT_EQ(ok_value(w.call("win_status"))["status"], "managed");
  const auto records = tvq::app::load_provenance().store.managed;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "manager-installed-recovery");
  // purge_user_data was named without purgeUserData, so it was passed over and the Codex home is
  // still there.
  EXPECT_TRUE(fs::exists(w.host.sandbox.codex_home()));
}

// Without a path, clearing goes by whether the recorded folder exists. With a path, it removes
// that record even though its folder exists, and leaves the record of the missing folder alone.
TEST_F(AncillaryRetry, ClearingDropsTheNamedPathOrElseTheRecordsOfMissingFolders) {
  const fs::path kept = w.host.root() / "kept";
  fs::create_directories(kept);
  const std::string missing = tvq::platform::path_to_utf8(w.host.root() / "missing");
  // Writes both records afresh. It is called before each clearing because the first one has
  // already dropped a record.
  const auto store = [&] {
    tvq::records::ProvenanceStore s;
    s.managed = {{tvq::platform::path_to_utf8(kept), 1, "adopted-external", 1}, {missing, 2, "adopted-external", 2}};
    ASSERT_TRUE(tvq::app::save_provenance(s).has_value());
  };
  const auto paths = [] {
    std::vector<std::string> out;
    for (const auto& record : tvq::app::load_provenance().store.managed) out.push_back(record.path);
    return out;
  };
  store();
  json result = ok_value(retry(json{"clear_provenance"}));
  EXPECT_EQ(result["message"], "陈旧托管记录已清除");
  EXPECT_EQ(paths(), std::vector<std::string>{tvq::platform::path_to_utf8(kept)});
  store();
  result = ok_value(retry(json{"clear_provenance"}, tvq::platform::path_to_utf8(kept)));
  EXPECT_EQ(result["outcome"]["provenance"], json::parse(R"({"state":"ok","detail":null})"));
  EXPECT_EQ(paths(), std::vector<std::string>{missing});
}

// The order matters: one uninstall token is armed at the start and must survive the refusals,
// since the purge further down still uses it.
TEST_F(AncillaryRetry, APurgeNeedsConfirmationAndTheLeaseOfAnUninstallToken) {
  const json purge = {"purge_user_data"};
  const std::string uninstall = arm("uninstall");
  // A valid token does not replace the confirmation, which is asked for first; the next call
  // confirms but brings no token.
  EXPECT_EQ(retry(purge, nullptr, true, false, uninstall).answer,
            err_record("internal_error", "清除用户数据需要二次确认（confirm=true）"));
  EXPECT_EQ(retry(purge, nullptr, true, true).answer,
            err_record("internal_error", "清除用户数据需要破坏性令牌（先 arm_destructive uninstall）"));
  EXPECT_TRUE(fs::exists(w.host.sandbox.codex_home()));
  // A purge asked for with purgeUserData but another action: the adopt guard,
  // which the armed uninstall holds off.
  EXPECT_EQ(json::parse(retry(json{"record_provenance"}, nullptr, true).answer->json)["code"], "operation_busy");

  // With the flag, the confirmation and the armed token together the purge runs, under the token's
  // own lease instead of the adopt guard that was refused as busy just above.
  const json result = ok_value(retry(purge, nullptr, true, true, uninstall));
  EXPECT_EQ(result["message"], "用户数据已清除");
  EXPECT_EQ(result["outcome"]["cleanup"], json::parse(R"({"state":"ok","detail":"user data purged"})"));
  EXPECT_FALSE(fs::exists(w.host.sandbox.codex_home()));
  EXPECT_FALSE(w.world().manager.operation_lock.snapshot().has_value());
  // The lease was the token's one use; an update token never purges.
  EXPECT_EQ(json::parse(retry(purge, nullptr, true, true, uninstall).answer->json)["code"], "stale_expectation");
  const std::string update = arm("update");
  // The kind of token counts, not just that one was armed: this call differs from the successful
  // purge only in its token.
  EXPECT_FALSE(retry(purge, nullptr, true, true, update).answer->ok);
}

// The confirmation rule is checked before the platform, so an unconfirmed purge gets the same
// refusal as on Windows. An action without such a rule reaches the platform check.
TEST(AncillaryRetryOffWindows, ALinuxHostAnswersUnsupportedAfterThePurgeRules) {
  tvq::test::CommandWorld world;
  const json purge = {{"actions", {"purge_user_data"}}, {"path", nullptr}, {"purgeUserData", true}};
  EXPECT_EQ(world.call("retry_ancillary", {{"request", purge}, {"confirm", false}}).answer,
            err_record("internal_error", "清除用户数据需要二次确认（confirm=true）"));
  // The path, the purge flag and the confirmation are left out altogether, and the answer is still
  // the platform's rather than a complaint about missing arguments.
  EXPECT_EQ(world.call("retry_ancillary", {{"request", {{"actions", {"record_provenance"}}}}}).answer,
            err_record("unsupported_platform", "the current platform is not supported yet"));
}

}  // namespace win_ancillary_retry_test
