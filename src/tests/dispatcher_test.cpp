#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app/core/download_flags.h"
#include "src/commands/dispatcher.h"
#include "src/lib/readiness.h"
#include "src/tests/command_world.h"

namespace {

using nlohmann::json;
using tvq::app::Arch;
using tvq::app::HostInfo;
using tvq::app::Platform;
using namespace tvq::test;
namespace commands = tvq::commands;

const auto unsupported = err_record("unsupported_platform", "the current platform is not supported yet");

struct Row {
  Platform platform;
  std::string name;
  json args;
  commands::Answer answer;
};

TEST(Dispatcher, AnswersEachCommandOnceAsItsHostAndArgumentsSay) {
  const std::vector<Row> rows = {
      {Platform::Linux, "get_host_architecture", json::object(), ok("\"x86_64\"")},
      {Platform::Linux, "mac_status", json::object(), unsupported},
      {Platform::Windows, "mac_status", json::object(), unsupported},
      // The default tool table finds no macOS tools here, so no Codex.
      {Platform::Macos, "mac_status", json::object(), ok(R"({"installed":null,"status":"none","running":false,"ambiguousPaths":null,"outcome":null})")},
      {Platform::Linux, "mac_pause_download", json::object(),
       err_text("invalid args `operationId` for command `mac_pause_download`: command mac_pause_download "
                "missing required key operationId")},
      {Platform::Macos, "mac_cancel_download", json::object(),
       err_text("invalid args `operationId` for command `mac_cancel_download`: command mac_cancel_download "
                "missing required key operationId")},
      {Platform::Linux, "mac_cancel_download", {{"operationId", "op"}}, unsupported},
      {Platform::Macos, "mac_pause_download", {{"operationId", "op"}}, unsupported},
      {Platform::Windows, "mac_discard_download", json::object(), unsupported},
      {Platform::Macos, "mac_discard_download", json::object(), unsupported},
      {Platform::Linux, "win_discard_download", json::object(), unsupported},
      {Platform::Macos, "win_discard_download", json::object(), unsupported},
      // Nothing was downloaded: the empty cache is discarded at once.
      {Platform::Windows, "win_discard_download", json::object(), ok("null")},
      {Platform::Linux, "win_pause_download", {{"operationId", "op"}}, unsupported},
      {Platform::Macos, "win_cancel_download", {{"operationId", "op"}}, unsupported},
      {Platform::Linux, "win_cancel_download", json::object(),
       err_text("invalid args `operationId` for command `win_cancel_download`: command win_cancel_download "
                "missing required key operationId")},
      // No operation runs: nothing to pause or cancel.
      {Platform::Windows, "win_pause_download", {{"operationId", "op"}}, ok("false")},
      {Platform::Windows, "win_cancel_download", {{"operationId", "op"}}, ok("false")},
      {Platform::Windows, "win_pause_download", json::object(),
       err_text("invalid args `operationId` for command `win_pause_download`: command win_pause_download "
                "missing required key operationId")},
      // The routing bodies meet an empty home (no backup, no managed
      // route); an argument refusal comes before any body.
      {Platform::Linux, "quorix_restore", json::object(),
       err_record("engine_error", "update engine error: 没有可恢复的 Quorix 配置备份")},
      {Platform::Linux, "quorix_select_route", {{"routeId", "r"}, {"model", "m"}},
       err_record("engine_error", "update engine error: 只能锁定 Manager 管理的模型路由")},
      {Platform::Linux, "quorix_select_route", {{"model", "m"}},
       err_text("invalid args `routeId` for command `quorix_select_route`: command quorix_select_route missing "
                "required key routeId")},
      {Platform::Linux, "retry_ancillary", {{"confirm", "yes"}},
       err_text("invalid args `request` for command `retry_ancillary`: command retry_ancillary missing required "
                "key request")},
      {Platform::Linux, "retry_ancillary", {{"request", json::array({json::array(), nullptr, false})}, {"confirm", "yes"}},
       err_text("invalid args `confirm` for command `retry_ancillary`: invalid type: string \"yes\", expected a "
                "boolean")},
      // Without a purge it takes the adopt guard, then meets the host.
      {Platform::Linux, "retry_ancillary", {{"request", {{"actions", json::array()}}}, {"confirm", nullptr}},
       unsupported},
      {Platform::Linux, "begin_operation", {{"kind", 3}},
       err_text("invalid args `kind` for command `begin_operation`: invalid type: integer `3`, expected string or "
                "map")},
      // Futures read their arguments when they run, with the same texts.
      {Platform::Linux, "win_status", json::object(), unsupported},
      {Platform::Linux, "codex_theme_try_on", {{"themeRef", 1}},
       err_text("invalid args `themeRef` for command `codex_theme_try_on`: invalid type: integer `1`, expected a "
                "string")},
      {Platform::Linux, "mac_install", {{"expectedTargetBuild", -1}, {"expectedTargetVersion", "1"}},
       err_text("invalid args `expectedTargetBuild` for command `mac_install`: invalid value: integer `-1`, "
                "expected u64")},
      {Platform::Linux, "win_perform_update",
       {{"confirm", true}, {"token", "t"}, {"expected", "x"}, {"resumeKind", "perform"}},
       err_text("invalid args `expected` for command `win_perform_update`: invalid type: string \"x\", expected "
                "struct WinPerformExpectation")},
      // The default tool table finds no macOS tools here, so no Codex to restart.
      {Platform::Macos, "mac_restart_codex", json::object(),
       err_record("engine_error", "update engine error: 没有可打开的 Codex")},
      {Platform::Linux, "mac_install", {{"expectedTargetBuild", "2"}, {"expectedTargetVersion", "1"}},
       err_text("invalid args `expectedTargetBuild` for command `mac_install`: invalid type: string \"2\", "
                "expected u64")},
      // Off macOS the confirmation is not looked at.
      {Platform::Linux, "mac_uninstall", {{"confirm", false}, {"token", "t"}, {"keepCodexHome", true}}, unsupported},
      {Platform::Linux, "mac_pick_existing_install", json::object(), unsupported},
      {Platform::Linux, "mac_plan_update", {{"simulatedBuild", -1}},
       err_text("invalid args `simulatedBuild` for command `mac_plan_update`: invalid value: integer `-1`, expected "
                "u64")},
      {Platform::Macos, "mac_stage_update", {{"simulatedBuild", 1.5}},
       err_text("invalid args `simulatedBuild` for command `mac_stage_update`: invalid type: floating point `1.5`, "
                "expected u64")},
      {Platform::Linux, "mac_perform_update",
       {{"confirm", true},
        {"token", "t"},
        {"expected", {{"fromBuild", 1}, {"toBuild", 2}, {"path", "/Applications/Codex.app"}, {"fromVersion", "1"}}}},
       err_text("invalid args `expected` for command `mac_perform_update`: missing field `toVersion`")},
      {Platform::Windows, "quorix_save",
       json::parse(R"({"input":[false,10100,"quorix","a/m",[["a","A","openai-responses","https://a",null,["m"],"m",true]]]})"),
       err_record("engine_error", "update engine error: 停用多模型请使用恢复按钮，避免丢失当前配置")},
      {Platform::Windows, "quorix_save",
       json::parse(R"({"input":{"enabled":true,"port":10100,"codexProviderId":"q","defaultRoute":"a/m","routes":[{"id":"a","label":"A"}]}})"),
       err_text("invalid args `input` for command `quorix_save`: missing field `adapter`")},
      {Platform::Windows, "quorix_save",
       json::parse(R"({"input":{"enabled":true,"port":70000,"codexProviderId":"q","defaultRoute":"a/m"}})"),
       err_text("invalid args `input` for command `quorix_save`: invalid value: integer `70000`, expected u16")},
  };
  for (const auto& row : rows) {
    CommandWorld world(HostInfo::make(row.platform, Arch::X64));
    const auto outcome = world.call(row.name, row.args);
    EXPECT_TRUE(outcome.handled) << row.name;
    EXPECT_EQ(outcome.answer, row.answer) << row.name << " " << row.args.dump();
    // Sync answers come on the calling thread; async ones are posted back to it.
    EXPECT_TRUE(outcome.answered_on_caller_thread) << row.name;
  }
}

// The macOS flavour's commands with arguments they accept and one key they
// require.
struct MacCommand {
  std::string name;
  json args;
  std::string required;
};
const std::vector<MacCommand> mac_commands = {
    {"mac_status", json::object(), ""},
    {"mac_plan_update", {{"simulatedBuild", nullptr}}, ""},
    {"mac_stage_update", {{"simulatedBuild", 7}}, ""},
    {"mac_perform_update",
     {{"confirm", true},
      {"token", "t"},
      {"expected",
       {{"fromBuild", 1}, {"toBuild", 2}, {"path", "/Applications/Codex.app"}, {"fromVersion", "1"}, {"toVersion", "2"}}}},
     "token"},
    {"mac_install", {{"expectedTargetBuild", 2}, {"expectedTargetVersion", "1.2"}}, "expectedTargetBuild"},
    {"mac_install_historical_release",
     {{"confirm", true},
      {"token", "t"},
      {"releaseTag", "v1"},
      {"assetName", "Codex.dmg"},
      {"localPath", nullptr},
      {"architecture", "arm64"},
      {"blockUpdates", true},
      {"expectedCurrentPath", nullptr},
      {"expectedCurrentBuild", nullptr}},
     "architecture"},
    {"mac_uninstall", {{"confirm", true}, {"token", "t"}, {"keepCodexHome", true}}, "keepCodexHome"},
    {"mac_adopt", json::object(), ""},
    {"mac_adopt_path", {{"path", "/Applications/Codex.app"}}, "path"},
    {"mac_pick_existing_install", json::object(), ""},
    {"mac_launch_codex", json::object(), ""},
    {"mac_restart_codex", json::object(), ""},
};

TEST(Dispatcher, MacCommandsRefuseEveryOtherHostAndWaitForTheirBodyOnMacos) {
  for (const auto& command : mac_commands) {
    for (const auto platform : {Platform::Linux, Platform::Windows, Platform::Unknown, Platform::Macos}) {
      // The built bodies look at the data folder and HOME: the sandbox's.
      tvq::testing::Sandbox sandbox;
      CommandWorld world(HostInfo::make(platform, Arch::Arm64));
      const auto answer = world.call(command.name, command.args).answer;
      const auto where = command.name + " on " + std::string(tvq::app::platform_name(platform));
      if (platform != Platform::Macos) {
        EXPECT_EQ(answer, unsupported) << where;
        // Refused before any guard was taken.
        EXPECT_FALSE(world.manager.operation_lock.snapshot().has_value()) << where;
      } else {
        // Every body is built: none answers that it is not available.
        ASSERT_TRUE(answer.has_value()) << where;
        EXPECT_EQ(answer->json.find("is not available yet"), std::string::npos) << where;
      }
    }
  }
}

TEST(Dispatcher, MacCommandsReadTheirArgumentsBeforeTheHost) {
  for (const auto& command : mac_commands) {
    if (command.required.empty()) continue;
    auto missing = command.args;
    missing.erase(command.required);
    CommandWorld world(HostInfo::make(Platform::Linux, Arch::X64));
    EXPECT_EQ(world.call(command.name, missing).answer,
              err_text(fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}",
                                   command.required, command.name)))
        << command.name;
  }
}

