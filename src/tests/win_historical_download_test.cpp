// The release picker's commands against the loopback mirror serving the
// code-hosting service's release listing and downloads (its API host and
// web host both pointed at it): the catalogue, an older release downloaded,
// verified and installed, a download of the wrong length, and a paused
// download kept with its historical selection and resumed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "src/app/core/download_flags.h"
#include "src/app/windows/install_tx.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "src/tests/historical_mirror.h"
#include "src/tests/windows_command_world.h"
#include "src/tests/windows_install_world.h"
#include "testing/file_system.h"
#include "testing/net/release_mirror.h"

namespace win_historical_download_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::test::err_record;
using tvq::test::ok_value;

// Runs the release picker's commands against a local mirror that publishes two releases, and
// follows a download from the catalogue to the finished install. The mirror's request log and the
// world's journal of emitted events show what was fetched and reported. A test prepares the host
// for the release it wants, takes a token, and then installs with both. The pause test runs the
// install beside the test itself, since the pause has to arrive while bytes are still coming in.
class HistoricalDownload : public ::testing::Test {
 protected:
  // Both the API host and the web host point at the mirror, so the release data and the package
  // files come from the same local server. The newer release is published first, which is the
  // order the catalogue test expects.
  HistoricalDownload() {
    mirror.trust_in(w.host.sandbox);
    auto sources = w.host.state_sources(mirror.base());
    sources.release_mirror.api_host = mirror.authority();
    sources.release_mirror.web_host = mirror.authority();
    w.use_sources(std::move(sources));
    w.world().context.windows.install_system = [](const tvq::state::ManagerState& state) {
      tvq::app::WindowsInstallSystem system{
          .journal = tvq::app::program_journal_context(state.codex_self_update, state.host)};
      system.close_install = tvq::test::quick_close;
      return system;
    };
    w.host.answer_health();
    w.host.answer_dependency_precheck(std::vector<std::string>{});
    tvq::test::publish_historical(mirror, {newer, older});
  }
  // Closes what an install may have started, in the default root and the simulated WindowsApps
  // folder. The host is still alive here, since members are destroyed after this body.
  ~HistoricalDownload() override {
    for (const auto& folder : {w.host.default_install_root(), w.host.windows_apps()}) {
      (void)tvq::test::quick_close(5s, folder);
    }
  }

  // The null localPath is what makes this a download rather than an install from a picked file.
  // The null expectations say that no Codex is installed yet, and blockUpdates is off, so the
  // updater choice stays out of these tests.
  json install_args(const tvq::test::HistoricalAsset& asset, const std::string& token) {
    return {{"confirm", true},
            {"token", token},
            {"releaseTag", asset.tag},
            {"assetName", asset.name},
            {"localPath", nullptr},
            {"architecture", "x64"},
            {"blockUpdates", false},
            {"installRoot", nullptr},
            {"expected", {{"currentPath", nullptr}, {"currentVersion", nullptr}, {"currentSource", nullptr}}}};
  }
  // Returns an empty token if the answer is not a string, so a failure shows up in the install's
  // answer instead of as an exception.
  std::string begin() {
    const json token = ok_value(w.call("begin_operation", {{"kind", "install"}}));
    return token.is_string() ? token.get<std::string>() : std::string();
  }
  // Returns "none" until the operation behind the token has a recorded completion.
  std::string completion(const std::string& token) {
    const json done = ok_value(w.call("get_operation_completion", {{"token", token}}));
    return done.is_object() ? done["state"].get<std::string>() : "none";
  }
  // Looks through the progress events emitted so far for one with a downloaded count above zero. A
  // line that does not parse is skipped, and an event without the count is taken as zero.
  bool some_bytes_arrived() {
    for (const auto& line : w.world().journal.with_prefix("emit win://download-progress ")) {
      const json event = json::parse(line, nullptr, false);
      if (event.is_object() && event.value("downloaded", 0) > 0) return true;
    }
    return false;
  }

  tvq::test::WindowsCommandWorld w;
  tvq::testing::ReleaseMirror mirror;
  // Both releases are built from the mirror, so they must stay declared after it: members are
  // initialised in the order of their declaration.
  const tvq::test::HistoricalAsset newer =
      tvq::test::historical_asset(mirror, tvq::test::build_codex_release("26.2.0"));
  const tvq::test::HistoricalAsset older =
      tvq::test::historical_asset(mirror, tvq::test::build_codex_release("26.1.3"));
};

// The architecture is trimmed and matched without regard to case, so " X86_64 " becomes x64. A
// name outside the two supported ones is refused instead of giving an empty catalogue.
TEST_F(HistoricalDownload, TheCatalogueComesFromTheMirror) {
  const json catalog = ok_value(w.call("historical_release_catalog", {{"architecture", " X86_64 "}}));
  EXPECT_EQ(catalog["platform"], "windows");
  EXPECT_EQ(catalog["architecture"], "x64");
  ASSERT_EQ(catalog["releases"].size(), 2u) << catalog;
  EXPECT_EQ(catalog["releases"][1]["tag"], older.tag);
  EXPECT_EQ(catalog["releases"][1]["assets"][0]["name"], older.name);
  // The release 26.1.3 appears here in its four-part package form, with a zero added at the end.
  EXPECT_EQ(catalog["releases"][1]["assets"][0]["packageVersion"], "26.1.3.0");
  EXPECT_EQ(w.call("historical_release_catalog", {{"architecture", "universal"}}).answer,
            err_record("internal_error", "不支持的安装包架构：universal（仅支持 arm64 / x64）"));
}

