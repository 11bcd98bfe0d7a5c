/*
 * Sends the codex_config commands as JSON and checks the answers, the files left in a sandboxed
 * Codex home and, in two tests, the captured log lines. Each test creates its Sandbox before
 * whatever runs the commands in it. The first four tests send one command at a time through
 * CommandWorld::call; the last two hand a whole session to drive_in as lines of JSON and read back
 * one answer line per command. Files carry over from one command to the next within a test, so the
 * order of calls matters: a successful restore, for instance, needs an earlier save that replaced
 * different text.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "src/app/core/build_config.h"
#include "src/commands/codex_running.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/command_world.h"
#include "src/tests/log_capture.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::CommandWorld;
using tvq::test::err_record;
using tvq::testing::read_file;
using tvq::testing::write_file;

// A failed expectation does not stop the caller, so a null json is returned in place of a missing
// or failed answer. Indexing that temporary with a key gives another null, and the caller's
// comparison then fails with a readable message instead of an exception.
json ok_json(const tvq::test::Outcome& outcome) {
  EXPECT_TRUE(outcome.answer && outcome.answer->ok) << (outcome.answer ? outcome.answer->json : "no answer");
  return outcome.answer && outcome.answer->ok ? json::parse(outcome.answer->json) : json();
}

// The configuration commands that write must be refused while an install is under way, and must
// work again once it has ended.
TEST(CodexConfigCommands, BusyWhileAnOperationRuns) {
  tvq::testing::Sandbox sandbox;
  CommandWorld world;
  const fs::path config = sandbox.codex_home() / "config.toml";
  write_file(config, "a = 1\n");
  const auto begun = world.call("begin_operation", {{"kind", "install"}});
  ASSERT_TRUE(begun.answer && begun.answer->ok);
  // The answer to begin_operation is a bare JSON string. It has to be kept, because end_operation
  // takes it back as proof of which operation ends.
  const std::string token = json::parse(begun.answer->json).get<std::string>();
  const auto busy = err_record("operation_busy", "有正在进行的安装或更新，请稍后再保存配置");
  EXPECT_EQ(world.call("codex_config_save_raw", {{"raw", "a = 2\n"}}).answer, busy);
  EXPECT_EQ(world.call("codex_config_restore_backup").answer, busy);
  EXPECT_EQ(world.call("codex_config_set_api_key", {{"apiKey", "sk"}}).answer, busy);
  EXPECT_EQ(world.call("codex_config_delete_api_key").answer, busy);
  EXPECT_EQ(world.call("codex_config_delete_mcp", {{"name", "x"}}).answer, busy);
  EXPECT_EQ(world.call("codex_config_upsert_mcp", {{"input", {{"name", "x"}, {"enabled", true}, {"transport", "stdio"}}}})
                .answer,
            busy);
  // The form is given here as an array of ten values without names: seven texts, then three flags.
  // DriverSessionEditsTheForms sends the same ten as an object with names.
  EXPECT_EQ(world.call("codex_config_save_basic",
                       {{"input", json::array({"m", "", "", "", "", "", "", false, false, false})}})
                .answer,
            busy);
  // The unchanged text and the absent auth.json show that the refusals came before anything was
  // written, not after a partial save.
  EXPECT_EQ(read_file(config), "a = 1\n");
  EXPECT_FALSE(fs::exists(sandbox.codex_home() / "auth.json"));
  // Reading needs no quiet moment.
  EXPECT_EQ(ok_json(world.call("codex_config_get"))["raw"], "a = 1\n");

  // The save refused above is repeated word for word. Its success shows that the running operation
  // was the only thing in its way.
  ASSERT_TRUE(world.call("end_operation", {{"token", token}}).answer->ok);
  EXPECT_EQ(ok_json(world.call("codex_config_save_raw", {{"raw", "a = 2\n"}}))["raw"], "a = 2\n");
  EXPECT_EQ(read_file(config), "a = 2\n");
}

TEST(CodexConfigCommands, RunningFlagAndErrorRecords) {
  tvq::testing::Sandbox sandbox;
  fs::create_directories(sandbox.codex_home());  // only the backup is missing
  CommandWorld world;
  // The forced value must show up in the snapshot. After std::nullopt the flag reads false again,
  // so the forced true does not linger.
  tvq::commands::set_codex_running_for_tests(true);
  EXPECT_EQ(ok_json(world.call("codex_config_get"))["codexRunning"], true);
  tvq::commands::set_codex_running_for_tests(std::nullopt);
  EXPECT_EQ(ok_json(world.call("codex_config_get"))["codexRunning"], false);
  EXPECT_EQ(world.call("codex_config_restore_backup").answer,
            err_record("internal_error", "读取 config.toml 备份失败：" +
                                             tvq::testing::missing_file_reason()));
  // A key made only of blanks counts as no key and is refused.
  EXPECT_EQ(world.call("codex_config_set_api_key", {{"apiKey", " "}}).answer->ok, false);
  // Broken TOML is a normal result of validating, so the command itself answers ok and carries
  // valid = false. Column 5 is the opening bracket in "a = [", counted from 1.
  EXPECT_EQ(world.call("codex_config_validate", {{"raw", "a = ["}}).answer,
            tvq::test::ok(R"({"valid":false,"error":"update engine error: TOML 格式错误：unterminated array at line 1, column 5"})"));
}

// Snapshots carry every secret as stored: no command may log one.
TEST(CodexConfigCommands, SecretsNeverReachTheLog) {
  // The capture starts before the world is built, so lines logged during its construction are
  // searched too.
  tvq::testing::Sandbox sandbox;
  tvq::testing::LogCapture log;
  CommandWorld world;
  // Two different markers tell the two routes apart: the header travels inside the TOML text, the
  // key through the API key command and later as a server's command.
  const std::string header = "MARKED-HEADER-TOKEN-51";
  const std::string key = "MARKED-API-KEY-73";
  const std::string raw = "[mcp_servers.s]\nurl = \"http://localhost/mcp\"\nhttp_headers = { Authorization = \"" +
                          header + "\" }\n";
  EXPECT_TRUE(world.call("codex_config_save_raw", {{"raw", raw}}).answer->ok);
  EXPECT_TRUE(world.call("codex_config_set_api_key", {{"apiKey", key}}).answer->ok);
  EXPECT_TRUE(world.call("codex_config_get").answer->ok);
  EXPECT_TRUE(world.call("codex_config_validate", {{"raw", raw}}).answer->ok);
  // The extra line makes this text differ from the file, so the save leaves a backup behind.
  // Without it the bytes would be equal, nothing would be written and the restore on the next line
  // would have no backup to read.
  EXPECT_TRUE(world.call("codex_config_save_raw", {{"raw", raw + "x = 1\n"}}).answer->ok);
  EXPECT_TRUE(world.call("codex_config_restore_backup").answer->ok);
  EXPECT_TRUE(world.call("codex_config_delete_api_key").answer->ok);
  // The tab makes the key unacceptable. Refusals are exercised as well because an error message is
  // a likely place for the rejected value to be quoted.
  EXPECT_FALSE(world.call("codex_config_set_api_key", {{"apiKey", key + "\tx"}}).answer->ok);
  EXPECT_TRUE(world.call("codex_config_save_basic",
                         {{"input", json::array({"m", "p", "http://localhost/v1", "", "", "", "", false, false, false})}})
                  .answer->ok);
  const json server = {{"name", "s2"}, {"enabled", true}, {"transport", "stdio"}, {"command", key}};
  EXPECT_TRUE(world.call("codex_config_upsert_mcp", {{"input", server}}).answer->ok);
  // The same input again is refused: it has no originalName, so it asks for a new server under a
  // name that is now taken. The command holding the key thus passes through a failure too.
  EXPECT_FALSE(world.call("codex_config_upsert_mcp", {{"input", server}}).answer->ok);
  EXPECT_TRUE(world.call("codex_config_delete_mcp", {{"name", "s2"}}).answer->ok);
  const auto snapshot = ok_json(world.call("codex_config_get"));
  // The restored file still holds the header at this point, so redactedRaw has a real value to
  // hide.
  EXPECT_EQ(snapshot["redactedRaw"].get<std::string>().find(header), std::string::npos);
  for (const auto& entry : log.entries()) {
    EXPECT_EQ(entry.line.find(header), std::string::npos) << entry.line;
    EXPECT_EQ(entry.line.find(key), std::string::npos) << entry.line;
  }
}

// A key written without quotes (or otherwise broken) must not come back in
// a parse error: not in an answer, an error record or a log line.
TEST(CodexConfigCommands, InvalidFilesNeverEchoASecret) {
  // The marker leaves out the sk- prefix because one row puts a 7 in front of it instead.
  // Searching for the shared part finds it in every row.
  const std::string secret = "Qz81vTTk4Lm";  // in every value below
  // Each row is a file name and a text that cannot be parsed, broken in a different place: a bare
  // value, an open quote, an unknown escape, words after a value or a repeated key. A parser may
  // quote its input differently for each of these, so one kind does not stand for the others.
  const struct {
    const char* file;
    std::string text;
  } cases[] = {
      {"config.toml", "api_key = sk-" + secret + "\n"},
      {"config.toml", "api_key = sk-" + secret + "/x+y==\n"},  // the reader stops at '/'
      {"config.toml", "token = 7" + secret + "\n"},
      {"config.toml", "[mcp_servers.s]\nenv = { KEY = sk-" + secret + " }\n"},
      {"config.toml", "[mcp_servers.s]\nargs = [\n  sk-" + secret + ",\n]\n"},
      {"config.toml", "password = 'sk-" + secret + "\n"},
      {"config.toml", "secret = \"sk-" + secret + "\\q\"\n"},
      {"config.toml", "api_key = \"sk-" + secret + "\" trailing\n"},
      {"config.toml", "api_key = \"sk-" + secret + "\"\napi_key = \"sk-" + secret + "\"\n"},
      {"auth.json", "{\"OPENAI_API_KEY\": sk-" + secret + "}"},
      {"auth.json", "{\"OPENAI_API_KEY\": \"sk-" + secret + "\\q\"}"},
      {"imagegen-relay.json", "{\"api_key\": sk-" + secret + "}"},
  };
  const auto shows = [&](const std::string& text) { return text.find(secret) != std::string::npos; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each row gets its own home, log and world, so a leak or a leftover file cannot be blamed on
    // the wrong row.
    tvq::testing::Sandbox sandbox;
    tvq::testing::LogCapture log;
    CommandWorld world;
    const fs::path file = sandbox.codex_home() / c.file;
    // Every answer but a snapshot's `raw`, which holds the file as stored
    // by design.
    std::vector<std::string> answers;
    // Records what an answer shows and hands the full value back to the caller. It asks only that
    // there be an answer, not that it be ok, since error records must be searched as well.
    const auto answer = [&](const tvq::test::Outcome& outcome) {
      EXPECT_TRUE(outcome.answer);
      json value = outcome.answer ? json::parse(outcome.answer->json) : json();
      json shown = value;
      // Erasing by key throws on a json value that is not an object, hence the check. On an object
      // without "raw" it does nothing.
      if (shown.is_object()) shown.erase("raw");
      answers.push_back(shown.dump());
      return value;
    };
    // Only config.toml has commands that take its text directly. The refused save must answer
    // without a snapshot, seen by the missing "raw", and must not create the file.
    if (c.file == std::string("config.toml")) {
      const auto checked = answer(world.call("codex_config_validate", {{"raw", c.text}}));
      EXPECT_EQ(checked["valid"], false);
      EXPECT_FALSE(answer(world.call("codex_config_save_raw", {{"raw", c.text}})).contains("raw"));
      EXPECT_FALSE(fs::exists(file));
    }
    // The broken text is put on disk directly, as a user's editor might do, because the save
    // command would not accept it.
    write_file(file, c.text);
    const json snapshot = answer(world.call("codex_config_get"));
    // A broken file does not make the snapshot fail; the trouble is reported in a field of it. The
    // relay file is exempt from this check.
    EXPECT_TRUE(snapshot["parseError"].is_string() || snapshot["authError"].is_string() ||
                c.file == std::string("imagegen-relay.json"));
    // Whether these commands succeed depends on which file is broken, so their outcome is not
    // asserted. They run so that their answers and log lines can be searched.
    answer(world.call("codex_config_save_basic",
                      {{"input", json::array({"m", "", "", "", "", "", "", false, false, false})}}));
    answer(world.call("codex_config_set_api_key", {{"apiKey", "k"}}));
    answer(world.call("codex_config_fetch_image_models"));
    for (const auto& text : answers) EXPECT_FALSE(shows(text)) << text;
    for (const auto& entry : log.entries()) EXPECT_FALSE(shows(entry.line)) << entry.line;
    // None of the commands may replace or tidy a file it could not parse: the user's text stays
    // byte for byte.
    EXPECT_EQ(read_file(file), c.text);
  }
}

TEST(CodexConfigCommands, DriverSession) {
  tvq::testing::Sandbox sandbox;
  // Inside the raw strings \n is a JSON escape that becomes a line break in the saved text. The
  // separate "\n" literals are real line breaks and end each command.
  const auto lines = tvq::test::drive_in(
      sandbox,
      R"({"cmd":"codex_config_get","args":{}})"
      "\n"
      R"({"cmd":"codex_config_save_raw","args":{"raw":"model = \"m\"\n"}})"
      "\n"
      R"({"cmd":"codex_config_save_raw","args":{"raw":"model = \"n\"\n"}})"
      "\n"
      R"({"cmd":"codex_config_restore_backup","args":{}})"
      "\n"
      R"({"cmd":"codex_config_set_api_key","args":{"apiKey":" sk-driver "}})"
      "\n"
      R"({"cmd":"codex_config_delete_api_key","args":{}})"
      "\n"
      R"({"cmd":"codex_config_validate","args":{"raw":"["}})"
      "\n");
  // The answers are read by index below, so a short session has to stop the test here.
  ASSERT_EQ(lines.size(), 7u);
  const auto answer = [&](std::size_t i) { return json::parse(lines[i]); };
  EXPECT_EQ(answer(0)["ok"]["exists"], false);
  // The page's relay entry shows the address the program was built with.
  EXPECT_EQ(answer(0)["ok"]["relayApiBase"], std::string(tvq::build_config::relay_api_base));
  EXPECT_EQ(answer(1)["ok"]["model"], "m");
  EXPECT_EQ(answer(2)["ok"]["backupAvailable"], true);
  // The saves went "m", then "n", which moved "m" into the backup. The restore brings "m" back,
  // and that is also the final file content checked below.
  EXPECT_EQ(answer(3)["ok"]["model"], "m");
  EXPECT_EQ(answer(4)["ok"]["apiKeyConfigured"], true);
  EXPECT_EQ(answer(5)["ok"]["apiKeyConfigured"], false);
  EXPECT_EQ(answer(6)["ok"]["valid"], false);
  EXPECT_EQ(read_file(sandbox.codex_home() / "config.toml"), "model = \"m\"\n");
  // Deleting the only key leaves an empty JSON object, not a missing file. No .bak may remain,
  // since it would keep the deleted key on disk.
  EXPECT_EQ(read_file(sandbox.codex_home() / "auth.json"), "{}\n");
  EXPECT_FALSE(fs::exists(sandbox.codex_home() / "auth.json.bak"));
}

TEST(CodexConfigCommands, DriverSessionEditsTheForms) {
  tvq::testing::Sandbox sandbox;
  // The comment belongs to the [other] header below it. The new top-level keys must go above both,
  // because a key written after a header would become part of that table.
  write_file(sandbox.codex_home() / "config.toml", "# mine\n[other]\nx = 1\n");
  const auto lines = tvq::test::drive_in(
      sandbox,
      R"({"cmd":"codex_config_save_basic","args":{"input":{"model":"gpt-5","provider":"zorv","baseUrl":"https://api.zorv.dev/v1","reasoningEffort":"High","personality":"","approvalPolicy":"","sandboxMode":"","disableResponseStorage":false,"goalMode":true,"imageGenerationCompatibility":false}}})"
      "\n"
      R"({"cmd":"codex_config_upsert_mcp","args":{"input":{"name":"docs","enabled":true,"transport":"stdio","command":"npx","args":["-y","docs"]}}})"
      "\n"
      R"({"cmd":"codex_config_upsert_mcp","args":{"input":{"originalName":"docs","name":"manual","enabled":false,"transport":"stdio","command":"npx","args":["-y","docs"]}}})"
      "\n"
      R"({"cmd":"codex_config_upsert_mcp","args":{"input":{"originalName":"manual","name":"manual","enabled":true,"transport":"http","url":"http://localhost:4000/mcp"}}})"
      "\n"
      R"({"cmd":"codex_config_delete_mcp","args":{"name":"manual"}})"
      "\n"
      R"({"cmd":"codex_config_delete_mcp","args":{"name":"manual"}})"
      "\n");
  ASSERT_EQ(lines.size(), 6u);
  const auto answer = [&](std::size_t i) { return json::parse(lines[i]); };
  EXPECT_EQ(answer(0)["ok"]["model"], "gpt-5");
  // The form sent "High"; the value is stored in lower case.
  EXPECT_EQ(answer(0)["ok"]["reasoningEffort"], "high");
  EXPECT_EQ(answer(0)["ok"]["baseUrl"], "https://api.zorv.dev/v1");
  EXPECT_EQ(answer(1)["ok"]["mcpServers"][0]["name"], "docs");
  EXPECT_EQ(answer(2)["ok"]["mcpServers"][0]["name"], "manual");
  // The edit names docs as the original and manual as the new name. The entry at index 0 therefore
  // changes in place and no second one appears.
  EXPECT_EQ(answer(2)["ok"]["mcpServers"][0]["enabled"], false);
  EXPECT_EQ(answer(3)["ok"]["mcpServers"][0]["transport"], "http");
  EXPECT_EQ(answer(3)["ok"]["mcpServers"][0]["command"], nullptr);
  EXPECT_EQ(answer(4)["ok"]["mcpServers"], json::array());
  // The first delete removed the server, so repeating it is an error and not a silent success.
  EXPECT_EQ(answer(5)["err"]["message"], "update engine error: 找不到 MCP：manual");
  // The whole file is compared to show what the session leaves behind. The server's own tables are
  // gone but the empty [mcp_servers] header stays, and image_generation is true because the form's
  // compatibility flag was false.
  EXPECT_EQ(read_file(sandbox.codex_home() / "config.toml"),
            "model = \"gpt-5\"\nmodel_provider = \"zorv\"\nmodel_reasoning_effort = \"high\"\n"
            "disable_response_storage = false\n\n# mine\n[other]\nx = 1\n\n[features]\ngoals = true\n"
            "image_generation = true\n\n[model_providers]\n\n[model_providers.zorv]\nname = \"ZORV\"\n"
            "wire_api = \"responses\"\nrequires_openai_auth = true\nbase_url = \"https://api.zorv.dev/v1\"\n\n"
            "[mcp_servers]\n\n");
}

}  // namespace