TEST(Dispatcher, UnknownNamesAreNotHandledAndGetNoAnswer) {
  CommandWorld world;
  for (const char* name : {"get_Settings", " win_status", "win_status ", "nope", ""}) {
    const auto outcome = world.call(name);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.answer.has_value()) << name;
  }
  EXPECT_EQ(tvq::commands::command_not_found_text("nope"), "Command nope not found");
}

// The commands reach the running operation of the manager's own lock.
TEST(Dispatcher, WindowsPauseAndCancelActOnTheRunningOperation) {
  CommandWorld world(HostInfo::make(Platform::Windows, Arch::X64));
  const auto& lock = world.manager.operation_lock;
  const std::string token = lock.begin(tvq::app::OperationKind::Update, true).value();
  ASSERT_TRUE(lock.claim(token, tvq::app::OperationPhase::Downloading));
  // No transfer runs: nothing to pause, but the cancel is taken.
  EXPECT_EQ(world.call("win_pause_download", {{"operationId", token}}).answer, ok("false"));
  EXPECT_EQ(world.call("win_cancel_download", {{"operationId", token + "x"}}).answer, ok("false"));
  EXPECT_FALSE(tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.load());
  EXPECT_EQ(world.call("win_cancel_download", {{"operationId", token}}).answer, ok("true"));
  EXPECT_TRUE(tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.load());
  ASSERT_TRUE(lock.end(token));
  EXPECT_FALSE(tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.load());
}

