// The release picker's two commands in their macOS flavour on a simulated
// Mac, as the page calls them: the catalogue from a loopback code-hosting
// service through Debian's curl, and a disk image or zip picked in the
// Downloads folder. Native only: the service is the loopback TLS mirror and
// the stand-in tools unpack with Debian's unzip.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "src/errors/command_error.h"
#include "platform/path_text.h"
#include "src/tests/command_world.h"
#include "src/tests/simulated_macos_host.h"
#include "testing/file_system.h"
#include "testing/net/release_mirror.h"
#include "testing/zip_writer.h"

namespace mac_historical_commands_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::app::Arch;
using tvq::app::HostInfo;
using tvq::app::Platform;
using tvq::errors::ManagerError;
using tvq::test::ok_value;

// Flattens an outcome to one string, so that a single comparison checks both the kind of answer
// and its JSON, and a failure prints them.
std::string said(const tvq::test::Outcome& outcome) {
  return outcome.answer ? (outcome.answer->ok ? "ok " : "err ") + outcome.answer->json : "no answer";
}
// The counterpart of `said` for an expected refusal: the error goes through the manager's own
// conversion, and code and message are dumped as JSON. The comparison is of text, so an answer
// with a further field would not match.
std::string refused_with(const ManagerError& error) {
  const auto record = tvq::errors::from_manager_error(error);
  return "err " + json{{"code", record.code}, {"message", record.message}}.dump();
}

// One release of every kind of package the service may list.
constexpr const char* tag = "codex-app-26.1.3";
// Six assets of which a listing for one architecture must keep two, its disk image and its zip.
// The Windows package and the checksum file belong in neither list.
const std::vector<std::string> asset_names = {
    "Codex-mac-arm64.dmg",          "Codex-mac-x64.dmg",
    "Codex-darwin-arm64-26.1.3.zip", "Codex-darwin-x64-26.1.3.zip",
    "OpenAI.Codex_26.1.3.0_x64__2p2nqsd0c76g0.Msix", "SHA256SUMS-macos.txt",
};

// A simulated Mac whose release listing comes from the loopback mirror. The constructor publishes
// one release after `world` is built, which is early enough because the mirror is asked only when
// a command runs.
struct MacPickerWorld {
  // `api_host` in place of the mirror's: where the listing is asked.
  explicit MacPickerWorld(Arch arch = Arch::Arm64, std::optional<std::string> api_host = std::nullopt)
      : world(sources(arch, std::move(api_host))) {
    mirror.trust_in(host.sandbox);
    tvq::testing::MirrorHistory history;
    json assets = json::array();
    for (const auto& name : asset_names) {
      // Size and digest only have to be well formed: the tests list these assets and never
      // download them, so nothing is compared with the 64 letters.
      assets.push_back({{"name", name},
                        {"browser_download_url", fmt::format("{}/{}/{}", mirror.history_download_base(), tag, name)},
                        {"size", 1000},
                        {"digest", "sha256:" + std::string(64, 'a')}});
    }
    history.releases.emplace_back(tag, json{{"tag_name", tag},
                                            {"draft", false},
                                            {"prerelease", false},
                                            {"published_at", "2026-01-02T03:04:05Z"},
                                            {"assets", assets}}
                                           .dump());
    mirror.publish_history(std::move(history));
  }
  // Runs while `world` is being initialised, so it may touch only `host` and `mirror`, which are
  // complete by then.
  tvq::state::ManagerStateSources sources(Arch arch, std::optional<std::string> api_host) {
    auto sources = host.state_sources();
    // The architecture is the test's choice, so the result does not depend on the machine that
    // runs it.
    sources.host = HostInfo::make(Platform::Macos, arch);
    // Only the listing's host can be replaced; the web host stays the mirror in either case.
    sources.release_mirror.api_host = api_host.value_or(mirror.authority());
    sources.release_mirror.web_host = mirror.authority();
    return sources;
  }
  // Asks for the catalogue and returns each asset as "name architecture format", in the order of
  // the answer, so a test compares names, classification and order at once.
  std::vector<std::string> listed(const std::string& architecture) {
    const json catalog = ok_value(world.call("historical_release_catalog", {{"architecture", architecture}}));
    std::vector<std::string> names;
    // A catalogue without "releases" gives an empty list, which fails the caller's comparison with
    // a readable difference instead of an exception.
    for (const auto& release : catalog.value("releases", json::array())) {
      for (const auto& asset : release["assets"]) {
        names.push_back(fmt::format("{} {} {}", asset["name"].get<std::string>(),
                                    asset["architecture"].get<std::string>(), asset["format"].get<std::string>()));
      }
    }
    EXPECT_EQ(catalog.value("platform", ""), "macos") << catalog;
    return names;
  }

