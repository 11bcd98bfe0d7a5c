#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "records/operation_records.h"

using namespace tvq::records;

namespace {

OperationSnapshot historical_snapshot() {
  OperationSnapshot s;
  s.id = "tok-1";
  s.kind = OperationKind::Install;
  s.phase = OperationPhase::Downloading;
  s.progress = OperationProgress{1024, 4096, "mirror \"eu\""};
  s.paused = true;
  s.historical = HistoricalOperation{
      .selection = {.release_tag = "codex-app-1.2.3",
                    .version = "1.2.3",
                    .asset_name = "Codex-1.2.3-x64.msix",
                    .architecture = ReleaseArch::X64,
                    .format = ReleaseFormat::Msix,
                    .package_version = "1.2.3.0",
                    .local_path = std::nullopt,
                    .local_file_name = std::nullopt},
      .block_updates = true,
      .expectation = HistoricalWinExpectation{},
      .install_root = "C:\\Users\\me\\Codex",
  };
  return s;
}

}  // namespace

TEST(OperationSnapshotWrite, NoOperationIsNull) {
  EXPECT_EQ(write_operation_snapshot(std::nullopt), "null");
  EXPECT_EQ(write_operation_completion(std::nullopt), "null");
}

TEST(OperationSnapshotWrite, FreshUpdateWritesAllNineKeys) {
  OperationSnapshot s;
  s.id = "abc";
  s.kind = OperationKind::Update;
  s.phase = OperationPhase::Preparing;
  EXPECT_EQ(write_operation_snapshot(s),
            R"({"id":"abc","kind":"update","phase":"preparing","progress":null,"paused":false,)"
            R"("historical":null,"resume":null,"cancellable":true,"interruptible":true})");
}

TEST(OperationSnapshotWrite, HistoricalInstallNested) {
  EXPECT_EQ(write_operation_snapshot(historical_snapshot()),
            R"({"id":"tok-1","kind":"install","phase":"downloading",)"
            R"("progress":{"downloaded":1024,"total":4096,"source":"mirror \"eu\""},"paused":true,)"
            R"("historical":{"selection":{"releaseTag":"codex-app-1.2.3","version":"1.2.3",)"
            R"("assetName":"Codex-1.2.3-x64.msix","architecture":"x64","format":"msix",)"
            R"("packageVersion":"1.2.3.0","localPath":null,"localFileName":null},"blockUpdates":true,)"
            R"("expectation":{"platform":"windows","currentPath":null,"currentVersion":null,"currentSource":null},)"
            R"("installRoot":"C:\\Users\\me\\Codex"},"resume":null,"cancellable":true,"interruptible":true})");
}

TEST(OperationSnapshotWrite, ResumeAndMacExpectations) {
  OperationSnapshot s;
  s.id = "t";
  s.kind = OperationKind::SetInstallRoot;
  s.phase = OperationPhase::Committing;
  s.cancellable = s.interruptible = phase_interruptible(s.phase);
  s.historical = HistoricalOperation{
      .selection = {.release_tag = "local-signed-1.0",
                    .version = "1.0",
                    .asset_name = "Codex.dmg",
                    .architecture = ReleaseArch::Arm64,
                    .format = ReleaseFormat::Dmg,
                    .package_version = std::nullopt,
                    .local_path = "/tmp/Codex.dmg",
                    .local_file_name = "Codex.dmg"},
      .block_updates = false,
      .expectation = HistoricalMacExpectation{"/Applications/Codex.app", 3511},
      .install_root = std::nullopt,
  };
  s.resume = OperationResume{OperationResumeKind::Perform, std::nullopt,
                             MacResumeExpectation{std::nullopt, 3600, std::nullopt, "1.0", "1.1"}};
  EXPECT_EQ(write_operation_snapshot(s),
            R"({"id":"t","kind":"set-install-root","phase":"committing","progress":null,"paused":false,)"
            R"("historical":{"selection":{"releaseTag":"local-signed-1.0","version":"1.0","assetName":"Codex.dmg",)"
            R"("architecture":"arm64","format":"dmg","packageVersion":null,"localPath":"/tmp/Codex.dmg",)"
            R"("localFileName":"Codex.dmg"},"blockUpdates":false,"expectation":{"platform":"macos",)"
            R"("currentPath":"/Applications/Codex.app","currentBuild":3511},"installRoot":null},)"
            R"("resume":{"kind":"perform","installRoot":null,"expectation":{"platform":"macos","currentBuild":null,)"
            R"("targetBuild":3600,"installPath":null,"currentVersion":"1.0","targetVersion":"1.1"}},)"
            R"("cancellable":false,"interruptible":false})");

  const WinPerformExpectation expected{std::nullopt, "26.1.2", "OpenAI.Codex_26.1.2.0_x64__abc", "msix-sideload"};
  s.resume = OperationResume{OperationResumeKind::Install, "D:\\Codex", win_resume_expectation(expected)};
  const auto text = write_operation_snapshot(s);
  EXPECT_NE(text.find(R"("resume":{"kind":"install","installRoot":"D:\\Codex","expectation":{"platform":"windows",)"
                      R"("currentVersion":null,"targetVersion":"26.1.2","packageMoniker":"OpenAI.Codex_26.1.2.0_x64__abc",)"
                      R"("route":"msix-sideload"}})"),
            std::string::npos)
      << text;
}