TEST(Dispatcher, HostArchitectureTexts) {
  for (const auto& [arch, text] : {std::pair{Arch::X64, "\"x86_64\""}, std::pair{Arch::Arm64, "\"aarch64\""},
                                   std::pair{Arch::Unknown, "\"unknown\""}}) {
    CommandWorld world(HostInfo::make(Platform::Windows, arch));
    EXPECT_EQ(world.call("get_host_architecture").answer, ok(text));
  }
}

TEST(Dispatcher, ABytesPayloadIsRefusedByTheFirstArgument) {
  CommandWorld world;
  const auto outcome = world.call_payload("mac_cancel_download", tvq::commands::RawBytes{{0x7b}});
  EXPECT_EQ(outcome.answer, err_text("invalid args `operationId` for command `mac_cancel_download`: command "
                                     "mac_cancel_download expected a value for key operationId but the IPC call "
                                     "used a bytes payload"));
}

TEST(Dispatcher, FrontendReadinessAnswersNullOrTheStaleText) {
  CommandWorld world;
  const auto generation = world.state.begin_page_load().generation;
  const auto token = world.current().token;
  EXPECT_EQ(world.call("frontend_ready", {{"lang", "en"}, {"generation", generation + 1}, {"token", token}}).answer,
            err_text("stale frontend readiness token"));
  EXPECT_EQ(world.call("frontend_ready", {{"lang", "en"}, {"generation", 1.5}, {"token", token}}).answer,
            err_text("invalid args `generation` for command `frontend_ready`: invalid type: floating point `1.5`, "
                     "expected u64"));
  EXPECT_EQ(world.call("frontend_ready", {{"lang", "en"}, {"generation", "1"}, {"token", token}}).answer,
            err_text("invalid args `generation` for command `frontend_ready`: invalid type: string \"1\", "
                     "expected u64"));
  EXPECT_EQ(world.call("frontend_ready", {{"lang", "en"}, {"generation", generation}, {"token", token}}).answer,
            ok("null"));
  EXPECT_TRUE(world.state.marks().frontend_ready);
  EXPECT_EQ(world.call("frontend_failed", {{"generation", generation}, {"token", "other"}}).answer,
            err_text("stale frontend failure token"));
}