  // The order of these three matters: `world` is built from `sources`, which reads both members
  // above it, and it is destroyed before them.
  tvq::test::SimulatedMacosHost host;
  tvq::testing::ReleaseMirror mirror;
  tvq::test::CommandWorld world;
};

TEST(MacHistoricalCatalogue, ListsTheDiskImagesAndZipsOfTheChosenArchitecture) {
  MacPickerWorld arm;
  const std::vector<std::string> arm64 = {"Codex-mac-arm64.dmg arm64 dmg", "Codex-darwin-arm64-26.1.3.zip arm64 zip"};
  // The requested architecture is trimmed and matched without regard to case, and aliases count:
  // "aarch64" means arm64 here, as "amd64" means x64 below.
  EXPECT_EQ(arm.listed(" ARM64 "), arm64);
  EXPECT_EQ(arm.listed("aarch64"), arm64);
  // An operation running does not hold the listing back.
  EXPECT_TRUE(ok_value(arm.world.call("begin_operation", {{"kind", "install"}})).is_string());
  EXPECT_EQ(arm.listed("arm64"), arm64);
  // Three listings, three requests: each call asks the service again instead of reusing an earlier
  // answer.
  EXPECT_EQ(arm.mirror.count("/releases"), 3u);

  MacPickerWorld intel(Arch::X64);
  EXPECT_EQ(intel.listed("amd64"),
            (std::vector<std::string>{"Codex-mac-x64.dmg x64 dmg", "Codex-darwin-x64-26.1.3.zip x64 zip"}));
}

TEST(MacHistoricalCatalogue, ARefusedProxyFailsBeforeAnyRequestAndAFailedFetchNamesCurl) {
  {
    MacPickerWorld w;
    // The proxy reaches the command through the saved settings, so they must be on disk before the
    // call. The ftp scheme is what gets refused.
    auto settings = tvq::app::default_settings(w.world.manager.host);
    settings.proxy_mode = tvq::records::ProxyMode::Custom;
    settings.custom_proxy_url = "ftp://proxy.example:21";
    ASSERT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
    const auto outcome = w.world.call("historical_release_catalog", {{"architecture", "arm64"}});
    ASSERT_TRUE(outcome.answer.has_value());
    EXPECT_FALSE(outcome.answer->ok);
    EXPECT_NE(outcome.answer->json.find("代理协议必须是 http、https、socks5 或 socks5h"), std::string::npos)
        << outcome.answer->json;
    // The mirror was reachable, so an empty request list shows that the proxy was checked before
    // anything was fetched.
    EXPECT_TRUE(w.mirror.requests().empty());
  }
  {
    // Nothing listens where the listing is asked.
    MacPickerWorld w(Arch::Arm64, "127.0.0.1:1");
    // Port 1 on the loopback address stands in for the API host, so the connection itself fails.
    // The error is compared up to "/repos/" only, as what follows is not fixed here.
    const auto outcome = w.world.call("historical_release_catalog", {{"architecture", "arm64"}});
    ASSERT_TRUE(outcome.answer.has_value());
    EXPECT_FALSE(outcome.answer->ok);
    const json error = json::parse(outcome.answer->json);
    // The listing is handed the fetcher's own text.
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(
        "update engine error: io error: curl failed for https://127.0.0.1:1/repos/"))
        << error;
  }
}

// A Codex bundle of `architectures` packed as the stand-in tools read both
// kinds: a zip (hdiutil takes it for a disk image).
fs::path packed_codex(tvq::test::SimulatedMacosHost& host, const fs::path& package, const std::string& architectures) {
  // The folder is named after the package, so two packages of one test never share a layout. Its
  // content becomes the top of the archive, which puts Codex.app at the root.
  const fs::path layout = host.root() / "layout" / package.filename();
  host.place_codex(layout / "Codex.app", {.version = "2613", .short_version = "26.1.3", .architectures = architectures});
  fs::create_directories(package.parent_path());
  tvq::testing::write_zip(package, tvq::testing::zip_entries_of_folder(layout));
  return package;
}

