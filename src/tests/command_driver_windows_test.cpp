// The command driver as another program drives it: one process per run, on
// this host (every Windows command refused) or as a simulated Windows host
// whose built-in release feed is a loopback mirror and whose folder dialog
// answers from its settings file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/windows_process.h"
#include "src/app/core/host.h"
#include "src/app/core/provenance.h"
#include "src/app/core/staging.h"
#include "platform/path_text.h"
#include "src/tests/codex_test_package.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/driver_session.h"
#include "src/tests/historical_mirror.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/net/release_mirror.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::platform::path_to_utf8;

// JSON text has to be UTF-8, and path::string() does not promise that on Windows, so paths go
// through this conversion before they enter a request or an expectation.
std::string text(const fs::path& path) { return path_to_utf8(path); }

// dump without an indent writes no line breaks and escapes those inside strings, so each request
// takes exactly one input line.
std::string lines_of(const std::vector<json>& requests) {
  std::string input;
  for (const auto& request : requests) input += request.dump() + "\n";
  return input;
}

TEST(CommandDriverOnThisHost, RefusesEveryWindowsCommand) {
  const std::vector<std::string> names = {
      "win_status",           "win_adopt",           "win_pick_existing_install", "win_plan_update",
      "win_stage_update",     "win_pick_install_dir", "win_reset_install_root",    "win_launch_codex",
      "win_restart_codex"};
  // Nine commands go out with no args key at all, and three more with the arguments they take,
  // which makes twelve requests.
  std::vector<json> requests;
  for (const auto& name : names) requests.push_back({{"cmd", name}});
  requests.push_back({{"cmd", "win_auto_stage_update"}, {"args", {{"enabled", true}, {"allowMetered", true}}}});
  requests.push_back({{"cmd", "win_set_install_root"}, {"args", {{"path", "/opt/codex/Codex"}}}});
  requests.push_back({{"cmd", "win_adopt_path"}, {"args", {{"path", "/opt/codex/Codex"}}}});
  const auto lines = tvq::test::drive(lines_of(requests));
  // Without this check a driver that printed nothing would pass, because the loop below would have
  // no lines to look at.
  ASSERT_EQ(lines.size(), requests.size());
  for (const auto& line : lines) {
    EXPECT_EQ(line, R"({"err":{"code":"unsupported_platform","message":"the current platform is not supported yet"}})");
  }
}

// Holds one simulated host and its mirror for a test that may run the driver several times. Each
// run is a new process, so whatever must last between runs lives in the host's sandbox. A test
// writes settings_file before its first run, since the constructor only passes its path on.
class CommandDriverAsWindows : public ::testing::Test {
 protected:
  CommandDriverAsWindows() {
    mirror.trust_in(host.sandbox);
    mirror.publish(tvq::testing::MirrorRelease{
        .manifest = tvq::test::mirror_manifest(package).dump(),
        .checksums = package.checksum_line,
        .packages = {{"win-x64", package.bytes}},
    });
    // The path is worked out before anything is downloaded, from the mirror's win_x64 address and
    // the package's moniker. It has to agree with where staging puts the package, or the signature
    // is set for a file that is not there.
    host.sign_as_publisher(
        tvq::app::download_cache_path(tvq::app::release_feed_urls(mirror.base()).win_x64, package.moniker + ".msix")
            .value());
    // Only the parent folder is made here; each test decides whether install_root is empty, holds
    // a portable Codex or does not exist.
    fs::create_directories(roots);
    host.sandbox.set_env("TVQ_DRIVER_SIMULATED_WINDOWS", text(settings_file));
  }
  // A launched Codex outlives the driver run that started it. The destructor body runs before the
  // members are destroyed, so the process is closed while the host's folders still exist. The
  // result is ignored because a test may have started nothing.
  ~CommandDriverAsWindows() override { (void)tvq::win_engine::close_managed_install_processes(0s, install_root); }