// Follows a whole download install by its requests, its progress events and the state of the cache
// afterwards.
TEST_F(HistoricalDownload, AnOlderReleaseIsDownloadedVerifiedAndInstalledThenTheCacheIsEmptied) {
  tvq::test::prepare_historical_download(w.host, older);
  const std::string token = begin();
  const json report = ok_value(w.call("win_install_historical_release", install_args(older, token)));
  EXPECT_EQ(report["action"], "msix-sideload");
  EXPECT_EQ(report["installed"]["version"], "26.1.3");
  EXPECT_EQ(completion(token), "succeeded");
  // The release was read by its tag and its checksum file before the download.
  std::vector<std::string> paths;
  for (const auto& request : mirror.requests()) paths.push_back(request.path);
  // Exactly three requests: installing by tag does not read the release listing, and the checksum
  // file comes before the package it vouches for.
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_TRUE(paths[0].ends_with("/releases/tags/" + older.tag));
  EXPECT_TRUE(paths[1].ends_with("/SHA256SUMS-windows.txt"));
  EXPECT_TRUE(paths[2].ends_with(older.name));
  // Progress went to the page with the token.
  bool tagged = false;
  for (const auto& line : w.world().journal.with_prefix("emit win://download-progress ")) {
    tagged = tagged || json::parse(line, nullptr, false).value("operationId", "") == token;
  }
  EXPECT_TRUE(tagged);
  // The package is deleted from the cache after the install, whereas a local install leaves other
  // cached files in place.
  EXPECT_FALSE(fs::exists(tvq::app::download_cache_path(older.url, older.name).value()));
}

// The length is checked before anything is installed, so no app is activated and the status shows
// no install.
TEST_F(HistoricalDownload, ADownloadOfTheWrongLengthIsRefused) {
  // Publishes the release again with a body five bytes longer than the package. For a package of
  // 1000 bytes the message would read 1005 != 1000: the received size first, then the expected
  // one.
  tvq::test::publish_historical(mirror, {older}, {older.package.bytes + "extra"});
  const fs::path cached = tvq::test::prepare_historical_download(w.host, older);
  const auto answer = w.call("win_install_historical_release", install_args(older, begin())).answer;
  EXPECT_EQ(answer, err_record("engine_error",
                               fmt::format("update engine error: MSIX 大小不匹配（{} != {}）",
                                           older.package.bytes.size() + 5, older.package.bytes.size())));
  EXPECT_TRUE(w.host.activations().empty());
  EXPECT_FALSE(ok_value(w.call("win_status"))["installed"].is_object());
}

// Pausing ends the running install with the code "cancelled", but the selection and the bytes
// already fetched are kept. A second install of the same release then continues from them.
TEST_F(HistoricalDownload, APausedDownloadKeepsItsSelectionAndResumes) {
  tvq::test::prepare_historical_download(w.host, older);
  // Slows the mirror down so that the download is still running when the pause is sent.
  mirror.throttle(16 * 1024, 40ms);
  const std::string token = begin();
  const json args = install_args(older, token);
  // Started without waiting, so the test can watch the progress and send the pause in the
  // meantime.
  auto running = w.start("win_install_historical_release", args);
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!some_bytes_arrived() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  // The loop above also ends when its 60 seconds are up, so this separates real progress from a
  // timeout.
  ASSERT_TRUE(some_bytes_arrived());
  // The pause names the operation by its token and answers true when it was accepted.
  EXPECT_EQ(ok_value(w.call("win_pause_download", {{"operationId", token}})), true);
  w.wait_for(running, 60s);
  ASSERT_TRUE(running->has_value());
  EXPECT_EQ(json::parse((*running)->json)["code"], "cancelled") << (*running)->json;

  const json kept = ok_value(w.call("get_paused_operation_snapshot"));
  ASSERT_TRUE(kept.is_object()) << kept;
  EXPECT_EQ(kept["paused"], true);
  // The snapshot holds what is needed to ask for the same install again: the release and asset,
  // both forms of the version, the updater choice and the expected state. localPath is null
  // because this was a download.
  const json& historical = kept["historical"];
  EXPECT_EQ(historical["selection"]["releaseTag"], older.tag);
  EXPECT_EQ(historical["selection"]["assetName"], older.name);
  EXPECT_EQ(historical["selection"]["version"], "26.1.3");
  EXPECT_EQ(historical["selection"]["packageVersion"], "26.1.3.0");
  EXPECT_EQ(historical["selection"]["localPath"], nullptr);
  EXPECT_EQ(historical["blockUpdates"], false);
  EXPECT_EQ(historical["expectation"]["platform"], "windows");

  mirror.unthrottle();
  // The paused install has ended, so the resumed one runs under a token of its own.
  const std::string resumed = begin();
  EXPECT_EQ(ok_value(w.call("win_install_historical_release", install_args(older, resumed)))["success"], true);
  const auto requests = mirror.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests.back().path.ends_with(older.name));
  // A range on the last request shows that the download went on from the kept bytes instead of
  // starting over.
  EXPECT_TRUE(requests.back().range.has_value());
  EXPECT_EQ(completion(resumed), "succeeded");
  // Once the resumed install succeeds, the paused snapshot is gone, so it is not offered again.
  EXPECT_EQ(ok_value(w.call("get_paused_operation_snapshot")), nullptr);
}

}  // namespace win_historical_download_test
