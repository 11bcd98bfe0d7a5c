// The shared pieces of the install code: outcome tests, architecture names,
// the second look at a confirmed historical install, progress adapters and
// the user-facing texts of failed steps.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "records/outcome_records.h"
#include "src/app/core/install_common.h"

namespace {

using tvq::app::DownloadProgress;
using tvq::errors::ManagerError;
using tvq::records::AncillaryStatus;
using tvq::records::HistoricalWinExpectation;
using tvq::records::InstalledWindowsCodex;
using tvq::records::OperationOutcome;
using tvq::records::ReleaseArch;

// Takes the texts by value and moves them on. An install that is not there is passed to the checks
// as std::nullopt, not as three empty texts.
InstalledWindowsCodex codex(std::string path, std::string version, std::string source) {
  InstalledWindowsCodex installed;
  installed.path = std::move(path);
  installed.version = std::move(version);
  installed.source = std::move(source);
  return installed;
}

TEST(InstallCommon, SucceededOutcomeAndItsWrittenForm) {
  OperationOutcome outcome = OperationOutcome::succeeded("present", "managed");
  // The whole JSON text is compared, so the order of the keys counts too. An unset path or detail
  // is written as null rather than left out, and empty lists stay as [].
  EXPECT_EQ(tvq::records::write_operation_outcome(outcome),
            R"({"primaryOk":true,"appState":"present","installClass":"managed","path":null,)"
            R"("provenance":{"state":"ok","detail":null},"cleanup":{"state":"ok","detail":null},)"
            R"("warnings":[],"recoveryActions":[]})");
  EXPECT_EQ(OperationOutcome::succeeded("absent").install_class, std::nullopt);
  EXPECT_EQ(AncillaryStatus::not_applicable(), (AncillaryStatus{"not_applicable", std::nullopt}));
  EXPECT_EQ(AncillaryStatus::ok_plain(), (AncillaryStatus{"ok", std::nullopt}));
}

// A failed side step counts only if the main step went through: with primary_ok false, even two
// failed states give false. States are compared exactly, so "Failed" and "failed " with its
// trailing space do not count, and neither do skipped or not_applicable.
TEST(InstallCommon, FailedAncillaryCountsOnlyAfterASucceededMainStep) {
  struct Case {
    bool primary_ok;
    const char* provenance;
    const char* cleanup;
    bool failed;
  } cases[] = {
      {true, "ok", "ok", false},          {true, "failed", "ok", true},
      {true, "ok", "failed", true},       {true, "skipped", "not_applicable", false},
      {false, "failed", "failed", false}, {true, "Failed", "failed ", false},
  };
  for (const auto& c : cases) {
    OperationOutcome outcome = OperationOutcome::succeeded("present");
    outcome.primary_ok = c.primary_ok;
    outcome.provenance.state = c.provenance;
    outcome.cleanup.state = c.cleanup;
    EXPECT_EQ(tvq::app::outcome_has_failed_ancillary(outcome), c.failed) << c.provenance << " " << c.cleanup;
  }
}

// Four pushes leave three entries. The third repeats the first and is dropped without moving it,
// while the fourth differs by a trailing space and is kept as an action of its own.
TEST(InstallCommon, RecoveryActionsStayUniqueAndInOrder) {
  OperationOutcome outcome = OperationOutcome::succeeded("present");
  tvq::app::push_recovery_action(outcome, "record_provenance");
  tvq::app::push_recovery_action(outcome, "cleanup_metadata");
  tvq::app::push_recovery_action(outcome, "record_provenance");
  tvq::app::push_recovery_action(outcome, "record_provenance ");
  EXPECT_EQ(outcome.recovery_actions,
            (std::vector<std::string>{"record_provenance", "cleanup_metadata", "record_provenance "}));
}

TEST(InstallCommon, ArchitectureNames) {
  // An unset arch means the name is not recognised. Names are trimmed, including the ideographic
  // space U+3000 and a newline, and compared without case. Inner spaces stay, so "arm 64" fails,
  // and the full-width letter in "ｘ64" is not taken for an ASCII x.
  struct Case {
    const char* text;
    std::optional<ReleaseArch> arch;
  } cases[] = {
      {"x64", ReleaseArch::X64},     {"X64", ReleaseArch::X64},       {"AMD64", ReleaseArch::X64},
      {"x86_64", ReleaseArch::X64},  {" ARM64 ", ReleaseArch::Arm64}, {"aarch64", ReleaseArch::Arm64},
      {"\u3000arm64\n", ReleaseArch::Arm64},
      {"x86", std::nullopt},         {"", std::nullopt},               {"arm 64", std::nullopt},
      {"ｘ64", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::app::parse_architecture(c.text), c.arch) << c.text;
}

TEST(InstallCommon, AsciiCaseInsensitiveEquality) {
  EXPECT_TRUE(tvq::app::eq_ignore_ascii_case("OpenAI.Codex_1.0_x64__abc", "openai.codex_1.0_X64__ABC"));
  EXPECT_TRUE(tvq::app::eq_ignore_ascii_case("", ""));
  EXPECT_FALSE(tvq::app::eq_ignore_ascii_case("Codex", "Codex "));
  // Only ASCII letters fold; other bytes must match exactly.
  EXPECT_FALSE(tvq::app::eq_ignore_ascii_case("\xC3\x84", "\xC3\xA4"));
  // The bytes 0x5B and 0x7B differ only in bit 0x20, just as "A" and "a" do. Folding that bit
  // without first checking for a letter would make them equal.
  EXPECT_FALSE(tvq::app::eq_ignore_ascii_case("[", "{"));
}

TEST(InstallCommon, HistoricalExpectationComparesEveryFieldByteForByte) {
  const InstalledWindowsCodex detected = codex("C:\\Codex", "26.1.0", "portable");
  const HistoricalWinExpectation seen{"C:\\Codex", "26.1.0", "portable"};
  EXPECT_TRUE(tvq::app::check_historical_expectation(seen, detected).has_value());
  // Nothing seen at confirmation and nothing there now is a match, because absence is compared
  // like a value.
  EXPECT_TRUE(tvq::app::check_historical_expectation({}, std::nullopt).has_value());

  // Hands back the error so that its text can be compared. If the check passes by mistake, an
  // unrelated error is returned, since calling error() on an expected that holds a value is
  // undefined.
  auto stale = [](const HistoricalWinExpectation& expected, const std::optional<InstalledWindowsCodex>& now) {
    auto checked = tvq::app::check_historical_expectation(expected, now);
    EXPECT_FALSE(checked.has_value());
    return checked ? ManagerError::internal("passed") : checked.error();
  };
  // The message lists path, version and source in that order, first as confirmed and then as found
  // now. One set field is enough to be stale once the install is gone.
  EXPECT_EQ(stale({std::nullopt, "26.1.0", std::nullopt}, std::nullopt),
            ManagerError::stale_expectation("Windows Codex 在确认后发生变化（确认时 None Some(\"26.1.0\") None，"
                                            "现在 None None None），请重新检查后再试"));
  // Set values are quoted and escaped inside Some(...), so the single backslash of C:\Codex
  // appears doubled in the message.
  EXPECT_EQ(stale({}, detected),
            ManagerError::stale_expectation(
                "Windows Codex 在确认后发生变化（确认时 None None None，现在 Some(\"C:\\\\Codex\") "
                "Some(\"26.1.0\") Some(\"portable\")），请重新检查后再试"));
  EXPECT_FALSE(tvq::app::check_historical_expectation({"c:\\codex", "26.1.0", "portable"}, detected).has_value());
  EXPECT_FALSE(tvq::app::check_historical_expectation({"C:\\Codex", "26.1.0", "msix"}, detected).has_value());
  // An unset expected field is not a wildcard: it does not match a source that is set now.
  EXPECT_FALSE(tvq::app::check_historical_expectation({"C:\\Codex", "26.1.0", std::nullopt}, detected).has_value());
}

TEST(InstallCommon, ManagerErrorBecomesTheEngineIoError) {
  const auto io = tvq::app::manager_error_to_io(ManagerError::engine("disk full"));
  EXPECT_EQ(io.kind, tvq::win_engine::WinEngineError::Kind::Io);
  // The prefixes stack: the engine error brings its own "update engine error: " and the conversion
  // puts "io error: " in front. The internal error below has no prefix of its own.
  EXPECT_EQ(io.display(), "io error: update engine error: disk full");
  EXPECT_EQ(tvq::app::manager_error_to_io(ManagerError::internal("无数据目录")).display(), "io error: 无数据目录");
}

TEST(InstallCommon, ProgressAdaptersReportAgainstTheExpectedTotal) {
  std::vector<DownloadProgress> seen;
  const auto record = [&seen](const DownloadProgress& progress) { seen.push_back(progress); };
  {
    // The label changes after the adapters are made, yet later staging reports still say mirror,
    // so that adapter must not refer back to the caller's string.
    std::string label = "mirror";
    auto staging = tvq::app::staging_progress_adapter(record, 500, label);
    auto historical = tvq::app::historical_progress_adapter(record, 900, "github");
    label = "changed";
    staging(10);
    historical(20);
    // More bytes than the expected 500 are passed on as they are, neither capped nor refused.
    staging(600);
  }
  EXPECT_EQ(seen, (std::vector<DownloadProgress>{{10, 500, "mirror"}, {20, 900, "github"}, {600, 500, "mirror"}}));
  tvq::app::ignore_progress()(DownloadProgress{1, 2, "x"});
}

TEST(InstallCommon, StepErrorTexts) {
  namespace e = tvq::app::install_errors;
  using W = e::WindowStep;
  // Each row pairs a helper's result with the error it must equal, built through the factory for
  // its kind: engine, internal or stale_expectation. The folder helper takes two texts: "应用" goes
  // inside the message and "EIO" at its end.
  const struct {
    ManagerError made;
    ManagerError expected;
  } cases[] = {
      {e::zip_entry_read("bad crc"), ManagerError::engine("读取 ZIP 条目失败: bad crc")},
      {e::zip_symlink_read("EIO"), ManagerError::engine("读取 ZIP 符号链接失败: EIO")},
      {e::zip_symlink_target_not_utf8("Codex.app/link"), ManagerError::engine("ZIP 符号链接目标不是 UTF-8：Codex.app/link")},
      {e::zip_entry_expand("EACCES"), ManagerError::engine("展开 ZIP 条目失败: EACCES")},
      {e::disk_image_detach_start("ENOENT"), ManagerError::engine("启动 hdiutil detach 失败: ENOENT")},
      {e::move_unpacked_app("EXDEV"), ManagerError::engine("move unpacked app: EXDEV")},
      {e::resolve_extracted_app("ELOOP"), ManagerError::engine("resolve extracted app: ELOOP")},
      {e::extracted_entries_overflow(), ManagerError::engine("DMG 应用条目数溢出，拒绝安装")},
      {e::extracted_folder_read("应用", "EIO"), ManagerError::engine("读取应用目录失败: EIO")},
      {e::zip_unpacked_size_overflow(), ManagerError::engine("ZIP 解压大小溢出，拒绝安装")},
      {e::chosen_app_version_unreadable(), ManagerError::internal("无法读取所选 Codex 应用的版本信息")},
      {e::msix_app_version_unreadable(), ManagerError::engine("无法读取 MSIX 内 Codex 应用版本，拒绝安装")},
      {e::downloaded_msix_metadata("gone"), ManagerError::engine("读取下载 MSIX 信息失败: gone")},
      {e::release_msix_without_package_version(), ManagerError::engine("GitHub Release MSIX 名称缺少 package version")},
      {e::local_package_hash("io error: read x: EIO"),
       ManagerError::engine("计算本地安装包 SHA-256 失败: io error: read x: EIO")},
      {e::release_answer_unreadable("EOF"), ManagerError::engine("解析 GitHub Release 响应失败: EOF")},
      {e::chosen_asset_gone(), ManagerError::stale_expectation("所选安装包已不在该 GitHub Release 中，请刷新版本列表")},
      {e::chosen_asset_not_codex(), ManagerError::engine("所选 Release 资产不是受支持的 Codex 安装包")},
      {e::window_step(W::Resize, "gone"), ManagerError::internal("window resize: gone")},
      {e::window_step(W::Resizable, "gone"), ManagerError::internal("window resizable: gone")},
      {e::window_step(W::MinSize, "gone"), ManagerError::internal("window min size: gone")},
      {e::window_step(W::Reposition, "gone"), ManagerError::internal("window reposition: gone")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.made, c.expected) << c.expected.text;
}

}  // namespace
