// The recovery steps the program wires, run as start-up runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "src/app/config_health.h"
#include "src/app/json_store.h"
#include "src/lib/startup.h"
#include "src/lib/startup_recoveries.h"
#include "src/platform/process_info.h"
#include "src/state/manager_state.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Leftovers {
  explicit Leftovers(const fs::path& data) : data(data) {
    const auto own = std::to_string(tvq::platform::current_process_id());
    fs::create_directories(data / "staging" / "update-old" / "part");
    fs::create_directories(data / "staging" / "inspect-new");
    tvq::testing::set_age(data / "staging" / "update-old", 31min);
    for (const char* name : {"settings.json", "settings.json.bak", "notes.tmp", "settings.json.tmp-12-x"}) {
      tvq::testing::write_file(data / name, "kept");
    }
    tvq::testing::write_file(data / "settings.json.tmp-999999-3", "cut off");
    tvq::testing::write_file(data / "settings.json.bak-tmp-999999-4", "cut off");
    tvq::testing::write_file(data / "journal" / "tx.json.tmp-77-0", "cut off");
    tvq::testing::write_file(data / ("settings.json.tmp-" + own + "-0"), "being written");
    fs::create_directories(data / "folder.tmp-5-5");
    tvq::testing::make_symlink(data / "settings.json", data / "link.tmp-6-6", false);
  }
  fs::path data;

  bool exists(const fs::path& relative) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(data / relative, ec));
  }
};

tvq::state::ManagerState program_state() {
  return tvq::state::ManagerState(tvq::state::current_sources([] { return tvq::app::compute_config_health(); }));
}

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

TEST(ProgramStartupRecoveries, TouchNothingWhileAnotherInstanceWorks) {
  tvq::testing::Sandbox sandbox;
  const Leftovers left(sandbox.manager_data());
  const auto state = program_state();
  const tvq::app::OperationLock other_instance(left.data / "operation.lock");
  const auto token = other_instance.begin(tvq::app::OperationKind::Install, false);
  ASSERT_TRUE(token.has_value());
  run_recovery(state);
  EXPECT_TRUE(left.exists("staging/update-old"));
  EXPECT_TRUE(left.exists("settings.json.tmp-999999-3"));
  ASSERT_TRUE(other_instance.end(*token).has_value());
}

TEST(StoreTemporaryNames, OnlyTheWritersOwnNames) {
  using tvq::app::store_temporary_writer;
  EXPECT_EQ(store_temporary_writer("settings.json.tmp-12-0"), 12u);
  EXPECT_EQ(store_temporary_writer("settings.json.bak-tmp-12-7"), 12u);
  EXPECT_EQ(store_temporary_writer("operation.tmp-4294967295-18446744073709551615"), 4294967295u);
  for (const char* other : {"settings.json", "settings.json.bak", "settings.json.tmp", "settings.json.tmp-12",
                            "settings.json.tmp-12-", "settings.json.tmp--0", "settings.json.tmp-1x-0",
                            "settings.json.tmp-12-0.part", ".tmp-12-0", "x.tmp-4294967296-0", "x.bak-12-0",
                            "x.baktmp-1-2", "x.tmp-12-0-1"}) {
    EXPECT_EQ(store_temporary_writer(other), std::nullopt) << other;
  }
}

}  // namespace