  void answer_dialogs_with(const std::optional<fs::path>& folder) {
    // Writes the whole file anew, so a later call changes the dialog's answer for the next driver
    // run. No folder becomes a JSON null, which the driver treats as a cancelled dialog.
    tvq::testing::write_file(settings_file,
                             json{{"stateFolder", text(host.root())},
                                  {"caBundle", text(host.root() / "release-mirror-ca.pem")},
                                  {"releaseBase", mirror.base()},
                                  {"folderDialog", folder ? json(text(*folder)) : json(nullptr)}}
                                 .dump());
  }

  // Each line's value (a rejection's record when `all_ok` is false; else a
  // rejection fails the test with its line).
  std::vector<json> drive(const std::vector<json>& requests, bool all_ok = true) {
    std::vector<json> values;
    for (const auto& line : tvq::test::drive_in(host.sandbox, lines_of(requests))) {
      const json answer = json::parse(line);
      if (all_ok) {
        EXPECT_TRUE(answer.contains("ok")) << line;
      }
      // Rejections and results share one list, so with all_ok false the caller has to tell them
      // apart by their content.
      values.push_back(answer.contains("ok") ? answer["ok"] : answer["err"]);
    }
    EXPECT_EQ(values.size(), requests.size());
    // Pads missing answers with null so that callers can index by request even after a short run;
    // the count check above has already recorded the failure.
    values.resize(requests.size());
    return values;
  }

