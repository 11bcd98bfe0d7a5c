// The gates every host passes before the release picker's two commands do
// anything: the architecture text, then whether this host's processor runs
// the package, then whether the host has a flavour of them at all. No
// dialog opens and nothing is asked of the network on the way.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/commands/update_context.h"
#include "src/errors/command_error.h"
#include "src/tests/command_world.h"

namespace historical_picker_gates_test {

using nlohmann::json;
using tvq::app::Arch;
using tvq::app::HostInfo;
using tvq::app::Platform;
using tvq::errors::ManagerError;

// Flattens an outcome into one string, so that a test can compare status and body in a single
// check against refused_with. A command that gave no answer becomes "no answer" and fails that
// comparison readably, without an empty optional being read.
std::string said(const tvq::test::Outcome& outcome) {
  return outcome.answer ? (outcome.answer->ok ? "ok " : "err ") + outcome.answer->json : "no answer";
}
// Runs the error through from_manager_error and keeps its code and message. The result is compared
// as text, so an answer with a further field or another key order would not match.
std::string refused_with(const ManagerError& error) {
  const auto record = tvq::errors::from_manager_error(error);
  return "err " + json{{"code", record.code}, {"message", record.message}}.dump();
}

// Takes the expected refusal from the check itself, with a callback that answers false, so the
// wording isn't repeated in the table. Use it just for pairs the check refuses: the error is read
// without looking whether there is one.
ManagerError architecture_refusal(HostInfo host, bool package_is_x64) {
  return tvq::commands::check_package_architecture(host, package_is_x64, [] { return false; }).error();
}

struct GateCase {
  // Only labels the failure trace; the world under test is built from info.
  const char* host;
  HostInfo info;
  const char* architecture;
  std::optional<ManagerError> refusal;  // none: the host has no flavour
};

// Seven cases go through both commands, and each case is built so that one particular gate must
// answer.
TEST(HistoricalPickerGates, ArchitectureFirstThenTheHostsProcessorThenItsFlavour) {
  const HostInfo linux_x64 = HostInfo::make(Platform::Linux, Arch::X64);
  const HostInfo mac_arm = HostInfo::make(Platform::Macos, Arch::Arm64);
  const HostInfo windows_x64 = HostInfo::make(Platform::Windows, Arch::X64);
  // The refusal quotes the text as it was given: " universal " keeps its spaces and the empty text
  // leaves nothing after the colon. Yet " X86_64" is understood despite its space and capitals; it
  // suits the x64 Linux host, passes two gates and ends at the platform refusal.
  const std::vector<GateCase> cases = {
      {"linux", linux_x64, " universal ", ManagerError::internal("不支持的安装包架构： universal （仅支持 arm64 / x64）")},
      {"macos", mac_arm, "universal", ManagerError::internal("不支持的安装包架构：universal（仅支持 arm64 / x64）")},
      {"windows", windows_x64, "", ManagerError::internal("不支持的安装包架构：（仅支持 arm64 / x64）")},
      // The processor is checked before the platform says it has no flavour.
      {"linux", linux_x64, "arm64", architecture_refusal(linux_x64, false)},
      {"linux", linux_x64, " X86_64", ManagerError::unsupported_platform()},
      {"macos", mac_arm, "amd64", architecture_refusal(mac_arm, true)},
      {"windows", windows_x64, "aarch64", architecture_refusal(windows_x64, false)},
  };
  for (const auto& c : cases) {
    for (const char* command : {"historical_release_catalog", "historical_pick_local_package"}) {
      SCOPED_TRACE(fmt::format("{} {} '{}'", c.host, command, c.architecture));
      // A new world for each call, so the picker requests checked below can only come from this
      // command.
      tvq::test::CommandWorld world(c.info);
      const auto outcome = world.call(command, {{"architecture", c.architecture}});
      EXPECT_EQ(said(outcome), refused_with(c.refusal.value_or(ManagerError::unsupported_platform())));
      EXPECT_TRUE(world.pickers.requests().empty());
    }
  }
  tvq::test::CommandWorld world(linux_x64);
  // A missing architecture and a number in its place must fail too; the wording of those errors is
  // left open here.
  EXPECT_FALSE(world.call("historical_release_catalog", json::object()).answer->ok);
  EXPECT_FALSE(world.call("historical_pick_local_package", {{"architecture", 64}}).answer->ok);
}

// Fills in every argument the test needs, with null for the ones left unset, so that a refusal
// comes from the platform and not from an incomplete request.
json historical_install_args(bool confirm, const std::string& token) {
  return {{"confirm", confirm},       {"token", token},           {"releaseTag", "codex-app-1.5.0"},
          {"assetName", "Codex-mac-arm64.dmg"}, {"localPath", nullptr}, {"architecture", "arm64"},
          {"blockUpdates", true},     {"expectedCurrentPath", nullptr}, {"expectedCurrentBuild", nullptr}};
}

// Each host is asked four times, with confirm true and false and with an armed and an unknown
// token. All four answers must be the same, which shows that neither value is judged before the
// platform.
TEST(MacHistoricalInstallOffMacos, AnswersUnsupportedPlatformWhateverConfirmAndTokenSay) {
  for (const HostInfo& host : {HostInfo::make(Platform::Linux, Arch::X64), HostInfo::make(Platform::Windows, Arch::X64)}) {
    SCOPED_TRACE(tvq::app::platform_name(host.platform));
    tvq::test::CommandWorld world(host);
    // Arms a real operation first: with an unknown token alone, a command that used up a valid
    // token before refusing would go unnoticed.
    const std::string armed = tvq::test::ok_value(world.call("arm_destructive", {{"kind", "update"}}));
    const auto before = world.manager.operation_lock.snapshot();
    for (const bool confirm : {true, false}) {
      for (const std::string& token : {armed, std::string("no-such-token")}) {
        EXPECT_EQ(said(world.call("mac_install_historical_release", historical_install_args(confirm, token))),
                  refused_with(ManagerError::unsupported_platform()));
      }
    }
    // Nothing was claimed: the armed operation is as it was.
    EXPECT_EQ(world.manager.operation_lock.snapshot(), before);
    // A missing argument is the argument error, before the platform.
    json missing = historical_install_args(true, armed);
    // The arguments are otherwise good, so the error has to name the token and must not mention
    // the platform.
    missing.erase("token");
    const auto refused = world.call("mac_install_historical_release", missing);
    // An assertion and not an expectation, because the lines below read through the optional.
    ASSERT_TRUE(refused.answer.has_value());
    EXPECT_FALSE(refused.answer->ok);
    EXPECT_EQ(refused.answer->json.find("unsupported_platform"), std::string::npos) << refused.answer->json;
    EXPECT_NE(refused.answer->json.find("token"), std::string::npos) << refused.answer->json;
  }
}

}  // namespace historical_picker_gates_test
