// The MSIX-policy journal on a simulated Windows host: written before a
// deployment, finished after it, and settled at start-up from the package
// that PowerShell reports as registered.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/journal_records.h"
#include "src/app/windows/msix_policy_tx.h"
#include "platform/path_text.h"
#include "platform/random_uuid.h"
#include "src/tests/log_capture.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/child_process.h"

namespace {

namespace fs = std::filesystem;
namespace app = tvq::app;
namespace records = tvq::records;
using Level = tvq::log::Level;

constexpr std::string_view registered_name = "OpenAI.Codex_26.1.2.0_x64__2p2nqsd0c76g0";

// One simulated machine with the paths and readings the tests need. A test or block that makes its
// own starts with no journal, no written user environment and no settings file.
struct MsixWorld {
  tvq::test::SimulatedWindowsHost host;

  app::JournalContext context() const {
    return app::program_journal_context(host.state->codex_self_update, host.state->host);
  }
  fs::path journals() const { return host.sandbox.manager_data() / "msix-policy-transactions"; }
  // A journal's file name is its id plus ".json"; the tests rely on this to find, remove or plant
  // one.
  fs::path file(const records::MsixPolicyJournal& journal) const {
    return journals() / (journal.id.unchecked() + ".json");
  }
  // Codex's updater as the user's environment and the settings have it.
  std::optional<std::string> variable() const { return host.user_environment->value("CODEX_SPARKLE_ENABLED"); }
  // No settings file gives no value, which the tests keep apart from a stored false. The flag has
  // the opposite sense to the environment variable: updates disabled is true here and "false"
  // there.
  std::optional<bool> stored_setting() const {
    const std::string text = tvq::testing::read_file(host.sandbox.manager_data() / "settings.json");
    if (text.empty()) return std::nullopt;
    return nlohmann::json::parse(text).at("disableCodexSelfUpdates").get<bool>();
  }
  // Takes the operation lock and asks for the registered package through the program's own query
  // function, which reaches the simulated PowerShell of the host.
  app::MsixPolicyRecoverySummary recover() const {
    return app::recover_msix_policy_transactions(host.state->operation_lock, context(),
                                                 &tvq::win_engine::query_registered_msix_full_name);
  }
  // Plants a journal as an interrupted run would leave it. It writes the file directly, past the
  // checks of the normal writer, so a target in another case or a schema version the program does
  // not support can be set up as well.
  records::MsixPolicyJournal leave(std::string target, bool previous, bool requested, std::uint32_t schema = 1) const {
    const records::MsixPolicyJournal journal{schema, records::UncheckedName(tvq::platform::random_uuid_v4()),
                                             std::move(target), {previous, requested}, 1760000000};
    tvq::testing::write_file(file(journal), records::write_msix_policy_journal(journal).value());
    return journal;
  }
};

TEST(MsixPolicyJournal, TheTargetIsTrimmedKeepsItsCaseAndMustBeACodexPackage) {
  MsixWorld w;
  tvq::testing::LogCapture logs;
  // The padding is a space, a tab and the ideographic space U+3000, so trimming has to know more
  // than ASCII blanks.
  auto written = app::write_msix_policy_journal(w.context(), fmt::format(" \t{}\u3000", registered_name), false, true);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(written->target_package_full_name, registered_name);
  EXPECT_EQ(written->schema_version, 1u);
  EXPECT_EQ(written->transition, (records::SelfUpdatePolicyTransition{false, true}));
  EXPECT_EQ(records::read_msix_policy_journal_text(tvq::testing::read_file(w.file(*written))).value(), *written);
  EXPECT_TRUE(logs.has(Level::Info, fmt::format("MSIX policy transaction prepared id={} target={}",
                                                written->id.unchecked(), registered_name)));
  // A pending journal would block the next write with a different error. Clearing the folder also
  // lets the later check prove that a refused target does not even create it.
  fs::remove_all(w.journals());

  // The prefix "OpenAI.Codex_" is 13 characters, so 499 more make exactly 512, the longest name
  // accepted. One more character, 513, is among the refused names below.
  const std::string longest = "OpenAI.Codex_" + std::string(512 - 13, 'a');
  // Besides the blank and overlong names, these are another publisher's package, the bare name
  // without the underscore, and a name that merely begins like the right one.
  for (const std::string& refused : {std::string(), std::string(" \n "), longest + "a",
                                     std::string("Microsoft.VCLibs.140.00_14.0.30704.0_x64__8wekyb3d8bbwe"),
                                     std::string("OpenAI.Codex"), std::string("OpenAI.CodexBeta_1_x64__x")}) {
    EXPECT_EQ(app::write_msix_policy_journal(w.context(), refused, false, true).error().display(),
              "MSIX 策略事务的目标包身份无效")
        << refused;
  }
  EXPECT_FALSE(fs::exists(w.journals()));
  EXPECT_TRUE(app::write_msix_policy_journal(w.context(), longest, false, true));
}

TEST(MsixPolicyJournal, APendingJournalOfAnyContentBlocksTheNextButABackupCopyDoesNot) {
  MsixWorld w;
  // The name ends in ".bak", not ".json", so it does not count as pending although its content is
  // broken.
  tvq::testing::write_file(w.journals() / "old.json.bak", "{");
  const auto first = app::write_msix_policy_journal(w.context(), registered_name, true, false);
  ASSERT_TRUE(first) << first.error().display();
  const std::string blocked = "仍有上一次 MSIX 安装策略等待恢复，请重启管理器后再试";
  EXPECT_EQ(app::write_msix_policy_journal(w.context(), registered_name, true, false).error().display(), blocked);
  fs::remove(w.file(*first));
  // Unreadable content still blocks: nobody can tell which deployment it belonged to, so a new one
  // must not start on top of it.
  tvq::testing::write_file(w.journals() / "junk.json", "not a journal");
  EXPECT_EQ(app::write_msix_policy_journal(w.context(), registered_name, true, false).error().display(), blocked);

  // Without a data folder there is no place for journals, so writing and deleting both refuse with
  // the same message.
  auto no_data = w.context();
  no_data.data_dir.reset();
  EXPECT_EQ(app::write_msix_policy_journal(no_data, registered_name, true, false).error().display(),
            "无法定位 MSIX 策略事务目录");
  EXPECT_EQ(app::delete_msix_policy_journal(no_data, first->id).error().display(), "无法定位 MSIX 策略事务目录");
}

TEST(MsixPolicyJournal, FinishingAppliesTheValueTheDeploymentCallsFor) {
  MsixWorld w;
  {  // nothing written: nothing to finish
    // A guard that was never given a journal finishes without a warning and leaves both the
    // environment and the settings unwritten.
    app::MsixPolicyGuard guard(w.context());
    EXPECT_TRUE(app::finish_msix_policy_transaction(guard, true).empty());
    EXPECT_FALSE(w.host.user_environment->written());
    EXPECT_EQ(w.stored_setting(), std::nullopt);
  }
  auto journal = app::write_msix_policy_journal(w.context(), registered_name, false, true).value();
  {
    w.host.user_environment->fail_with("registry locked");
    app::MsixPolicyGuard guard(w.context());
    guard.hold(journal);
    tvq::testing::LogCapture logs;
    // The deployment itself has already happened, so a failure to apply the policy comes back as a
    // warning rather than an error, and the journal stays on disk for the next start.
    const auto warnings = app::finish_msix_policy_transaction(guard, true);
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "MSIX 已处理，但自动更新策略暂未完成（update engine error: set user environment failed: "
                            "registry locked）；管理器下次启动会重试"});
    EXPECT_TRUE(fs::exists(w.file(journal)));
    EXPECT_EQ(logs.count("MSIX policy transaction left pending for startup recovery id=" + journal.id.unchecked() +
                         " target=" + std::string(registered_name)),
              0u)
        << "the finish took the journal out of the guard";
    // Removes the marker file that makes environment writes fail. concat adds the suffix without a
    // separator, giving "user-environment.json.fail".
    fs::remove(fs::path(w.host.root() / "user-environment.json").concat(".fail"));
  }
  {
    app::MsixPolicyGuard guard(w.context());
    guard.hold(journal);
    // The deployment succeeded, so the requested value true is applied: the variable becomes
    // "false", the setting becomes true, and only then may the journal go.
    EXPECT_TRUE(app::finish_msix_policy_transaction(guard, true).empty());
  }
  EXPECT_FALSE(fs::exists(w.file(journal)));
  EXPECT_EQ(w.variable(), "false");
  EXPECT_EQ(w.stored_setting(), true);

  journal = app::write_msix_policy_journal(w.context(), registered_name, false, true).value();
  {
    app::MsixPolicyGuard guard(w.context());
    guard.hold(journal);
    // The deployment failed, so the previous value false is applied, which removes the variable
    // instead of setting it to "true".
    EXPECT_TRUE(app::finish_msix_policy_transaction(guard, false).empty());
  }
  EXPECT_EQ(w.variable(), std::nullopt);
  EXPECT_EQ(w.stored_setting(), false);
}

