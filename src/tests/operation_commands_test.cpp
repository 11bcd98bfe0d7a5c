/*
 * Drives the operation commands by name through a CommandWorld with JSON arguments and compares
 * what comes back, results and errors alike. The first two tests follow a token: begin_operation
 * or arm_destructive answers it, get_operation_snapshot shows the operation while it runs, and
 * either end_operation or the end of a lease claimed on world.manager finishes it. Of those two
 * endings, just the lease leaves a record for get_operation_completion. Worlds are local to each
 * test, so no operation carries over.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "src/app/core/settings_store.h"
#include "src/commands/operation_guards.h"
#include "src/tests/command_world.h"

namespace {

using tvq::test::CommandWorld;
using tvq::test::err_record;
using tvq::test::err_text;
using tvq::test::ok;

// The token a successful begin_operation or arm_destructive answered.
std::string token_of(const tvq::test::Outcome& outcome) {
  // EXPECT is used because gtest's ASSERT macros need a function that returns void. A refused call
  // therefore marks the test failed and yields an empty string, which the caller has to be ready
  // for.
  EXPECT_TRUE(outcome.answer && outcome.answer->ok) << (outcome.answer ? outcome.answer->json : "no answer");
  if (!outcome.answer || !outcome.answer->ok) return {};
  return nlohmann::json::parse(outcome.answer->json).get<std::string>();
}

// No answer gives a JSON null after the failed expectation, while an error answer is still parsed
// and returned.
nlohmann::json json_of(const tvq::test::Outcome& outcome) {
  EXPECT_TRUE(outcome.answer && outcome.answer->ok);
  return outcome.answer ? nlohmann::json::parse(outcome.answer->json) : nlohmann::json();
}

TEST(OperationCommands, BeginSnapshotEndRoundTrip) {
  CommandWorld world;
  EXPECT_EQ(world.call("get_operation_snapshot").answer, ok("null"));
  const auto token = token_of(world.call("begin_operation", {{"kind", "install"}}));
  ASSERT_FALSE(token.empty());

  const auto snapshot = json_of(world.call("get_operation_snapshot"));
  EXPECT_EQ(snapshot["id"], token);
  EXPECT_EQ(snapshot["kind"], "install");
  EXPECT_EQ(snapshot["phase"], "preparing");
  EXPECT_EQ(snapshot["paused"], false);
  EXPECT_EQ(world.call("get_paused_operation_snapshot").answer, ok("null"));
  // The message names the running kind, install, and not the update that was asked for.
  EXPECT_EQ(world.call("arm_destructive", {{"kind", "update"}}).answer,
            err_record("operation_busy", "已有操作正在进行（install），请等待完成后再试"));

  EXPECT_EQ(world.call("end_operation", {{"token", token}}).answer, ok("null"));
  EXPECT_EQ(world.call("get_operation_snapshot").answer, ok("null"));
  // Ended without a lease: nothing was recorded.
  EXPECT_EQ(world.call("get_operation_completion", {{"token", token}}).answer, ok("null"));
  // The first end already released the token, so ending twice is an error and not a silent null.
  EXPECT_EQ(world.call("end_operation", {{"token", token}}).answer,
            err_record("operation_busy", "操作令牌无效或已过期，请重新发起操作"));
}

TEST(OperationCommands, ArmedTokenClaimedByALeaseLeavesItsCompletion) {
  CommandWorld world;
  // Adopt is a valid kind that this command does not take, so the refusal is an error record,
  // unlike the argument errors for unknown kinds.
  EXPECT_EQ(world.call("arm_destructive", {{"kind", "adopt"}}).answer,
            err_record("internal_error", "仅 update/uninstall 操作可使用破坏性令牌"));
  EXPECT_EQ(world.call("get_operation_snapshot").answer, ok("null"));

  const auto token = token_of(world.call("arm_destructive", {{"kind", "update"}}));
  {
    // The inner block bounds the lease: leaving it ends the operation, with no end_operation call.
    auto lease = tvq::commands::claim_destructive_lease(world.manager, token, tvq::commands::update_token_kinds);
    ASSERT_TRUE(lease.has_value());
    lease->set_phase(tvq::app::OperationPhase::Applying);
    EXPECT_EQ(json_of(world.call("get_operation_snapshot"))["phase"], "applying");
    lease->set_succeeded(true);
  }
  EXPECT_EQ(world.call("get_operation_snapshot").answer, ok("null"));
  // The completion keeps the last phase the lease set, applying, next to the outcome.
  EXPECT_EQ(world.call("get_operation_completion", {{"token", token}}).answer,
            ok(R"({"id":")" + token + R"(","kind":"update","phase":"applying","state":"succeeded"})"));
  // An unknown token gets the same null as an operation that ended without a record.
  EXPECT_EQ(world.call("get_operation_completion", {{"token", "x"}}).answer, ok("null"));
}

TEST(OperationCommands, ArgumentsAreReadFirst) {
  CommandWorld world;
  // The key is the argument the error text must name.
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* key;
  };
  // The rows cover a missing key, an unknown kind, a number in place of a string and an explicit
  // null.
  for (const auto& c : {Case{"begin_operation", nlohmann::json::object(), "kind"},
                        Case{"arm_destructive", {{"kind", "everything"}}, "kind"},
                        Case{"arm_destructive", {{"kind", 1}}, "kind"},
                        Case{"end_operation", {{"token", nullptr}}, "token"},
                        Case{"get_operation_completion", nlohmann::json::object(), "token"}}) {
    const auto outcome = world.call(c.command, c.args);
    ASSERT_TRUE(outcome.answer.has_value()) << c.command;
    EXPECT_FALSE(outcome.answer->ok) << c.command;
    const auto text = nlohmann::json::parse(outcome.answer->json);
    // Argument errors are a bare JSON string, not a record with a code.
    ASSERT_TRUE(text.is_string()) << outcome.answer->json;
    // Just the prefix is compared here, because the rest depends on how the argument failed; the
    // missing key is checked in full below.
    EXPECT_TRUE(text.get<std::string>().starts_with(std::string("invalid args `") + c.key + "` for command `" +
                                                    c.command + "`: "))
        << text;
  }
  EXPECT_EQ(world.call("begin_operation", nlohmann::json::object()).answer,
            err_text("invalid args `kind` for command `begin_operation`: command begin_operation missing required "
                     "key kind"));
  // None of the refused begin or arm calls left an operation behind.
  EXPECT_EQ(world.call("get_operation_snapshot").answer, ok("null"));
}

}  // namespace

namespace {

TEST(ShellWrapperCommands, DefaultInstallRootOnlyOnWindows) {
  CommandWorld linux_world;
  const auto refused = linux_world.call("win_default_install_root");
  ASSERT_TRUE(refused.answer.has_value());
  EXPECT_FALSE(refused.answer->ok);
  // Searching for the code alone leaves the wording of the message free to change.
  EXPECT_NE(refused.answer->json.find("unsupported_platform"), std::string::npos) << refused.answer->json;

  CommandWorld windows_world(tvq::app::HostInfo::make(tvq::app::Platform::Windows, tvq::app::Arch::X64));
  const auto root = json_of(windows_world.call("win_default_install_root"));
  ASSERT_TRUE(root.is_string());
  // The expected path comes from the same host the world runs on, so the test holds no literal
  // path.
  EXPECT_EQ(root.get<std::string>(),
            tvq::app::default_settings(windows_world.manager.host).install_root);
  // Without this, two empty roots would compare equal and pass.
  EXPECT_FALSE(root.get<std::string>().empty());
}

}  // namespace