// Lists what lies directly in the staging root. A root that cannot be determined or does not exist
// gives an empty list too, since "nothing was left" is what the caller wants to know.
std::vector<fs::path> staging_left() {
  std::vector<fs::path> left;
  std::error_code ec;
  if (const auto root = tvq::app::staging_root()) {
    for (const auto& entry : fs::directory_iterator(*root, ec)) left.push_back(entry.path());
  }
  return left;
}

TEST(MacHistoricalPick, APickedPackageIsInspectedWhereItLiesAndNothingStays) {
  MacPickerWorld w;
  const fs::path downloads = w.host.sandbox.home() / "Downloads";
  const fs::path image = packed_codex(w.host, downloads / "Codex-mac-arm64.dmg", "arm64");
  const fs::path zip = packed_codex(w.host, downloads / "Codex-darwin-arm64-26.1.3.zip", "arm64");
  // Kept for the comparison at the end, which shows that the inspections left the user's file as
  // it was.
  const std::string image_bytes = tvq::testing::read_file(image);

  // An answer must be queued before each call that is to pick something. With nothing queued the
  // pick counts as cancelled, which the third call below relies on.
  w.world.pickers.queue_answer(tvq::platform::PickedEntry(image));
  const json selection = ok_value(w.world.call("historical_pick_local_package", {{"architecture", "arm64"}}));
  // The version comes from the bundle and not from the file name: "Codex-mac-arm64.dmg" carries
  // none, yet the answer has 26.1.3, and the release tag is "local-signed-" followed by it.
  EXPECT_EQ(selection, (json{{"path", tvq::platform::path_to_utf8(image)},
                             {"fileName", "Codex-mac-arm64.dmg"},
                             {"size", image_bytes.size()},
                             {"releaseTag", "local-signed-26.1.3"},
                             {"version", "26.1.3"},
                             {"assetName", "Codex-mac-arm64.dmg"},
                             {"architecture", "arm64"},
                             {"format", "dmg"},
                             {"packageVersion", nullptr}}));
  const auto requests = w.world.pickers.requests();
  // Stops the test here if the count is off, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "选择从 GitHub Release 下载的 Codex 安装包");
  EXPECT_EQ(requests[0].filters,
            (std::vector<tvq::platform::PickFilter>{{"Codex DMG / ZIP", {"dmg", "zip"}}}));
  // The dialog opens in the home folder's Downloads, where this test put its packages.
  EXPECT_EQ(requests[0].starting_folder, std::optional<fs::path>(downloads));

  w.world.pickers.queue_answer(tvq::platform::PickedEntry(zip));
  EXPECT_EQ(ok_value(w.world.call("historical_pick_local_package", {{"architecture", "aarch64"}}))["format"], "zip");
  // Cancelled: null, not an error.
  EXPECT_EQ(w.world.call("historical_pick_local_package", {{"architecture", "arm64"}}).answer, tvq::test::ok("null"));
  // A bundle for the other processor is refused with the inspection's text.
  const fs::path intel = packed_codex(w.host, downloads / "Codex-mac-x64.dmg", "x86_64");
  // The bundle says x86_64, while the refusal speaks of x64: the processor's name is normalised
  // before it is compared with the requested arm64.
  w.world.pickers.queue_answer(tvq::platform::PickedEntry(intel));
  EXPECT_EQ(said(w.world.call("historical_pick_local_package", {{"architecture", "arm64"}})),
            refused_with(ManagerError::engine("本地安装包架构 x64 与所选设备架构 arm64 不一致")));

  // Checked after all the picks, so it covers the refused package as well as the accepted ones.
  EXPECT_EQ(staging_left(), std::vector<fs::path>{});
  EXPECT_EQ(tvq::testing::read_file(image), image_bytes);
  EXPECT_TRUE(w.mirror.requests().empty());
  // Picking and inspecting leave no operation behind in the lock.
  EXPECT_FALSE(w.world.manager.operation_lock.snapshot().has_value());
}