TEST(MsixPolicyJournal, AReleasedGuardLeavesTheJournalForTheNextStart) {
  MsixWorld w;
  const auto journal = app::write_msix_policy_journal(w.context(), registered_name, false, true).value();
  // The capture starts before the guard's block because the warning is logged as the guard is
  // destroyed.
  tvq::testing::LogCapture logs;
  {
    app::MsixPolicyGuard guard(w.context());
    guard.hold(journal);
  }
  EXPECT_TRUE(logs.has(Level::Warn, fmt::format("MSIX policy transaction left pending for startup recovery id={} target={}",
                                                journal.id.unchecked(), registered_name)));
  EXPECT_TRUE(fs::exists(w.file(journal)));
  EXPECT_FALSE(w.host.user_environment->written());
}

TEST(MsixPolicyRecovery, TheRegisteredPackageDecidesWhichValueIsApplied) {
  {
    MsixWorld w;
    w.host.register_package(w.host.default_install_root(), "26.1.2.0");
    // The target differs from the registered name only in case. Package names match without regard
    // to case, so this counts as the deployment having happened.
    const auto journal = w.leave("openai.codex_26.1.2.0_X64__2P2NQSD0C76G0", false, true);
    tvq::testing::LogCapture logs;
    EXPECT_EQ(w.recover(), (app::MsixPolicyRecoverySummary{.scanned = 1, .committed = 1}));
    EXPECT_FALSE(fs::exists(w.file(journal)));
    EXPECT_EQ(w.variable(), "false");
    EXPECT_EQ(w.stored_setting(), true);
    EXPECT_TRUE(logs.has(Level::Info, "MSIX policy transaction recovery summary scanned=1 committed=1 rolled_back=0 failed=0"));
  }
  {
    MsixWorld w;
    // With no package registered the deployment did not happen, and the previous value true wins
    // over the requested false. The variable and setting are therefore the same as in the
    // committed case above, and only the summary tells the two apart.
    const auto journal = w.leave(std::string(registered_name), true, false);
    EXPECT_EQ(w.recover(), (app::MsixPolicyRecoverySummary{.scanned = 1, .rolled_back = 1}));
    EXPECT_FALSE(fs::exists(w.file(journal)));
    EXPECT_EQ(w.variable(), "false");
    EXPECT_EQ(w.stored_setting(), true);
  }
  {  // another version is registered: the deployment did not happen
    MsixWorld w;
    w.host.register_package(w.host.default_install_root(), "26.1.1.0");
    w.leave(std::string(registered_name), false, true);
    EXPECT_EQ(w.recover().rolled_back, 1u);
    EXPECT_EQ(w.variable(), std::nullopt);
  }
}

