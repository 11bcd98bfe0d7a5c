// The simulated Windows host's deployment road, asked through the engine's
// own calls: what each answer kind does, that a deployment's registration is
// kept in the stand-in's files (so a later process sees it), and that every
// call is logged.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codex-win-engine/src/installed_codex.h"
#include "codex-win-engine/src/launch.h"
#include "codex-win-engine/src/msix_health.h"
#include "codex-win-engine/src/msix_scripts.h"
#include "codex-win-engine/src/portable_integration.h"
#include "codex-win-engine/src/powershell.h"
#include "codex-win-engine/src/sideload.h"
#include "platform/path_text.h"
#include "src/tests/codex_test_package.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/file_system.h"

namespace {

namespace fs = std::filesystem;
namespace we = tvq::win_engine;
using namespace std::chrono_literals;
using tvq::platform::path_to_utf8;
using tvq::test::SimulatedWindowsHost;

// Runs the Windows engine's sideload, health, removal and shortcut calls against a simulated host
// and checks what each one reports. A test first sets the host's answers, then calls the engine,
// then reads the outcome back from the engine's result, the host's registration or its script log.
// Answers stay in force until they are replaced, so the order of host calls within a test matters.
// Each test gets its own host through the fixture, and no registration carries over from one test
// to the next.
class SimulatedDeployment : public ::testing::Test {
 protected:
  fs::path write_package(const tvq::test::CodexPackageSpec& spec = {}) {
    const auto built = tvq::test::build_codex_package(spec);
    const fs::path file = host.root() / "staged" / (built.moniker + ".msix");
    fs::create_directories(file.parent_path());
    tvq::testing::write_file(file, built.bytes);
    return file;
  }

  // Pairs the engine's result with the number of times it asked for recovery, so a test can tell a
  // plain deployment from one that first had to release a conflict.
  struct Sideloaded {
    std::expected<we::MsixSideloadReport, we::WinEngineError> result;
    int recovery_calls = 0;
  };
  Sideloaded sideload(const fs::path& package) {
    // Starts as an error, so a result that was never assigned cannot pass for a deployment.
    Sideloaded out{std::unexpected(we::WinEngineError::io("not run"))};
    // The full name is derived from the package file itself, so it matches the name the host
    // registers. The callback only counts; it changes nothing on the host.
    out.result = we::sideload_msix(package, SimulatedWindowsHost::package_full_name(package),
                                   [&] { ++out.recovery_calls; }, {});
    return out;
  }

  // Separates two kinds of absence: a query that ran and found nothing gives nullopt, while a
  // query that failed also records a test failure. Tests that expect the query itself to fail must
  // therefore call the engine directly.
  std::optional<std::string> registered() const {
    auto name = we::query_registered_msix_full_name();
    EXPECT_TRUE(name.has_value()) << name.error().display();
    return name.value_or(std::nullopt);
  }

