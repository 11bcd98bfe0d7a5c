// The recovery steps the program wires, run as start-up runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "src/app/codex_config/config_health.h"
#include "src/app/core/json_store.h"
#include "src/lib/startup.h"
#include "src/lib/startup_recoveries.h"
#include "platform/process_info.h"
#include "src/state/manager_state.h"
#include "records/journal_records.h"
#include "src/app/windows/journal_files.h"
#include "platform/random_uuid.h"
#include "src/tests/log_capture.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fills a data folder with what a crashed run could leave, mixed with near misses that must
// survive. Construct it before running the recovery; exists() then takes paths relative to the
// data folder.
struct Leftovers {
  explicit Leftovers(const fs::path& data) : data(data) {
    const auto own = std::to_string(tvq::platform::current_process_id());
    fs::create_directories(data / "staging" / "update-old" / "part");
    fs::create_directories(data / "staging" / "inspect-new");
    // Set after part is created, since adding a child renews the folder's time. inspect-new keeps
    // its fresh time and serves as the young counterpart.
    tvq::testing::set_age(data / "staging" / "update-old", 31min);
    // None of these is a store temporary. The last comes closest, but it ends in x where a number
    // belongs.
    for (const char* name : {"settings.json", "settings.json.bak", "notes.tmp", "settings.json.tmp-12-x"}) {
      tvq::testing::write_file(data / name, "kept");
    }
    tvq::testing::write_file(data / "settings.json.tmp-999999-3", "cut off");
    tvq::testing::write_file(data / "settings.json.bak-tmp-999999-4", "cut off");
    tvq::testing::write_file(data / "journal" / "tx.json.tmp-77-0", "cut off");
    // Carries this process's id, so it may belong to a save still in progress and must not be
    // swept.
    tvq::testing::write_file(data / ("settings.json.tmp-" + own + "-0"), "being written");
    // A directory with a temporary's name; the sweep may take files only.
    fs::create_directories(data / "folder.tmp-5-5");
    // A link with a temporary's name that points at settings.json. The first test reads that file
    // afterwards to see that its content was not touched through the link.
    tvq::testing::make_symlink(data / "settings.json", data / "link.tmp-6-6", false);
  }
  fs::path data;

  bool exists(const fs::path& relative) const {
    // symlink_status describes a link itself instead of its target, and the error code keeps a
    // failed lookup from throwing.
    std::error_code ec;
    return fs::exists(fs::symlink_status(data / relative, ec));
  }
};

tvq::state::ManagerState program_state() {
  return tvq::state::ManagerState(tvq::state::current_sources([] { return tvq::app::compute_config_health(); }));
}

// The tests look at the disk as soon as this returns, so the task has to finish its work before
// returning. The safety gate is marked as done beforehand, which leaves the gate itself outside
// these tests.
void run_recovery(const tvq::state::ManagerState& state) {
  tvq::app::ShellFlags flags;
  flags.safety_gate_done = true;
  tvq::startup_recovery_task(flags, tvq::program_startup_recoveries(state));
}

TEST(ProgramStartupRecoveries, CleanStagingAndWhatACrashedSaveLeft) {
  tvq::testing::Sandbox sandbox;
  const Leftovers left(sandbox.manager_data());
  const auto state = program_state();
  run_recovery(state);

  EXPECT_FALSE(left.exists("staging/update-old"));
  EXPECT_TRUE(left.exists("staging/inspect-new")) << "younger than the age limit";
  EXPECT_FALSE(left.exists("settings.json.tmp-999999-3"));
  EXPECT_FALSE(left.exists("settings.json.bak-tmp-999999-4"));
  EXPECT_FALSE(left.exists("journal/tx.json.tmp-77-0"));
  for (const char* kept : {"settings.json", "settings.json.bak", "notes.tmp", "settings.json.tmp-12-x",
                           "folder.tmp-5-5"}) {
    EXPECT_TRUE(left.exists(kept)) << kept;
  }
  EXPECT_TRUE(left.exists("settings.json.tmp-" + std::to_string(tvq::platform::current_process_id()) + "-0"))
      << "this process's own write may be under way";
  EXPECT_EQ(tvq::testing::read_file(left.data / "settings.json"), "kept");
}

