// The skin runtime's status as codex_theme_status answers it: the nine keys
// in their order from a fresh start, arguments ignored, the data folder's
// three files, an interrupted native change seen (and never tidied) by the
// read-only scan (but not one this run holds open), and a data folder that
// cannot be found.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/theme_tx.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/core/settings_store.h"
#include "src/app/skins/skin_store.h"
#include "src/app/skins/try_on_stash.h"
#include "platform/path_text.h"
#include "src/tests/command_world.h"
#include "src/tests/skin_flow_fixtures.h"
#include "testing/sandbox.h"

namespace theme_status_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::CommandWorld;
using tvq::theme::Journal;
using tvq::theme::TxPhase;

class ThemeStatusCommand : public ::testing::Test {
 public:
  ThemeStatusCommand() { world.context.skin_session.port = tvq::test::closed_loopback_port(); }

  // The answered record, or the rejection's JSON as a failure.
  json status(json args = json::object()) {
    const auto outcome = world.call("codex_theme_status", std::move(args));
    EXPECT_TRUE(outcome.answer && outcome.answer->ok) << (outcome.answer ? outcome.answer->json : "no answer");
    return outcome.answer ? json::parse(outcome.answer->json, nullptr, false) : json();
  }
  std::string status_text(json args = json::object()) {
    const auto outcome = world.call("codex_theme_status", std::move(args));
    return outcome.answer ? outcome.answer->json : "no answer";
  }
  void tx_folder(const std::string& name, TxPhase phase) const {
    Journal journal;
    journal.tx_id = name;
    journal.operation = "apply";
    journal.phase = phase;
    journal.started_at = "unix:1";
    journal.preimage_sha256 = std::string(64, '0');
    tvq::testing::write_file(tx_root / ("tx-" + name) / "journal.json", tvq::theme::write_journal(journal));
  }

  tvq::testing::Sandbox sandbox;
  CommandWorld world;
  const fs::path tx_root = sandbox.manager_data() / "codex-theme-native-tx";
};

TEST_F(ThemeStatusCommand, FromAFreshStartItAnswersTheNineKeysInOrderWhateverItIsSent) {
  auto settings = tvq::app::default_settings(world.manager.host);
  const std::string store = tvq::platform::path_to_utf8(tvq::app::theme_store_dir(settings).value());
  const std::string fresh = R"({"supported":true,"activeTheme":null,"daemon":null,"cdpReady":false,)"
                            R"("codexRunning":false,"nativeBackupPresent":false,"storeDir":)" +
                            json(store).dump() + R"(,"tryOnStash":false,"recoveryRequired":false})";
  EXPECT_EQ(status_text(), fresh);
  EXPECT_EQ(status_text({{"version", 3}}), fresh);
  EXPECT_EQ(status_text(json::array({1, 2})), fresh);

  // A stash and a backup an earlier run left; the stored choice shows
  // though no daemon shows it.
  settings.codex_theme = "aurora";
  ASSERT_TRUE(tvq::app::save_settings(settings));
  ASSERT_TRUE(tvq::app::write_try_on_stash("plain", {}));
  tvq::testing::write_file(sandbox.manager_data() / "codex-theme-native-backup.json", "{}");
  const json later = status();
  EXPECT_EQ(later["activeTheme"], "aurora");
  EXPECT_TRUE(later["daemon"].is_null());
  EXPECT_EQ(later["tryOnStash"], true);
  EXPECT_EQ(later["nativeBackupPresent"], true);

  // A stash that does not parse is none; a folder in the backup's place is
  // no backup.
  tvq::testing::write_file(sandbox.manager_data() / "codex-theme-tryon-stash.json", "{");
  fs::remove(sandbox.manager_data() / "codex-theme-native-backup.json");
  fs::create_directories(sandbox.manager_data() / "codex-theme-native-backup.json");
  const json broken = status();
  EXPECT_EQ(broken["tryOnStash"], false);
  EXPECT_EQ(broken["nativeBackupPresent"], false);
}

TEST_F(ThemeStatusCommand, RecoveryIsRequiredForEveryUnfinishedTransactionAndTheScanRemovesNothing) {
  struct Case {
    const char* what;
    void (*place)(const ThemeStatusCommand&);
    bool required;
  };
  const Case cases[] = {
      {"no folder", [](const ThemeStatusCommand&) {}, false},
      {"a committed one", [](const ThemeStatusCommand& t) { t.tx_folder("1-1-0", TxPhase::Committed); }, false},
      {"a rolled back one", [](const ThemeStatusCommand& t) { t.tx_folder("1-2-0", TxPhase::RolledBack); }, false},
      {"one unfinished", [](const ThemeStatusCommand& t) { t.tx_folder("1-3-0", TxPhase::ConfigCommitted); }, true},
      // The scan refuses here: several need a person all the more.
      {"two unfinished", [](const ThemeStatusCommand& t) { t.tx_folder("1-4-0", TxPhase::CodexStopped); }, true},
  };
  std::size_t folders = 0;
  for (const auto& c : cases) {
    c.place(*this);
    EXPECT_EQ(status()["recoveryRequired"], c.required) << c.what;
    std::size_t now = 0;
    if (fs::exists(tx_root)) now = static_cast<std::size_t>(std::distance(fs::directory_iterator(tx_root), {}));
    EXPECT_GE(now, folders) << c.what << ": the status removed a folder";
    folders = now;
  }
  EXPECT_EQ(folders, 4u);

  fs::remove_all(tx_root);
  tvq::testing::write_file(tx_root / "tx-1-5-0" / "journal.json", "{ not json");
  EXPECT_EQ(status()["recoveryRequired"], true) << "a journal the scan cannot read";
}

// The Skins screen polls while an apply runs: the apply's own transaction
// is no interrupted change until its run lets it go unfinished.
TEST_F(ThemeStatusCommand, ATransactionThisRunHoldsOpenNeedsNoRecovery) {
  const fs::path config = tvq::app::native_theme_paths().value().config;
  {
    auto tx = tvq::theme::ThemeTx::begin(tx_root, config, "apply", std::string("aurora"), std::nullopt, false);
    ASSERT_TRUE(tx) << tx.error().display();
    ASSERT_TRUE(tx->set_phase(TxPhase::CodexLaunched));
    EXPECT_EQ(status()["recoveryRequired"], false);
  }
  EXPECT_EQ(status()["recoveryRequired"], true) << "dropped unfinished, it waits for recovery";
}

TEST_F(ThemeStatusCommand, WithoutADataFolderTheFileFieldsAreFalseAndTheRecordIsAnswered) {
  ASSERT_TRUE(tvq::app::write_try_on_stash("plain", {}));
  tvq::testing::write_file(sandbox.manager_data() / "codex-theme-native-backup.json", "{}");
  tx_folder("1-1-0", TxPhase::ConfigCommitted);
  sandbox.set_env("TVQ_PACKAGED_SMOKE_RUN", "only-one-variable");  // an invalid smoke run has no data folder
  const json answered = status();
  EXPECT_EQ(answered["nativeBackupPresent"], false);
  EXPECT_EQ(answered["recoveryRequired"], false);
  EXPECT_EQ(answered["tryOnStash"], false);
  EXPECT_EQ(answered["supported"], true);
  EXPECT_TRUE(answered["storeDir"].is_string()) << "the store does not live in the data folder";
  sandbox.set_env("TVQ_PACKAGED_SMOKE_RUN", std::nullopt);
}

}  // namespace theme_status_test
