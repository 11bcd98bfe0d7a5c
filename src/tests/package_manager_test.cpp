// The package-manager route on this machine's own profile: a Node of the
// machine and its package manager (a POSIX script, or on Windows npm.cmd run
// through cmd.exe by the batch rule) play their parts from the sandbox's
// PATH, and the whole install falls through to them.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/app/routing/component_install.h"
#include "src/tests/quorix_component.h"
#include "testing/process.h"

namespace package_manager_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::test::QuorixComponent;
using tvq::testing::write_file;

// What the package manager does after answering its version probe.
struct NpmScript {
  std::string posix;
  std::string batch;
};

const NpmScript writes_entry{
    "prefix=\"$3\"\nmkdir -p \"$prefix/node_modules/@pelmor08/quorix/bin\"\n"
    "echo '// entry' > \"$prefix/node_modules/@pelmor08/quorix/bin/qxr.mjs\"\n",
    "mkdir \"%~3\\node_modules\\@pelmor08\\quorix\\bin\"\r\n"
    "echo // entry> \"%~3\\node_modules\\@pelmor08\\quorix\\bin\\qxr.mjs\"\r\n"};

class MachineNpm : public ::testing::Test {
 protected:
  MachineNpm() {
    QuorixComponent::place_program(component_.bin() / component_.node_name());
    settings_.run.probe_deadline = 20s;
    settings_.package_manager_deadline = 60s;
  }

  void npm_script(const NpmScript& script) {
    if (QuorixComponent::on_windows()) {
      write_file(component_.bin() / "npm.cmd",
                 "@echo off\r\nif \"%~1\"==\"--version\" (echo 10.0.0& exit /b 0)\r\n" + script.batch);
      return;
    }
    const fs::path npm = component_.bin() / "npm";
    write_file(
        npm, "#!/bin/sh\nPATH=/usr/bin:/bin\nif [ \"$1\" = --version ]; then echo 10.0.0; exit 0; fi\n" + script.posix);
    fs::permissions(npm, fs::perms::owner_all);
  }

  fs::path prefix() { return component_.sandbox().manager_data() / "quorix" / "runtime" / "2.22.0"; }

  QuorixComponent component_;
  routing::InstallSettings settings_;
};

TEST_F(MachineNpm, TheMachinesPackageManagerIsChosen) {
  npm_script(writes_entry);
  const auto runner = routing::choose_package_runner(settings_);
  ASSERT_TRUE(runner) << runner.error().text;
  EXPECT_EQ(runner->program.filename(), QuorixComponent::on_windows() ? "npm.cmd" : "npm");
  EXPECT_FALSE(runner->leading_argument);
  EXPECT_FALSE(runner->path_first);
}

TEST_F(MachineNpm, AnOldNodeIsNotUsed) {
  npm_script(writes_entry);
  component_.script({{"node:--version", {{"stdout", "v16.20.2\n"}, {"exit", 0}}}});
  // With no Node to use, the private runtime is fetched: here from a
  // distribution host that names no real host.
  settings_.addresses.node_dist_host = "https://node-dist.invalid";
  settings_.download.connect_timeout = 2s;
  const auto runner = routing::choose_package_runner(settings_);
  ASSERT_FALSE(runner);
  EXPECT_NE(runner.error().text, "未找到可用 npm");
}

TEST_F(MachineNpm, FailuresOfThePackageManagerRun) {
  struct Case {
    NpmScript script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"echo '  registry unreachable  ' >&2\nexit 3\n", "echo   registry unreachable  1>&2\r\nexit /b 3\r\n"},
       "Quorix 组件安装失败：registry unreachable"},
      {{"exit 1\n", "exit /b 1\r\n"}, "Quorix 组件安装失败：exit code: 1"},
      {{"exit 0\n", "exit /b 0\r\n"}, "Quorix 安装后未找到可执行组件"},
  };
  for (const auto& c : cases) {
    npm_script(c.script);
    EXPECT_EQ(routing::install_with_package_manager(settings_), std::unexpected(ManagerError::engine(c.error)));
  }
  if (QuorixComponent::on_windows()) return;
  settings_.package_manager_deadline = 300ms;
  npm_script({"sleep 30\n", ""});
  EXPECT_EQ(routing::install_with_package_manager(settings_),
            std::unexpected(ManagerError::engine("Quorix 组件安装失败：timed out after 0.3 s")));
}

TEST_F(MachineNpm, InstallComponentFallsThroughToThePackageManagerAndStartsTheService) {
  const auto port = QuorixComponent::free_port();
  write_file(component_.paths().component_config, json{{"port", port}, {"providers", json::object()}}.dump());
  npm_script(writes_entry);
  // The ready-made route fails without a trace (no package for this
  // platform, or none to download) and the package manager runs.
  settings_.addresses.component_index_host = "https://index.invalid";
  settings_.addresses.component_raw_host = "https://raw.invalid";
  settings_.download.connect_timeout = 2s;
  settings_.service = tvq::test::patient_service_options();
  settings_.run = settings_.service.run;
  const auto status = routing::install_component(settings_);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->service_state, tvq::records::QuorixServiceState::Ready);
  EXPECT_TRUE(fs::exists(prefix() / "node_modules" / "@pelmor08" / "quorix" / "bin" / "qxr.mjs"));
  EXPECT_EQ(component_.runs_of("service"), 1u);
}

}  // namespace package_manager_test