// The routing component's files are saved outside the data folder's first
// level too: its config.json in <home>/.quorix and the connection codes'
// keys in <data>/quorix/redemptions. A cut-off save's temporaries there go
// (they can hold keys); nothing else of those folders is touched.
TEST(ProgramStartupRecoveries, SweepTheRoutingComponentsStoreFoldersByTheStoresNamesOnly) {
  tvq::testing::Sandbox sandbox;
  const fs::path component = sandbox.home() / ".quorix";
  const fs::path redemptions = sandbox.manager_data() / "quorix" / "redemptions";
  const std::string own = std::to_string(tvq::platform::current_process_id());
  const std::vector<fs::path> cut_off = {
      component / "config.json.tmp-999999-0",
      component / "config.json.bak-tmp-999999-1",
      redemptions / "0123abcd.json.tmp-999999-2",
  };
  // Each of these differs from a sweepable file in one respect: a real store file, its backup, a
  // foreign suffix, no writer number, a folder one level deeper, or this process's own id.
  const std::vector<fs::path> kept = {
      component / "config.json",
      component / "config.json.bak",
      component / "config.json.manager-candidate",
      component / "providers.tmp",
      component / "logs" / "config.json.tmp-999999-3",
      component / ("config.json.tmp-" + own + "-0"),
      redemptions / "0123abcd.json",
  };
  for (const auto& file : cut_off) tvq::testing::write_file(file, R"({"apiKey":"sk-replaced"})");
  for (const auto& file : kept) tvq::testing::write_file(file, "kept");
  run_recovery(program_state());
  for (const auto& file : cut_off) EXPECT_FALSE(fs::exists(file)) << file;
  // Comparing the content as well as the presence also catches a file that was rewritten or
  // replaced.
  for (const auto& file : kept) EXPECT_EQ(tvq::testing::read_file(file), "kept") << file;
}

TEST(ProgramStartupRecoveries, TouchNothingWhileAnotherInstanceWorks) {
  tvq::testing::Sandbox sandbox;
  const Leftovers left(sandbox.manager_data());
  const auto state = program_state();
  // A second lock object on the same operation.lock file stands in for another running copy of the
  // program.
  const tvq::app::OperationLock other_instance(left.data / "operation.lock");
  const auto token = other_instance.begin(tvq::app::OperationKind::Install, false);
  // Without a token the lock would not be held, and the checks below would prove nothing. It is
  // released only after them.
  ASSERT_TRUE(token.has_value());
  run_recovery(state);
  EXPECT_TRUE(left.exists("staging/update-old"));
  EXPECT_TRUE(left.exists("settings.json.tmp-999999-3"));
  ASSERT_TRUE(other_instance.end(*token).has_value());
}