TEST(OperationPhase, TextsAndInterruptibility) {
  const std::pair<OperationPhase, std::string_view> phases[] = {
      {OperationPhase::Idle, "idle"},           {OperationPhase::Preparing, "preparing"},
      {OperationPhase::Downloading, "downloading"}, {OperationPhase::Verifying, "verifying"},
      {OperationPhase::Applying, "applying"},   {OperationPhase::Committing, "committing"},
      {OperationPhase::Finishing, "finishing"},
  };
  for (const auto& [phase, text] : phases) {
    EXPECT_EQ(operation_phase_text(phase), text);
    EXPECT_EQ(phase_interruptible(phase), phase < OperationPhase::Committing) << text;
  }
  EXPECT_TRUE(phase_interruptible(OperationPhase::Applying));
  EXPECT_FALSE(phase_interruptible(OperationPhase::Finishing));
}

TEST(OperationCompletionWrite, KeysInOrder) {
  const std::pair<CompletionState, std::string_view> states[] = {
      {CompletionState::Succeeded, "succeeded"},
      {CompletionState::FailedBeforeCommit, "failed-before-commit"},
      {CompletionState::RolledBack, "rolled-back"},
      {CompletionState::OutcomeUnknown, "outcome-unknown"},
  };
  for (const auto& [state, text] : states) {
    EXPECT_EQ(write_operation_completion(OperationCompletion{"tok", OperationKind::Update, OperationPhase::Applying, state}),
              R"({"id":"tok","kind":"update","phase":"applying","state":")" + std::string(text) + "\"}");
  }
}

TEST(OperationKindFromValue, AcceptsAndRefuses) {
  struct Case {
    nlohmann::json value;
    std::string error;  // empty: read as `kind`
    OperationKind kind = OperationKind::Install;
  };
  const std::string five = "expected one of `install`, `update`, `uninstall`, `set-install-root`, `adopt`";
  const Case cases[] = {
      {"install", "", OperationKind::Install},
      {"set-install-root", "", OperationKind::SetInstallRoot},
      {"adopt", "", OperationKind::Adopt},
      {{{"uninstall", nullptr}}, "", OperationKind::Uninstall},
      {"Update", "unknown variant `Update`, " + five},
      {"set_install_root", "unknown variant `set_install_root`, " + five},
      {{{"update", 1}}, "invalid type: integer `1`, expected unit"},
      {{{"nope", nullptr}}, "unknown variant `nope`, " + five},
      {nlohmann::json::object(), "invalid value: map, expected map with a single key"},
      {{{"update", nullptr}, {"adopt", nullptr}}, "invalid value: map, expected map with a single key"},
      {nullptr, "invalid type: null, expected string or map"},
      {3, "invalid type: integer `3`, expected string or map"},
      {nlohmann::json::array({"update"}), "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    const auto read = read_operation_kind_value(c.value);
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.value.dump();
    if (read && c.error.empty()) {
      EXPECT_EQ(*read, c.kind) << c.value.dump();
    }
  }
  EXPECT_EQ(operation_kind_text(OperationKind::SetInstallRoot), "set-install-root");
}

TEST(OperationResumeKindFromValue, AcceptsAndRefuses) {
  EXPECT_EQ(read_operation_resume_kind_value("perform"), OperationResumeKind::Perform);
  EXPECT_EQ(read_operation_resume_kind_value(nlohmann::json{{"install", nullptr}}), OperationResumeKind::Install);
  EXPECT_EQ(read_operation_resume_kind_value("Perform").error().message,
            "unknown variant `Perform`, expected `install` or `perform`");
  EXPECT_EQ(read_operation_resume_kind_value(true).error().message,
            "invalid type: boolean `true`, expected string or map");
}
