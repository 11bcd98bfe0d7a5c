/*
 * Feeds JSON lines to a separate driver process and compares what it prints with exact expected
 * lines. A run is one process, so saved settings or a begun operation carry over from one input
 * line to the next. Answers bear no request id, which leaves their order as the only link to the
 * requests. Where a test needs files in place before start-up, or looks at them after the process
 * ends, it prepares its own sandbox; the others get a fresh one. Expected settings, health and
 * error records come from the record writers instead of being spelled out by hand.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/error_record.h"
#include "records/journal_records.h"
#include "records/json_writer.h"
#include "records/settings_records.h"
#include "records/shell_records.h"
#include "src/app/core/host.h"
#include "src/app/core/settings_store.h"
#include "src/app/windows/journal_files.h"
#include "codex-theme-engine/src/image.h"
#include "platform/path_text.h"
#include "platform/random_uuid.h"
#include "src/tests/command_driver_run.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace {

using tvq::test::drive;
using tvq::test::drive_in;

// The driver answers for the machine it runs on.
std::string host_architecture_line() {
  // Test and driver run on the same machine, so the test's own HostInfo tells which answer to
  // expect.
  switch (tvq::app::HostInfo::current().arch) {
    case tvq::app::Arch::X64: return R"({"ok":"x86_64"})";
    case tvq::app::Arch::Arm64: return R"({"ok":"aarch64"})";
    // Leaving the switch here, with no default label, lets a compiler that checks enum switches
    // point out an Arch value added later.
    case tvq::app::Arch::Unknown: break;
  }
  return R"({"ok":"unknown"})";
}

// Mixes refused, malformed and answered requests, so one bad line must neither end the run nor
// shift the answers after it. Command names are case-sensitive: Get_host_architecture is not
// found, while get_host_architecture is answered.
TEST(CommandDriver, AnswersEveryLineInInputOrderAsyncOnesIncluded) {
  // The last request has no newline after it, so this also covers an input whose final line is
  // unterminated.
  const auto lines = drive(
      R"({"cmd":"mac_status"})"
      "\n"
      R"({"cmd":"get_host_architecture","args":{}})"
      "\n"
      R"({"cmd":"mac_install","args":{"expectedTargetBuild":1}})"
      "\n"
      R"({"cmd":"Get_host_architecture"})"
      "\n"
      R"({"cmd":"mac_cancel_download","args":{"operationId":"op"}})"
      "\n"
      R"({"cmd":"frontend_failed","args":{"generation":0,"token":"x"}})"
      "\n"
      "not json\n"
      R"({"cmd":"codex_theme_try_on"})");
  const std::vector<std::string> expected = {
      R"({"err":{"code":"unsupported_platform","message":"the current platform is not supported yet"}})",
      host_architecture_line(),
      R"({"err":"invalid args `expectedTargetVersion` for command `mac_install`: command mac_install missing required key expectedTargetVersion"})",
      R"({"err":"Command Get_host_architecture not found"})",
      R"({"err":{"code":"unsupported_platform","message":"the current platform is not supported yet"}})",
      R"({"err":"stale frontend failure token"})",
      R"({"err":"driver: a line must be a JSON object with a text \"cmd\""})",
      R"({"err":"invalid args `themeRef` for command `codex_theme_try_on`: command codex_theme_try_on missing required key themeRef"})",
  };
  EXPECT_EQ(lines, expected);
}

TEST(CommandDriver, MacCommandsAnswerThatThisHostIsNotSupported) {
  // The order matters: twelve requests with complete arguments come first, then two with a key
  // missing, then the snapshot. The expected list below is built in those same three parts.
  const std::vector<std::string> commands = {
      R"({"cmd":"mac_status"})",
      R"({"cmd":"mac_plan_update","args":{"simulatedBuild":null}})",
      R"({"cmd":"mac_stage_update","args":{}})",
      R"({"cmd":"mac_perform_update","args":{"confirm":true,"token":"t","expected":{"fromBuild":1,"toBuild":2,"path":"/Applications/Codex.app","fromVersion":"1","toVersion":"2"}}})",
      R"({"cmd":"mac_install","args":{"expectedTargetBuild":2,"expectedTargetVersion":"1.2"}})",
      R"({"cmd":"mac_install_historical_release","args":{"confirm":true,"token":"t","releaseTag":"v1","assetName":"Codex.dmg","localPath":null,"architecture":"arm64","blockUpdates":true,"expectedCurrentPath":null,"expectedCurrentBuild":null}})",
      R"({"cmd":"mac_uninstall","args":{"confirm":true,"token":"t","keepCodexHome":false}})",
      R"({"cmd":"mac_adopt"})",
      R"({"cmd":"mac_adopt_path","args":{"path":"/Applications/Codex.app"}})",
      R"({"cmd":"mac_pick_existing_install"})",
      R"({"cmd":"mac_launch_codex"})",
      R"({"cmd":"mac_restart_codex"})",
      // A missing argument is refused as such before the host is looked at.
      R"({"cmd":"mac_adopt_path","args":{}})",
      R"({"cmd":"mac_install_historical_release","args":{"confirm":true,"token":"t","releaseTag":"v1"}})",
      // Nothing above took the operation lock.
      R"({"cmd":"get_operation_snapshot"})",
  };
  std::string input;
  for (const auto& line : commands) input += line + "\n";
  const std::string unsupported =
      R"({"err":{"code":"unsupported_platform","message":"the current platform is not supported yet"}})";
  // Twelve is the number of complete mac requests at the head of the list. A request added to that
  // group needs this count raised, or each later expectation is compared with the wrong line.
  std::vector<std::string> expected(12, unsupported);
  expected.push_back(
      R"({"err":"invalid args `path` for command `mac_adopt_path`: command mac_adopt_path missing required key path"})");
  // This request also lacks other keys that the full one above carries, but the answer names
  // assetName alone. The expected text therefore depends on which missing key is reported first.
  expected.push_back(
      R"({"err":"invalid args `assetName` for command `mac_install_historical_release`: command mac_install_historical_release missing required key assetName"})");
  expected.push_back(R"({"ok":null})");
  EXPECT_EQ(drive(input), expected);
}

TEST(CommandDriver, OpensNothingWithoutAStandIn) {
  const auto lines = drive(R"({"cmd":"open_url","args":{"url":"https://example.com/"}})");
  // The raw string needs the json delimiter because the message itself contains a closing
  // parenthesis followed by a quote, which would end a plain raw string early.
  const std::vector<std::string> expected = {
      R"json({"err":{"code":"internal_error","message":"打开链接失败: the command driver has no opener (set TVQ_DRIVER_OPENER)"}})json",
  };
  EXPECT_EQ(lines, expected);
}

std::string command_line(std::string_view name, std::string_view args_json) {
  // Doubled braces are fmt's escape for literal ones. args_json is pasted in as it is, so it must
  // already be valid JSON: get_settings with {} becomes {"cmd":"get_settings","args":{}} and a
  // newline.
  return fmt::format(R"({{"cmd":"{}","args":{}}})", name, args_json) + "\n";
}
// No newline here, unlike command_line, because drive returns its lines with the line ends already
// taken off.
std::string ok_line(std::string_view json) { return fmt::format(R"({{"ok":{}}})", json); }
std::string err_line(std::string_view code, std::string_view message) {
  return fmt::format(R"({{"err":{}}})", tvq::records::command_error_json({std::string(code), std::string(message)}));
}
// Fields other than the two flags keep the record's defaults, so comparing a whole line also
// requires the driver to report those defaults.
std::string health_line(bool settings_backup, bool provenance_backup) {
  tvq::records::ConfigHealth health;
  health.settings_backup_available = settings_backup;
  health.provenance_backup_available = provenance_backup;
  return ok_line(tvq::records::write_config_health(health));
}

// Eleven requests go to one process, and each answer depends on the files the earlier ones left. A
// refused save must leave the stored settings alone, and the backup flag must follow each save,
// restore and reset.
TEST(CommandDriver, SavesRestoresAndResetsTheManagerSettings) {
  if (tvq::app::HostInfo::current().platform == tvq::app::Platform::Windows) {
    GTEST_SKIP() << "a Windows host replaces the POSIX install root below with its own default";
  }
  auto settings = tvq::records::AppSettings::defaults("/opt/codex");
  settings.source = tvq::records::UpdateSource::Mirror;
  settings.disable_codex_self_updates = true;
  const std::string saved = tvq::records::write_app_settings(settings, tvq::records::JsonStyle::compact);
  // Differs from the accepted settings only in a custom source with an http address, so the
  // refusal can come from nothing else.
  auto refused = settings;
  refused.source = tvq::records::UpdateSource::Custom;
  refused.custom_url = "http://updates.example.com";
  const std::string refused_json = tvq::records::write_app_settings(refused, tvq::records::JsonStyle::compact);
  const std::string save = command_line("set_settings", fmt::format(R"({{"settings":{}}})", saved));

  // The same save is sent twice, so the second one overwrites an existing file just before the
  // settings backup is restored. Since both saves hold the same text, get_settings after the
  // restore must still return it.
  const auto lines = drive(command_line("get_config_health", "{}") + save +
                           command_line("set_settings", fmt::format(R"({{"settings":{}}})", refused_json)) +
                           command_line("get_settings", "{}") +
                           command_line("reset_config", R"({"which":"Settings"})") +
                           command_line("restore_config_backup", R"({"which":"provenance"})") + save +
                           command_line("restore_config_backup", R"({"which":"settings"})") +
                           command_line("get_settings", "{}") +
                           command_line("reset_config", R"({"which":"provenance"})") +
                           command_line("reset_config", R"({"which":"settings"})"));
  // Read against the requests in order. The fourth answer shows the first save intact after the
  // refusal, and the fifth that "Settings" with a capital is no valid name. Restoring the settings
  // backup answers with no backup left, while the final reset answers with one available again.
  const std::vector<std::string> expected = {
      health_line(false, false),
      ok_line(saved),
      err_line("engine_error", "update engine error: 自定义源必须是 https:// 链接"),
      ok_line(saved),
      err_line("internal_error", "配置类型必须是 settings 或 provenance"),
      err_line("internal_error", "找不到 provenance 的 .bak 备份"),
      ok_line(saved),
      health_line(false, false),
      ok_line(saved),
      health_line(false, false),
      health_line(true, false),
  };
  EXPECT_EQ(lines, expected);
}

// The driver builds the state as the program does: a folder where the
// settings belong must not stop it.
TEST(CommandDriver, StartsAndAnswersWithAFolderForTheSettingsFile) {
  tvq::testing::Sandbox sandbox;
  // The inner folder makes settings.json a non-empty directory, which a plain remove or a rename
  // of a file over it cannot replace.
  std::filesystem::create_directories(sandbox.manager_data() / "settings.json" / "inside");
  const auto lines = drive_in(sandbox, command_line("get_config_health", "{}") + command_line("get_settings", "{}"));
  tvq::records::ConfigHealth health;
  health.settings_status = "corrupt";
  health.detail = "settings.json 损坏且 .bak 备份不可用，已使用默认配置";
  // Worked out by the test for the same host, because the default settings depend on the machine.
  const auto defaults = tvq::app::default_settings(tvq::app::HostInfo::current());
  const std::vector<std::string> expected = {
      ok_line(tvq::records::write_config_health(health)),
      ok_line(tvq::records::write_app_settings(defaults, tvq::records::JsonStyle::compact)),
  };
  EXPECT_EQ(lines, expected);
}

// drive_in also expects exit status 0, so this covers the exit code as well as the absence of
// output.
TEST(CommandDriver, EndsQuietlyOnEmptyInput) { EXPECT_TRUE(drive("").empty()); }

TEST(CommandDriver, OperationTokensAndSnapshots) {
  const auto lines = drive(
      R"({"cmd":"arm_destructive","args":{"kind":"adopt"}})"
      "\n"
      R"({"cmd":"begin_operation","args":{"kind":"install"}})"
      "\n"
      R"({"cmd":"arm_destructive","args":{"kind":"update"}})"
      "\n"
      R"({"cmd":"get_operation_snapshot"})"
      "\n"
      R"({"cmd":"get_paused_operation_snapshot"})"
      "\n"
      R"({"cmd":"end_operation","args":{"token":"1-2-3"}})"
      "\n"
      R"({"cmd":"get_operation_completion","args":{"token":"1-2-3"}})");
  // A fatal check, since the lines are read by index below and a short list would be read out of
  // range.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], R"({"err":{"code":"internal_error","message":"仅 update/uninstall 操作可使用破坏性令牌"}})");
  // pid, clock and the process's token count, in hexadecimal: the start-up
  // recoveries (MSIX policy, then install journals, and on a Windows host the
  // interrupted uninstalls) took the ones before it.
  const auto begun = nlohmann::json::parse(lines[1]);
  // Must stop the test on failure: converting anything but a JSON string to std::string in the
  // next step would throw.
  ASSERT_TRUE(begun.contains("ok") && begun["ok"].is_string()) << lines[1];
  const std::string token = begun["ok"];
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef-"), std::string::npos) << token;
  EXPECT_EQ(std::count(token.begin(), token.end(), '-'), 2) << token;
  const bool windows_host = tvq::app::HostInfo::current().platform == tvq::app::Platform::Windows;
  // Two start-up recoveries take counts 1 and 2, so this token ends in -3; a third one on Windows
  // makes it -4. The refused arm_destructive before it must use up no count. A new start-up
  // recovery that takes a token changes both endings.
  EXPECT_TRUE(token.ends_with(windows_host ? "-4" : "-3")) << token;
  // Here the kind is one that may be armed, unlike adopt in the first request, so the refusal
  // comes from the install still in progress.
  EXPECT_EQ(lines[2],
            R"({"err":{"code":"operation_busy","message":"已有操作正在进行（install），请等待完成后再试"}})");
  const auto snapshot = nlohmann::json::parse(lines[3])["ok"];
  EXPECT_EQ(snapshot["id"], token);
  EXPECT_EQ(snapshot["kind"], "install");
  EXPECT_EQ(snapshot["phase"], "preparing");
  // The running install is not a paused one, so this query has nothing to return even though the
  // plain snapshot does.
  EXPECT_EQ(lines[4], R"({"ok":null})");
  // An unknown token is an error when ending an operation, but asking for its completion, as the
  // next check shows, just gives null.
  EXPECT_EQ(lines[5],
            R"({"err":{"code":"operation_busy","message":"操作令牌无效或已过期，请重新发起操作"}})");
  EXPECT_EQ(lines[6], R"({"ok":null})");
}

TEST(CommandDriver, ConfirmQuitRefusesWhileAnotherInstanceWorks) {
  tvq::testing::Sandbox sandbox;
  const auto lock_file = sandbox.manager_data() / "operation.lock";
  tvq::testing::ChildProcess holder({TVQ_OPLOCK_HOLDER, lock_file.string()});
  // Waiting for this line makes sure the other process has the lock before the driver starts;
  // without it the quit could get in first. The holder lives to the end of the test, past the
  // driver's run.
  ASSERT_TRUE(holder.read_line().value_or("").starts_with("token "));
  const auto lines = drive_in(sandbox, R"({"cmd":"confirm_quit"})");
  const std::vector<std::string> expected = {
      R"({"err":{"code":"operation_busy","message":"另一个管理器实例正在执行操作，请稍候完成后再关闭。"}})",
  };
  EXPECT_EQ(lines, expected);
}

TEST(CommandDriver, ConfirmQuitEndsTheProgramWithoutAnswering) {
  // An operation before its protected steps does not hold the quit; the
  // driver stops there and the later line is never answered.
  const auto lines = drive(R"({"cmd":"begin_operation","args":{"kind":"install"}})"
                           "\n"
                           R"({"cmd":"confirm_quit"})"
                           "\n"
                           R"({"cmd":"get_host_architecture"})");
  // The one line is the answer to begin_operation, whose value is a token string. Neither
  // confirm_quit nor the request after it may print anything.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(R"({"ok":")")) << lines[0];
}

}  // namespace

namespace {

// An install cut off after the old copy moved aside is undone before the
// driver answers anything, as the program does at start-up.
TEST(CommandDriver, SettlesWhatAnEarlierRunLeftHalfDoneBeforeTheFirstCommand) {
  namespace fs = std::filesystem;
  tvq::testing::Sandbox sandbox;
  const fs::path parent = sandbox.root() / "Programs";
  // One id ties together the journal's file name, the rollback folder and the staging folder, so
  // the three names have to be built from the same value.
  const std::string id = tvq::platform::random_uuid_v4();
  tvq::records::InstallTransaction tx;
  tx.id = tvq::records::UncheckedName(id);
  // This step matches what is put on disk below: the old copy stands in the rollback folder and
  // nothing is at the install path yet.
  tx.step = tvq::records::InstallTransactionStep::OldMoved;
  tx.install_path = tvq::app::journal_path_text(parent / "Codex");
  tx.backup_path = tvq::app::journal_path_text(parent / ("Codex.rollback-" + id));
  tx.new_path = tvq::app::journal_path_text(parent / ".zorv-tessarin-staging" / ("portable-" + id) / "payload");
  tx.had_previous = true;
  const fs::path journal = sandbox.manager_data() / "install-transactions" / (id + ".json");
  tvq::testing::write_file(journal, tvq::records::write_install_transaction(tx).value());
  tvq::testing::write_file(parent / ("Codex.rollback-" + id) / "marker", "old");

  // drive_in returns after the driver has exited, so the folders can be inspected without waiting.
  // A count of one also shows that the recovery prints no line of its own.
  EXPECT_EQ(drive_in(sandbox, R"({"cmd":"get_host_architecture","args":{}})" "\n").size(), 1u);
  EXPECT_EQ(tvq::testing::read_file(parent / "Codex" / "marker"), "old");
  // A journal left behind would be taken up again at the next start, after the old copy is already
  // back in place.
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace

// A community (Sorvane) package through the program's own import: its
// background is decoded and re-encoded by the build's codec (the system's
// imaging on Windows), so the answer is an installed skin, not a refusal.
TEST(CommandDriver, ImportsACommunitySkinWithItsBackgroundConverted) {
  tvq::testing::Sandbox sandbox;
  tvq::theme::Image picture{40, 30, 3, {}};
  // Fills 1200 pixels of three bytes each. Red follows the column and peaks at 39 * 6 = 234, so
  // the cast to a byte loses nothing; green and blue stay constant.
  for (std::uint32_t i = 0; i < 40 * 30; ++i) {
    picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(i % 40 * 6), 90, 200});
  }
  const auto jpeg = tvq::theme::system_image_codec().encode_jpeg(picture, 90);
  ASSERT_TRUE(jpeg) << jpeg.error();
  const auto package = sandbox.root() / "sunset.zip";
  // The name says PNG, the bytes are JPEG: the format is told by content.
  tvq::testing::write_file(
      package, tvq::testing::make_zip({{"theme.json", R"({"schemaVersion":1,"id":"sunset","name":"Sunset","image":"img/bg.png"})"},
                                       {"img/bg.png", *jpeg}}));
  // dump escapes the path, which matters for the backslashes of a Windows path inside JSON.
  const nlohmann::json args = {{"path", tvq::platform::path_to_utf8(package)}};
  const auto lines = drive_in(sandbox, command_line("codex_theme_import_path", args.dump()));
  ASSERT_EQ(lines.size(), 1u);
  const auto answer = nlohmann::json::parse(lines[0]);
  ASSERT_TRUE(answer.contains("ok")) << lines[0];
  EXPECT_EQ(answer["ok"]["id"], "sunset");
  const auto background = tvq::testing::read_file(
      tvq::platform::path_from_utf8(answer["ok"]["dir"].get<std::string>()) / "assets" / "background.jpg");
  // The span only views the bytes of background, so that string has to stay alive while the
  // decoder reads them.
  const auto decoded = tvq::theme::system_image_codec().decode(
      std::span(reinterpret_cast<const std::uint8_t*>(background.data()), background.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  // JPEG is lossy, so the test compares the size of the picture and not its pixels.
  EXPECT_EQ(decoded->width, 40u);
  EXPECT_EQ(decoded->height, 30u);
}