// The journals are settled in order before the staging cleanup, which keeps
// what a journal left for the user still names.
TEST(ProgramStartupRecoveries, SettleTheJournalsThenCleanAroundWhatTheyStillName) {
  tvq::test::SimulatedWindowsHost host;
  const fs::path data = host.sandbox.manager_data();
  const fs::path parent = host.root() / "Programs";

  const tvq::records::MsixPolicyJournal msix{1, tvq::records::UncheckedName(tvq::platform::random_uuid_v4()),
                                             "OpenAI.Codex_26.1.2.0_x64__2p2nqsd0c76g0", {true, false}, 1};
  tvq::testing::write_file(data / "msix-policy-transactions" / (msix.id.unchecked() + ".json"),
                           tvq::records::write_msix_policy_journal(msix).value());

  // Writes an install journal under a fresh id and returns the record, so the test can find its
  // paths again. Both journals name the same install path; their backup folders differ because the
  // id is part of the name.
  auto journal = [&](tvq::records::InstallTransactionStep step, const fs::path& staged) {
    tvq::records::InstallTransaction tx;
    const std::string id = tvq::platform::random_uuid_v4();
    tx.id = tvq::records::UncheckedName(id);
    tx.step = step;
    tx.install_path = tvq::app::journal_path_text(parent / "Codex");
    tx.backup_path = tvq::app::journal_path_text(parent / ("Codex.rollback-" + id));
    tx.new_path = tvq::app::journal_path_text(staged);
    tx.had_previous = true;
    tvq::testing::write_file(data / "install-transactions" / (id + ".json"),
                             tvq::records::write_install_transaction(tx).value());
    return tx;
  };
  // Stopped after the old install was moved aside and before the new one took its place. Nothing
  // exists at the install path, so recovery has to bring the backup back.
  const auto interrupted = journal(tvq::records::InstallTransactionStep::OldMoved,
                                   parent / ".zorv-tessarin-staging" / "portable-1" / "payload");
  // The marker tells the old install apart: finding it under Codex later shows that the backup was
  // moved back.
  tvq::testing::write_file(tvq::app::unchecked_path(interrupted.backup_path) / "marker", "old");
  // Staged where no install puts it: kept for the user, and so is its folder.
  const fs::path held = data / "staging" / "update-held";
  const auto foreign = journal(tvq::records::InstallTransactionStep::NewInstalled, held / "payload");
  fs::create_directories(held / "payload");
  fs::create_directories(data / "staging" / "update-old");
  // Both folders are well past the age limit, so only the journal can save update-held. The
  // journal names the payload inside it, and cleanup_staging does not protect a folder merely for
  // containing a protected path, so the recovery steps must protect the folder itself.
  tvq::testing::set_age(held, 2h);
  tvq::testing::set_age(data / "staging" / "update-old", 2h);

  tvq::testing::LogCapture logs;
  run_recovery(*host.state);

  EXPECT_EQ(host.user_environment->value("CODEX_SPARKLE_ENABLED"), "false") << "no package: the previous value";
  EXPECT_FALSE(fs::exists(data / "msix-policy-transactions" / (msix.id.unchecked() + ".json")));
  EXPECT_EQ(tvq::testing::read_file(parent / "Codex" / "marker"), "old");
  // A journal that could not be settled stays on disk, and the cleanup that follows still takes
  // account of it.
  EXPECT_TRUE(fs::exists(data / "install-transactions" / (foreign.id.unchecked() + ".json")));
  EXPECT_TRUE(fs::exists(held / "payload"));
  EXPECT_FALSE(fs::exists(data / "staging" / "update-old"));

  // Collects the summaries in the order they were logged. Comparing the whole list checks the
  // sequence and also that each step reported exactly once.
  std::vector<std::string> order;
  for (const auto& message : logs.messages()) {
    for (const char* summary : {"MSIX policy transaction recovery summary", "install transaction recovery summary",
                                "staging cleanup summary"}) {
      if (message.starts_with(summary)) order.push_back(summary);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"MSIX policy transaction recovery summary",
                                             "install transaction recovery summary", "staging cleanup summary"}));
}

// A store temporary ends in .tmp- or .bak-tmp-, then the writer's process id, a hyphen and a
// second number. The id is returned so that the sweep can spare this process's own files.
TEST(StoreTemporaryNames, OnlyTheWritersOwnNames) {
  using tvq::app::store_temporary_writer;
  EXPECT_EQ(store_temporary_writer("settings.json.tmp-12-0"), 12u);
  EXPECT_EQ(store_temporary_writer("settings.json.bak-tmp-12-7"), 12u);
  // Both numbers are at their limits: 4294967295 is 2^32 - 1 and 18446744073709551615 is 2^64 - 1.
  // An id one higher, 4294967296, is among the refused names below.
  EXPECT_EQ(store_temporary_writer("operation.tmp-4294967295-18446744073709551615"), 4294967295u);
  // The near misses cover missing or empty numbers, a stray letter, text or a third number after
  // the end, an id that is too large, a name with nothing before .tmp, and wrong markers such as
  // .baktmp.
  for (const char* other : {"settings.json", "settings.json.bak", "settings.json.tmp", "settings.json.tmp-12",
                            "settings.json.tmp-12-", "settings.json.tmp--0", "settings.json.tmp-1x-0",
                            "settings.json.tmp-12-0.part", ".tmp-12-0", "x.tmp-4294967296-0", "x.bak-12-0",
                            "x.baktmp-1-2", "x.tmp-12-0-1"}) {
    EXPECT_EQ(store_temporary_writer(other), std::nullopt) << other;
  }
}

}  // namespace