TEST(Dispatcher, WindowModeAnswersTheThreeKeysInOrder) {
  CommandWorld world;
  EXPECT_EQ(world.call("set_window_mode", {{"mode", "compact"}}).answer,
            ok(R"({"mode":"compact","width":400.0,"height":640.0})"));
  EXPECT_EQ(world.call("set_window_mode", {{"mode", "expanded"}, {"width", nullptr}, {"height", nullptr}}).answer,
            ok(R"({"mode":"expanded","width":1240.0,"height":820.0})"));
  EXPECT_EQ(world.call("set_window_mode", {{"mode", "expanded"}, {"width", 1300}}).answer,
            ok(R"({"mode":"expanded","width":1300.0,"height":820.0})"));
  EXPECT_EQ(world.call("set_window_mode", {{"mode", "tiny"}}).answer,
            err_text("invalid args `mode` for command `set_window_mode`: unknown variant `tiny`, expected "
                     "`compact` or `expanded`"));
  world.geometry.window = nullptr;
  EXPECT_EQ(world.call("set_window_mode", {{"mode", "compact"}}).answer,
            err_record("internal_error", "main window unavailable"));
}

TEST(Dispatcher, ManyFuturesAnswerEachExactlyOnce) {
  CommandWorld world;
  std::vector<std::shared_ptr<std::optional<commands::Answer>>> answers;
  for (int i = 0; i < 64; ++i) {
    auto slot = std::make_shared<std::optional<commands::Answer>>();
    answers.push_back(slot);
    commands::CommandCall call{.name = i % 2 ? "win_status" : "quorix_check_route",
                               .payload = json{{"routeId", "r"}},
                               .response = commands::ResponseChannel([slot](commands::Answer answer) {
                                 EXPECT_FALSE(slot->has_value());
                                 *slot = std::move(answer);
                               })};
    ASSERT_TRUE(commands::invoke_handler(world.context, std::move(call)));
  }
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(world.caller.run_one());
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(**answers[i], i % 2 ? unsupported
                                  : err_text("invalid args `model` for command `quorix_check_route`: command "
                                             "quorix_check_route missing required key model"));
  }
}