  std::vector<std::string> started() const {
    std::vector<std::string> lines;
    std::istringstream in(tvq::testing::read_file(report));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> started_within(std::size_t count) const {
    // The driver may answer before the launched Codex has written its line, so this polls for up
    // to 20 seconds. On a timeout it returns what is there, and the caller's comparison then shows
    // the difference.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (started().size() < count && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
    return started();
  }

  // Must stay the first member: the paths below are initialised from host.root(), and members are
  // initialised in the order of their declaration.
  tvq::test::SimulatedWindowsHost host;
  tvq::testing::ReleaseMirror mirror;
  const tvq::test::CodexTestPackage package = tvq::test::build_codex_package();
  const fs::path settings_file = host.root() / "driver-windows.json";
  const fs::path roots = host.root() / "Roots";
  const fs::path install_root = roots / "Codex";
  const fs::path report = host.root() / "started.txt";
};

TEST_F(CommandDriverAsWindows, ChoosesTheRootPlansAndStagesFromTheMirror) {
  fs::create_directories(install_root);
  answer_dialogs_with(install_root);
  // All seven requests go to one process, so the package staged by the fifth is there for the
  // pre-download in the sixth, and the reset comes last so that it disturbs none of them.
  const auto values = drive({
      {{"cmd", "win_status"}},
      {{"cmd", "win_pick_install_dir"}},
      {{"cmd", "win_set_install_root"}, {"args", {{"path", text(install_root)}}}},
      {{"cmd", "win_plan_update"}},
      {{"cmd", "win_stage_update"}},
      {{"cmd", "win_auto_stage_update"}, {"args", {{"enabled", true}, {"allowMetered", false}}}},
      {{"cmd", "win_reset_install_root"}},
  });
  EXPECT_EQ(values[0], json::parse(R"({"installed":null,"status":"none","running":false})"));
  EXPECT_EQ(values[1], text(install_root));
  EXPECT_EQ(values[2]["installRoot"], text(install_root));
  EXPECT_EQ(values[3]["manifestUrl"], mirror.base() + "/latest/manifest");
  EXPECT_EQ(values[3]["plan"]["packageMoniker"], package.moniker);
  EXPECT_EQ(values[4]["hashVerified"], true);
  EXPECT_EQ(values[4]["installReady"], true);
  EXPECT_EQ(values[5]["reason"], "staged");
  EXPECT_EQ(values[6]["installRoot"], text(host.default_install_root()));
  // The pre-download found the package staged a line earlier.
  EXPECT_EQ(mirror.count("latest/win-x64"), 1u);
}

// A mirror that answers with no length at all gets past curl's own cap;
// the texts the program fetches are still held to theirs.
TEST_F(CommandDriverAsWindows, TextsPastTheCapWithoutALengthAreRefused) {
  tvq::test::drive_as_simulated_windows(host, mirror, settings_file);
  // 9 << 20 is 9437184 bytes, which is 1048576 more than the 8388608 allowed, so the padding alone
  // is enough to pass the cap.
  const std::string padding(9 << 20, '#');
  mirror.publish(tvq::testing::MirrorRelease{
      .manifest = tvq::test::mirror_manifest(package).dump(),
      .checksums = package.checksum_line + "\n" + padding,
      .packages = {{"win-x64", package.bytes}},
  });
  const auto older = tvq::test::historical_asset(mirror, tvq::test::build_codex_release("26.1.3"));
  std::string release = tvq::test::historical_release_json(mirror, older);
  // Position 1 is just after the opening brace, so the padding goes in as a first field and the
  // release stays valid JSON. Its size is then the only thing to refuse.
  release.insert(1, R"("body":")" + padding + R"(",)");
  mirror.publish_history(tvq::testing::MirrorHistory{.releases = {{older.tag, release}}, .files = {}});
  mirror.send_without_length(true);
  const auto values = drive({{{"cmd", "win_plan_update"}},
                             {{"cmd", "historical_release_catalog"}, {"args", {{"architecture", "x64"}}}}},
                            false);
  for (const json& value : values) {
    EXPECT_NE(value.dump().find("text response exceeded 8388608 bytes"), std::string::npos) << value;
  }
  // One request for the checksums means that the oversized text was not fetched a second time.
  EXPECT_EQ(mirror.count("latest/checksums"), 1u);
}

TEST_F(CommandDriverAsWindows, AdoptsAPickedInstallAndRestartsIt) {
  host.place_portable_codex(install_root, "26.1.0.0");
  // Each start of this Codex adds one line to the report and then keeps running, which lets the
  // test count the starts and still find a live process.
  tvq::testing::write_file(install_root / "Codex.steps",
                           fmt::format("output\n{}\necho\nstarted\nsleep\n60000\n", text(report)));
  answer_dialogs_with(std::nullopt);
  // A cancelled dialog is a success with a null value and not an error. The adopt after it finds
  // nothing, although a portable Codex already stands in install_root, because no root has been
  // chosen yet.
  const auto cancelled = drive({{{"cmd", "win_pick_existing_install"}}, {{"cmd", "win_adopt"}}}, false);
  EXPECT_EQ(cancelled[0], nullptr);
  EXPECT_EQ(cancelled[1], json::parse(R"({"code":"internal_error","message":"no Windows Codex detected to adopt"})"));

  answer_dialogs_with(install_root);
  const auto values = drive({
      {{"cmd", "win_pick_existing_install"}},
      {{"cmd", "win_adopt_path"}, {"args", {{"path", text(install_root)}}}},
      {{"cmd", "win_set_install_root"}, {"args", {{"path", text(install_root)}}}},
      {{"cmd", "win_adopt"}},
      {{"cmd", "win_status"}},
      {{"cmd", "win_launch_codex"}},
  });
  EXPECT_EQ(values[0]["path"], text(install_root));
  EXPECT_EQ(values[0]["version"], "26.1.0.0");
  EXPECT_EQ(values[1]["status"], "managed");
  EXPECT_EQ(values[2]["installRoot"], text(install_root));
  EXPECT_EQ(values[3]["status"], "managed");
  EXPECT_EQ(values[4]["status"], "managed");
  EXPECT_EQ(values[5], nullptr);
  EXPECT_EQ(started_within(1), std::vector<std::string>{"started"});
  // Stops the test if Codex is not running, since the restart below would then prove nothing about
  // closing a live process.
  ASSERT_EQ(tvq::win_engine::managed_install_running(install_root), true);

  // A later run finds it running, closes it and starts it again.
  EXPECT_EQ(drive({{{"cmd", "win_restart_codex"}}})[0], nullptr);
  // A second line shows that Codex really was started anew; a restart that left the old process
  // alone would still report one.
  EXPECT_EQ(started_within(2), (std::vector<std::string>{"started", "started"}));
  EXPECT_EQ(tvq::win_engine::managed_install_running(install_root), true);
  // The install was adopted by its path and again by win_adopt, yet it must be recorded once.
  EXPECT_EQ(tvq::app::load_provenance().store.managed.size(), 1u);
}

}  // namespace