// The arguments the page would send for a picked package. Tag, name and path are taken from the
// selection, so they describe the file as it was when picked. The null path and build say that the
// user confirmed a Mac without Codex.
json install_args(const json& token, const json& selection, bool confirm = true) {
  return {{"confirm", confirm},
          {"token", token},
          {"releaseTag", selection["releaseTag"]},
          {"assetName", selection["assetName"]},
          {"localPath", selection["path"]},
          {"architecture", "arm64"},
          {"blockUpdates", true},
          {"expectedCurrentPath", nullptr},
          {"expectedCurrentBuild", nullptr}};
}

TEST(MacHistoricalInstall, AGatedCallLeavesTheTokenAndAChangedPickedFileIsRefusedFromItsCopy) {
  MacPickerWorld w;
  const fs::path picked = packed_codex(w.host, w.host.sandbox.home() / "Downloads" / "Codex-mac-arm64.dmg", "arm64");
  w.world.pickers.queue_answer(tvq::platform::PickedEntry(picked));
  const json selection = ok_value(w.world.call("historical_pick_local_package", {{"architecture", "arm64"}}));
  ASSERT_EQ(selection["releaseTag"], "local-signed-26.1.3");
  // This token serves both of the next calls. The second gets as far as comparing the installed
  // Codex, so the unconfirmed first call did not use it up.
  const json token = ok_value(w.world.call("begin_operation", {{"kind", "install"}}));

  // Unconfirmed: refused before the claim.
  EXPECT_EQ(said(w.world.call("mac_install_historical_release", install_args(token, selection, false))),
            refused_with(ManagerError::internal("拒绝执行：macOS 历史版本安装必须带显式 confirm")));
  // A Codex the user did not confirm is there now: stale, nothing touched.
  json expecting = install_args(token, selection);
  // No Codex is installed on this host, so an expected build 7 in /Applications cannot match what
  // is found.
  expecting["expectedCurrentPath"] = "/Applications/Codex.app";
  expecting["expectedCurrentBuild"] = 7;
  const auto stale = w.world.call("mac_install_historical_release", expecting);
  ASSERT_TRUE(stale.answer.has_value());
  EXPECT_EQ(json::parse(stale.answer->json).value("code", ""), "stale_expectation") << stale.answer->json;

  // The file changes after the pick: its copy carries another version.
  const fs::path layout = w.host.root() / "layout-newer";
  // Same architecture, new version: the selection still says 26.1.3, the file now holds 26.1.4.
  // Only the version can therefore give the change away.
  w.host.place_codex(layout / "Codex.app", {.version = "2614", .short_version = "26.1.4", .architectures = "arm64"});
  tvq::testing::write_zip(picked, tvq::testing::zip_entries_of_folder(layout));
  // Read after the swap, because the later comparison has to show that the install left the user's
  // file as it found it.
  const std::string swapped_in = tvq::testing::read_file(picked);
  // The stale call has finished its operation, so the last attempt begins one of its own; its
  // completion is looked up by this token below.
  const json next = ok_value(w.world.call("begin_operation", {{"kind", "install"}}));
  const auto changed = w.world.call("mac_install_historical_release", install_args(next, selection));
  ASSERT_TRUE(changed.answer.has_value());
  EXPECT_EQ(said(changed), refused_with(ManagerError::stale_expectation("本地安装包在确认后发生变化，请重新选择并确认")));
  EXPECT_FALSE(fs::exists(w.host.applications() / "Codex.app"));
  EXPECT_EQ(tvq::testing::read_file(picked), swapped_in);
  // Neither the copy nor the unpacked bundle stays.
  std::vector<fs::path> files;
  std::error_code ec;
  // Folders may remain in the staging root; only files count as leftovers. A missing root ends the
  // loop at once through `ec`.
  for (const auto& entry : fs::recursive_directory_iterator(tvq::app::staging_root().value(), ec)) {
    if (!entry.is_directory()) files.push_back(entry.path());
  }
  EXPECT_EQ(files, std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(w.host.applications() / ".zorv-tessarin-staging"));
  // The refusal came before anything was moved into place, so the outcome is known, unlike a
  // failure while committing.
  EXPECT_EQ(ok_value(w.world.call("get_operation_completion", {{"token", next}}))["state"], "failed-before-commit");
  // Nothing changed, so Codex's own updater was never switched.
  EXPECT_FALSE(w.host.user_environment->value("CODEX_SPARKLE_ENABLED").has_value());
  // The package came from the local path, so the whole test must not have asked the mirror for
  // anything.
  EXPECT_TRUE(w.mirror.requests().empty());
}

}  // namespace mac_historical_commands_test