// Whatever a body does, the page hears exactly one answer.
boost::asio::awaitable<void> future_that_throws(commands::CommandCall&, commands::CommandContext&) {
  throw std::runtime_error("engine exploded");
  co_return;
}
boost::asio::awaitable<void> future_that_throws_a_number(commands::CommandCall&, commands::CommandContext&) {
  throw 42;
  co_return;
}
boost::asio::awaitable<void> silent_future(commands::CommandCall&, commands::CommandContext&) { co_return; }
boost::asio::awaitable<void> answering_then_throwing_future(commands::CommandCall& call, commands::CommandContext&) {
  call.response.resolve("1");
  throw std::runtime_error("after the answer");
  co_return;
}

TEST(Dispatcher, ABodyThatThrowsOrEndsSilentlyAnswersOnceWithInternalError) {
  using commands::CommandEntry;
  using commands::CommandKind;
  const auto internal = [](std::string_view reason) { return err_record("internal_error", reason); };
  const std::vector<std::pair<CommandEntry, commands::Answer>> rows = {
      {{"t", CommandKind::Sync, [](commands::CommandCall&, commands::CommandContext&) {
          throw std::logic_error("body failed");
        }},
       internal("body failed")},
      {{"t", CommandKind::Sync, [](commands::CommandCall&, commands::CommandContext&) { throw 7; }},
       internal("task failed")},
      {{"t", CommandKind::Sync, [](commands::CommandCall&, commands::CommandContext&) {}},
       internal("the command ended without an answer")},
      {{"t", CommandKind::Sync, [](commands::CommandCall& call, commands::CommandContext&) {
          call.response.resolve("1");
          throw std::runtime_error("after the answer");
        }},
       ok("1")},
      {{"t", CommandKind::Async, nullptr, &future_that_throws}, internal("engine exploded")},
      {{"t", CommandKind::Async, nullptr, &future_that_throws_a_number}, internal("task failed")},
      {{"t", CommandKind::Async, nullptr, &silent_future}, internal("the command ended without an answer")},
      {{"t", CommandKind::Async, nullptr, &answering_then_throwing_future}, ok("1")},
  };
  CommandWorld world;
  for (const auto& [entry, expected] : rows) {
    auto answers = std::make_shared<std::vector<commands::Answer>>();
    commands::run_command(entry, world.context,
                          {.name = "t",
                           .payload = json::object(),
                           .response = commands::ResponseChannel(
                               [answers](commands::Answer answer) { answers->push_back(std::move(answer)); })});
    if (entry.kind == CommandKind::Async) {
      ASSERT_TRUE(world.caller.run_one());
    }
    EXPECT_FALSE(world.caller.run_one(std::chrono::milliseconds(50))) << "a second answer";
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(answers->front(), expected);
  }
}

}  // namespace