TEST(MsixPolicyRecovery, WhatCannotBeSettledStaysAndCountsAsFailedOnEveryStart) {
  MsixWorld w;
  // Version 2 is not supported. The journal is kept, not deleted, and no value from it is applied.
  const auto future = w.leave(std::string(registered_name), false, true, 2);
  tvq::testing::write_file(w.journals() / (tvq::platform::random_uuid_v4() + ".json"), "{");
  tvq::testing::LogCapture logs;
  // Failed journals stay in the folder, so the second start scans the same two files and reports
  // them again.
  for (int start = 0; start < 2; ++start) {
    EXPECT_EQ(w.recover(), (app::MsixPolicyRecoverySummary{.scanned = 2, .failed = 2}));
  }
  EXPECT_EQ(logs.count(fmt::format("MSIX policy transaction recovery failed path={} error=不支持的 MSIX 策略事务版本 2",
                                   tvq::platform::path_to_utf8(w.file(future)))),
            2u);
  EXPECT_TRUE(fs::exists(w.file(future)));
  EXPECT_FALSE(w.host.user_environment->written());
  fs::remove_all(w.journals());

  const auto journal = w.leave(std::string(registered_name), false, true);
  // When the query itself fails, nobody knows which package is registered. Treating that as "not
  // registered" would roll back a deployment that may have succeeded, so the journal has to wait.
  w.host.fail_package_queries();
  const auto summary = w.recover();
  EXPECT_EQ(summary, (app::MsixPolicyRecoverySummary{.scanned = 1, .failed = 1}));
  EXPECT_TRUE(fs::exists(w.file(journal)));
  bool logged = false;
  for (const auto& message : logs.messages()) {
    // Only the start of the line is compared, because the rest carries the text of the query's own
    // failure.
    logged |= message.starts_with(fmt::format("MSIX policy transaction recovery failed path={} error=update engine error: ",
                                              tvq::platform::path_to_utf8(w.file(journal))));
  }
  EXPECT_TRUE(logged);
}

// A second instance must never settle the journal of a deployment that is
// still running.
TEST(MsixPolicyRecovery, WaitsWhileAnotherInstanceHoldsTheLock) {
  MsixWorld w;
  const auto journal = w.leave(std::string(registered_name), false, true);
  tvq::testing::ChildProcess holder(
      {TVQ_OPLOCK_HOLDER, tvq::platform::path_to_utf8(w.host.sandbox.manager_data() / "operation.lock")});
  // The helper's first line shows that it has the lock. Without waiting for it, recovery could run
  // first and settle the journal.
  ASSERT_TRUE(holder.read_line().value_or("").starts_with("token "));
  tvq::testing::LogCapture logs;
  // The summary is all zeros: without the lock the journals are not even scanned, so the waiting
  // one does not count as failed.
  EXPECT_EQ(w.recover(), app::MsixPolicyRecoverySummary{});
  EXPECT_EQ(logs.count("MSIX policy transaction recovery deferred (operation busy) error=另一个 Tessarin实例正在执行操作，请关闭多余窗口后重试"), 1u);
  EXPECT_TRUE(fs::exists(w.file(journal)));
  // The lock comes before the package query; a busy start must not launch PowerShell.
  EXPECT_TRUE(w.host.powershell_calls().empty());
  holder.kill();
  // With the holder gone the same call settles the journal, and since no package is registered it
  // counts as rolled back.
  EXPECT_EQ(w.recover().rolled_back, 1u);
}

}  // namespace