  SimulatedWindowsHost host;
};

TEST_F(SimulatedDeployment, ADeploymentUnpacksTheMsixUnderWindowsAppsAndRegistersItsFullName) {
  const fs::path package = write_package();
  const std::string full_name = SimulatedWindowsHost::package_full_name(package);
  host.answer_deployment(package, {});
  // Shows that the host starts with nothing registered, so the name found later can only come from
  // this deployment.
  ASSERT_EQ(registered(), std::nullopt);

  const auto deployed = sideload(package);
  ASSERT_TRUE(deployed.result.has_value()) << deployed.result.error().display();
  EXPECT_TRUE(deployed.result->success);
  const fs::path location = host.windows_apps() / full_name;
  ASSERT_TRUE(deployed.result->installed.has_value());
  EXPECT_EQ(deployed.result->installed->path, path_to_utf8(location));
  EXPECT_EQ(deployed.result->installed->version, "26.1.3");  // read from the unpacked app
  EXPECT_TRUE(fs::is_regular_file(location / "AppxManifest.xml"));
  EXPECT_TRUE(fs::is_regular_file(location / "app" / "Codex.exe"));

  // Later answers written by the test keep what the deployment registered.
  host.answer_health();
  // Checked after answer_health on purpose: setting a new answer must not reset the registration.
  EXPECT_EQ(registered(), full_name);
  const auto installed = we::query_installed_msix_codex(path_to_utf8(host.default_install_root()));
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(installed->source, "msix");
  EXPECT_EQ(installed->path, path_to_utf8(location));
  EXPECT_EQ(deployed.recovery_calls, 0);
}

// The deployment's reported success and the registration it leaves behind are independent, so each
// case states both. The second case leaves out the registers setting and so relies on its default,
// which registers the package even though the deployment reports failure.
TEST_F(SimulatedDeployment, EveryDeploymentAnswer) {
  struct Case {
    const char* name;
    SimulatedWindowsHost::Deployment how;
    std::optional<bool> success;  // none: the sideload is an error
    bool registered;
    const char* error_start = "";
  } cases[] = {
      {"fails", {.success = false, .registers = false, .message = "0x80073CF3 package failed updates"}, false, false},
      {"fails yet registers", {.success = false, .message = "0x80073CF3 package failed updates"}, false, true},
      {"unreadable", {.registers = false, .unreadable = true}, std::nullopt, false, "install error: parse Add-AppxPackage result: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is shared by all cases. Without this, the package left by "fails yet registers"
    // would still be there when "unreadable" expects none.
    host.unregister_package();
    const fs::path package = write_package();
    host.answer_deployment(package, c.how);
    const auto deployed = sideload(package);
    // Tests whether a value is present, not whether it is true: a case with success = false still
    // takes this branch and expects a readable report. Only nullopt means the sideload itself is
    // an error.
    if (c.success) {
      ASSERT_TRUE(deployed.result.has_value()) << deployed.result.error().display();
      EXPECT_EQ(deployed.result->success, *c.success);
      EXPECT_EQ(deployed.result->message, c.how.message);
    } else {
      ASSERT_FALSE(deployed.result.has_value());
      // Only the start is compared, because the parser's own wording follows the prefix.
      EXPECT_TRUE(deployed.result.error().display().starts_with(c.error_start)) << deployed.result.error().display();
    }
    EXPECT_EQ(registered().has_value(), c.registered);
  }
}

TEST_F(SimulatedDeployment, AHangingDeploymentRunsPastItsDeadline) {
  const fs::path package = write_package();
  host.answer_deployment(package, {.hang = 30s});
  const auto run = we::run_powershell(we::add_appx_package_script(path_to_utf8(package)), 1s);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, we::PowerShellRunError::Kind::TimedOut);
}

TEST_F(SimulatedDeployment, TheFrameworkPrecheckFindsWhatTheWorldSays) {
  const fs::path package =
      write_package({.frameworks = {"Microsoft.VCLibs.140.00.UWPDesktop", "Microsoft.WindowsAppRuntime.1.5"}});
  struct Case {
    const char* name;
    // An empty list means the probe ran and found everything; nullopt means the probe could not
    // run at all.
    std::optional<std::vector<std::string>> missing;
    we::MsixDependencyPrecheck expected;
  } cases[] = {
      {"all present", std::vector<std::string>{}, {{}, "", true, true}},
      {"one missing",
       std::vector<std::string>{"Microsoft.VCLibs.140.00.UWPDesktop"},
       {{"Microsoft.VCLibs.140.00.UWPDesktop"},
        "required framework packages are not installed: Microsoft.VCLibs.140.00.UWPDesktop",
        true,
        false}},
      {"cannot run", std::nullopt, {{}, "framework dependency probe could not run; proceeding with sideload", false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.answer_dependency_precheck(c.missing);
    // Compares the whole result, flags included. A missing framework ends in true, false, while a
    // probe that cannot run ends in false, true, so an unanswered probe does not block the
    // sideload.
    EXPECT_EQ(we::precheck_msix_dependencies(package), c.expected);
  }
}

TEST_F(SimulatedDeployment, AWindowsUpdateDeploymentIsReleasedByTheApprovedRecoveryBeforeTheDeployment) {
  const fs::path package = write_package();
  host.answer_deployment(package, {});
  // The probe's answer is tied to this full name, which must be the same one sideload passes to
  // the engine.
  host.answer_conflict_probe(SimulatedWindowsHost::package_full_name(package), true);
  const auto deployed = sideload(package);
  ASSERT_TRUE(deployed.result.has_value()) << deployed.result.error().display();
  EXPECT_TRUE(deployed.result->success);
  EXPECT_EQ(deployed.recovery_calls, 1);

  host.answer_conflict_probe(SimulatedWindowsHost::package_full_name(package), false);
  // Each sideload starts its own count, so 0 here shows that this second run asked for no
  // recovery, whatever the first one did.
  EXPECT_EQ(sideload(package).recovery_calls, 0);
}

TEST_F(SimulatedDeployment, HealthRemovalAndTheInstallLocation) {
  host.answer_health();
  EXPECT_TRUE(we::check_msix_health(false).healthy);
  host.answer_health("the window never appeared");
  const auto unhealthy = we::check_msix_health(true);
  EXPECT_FALSE(unhealthy.healthy);
  EXPECT_EQ(unhealthy.reason, "package activation failed: the window never appeared");

  // Removal needs something to remove: the failing case must leave this registration in place, and
  // the succeeding one must clear it.
  host.register_package(host.root() / "apps" / "codex", "26.1.0.0");
  host.answer_removal(SimulatedWindowsHost::Removal::Fails);
  auto removed = we::remove_msix_package();
  ASSERT_TRUE(removed.has_value());
  // A removal that Windows refuses is a readable report with success = false, not an engine error.
  // Only output that cannot be parsed, as in the next case, becomes an error.
  EXPECT_FALSE(removed->success);
  EXPECT_EQ(removed->message, "package in use");
  EXPECT_TRUE(registered().has_value());

  host.answer_removal(SimulatedWindowsHost::Removal::Unreadable);
  removed = we::remove_msix_package();
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().display().starts_with("install error: parse Remove-AppxPackage result: "));

  host.answer_removal(SimulatedWindowsHost::Removal::Removes);
  removed = we::remove_msix_package();
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->success);
  EXPECT_EQ(registered(), std::nullopt);

  host.fail_registered_full_name();
  // Asks the engine directly because registered() would count the expected failure against the
  // test.
  EXPECT_FALSE(we::query_registered_msix_full_name().has_value());
  host.answer_registered_full_name("OPENAI.CODEX_26.1.0.0_X64__2P2NQSD0C76G0");
  // The upper-case name is accepted as Codex and comes back exactly as given, without being put
  // into the usual case.
  EXPECT_EQ(registered(), "OPENAI.CODEX_26.1.0.0_X64__2P2NQSD0C76G0");

  // Closing MSIX Codex goes on when its location cannot be had.
  host.fail_install_location();
  EXPECT_TRUE(we::close_msix_codex_processes(1s).has_value());
}

TEST_F(SimulatedDeployment, TheShortcutAndUninstallEntryScriptsSucceedOrFail) {
  const fs::path root = host.place_portable_codex(host.default_install_root(), "26.1.0.0");
  host.answer_portable_integration(true);
  // The same calls are repeated below with the same arguments after the host's answer is switched,
  // so the answer alone accounts for the different outcome.
  EXPECT_TRUE(we::register_uninstall_entry(root, "26.1.0.0", 1234).has_value());
  const auto shortcut = we::create_start_menu_shortcut(root);
  ASSERT_TRUE(shortcut.has_value()) << shortcut.error().display();

  host.answer_portable_integration(false);
  const auto entry = we::register_uninstall_entry(root, "26.1.0.0", 1234);
  ASSERT_FALSE(entry.has_value());
  // Looks for the script's own message anywhere in the text, since the engine may wrap it in
  // wording of its own.
  EXPECT_NE(entry.error().display().find("registry is read-only"), std::string::npos) << entry.error().display();
  EXPECT_FALSE(we::create_start_menu_shortcut(root).has_value());
}

TEST_F(SimulatedDeployment, EveryCallIsLoggedInOrder) {
  const fs::path package = write_package();
  host.answer_deployment(package, {});
  host.answer_health();
  ASSERT_TRUE(sideload(package).result.has_value());
  (void)we::check_msix_health(false);
  const auto scripts = host.scripts_run();
  const std::string full_name = SimulatedWindowsHost::package_full_name(package);
  // Compares the complete list, so an extra, missing or reordered script fails the test. The
  // conflict probe comes first even though no conflict was set up: sideload asks before every
  // deployment.
  EXPECT_EQ(scripts, (std::vector<std::string>{we::offline_appx_conflict_script(full_name),
                                               we::add_appx_package_script(path_to_utf8(package)),
                                               we::msix_health_script(false)}));
}

}  // namespace
