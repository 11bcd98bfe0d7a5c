/*
 * Pins the exact JSON text that the shell record writers produce and the exact error messages that
 * the readers give. Writer tests build a record in memory and compare the whole output string, so
 * key order, null handling and escaping are all part of what is checked. Reader tests pass in
 * already parsed json values, so their messages name the wrong type or field but carry no line or
 * column. ConfigHealth appears both on its own and nested inside Diagnostics, so a change to its
 * layout shows up in both writer tests.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "records/shell_records.h"

using namespace tvq::records;
using nlohmann::json;

TEST(QuitDecisionWrite, ThreeShapes) {
  // The reason code is not passed in; it follows from phase and kind. Finishing with
  // SetInstallRoot gives "finishing", Finishing with no kind gives "other-process", while
  // Committing with no kind still gives "committing". Only the pairing of Finishing and a missing
  // kind changes the code, so both halves of that condition have a row here.
  const std::pair<QuitDecision, std::string> cases[] = {
      {QuitAllow{}, R"({"decision":"allow"})"},
      {QuitConfirm{}, R"({"decision":"confirm"})"},
      {quit_block(OperationPhase::Committing, OperationKind::Update, "正在提交更新"),
       R"({"decision":"block","phase":"committing","reasonCode":"committing","reason":"正在提交更新","kind":"update"})"},
      {quit_block(OperationPhase::Finishing, OperationKind::SetInstallRoot, "收尾\n"),
       R"({"decision":"block","phase":"finishing","reasonCode":"finishing","reason":"收尾\n","kind":"set-install-root"})"},
      // Another manager process: no kind key at all, not even null.
      {quit_block(OperationPhase::Finishing, std::nullopt, "另一个实例"),
       R"({"decision":"block","phase":"finishing","reasonCode":"other-process","reason":"另一个实例"})"},
      {quit_block(OperationPhase::Committing, std::nullopt, "r"),
       R"({"decision":"block","phase":"committing","reasonCode":"committing","reason":"r"})"},
  };
  for (const auto& [decision, text] : cases) EXPECT_EQ(write_quit_decision(decision), text);
  // A second check by length: 20 bytes is the braces, the quoted key, the colon and the 7 bytes of
  // "allow" in quotes. A stray space or trailing newline would change the count.
  EXPECT_EQ(write_quit_decision(QuitAllow{}).size(), 20u);
  EXPECT_EQ(write_quit_decision(QuitConfirm{}).size(), 22u);
}

TEST(ConfigHealthWrite, CleanAndDamaged) {
  // Only one flag is set, so the text below also fixes the defaults: both statuses "ok", no
  // unknown source, no detail and no provenance backup.
  ConfigHealth clean;
  clean.settings_backup_available = true;
  EXPECT_EQ(write_config_health(clean),
            R"({"settingsStatus":"ok","provenanceStatus":"ok","unknownSource":null,"detail":null,)"
            R"("settingsBackupAvailable":true,"provenanceBackupAvailable":false})");
  // Positional initialisation: settings status, provenance status, unknown source, detail, then
  // the settings and provenance backup flags. Swapping members in the struct would silently swap
  // the two strings or the two flags, and this case would catch it.
  const ConfigHealth damaged{"recovered", "corrupt", "beta", "settings.json 已从 .bak 备份恢复；provenance.json 损坏",
                             false, true};
  EXPECT_EQ(write_config_health(damaged),
            R"({"settingsStatus":"recovered","provenanceStatus":"corrupt","unknownSource":"beta",)"
            R"("detail":"settings.json 已从 .bak 备份恢复；provenance.json 损坏",)"
            R"("settingsBackupAvailable":false,"provenanceBackupAvailable":true})");
}

TEST(ConfigHealth, DetailAndVerdict) {
  const std::optional<std::string> none;
  // The separator, a full-width semicolon, appears only when both parts are present. One part
  // alone comes back unchanged, and two missing parts give no value rather than an empty string.
  EXPECT_EQ(config_health_detail(none, none), none);
  EXPECT_EQ(config_health_detail("s", none), "s");
  EXPECT_EQ(config_health_detail(none, "p"), "p");
  EXPECT_EQ(config_health_detail("s", "p"), "s；p");

  ConfigHealth health;
  EXPECT_TRUE(config_health_ok(health));
  // Having a backup is information, not damage, so it must not alter the verdict.
  health.settings_backup_available = true;
  EXPECT_TRUE(config_health_ok(health));
  health.unknown_source = "beta";
  EXPECT_FALSE(config_health_ok(health));
  // Cleared before the next step so that the provenance status is the sole reason for the second
  // false verdict. Note that "recovered" counts as not ok, even though the file could be restored.
  health.unknown_source.reset();
  health.provenance_status = "recovered";
  EXPECT_FALSE(config_health_ok(health));
}

TEST(WindowModeFromValue, AcceptsAndRefuses) {
  EXPECT_EQ(read_window_mode_value("compact"), WindowMode::Compact);
  // The mode may also arrive as an object with one key whose value is null; this initialiser list
  // builds {"expanded":null}.
  EXPECT_EQ(read_window_mode_value(json{{"expanded", nullptr}}), WindowMode::Expanded);
  // A plain string here converts to a json string and is not parsed. Names are case-sensitive, and
  // {"wide":null} has a valid payload, so its refusal comes from the name alone. Null is accepted
  // as the payload inside the object but not as the whole value.
  const std::pair<json, std::string> refused[] = {
      {"Compact", "unknown variant `Compact`, expected `compact` or `expanded`"},
      {json{{"wide", nullptr}}, "unknown variant `wide`, expected `compact` or `expanded`"},
      {json{{"compact", "x"}}, "invalid type: string \"x\", expected unit"},
      {json::object(), "invalid value: map, expected map with a single key"},
      {1.5, "invalid type: floating point `1.5`, expected string or map"},
      {nullptr, "invalid type: null, expected string or map"},
  };
  for (const auto& [value, error] : refused) {
    const auto read = read_window_mode_value(value);
    // Stops the test here on an unexpected success, because the next line needs an error to look
    // at.
    ASSERT_FALSE(read) << value.dump();
    EXPECT_EQ(read.error().message, error);
  }
  EXPECT_EQ(window_mode_text(WindowMode::Expanded), "expanded");
}

TEST(FrontendErrorPayloadFromValue, Golden) {
  // The unknown key "extra" is skipped whatever it holds, and an explicit null for componentStack
  // reads the same as leaving it out.
  const auto read = read_frontend_error_payload_value(json::parse(
      R"({"kind":"render","message":"boom","stack":"at App","componentStack":null,"extra":{"deep":[{}]}})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (FrontendErrorPayload{"render", "boom", "at App", std::nullopt}));
  // The array form is positional: kind, message, stack, componentStack. The null in third place
  // keeps the fourth value in its own slot.
  EXPECT_EQ(read_frontend_error_payload_value(json::parse(R"(["k","m",null,"in <App>"])")),
            (FrontendErrorPayload{"k", "m", std::nullopt, "in <App>"}));
}

TEST(FrontendErrorPayloadFromValue, AcceptsAndRefuses) {
  // An empty error string means the read must succeed. An object may leave out the two stack
  // fields, but an array must have exactly four elements, so ["k","m",null] fails although only an
  // optional value is missing. When kind and message are both absent, kind is reported. Null is
  // refused for the required kind.
  const std::pair<json, std::string> cases[] = {
      {json::parse(R"({"kind":"k","message":"m"})"), ""},
      {json::parse(R"({"message":"m"})"), "missing field `kind`"},
      {json::parse(R"({"stack":"s"})"), "missing field `kind`"},
      {json::parse(R"({"kind":"k"})"), "missing field `message`"},
      {json::parse(R"({"kind":"k","message":"m","stack":3})"), "invalid type: integer `3`, expected a string"},
      {json::parse(R"({"kind":null,"message":"m"})"), "invalid type: null, expected a string"},
      {json::parse(R"(["k","m",null])"), "invalid length 3, expected struct FrontendErrorPayload with 4 elements"},
      {json::parse(R"([])"), "invalid length 0, expected struct FrontendErrorPayload with 4 elements"},
      {json::parse(R"(["k","m",null,null,null])"), "invalid length 5, expected fewer elements in array"},
      {"boom", "invalid type: string \"boom\", expected struct FrontendErrorPayload"},
  };
  for (const auto& [value, error] : cases) {
    const auto read = read_frontend_error_payload_value(value);
    EXPECT_EQ(read ? std::string() : read.error().message, error) << value.dump();
  }
}

TEST(ManagerUpdateCheckWrite, NullOrInfo) {
  // With no update the whole document is the bare word null, not an object with null members.
  EXPECT_EQ(write_manager_update_check(std::nullopt), "null");
  EXPECT_EQ(write_manager_update_check(ManagerUpdateInfo{"0.6.0", "0.5.9", std::nullopt}),
            R"({"version":"0.6.0","currentVersion":"0.5.9","body":null})");
  EXPECT_EQ(write_manager_update_check(ManagerUpdateInfo{"0.6.0", "0.5.9", "修复:\n- \"quit\"\x1b"}),
            R"({"version":"0.6.0","currentVersion":"0.5.9","body":"修复:\n- \"quit\"\u001b"})");
}

TEST(DiagnosticsWrite, ThirteenKeysWithNestedHealth) {
  // Locale, custom source host, install mode and recent errors stay unset at first, to show that
  // missing values are written as null and the empty list as []. This differs from the quit
  // decision, where a missing kind drops its key.
  Diagnostics d;
  d.app_version = "0.5.9";
  d.os = "linux";
  d.arch = "x86_64";
  d.update_source = "auto";
  d.install_status = "linux status=unsupported";
  d.config_health = ConfigHealth{"ok", "recovered", std::nullopt, "provenance.json 已从 .bak 备份恢复", true, true};
  d.logs_dir = "/home/me/.local/share/com.zorv.tessarin/logs";
  d.log_tail = "line 1\nline 2";
  d.generated_at_unix = 1760000000;
  EXPECT_EQ(write_diagnostics(d),
            R"({"appVersion":"0.5.9","os":"linux","arch":"x86_64","locale":null,"updateSource":"auto",)"
            R"("customSourceHost":null,"windowsInstallMode":null,"installStatus":"linux status=unsupported",)"
            R"("configHealth":{"settingsStatus":"ok","provenanceStatus":"recovered","unknownSource":null,)"
            R"("detail":"provenance.json 已从 .bak 备份恢复","settingsBackupAvailable":true,"provenanceBackupAvailable":true},)"
            R"("logsDir":"/home/me/.local/share/com.zorv.tessarin/logs","recentErrors":[],"logTail":"line 1\nline 2",)"
            R"("generatedAtUnix":1760000000})");
  // Fills the remaining fields on the same record. Only fragments are compared from here on, since
  // the full layout is fixed above; the combined fragment still shows that customSourceHost and
  // windowsInstallMode are neighbours.
  d.locale = "zh-CN";
  d.custom_source_host = "mirror.example";
  d.windows_install_mode = "portable";
  d.recent_errors = {"a", "b\tc"};
  const auto text = write_diagnostics(d);
  EXPECT_NE(text.find(R"("locale":"zh-CN")"), std::string::npos);
  EXPECT_NE(text.find(R"("customSourceHost":"mirror.example","windowsInstallMode":"portable")"), std::string::npos);
  EXPECT_NE(text.find(R"("recentErrors":["a","b\tc"])"), std::string::npos);
}
