// Planning, staging, pre-downloading, pausing and cancelling a Windows
// update against a loopback release mirror over TLS, on a simulated Windows
// host: real curl, files, zip and hashing; PowerShell (capability probe,
// signature check) answered by the host's stand-in.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/download.h"
#include "records/json_writer.h"
#include "records/win_update_records.h"
#include "src/app/core/download_flags.h"
#include "src/app/core/install_common.h"
#include "src/app/core/provenance.h"
#include "src/app/core/staging.h"
#include "src/app/windows/win_download_control.h"
#include "src/app/windows/win_stage.h"
#include "src/app/windows/win_update_plan.h"
#include "platform/path_text.h"
#include "src/tests/codex_test_package.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/log_capture.h"
#include "testing/net/release_mirror.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvq::app::DownloadProgress;
using tvq::app::OperationKind;
using tvq::app::OperationPhase;
using tvq::platform::path_to_utf8;
using tvq::test::build_codex_package;
using tvq::test::CodexPackageSpec;
using tvq::test::CodexTestPackage;
using tvq::testing::LogCapture;
using tvq::testing::MirrorRelease;
using nlohmann::json;

constexpr std::string_view stage_failed = "Windows stage failed error=update engine error: ";

class WindowsUpdateMirror : public ::testing::Test {
 protected:
  WindowsUpdateMirror() {
    mirror.trust_in(host.sandbox);
    context.release_base = mirror.base();
    context.install_root = path_to_utf8(host.default_install_root());
    tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED = false;
  }
  ~WindowsUpdateMirror() override { tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED = false; }

  // Publishes the package as the x64 entry (or as the generic source); the
  // manifest and the checksum list can be changed first.
  void publish(const CodexTestPackage& package, bool per_architecture = true,
               const std::function<void(json&)>& edit_manifest = {}, std::optional<std::string> checksums = {}) {
    json manifest = tvq::test::mirror_manifest(package, per_architecture);
    if (edit_manifest) edit_manifest(manifest);
    mirror.publish(MirrorRelease{
        .manifest = manifest.dump(),
        .checksums = checksums.value_or(package.checksum_line),
        .packages = {{per_architecture ? "win-x64" : "win", package.bytes}},
    });
  }

  std::string package_url(bool per_architecture = true) const {
    return per_architecture ? feed.win_x64 : feed.win;
  }
  fs::path cache_path(const CodexTestPackage& package, bool per_architecture = true) const {
    return tvq::app::download_cache_path(package_url(per_architecture), package.moniker + ".msix").value();
  }
  // The package will carry the publisher's signature once it is staged.
  fs::path signed_cache_path(const CodexTestPackage& package, bool per_architecture = true) const {
    const fs::path path = cache_path(package, per_architecture);
    host.sign_as_publisher(path);
    return path;
  }
  std::string authority() const { return tvq::win_engine::url_host(mirror.base()); }

  auto plan(std::string_view mode = "msix") const {
    return tvq::app::plan_windows_update(feed, context, mode, tvq::win_engine::DownloadProxy::direct());
  }
  auto stage(const tvq::app::DownloadProgressCallback& progress = {}, std::string_view mode = "msix") const {
    return tvq::app::stage_windows_update(feed, context, mode, progress, tvq::win_engine::DownloadProxy::direct());
  }
  auto auto_stage(bool enabled, bool allow_metered) const {
    return tvq::app::auto_stage_windows_update(feed, context, enabled, allow_metered, "msix",
                                               tvq::win_engine::DownloadProxy::direct());
  }

  // A portable Codex at the install root that the manager recorded.
  void install_recorded_codex(std::string_view version) const {
    const fs::path root = host.default_install_root();
    host.place_portable_codex(root, version);
    tvq::records::ProvenanceStore store;
    tvq::app::record_provenance(store, path_to_utf8(root), tvq::win_engine::version_key(version),
                                "manager-installed-portable");
    ASSERT_TRUE(tvq::app::save_provenance(store));
  }

  tvq::test::SimulatedWindowsHost host;
  tvq::testing::ReleaseMirror mirror;
  tvq::app::ReleaseFeedUrls feed = tvq::app::release_feed_urls(mirror.base());
  tvq::app::WindowsUpdateContext context;
  const CodexTestPackage package = build_codex_package();
};

// Progress reports as a callback sees them; the callback may act once.
struct SeenProgress {
  std::mutex mutex;
  std::vector<DownloadProgress> reports;
  std::function<void(const DownloadProgress&)> on_report;

  tvq::app::DownloadProgressCallback callback() {
    return [this](const DownloadProgress& p) {
      {
        std::lock_guard lock(mutex);
        reports.push_back(p);
      }
      if (on_report) on_report(p);
    };
  }
  std::vector<DownloadProgress> all() {
    std::lock_guard lock(mutex);
    return reports;
  }
};

TEST_F(WindowsUpdateMirror, PlanReportsTheReleaseTheRouteAndTheInstall) {
  struct Case {
    const char* name;
    bool per_architecture;
    std::string mode;
    json capability_changes;
    std::optional<std::string> installed_version;
    std::string route;
    std::vector<std::string> added_warnings;
    bool up_to_date;
  } cases[] = {
      {"per-architecture entry", true, "msix", json::object(), std::nullopt, "msix-sideload", {}, false},
      {"no entry for this machine: the generic package", false, "msix", json::object(), std::nullopt,
       "msix-sideload", {}, false},
      {"portable chosen on a machine fit for MSIX", true, "portable", json::object(), std::nullopt,
       "portable-fallback", {std::string(tvq::app::portable_mode_warning)}, false},
      {"\"Portable\" is not the portable mode", true, "Portable", json::object(), std::nullopt, "msix-sideload", {},
       false},
      {"sideloading blocked", true, "msix", {{"addAppxPackage", false}}, std::nullopt, "portable-fallback", {}, false},
      {"an older Codex installed", true, "msix", json::object(), "26.0.9.0", "msix-sideload", {}, false},
      {"this release installed", true, "msix", json::object(), "26.1.0.0", "msix-sideload", {}, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(host.default_install_root());
    ASSERT_TRUE(tvq::app::save_provenance({}));
    if (c.installed_version) install_recorded_codex(*c.installed_version);
    host.set_capabilities("available", c.capability_changes);
    publish(package, c.per_architecture);
    LogCapture logs;

    const auto report = plan(c.mode);
    ASSERT_TRUE(report) << c.name << ": " << report.error().display();
    const auto& p = report->plan;
    EXPECT_EQ(report->manifest_url, feed.manifest) << c.name;
    EXPECT_EQ(report->checksums_url, feed.checksums) << c.name;
    EXPECT_EQ(report->package_url, package_url(c.per_architecture)) << c.name;
    EXPECT_EQ(p.package_url, report->package_url) << c.name;
    EXPECT_EQ(p.latest_version, "26.1.3") << c.name;
    EXPECT_EQ(p.package_moniker, package.moniker) << c.name;
    EXPECT_EQ(p.download_size, package.bytes.size()) << c.name;
    EXPECT_EQ(p.sha256, package.sha256) << c.name;
    EXPECT_EQ(tvq::records::enum_text(p.route), c.route) << c.name;
    // The probe's notes come first, then what the planner adds.
    std::vector<std::string> warnings = report->capabilities.notes;
    warnings.insert(warnings.end(), c.added_warnings.begin(), c.added_warnings.end());
    EXPECT_EQ(p.warnings, warnings) << c.name;
    EXPECT_TRUE(p.portable_fallback_ready) << c.name;
    EXPECT_EQ(p.up_to_date, c.up_to_date) << c.name;
    EXPECT_EQ(p.current_version.has_value(), c.installed_version.has_value()) << c.name;
    EXPECT_EQ(report->installed.has_value(), c.installed_version.has_value()) << c.name;
    EXPECT_EQ(logs.count("Windows user selected portable; skipping MSIX sideload"), c.mode == "portable" ? 1u : 0u)
        << c.name;
    const std::string recommendation(tvq::records::enum_text(report->capabilities.recommendation));
    EXPECT_EQ(logs.count(fmt::format("Windows plan complete route={} capabilities={}", c.route, recommendation)), 1u)
        << c.name;
  }
}

TEST_F(WindowsUpdateMirror, PlanReportIsWrittenWithItsKeysInOrder) {
  publish(package);
  const auto report = plan();
  ASSERT_TRUE(report) << report.error().display();
  const auto written = json::parse(tvq::records::write_win_update_report(*report));
  std::vector<std::string> keys;
  const auto ordered = nlohmann::ordered_json::parse(tvq::records::write_win_update_report(*report));
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"manifestUrl", "checksumsUrl", "packageUrl", "release", "installed",
                                            "capabilities", "plan"}));
  keys.clear();
  for (const auto& [key, value] : ordered["plan"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"upToDate", "currentVersion", "latestVersion", "packageMoniker",
                                            "packageUrl", "downloadSize", "sha256", "route", "portableFallbackReady",
                                            "warnings"}));
  EXPECT_TRUE(written["installed"].is_null());
  EXPECT_TRUE(written["plan"]["currentVersion"].is_null());
}

TEST_F(WindowsUpdateMirror, PlanFailuresCarryTheirTextsAndOnlyBindingMismatchesAreLogged) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    std::optional<std::string> checksums;
    std::string error;
    bool binding_logged;
  } cases[] = {
      {"an identity in small letters", [](json& m) { m["sources"]["windows"]["updateManifest"]["packageIdentity"] = "openai.codex"; },
       std::nullopt, "Windows manifest package identity openai.codex does not match OpenAI.Codex", true},
      {"two checksum lines for the package", {},
       package.checksum_line + fmt::format("{}  mirror/{}.MSIX\n", std::string(64, 'a'), package.moniker),
       fmt::format("failed to parse checksums: checksums has multiple .msix entries matching moniker {}",
                   package.moniker),
       true},
      {"a manifest of an unsupported schema", [](json& m) { m["schemaVersion"] = 1; }, std::nullopt,
       "failed to parse manifest: unsupported schemaVersion 1", false},
  };
  for (const auto& c : cases) {
    publish(package, true, c.edit, c.checksums);
    LogCapture logs;
    const auto report = plan();
    ASSERT_FALSE(report) << c.name;
    EXPECT_EQ(report.error().kind, tvq::errors::ManagerError::Kind::Engine) << c.name;
    EXPECT_EQ(report.error().text, c.error) << c.name;
    EXPECT_EQ(logs.count(fmt::format("Windows manifest checksums binding mismatch error=update engine error: {}",
                                     c.error)),
              c.binding_logged ? 1u : 0u)
        << c.name;
  }
}

TEST_F(WindowsUpdateMirror, StagesAVerifiedPackageWithProgressFromTheMirrorsAuthority) {
  // The sideload note belongs to the MSIX route alone: the portable route never sideloads.
  struct Case {
    std::string mode;
    std::string route;
    bool sideload_note;
  } cases[] = {
      {"msix", "msix-sideload", true},
      {"portable", "portable-fallback", false},
  };
  publish(package);
  const fs::path cached = signed_cache_path(package);
  for (const auto& c : cases) {
    fs::remove(cached);
    SeenProgress seen;
    LogCapture logs;
    const auto staged = stage(seen.callback(), c.mode);
    ASSERT_TRUE(staged) << c.mode << ": " << staged.error().display();

    EXPECT_FALSE(staged->up_to_date) << c.mode;
    EXPECT_EQ(staged->route, c.route) << c.mode;
    EXPECT_EQ(staged->latest_version, "26.1.3") << c.mode;
    EXPECT_EQ(staged->package_moniker, package.moniker) << c.mode;
    EXPECT_EQ(staged->download_size, package.bytes.size()) << c.mode;
    EXPECT_EQ(staged->staged_path, path_to_utf8(cached)) << c.mode;
    EXPECT_EQ(staged->sha256, package.sha256) << c.mode;
    EXPECT_TRUE(staged->hash_verified && staged->identity_verified && staged->install_ready &&
                staged->portable_fallback_ready)
        << c.mode;
    ASSERT_TRUE(staged->authenticode && staged->identity) << c.mode;
    EXPECT_EQ(staged->authenticode->status, "Valid") << c.mode;
    EXPECT_EQ(staged->identity->name, "OpenAI.Codex") << c.mode;
    EXPECT_EQ(staged->identity->version, "26.1.0.0") << c.mode;
    const auto planned = plan(c.mode);
    ASSERT_TRUE(planned) << c.mode;
    std::vector<std::string> notes = planned->plan.warnings;
    if (c.sideload_note) notes.emplace_back(tvq::app::staged_note);
    EXPECT_EQ(staged->notes, notes) << c.mode;
    EXPECT_EQ(tvq::testing::read_file(cached), package.bytes) << c.mode;
    EXPECT_FALSE(fs::exists(fs::path(cached).concat(".part"))) << c.mode;

    const auto reports = seen.all();
    ASSERT_FALSE(reports.empty()) << c.mode;
    for (const auto& r : reports) {
      EXPECT_EQ(r.total, package.bytes.size()) << c.mode;
      EXPECT_EQ(r.source, authority()) << c.mode;
    }
    EXPECT_EQ(reports.back().downloaded, package.bytes.size()) << c.mode;
    EXPECT_EQ(logs.count(fmt::format("Windows stage complete route={} verified=true portable_fallback_ready=true",
                                     c.route)),
              1u)
        << c.mode;
  }
  EXPECT_EQ(mirror.count("latest/win-x64"), 2u);
}

TEST_F(WindowsUpdateMirror, ACachedPackageWithTheListedDigestIsReusedWithoutARequest) {
  std::string upper_line = package.checksum_line;
  for (std::size_t i = 0; i < 64; ++i) upper_line[i] = static_cast<char>(std::toupper(upper_line[i]));
  publish(package, true, {}, upper_line);
  const fs::path cached = signed_cache_path(package);
  tvq::testing::write_file(cached, package.bytes);
  SeenProgress seen;

  const auto staged = stage(seen.callback());
  ASSERT_TRUE(staged) << staged.error().display();
  EXPECT_EQ(staged->sha256, package.sha256);
  EXPECT_EQ(mirror.count("latest/win-x64"), 0u);
  // Hashing the cached copy is reported like a download of it.
  const auto reports = seen.all();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().source, authority());
  EXPECT_EQ(reports.back().downloaded, package.bytes.size());
}

TEST_F(WindowsUpdateMirror, AWrongCachedCopyIsDownloadedAgainAndAPausedPartIsContinued) {
  publish(package);
  const fs::path cached = signed_cache_path(package);
  tvq::testing::write_file(cached, "not the package");
  ASSERT_TRUE(stage());
  auto requests = mirror.requests();
  ASSERT_EQ(mirror.count("latest/win-x64"), 1u);
  EXPECT_FALSE(requests.back().range);

  fs::remove(cached);
  const std::size_t kept = package.bytes.size() / 2;
  tvq::testing::write_file(fs::path(cached).concat(".part"), package.bytes.substr(0, kept));
  const auto resumed = stage();
  ASSERT_TRUE(resumed) << resumed.error().display();
  EXPECT_EQ(tvq::testing::read_file(cached), package.bytes);
  requests = mirror.requests();
  EXPECT_EQ(requests.back().path, "/codex/latest/win-x64");
  EXPECT_EQ(requests.back().range, fmt::format("bytes={}-", kept));
}

TEST_F(WindowsUpdateMirror, StagingFailuresComeFromRealFiles) {
  const CodexTestPackage chatgpt = build_codex_package({.identity = "OpenAI.ChatGPT"});
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    bool package_requested;
  } cases[] = {
      {"a package cut short",
       [&] {
         mirror.publish(MirrorRelease{.manifest = tvq::test::mirror_manifest(package).dump(),
                                      .checksums = package.checksum_line,
                                      .packages = {{"win-x64", package.bytes.substr(0, package.bytes.size() - 10)}}});
         host.sign_as_publisher(cache_path(package));
       },
       fmt::format("MSIX size mismatch: {} != {}", package.bytes.size() - 10, package.bytes.size()), true},
      {"a stated length of exactly 2 GiB is accepted (and then is not what came)",
       [&] {
         publish(package, true,
                 [](json& m) { m["sources"]["windows"]["architectures"]["x64"]["contentLength"] = 2147483648ull; });
       },
       fmt::format("MSIX size mismatch: {} != 2147483648", package.bytes.size()), true},
      {"a stated length one byte over 2 GiB",
       [&] {
         publish(package, true,
                 [](json& m) { m["sources"]["windows"]["architectures"]["x64"]["contentLength"] = 2147483649ull; });
       },
       "MSIX content length 2147483649 exceeds 2147483648 byte limit", false},
      {"a digest the list does not hold",
       [&] {
         publish(package, true, {}, fmt::format("{}  {}.msix\n", std::string(64, 'b'), package.moniker));
       },
       fmt::format("MSIX sha256 mismatch: {} != {}", package.sha256, std::string(64, 'b')), true},
      {"an unsigned package",
       [&] {
         publish(package);
         host.set_signature(cache_path(package), "NotSigned", "");
       },
       "MSIX Authenticode verification failed: status=NotSigned, subject=", true},
      {"a valid signature of another publisher",
       [&] {
         publish(package);
         host.set_signature(cache_path(package), "Valid", "CN=Someone Else");
       },
       "MSIX Authenticode verification failed: status=Valid, subject=CN=Someone Else", true},
      {"another app's package",
       [&] {
         publish(chatgpt);
         host.sign_as_publisher(cache_path(chatgpt));
       },
       "failed to parse MSIX manifest: unexpected package identity OpenAI.ChatGPT; expected OpenAI.Codex", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(cache_path(package).parent_path());
    c.arrange();
    const std::size_t before = mirror.count("latest/win-x64");
    LogCapture logs;
    const auto staged = stage();
    ASSERT_FALSE(staged) << c.name;
    EXPECT_EQ(staged.error().text, c.error) << c.name;
    EXPECT_EQ(logs.count(fmt::format("{}{}", stage_failed, c.error)), 1u) << c.name;
    EXPECT_EQ(mirror.count("latest/win-x64") > before, c.package_requested) << c.name;
  }
}

TEST_F(WindowsUpdateMirror, AnUpToDateInstallStagesNothing) {
  install_recorded_codex("26.1.0.0");
  publish(package);
  LogCapture logs;
  const auto staged = stage();
  ASSERT_TRUE(staged) << staged.error().display();
  EXPECT_TRUE(staged->up_to_date);
  EXPECT_EQ(staged->download_size, 0u);
  EXPECT_FALSE(staged->staged_path || staged->authenticode || staged->identity);
  EXPECT_FALSE(staged->hash_verified || staged->identity_verified || staged->install_ready);
  EXPECT_EQ(staged->sha256, package.sha256);
  EXPECT_EQ(staged->notes, std::vector<std::string>{"Installed Windows Codex is already current."});
  EXPECT_EQ(mirror.count("latest/win-x64"), 0u);
  EXPECT_EQ(logs.count("Windows stage complete route=msix-sideload verified=false portable_fallback_ready=true"), 1u);
}

TEST_F(WindowsUpdateMirror, AutoStageDecidesFromTheSwitchesThePlanAndTheNetworkCost) {
  struct Case {
    const char* name;
    bool enabled;
    bool allow_metered;
    std::string metered_state;
    bool installed_current;
    std::string reason;
    std::string note;
    std::string warning;  // the metered line's state, when logged
  } cases[] = {
      {"switched off", false, false, "available", false, "disabled", "Automatic Windows pre-download is disabled.", ""},
      {"already current", true, false, "unavailable", true, "up-to-date",
       "Windows Codex is already current; no background download needed.", ""},
      {"network cost unknown", true, false, "unknown", false, "metered-unknown",
       "Automatic Windows pre-download was skipped because metered-network status could not be determined.",
       "unknown"},
      {"metered network", true, false, "unavailable", false, "metered-network",
       "Automatic Windows pre-download was skipped because the current network is metered.", "unavailable"},
      {"metered network allowed", true, true, "unavailable", false, "staged",
       "Windows package is staged and ready for user-confirmed installation.", ""},
      {"unmetered network", true, false, "available", false, "staged",
       "Windows package is staged and ready for user-confirmed installation.", ""},
  };
  host.sign_as_publisher(cache_path(package));
  for (const auto& c : cases) {
    fs::remove_all(host.default_install_root());
    fs::remove_all(cache_path(package).parent_path());
    ASSERT_TRUE(tvq::app::save_provenance({}));
    if (c.installed_current) install_recorded_codex("26.1.0.0");
    host.set_capabilities(c.metered_state);
    publish(package);
    const std::size_t requests_before = mirror.requests().size();
    const std::size_t manifests_before = mirror.count("latest/manifest");
    LogCapture logs;

    const auto report = auto_stage(c.enabled, c.allow_metered);
    ASSERT_TRUE(report) << c.name << ": " << report.error().display();
    const bool staged = c.reason == "staged";
    EXPECT_EQ(report->reason, c.reason) << c.name;
    EXPECT_EQ(report->enabled, c.enabled) << c.name;
    EXPECT_EQ(report->allow_metered, c.allow_metered) << c.name;
    EXPECT_EQ(report->attempted, staged) << c.name;
    EXPECT_EQ(report->skipped, !staged) << c.name;
    EXPECT_EQ(report->stage.has_value(), staged) << c.name;
    EXPECT_EQ(report->capabilities.has_value(), c.enabled) << c.name;
    EXPECT_EQ(report->notes, std::vector<std::string>{c.note}) << c.name;
    EXPECT_EQ(logs.count(fmt::format("Windows auto-stage decision enabled={} allow_metered={}", c.enabled,
                                     c.allow_metered)),
              1u)
        << c.name;
    EXPECT_EQ(logs.has(tvq::log::Level::Warn,
                       fmt::format("Windows auto-stage skipped metered network metered_state={}", c.warning)),
              !c.warning.empty())
        << c.name;
    if (!c.enabled) {
      EXPECT_EQ(mirror.requests().size(), requests_before) << c.name;
    }
    if (staged) {
      EXPECT_TRUE(report->stage->install_ready) << c.name;
      // Staging plans a second time.
      EXPECT_EQ(mirror.count("latest/manifest") - manifests_before, 2u) << c.name;
    }
  }
}

class WindowsDownloadControl : public WindowsUpdateMirror {
 public:
  WindowsDownloadControl() {
    token = state().operation_lock.begin(OperationKind::Update, true).value();
    EXPECT_TRUE(state().operation_lock.claim(token, OperationPhase::Downloading));
  }
  ~WindowsDownloadControl() override { (void)state().operation_lock.end(token); }
  const tvq::state::ManagerState& state() const { return *host.state; }
  const tvq::app::OperationLock& lock() const { return state().operation_lock; }

  // Progress goes to the operation, as the update command passes it on.
  void report_to_operation(SeenProgress& seen, std::function<void()> act_once) {
    seen.on_report = [this, act = std::move(act_once), done = std::make_shared<std::atomic<bool>>(false)](
                         const DownloadProgress& p) {
      (void)lock().update_progress(token, p);
      if (p.downloaded > 0 && !done->exchange(true)) act();
    };
  }

  std::string token;
};

TEST_F(WindowsDownloadControl, APauseKeepsThePartMarksTheOperationAndALaterStagingResumes) {
  publish(package);
  const fs::path cached = signed_cache_path(package);
  mirror.throttle(64 * 1024, 50ms);
  SeenProgress seen;
  std::optional<bool> answer;
  LogCapture logs;
  report_to_operation(seen, [&] { answer = tvq::app::pause_windows_download(lock(), token); });

  const auto paused = stage(seen.callback());
  ASSERT_FALSE(paused);
  EXPECT_EQ(answer, true);
  EXPECT_EQ(paused.error().text, "io error: download cancelled");
  EXPECT_EQ(logs.count("Windows pause download requested=true"), 1u);
  const fs::path part = fs::path(cached).concat(".part");
  ASSERT_TRUE(fs::exists(part));
  const auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);
  const auto snapshot = lock().snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->paused);
  ASSERT_TRUE(snapshot->progress);
  EXPECT_EQ(snapshot->progress->source, authority());
  EXPECT_EQ(snapshot->progress->total, package.bytes.size());

  mirror.unthrottle();
  const auto resumed = stage();
  ASSERT_TRUE(resumed) << resumed.error().display();
  EXPECT_EQ(tvq::testing::read_file(cached), package.bytes);
  EXPECT_EQ(mirror.requests().back().range, fmt::format("bytes={}-", kept));
}

TEST_F(WindowsDownloadControl, ANewerReleasePublishedWhilePausedIsStagedAfresh) {
  publish(package);
  signed_cache_path(package);
  mirror.throttle(64 * 1024, 50ms);
  SeenProgress seen;
  report_to_operation(seen, [&] { EXPECT_TRUE(tvq::app::pause_windows_download(lock(), token)); });
  ASSERT_FALSE(stage(seen.callback()));

  const CodexTestPackage newer = build_codex_package({.package_version = "26.2.0.0", .app_version = "26.2.0"});
  publish(newer);
  const fs::path cached = signed_cache_path(newer);
  mirror.unthrottle();
  const auto staged = stage();
  ASSERT_TRUE(staged) << staged.error().display();
  EXPECT_EQ(staged->latest_version, "26.2.0");
  EXPECT_EQ(staged->sha256, newer.sha256);
  EXPECT_EQ(tvq::testing::read_file(cached), newer.bytes);
  // The new release has a file of its own, fetched from its start.
  EXPECT_FALSE(mirror.requests().back().range);
}

TEST_F(WindowsDownloadControl, ACancelDropsThePartAndEndsTheStaging) {
  publish(package);
  const fs::path cached = signed_cache_path(package);
  mirror.throttle(64 * 1024, 50ms);
  SeenProgress seen;
  std::optional<bool> answer;
  bool flag_before_engine_stopped = false;
  LogCapture logs;
  report_to_operation(seen, [&] {
    answer = tvq::app::cancel_windows_download(lock(), token);
    flag_before_engine_stopped = tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.load();
  });

  const auto cancelled = stage(seen.callback());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(answer, true);
  EXPECT_TRUE(flag_before_engine_stopped);
  EXPECT_EQ(cancelled.error().text, "io error: download cancelled");
  EXPECT_EQ(logs.count("Windows cancel download requested=true"), 1u);
  EXPECT_FALSE(fs::exists(fs::path(cached).concat(".part")));
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_FALSE(lock().snapshot()->paused);
  // The staging's scope was the last: the request ends with it.
  EXPECT_FALSE(tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.load());
}

TEST_F(WindowsDownloadControl, ACancelWhileHashingACachedCopyFailsAtTheNextCheck) {
  publish(package);
  const fs::path cached = signed_cache_path(package);
  tvq::testing::write_file(cached, package.bytes);
  SeenProgress seen;
  std::optional<bool> answer;
  LogCapture logs;
  report_to_operation(seen, [&] { answer = tvq::app::cancel_windows_download(lock(), token); });

  const auto staged = stage(seen.callback());
  ASSERT_FALSE(staged);
  EXPECT_EQ(answer, true);
  EXPECT_EQ(staged.error().text, "download cancelled");
  EXPECT_EQ(logs.count("Windows cancel download requested=false"), 1u);
  EXPECT_EQ(mirror.count("latest/win-x64"), 0u);
  EXPECT_TRUE(fs::exists(cached));
}

TEST_F(WindowsDownloadControl, ACancelWhileVerifyingFailsTheOperationsNextCheck) {
  publish(package);
  const fs::path cached = cache_path(package);
  // The signature check takes a while, and the cancel comes during it.
  host.set_signature(cached, "Valid", tvq::test::SimulatedWindowsHost::publisher_subject(), 2000ms);
  std::atomic<bool> verifying{false};
  // Held by the update around staging and install, as the perform does.
  const tvq::app::DownloadCancelScope operation_scope(tvq::app::DownloadPlatform::Windows);
  std::thread canceller([&] {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(cached) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    verifying = tvq::app::cancel_windows_download(lock(), token);
  });
  const auto staged = stage();
  canceller.join();
  EXPECT_TRUE(verifying);
  // Staging had passed its checks; the next one refuses.
  if (staged) {
    EXPECT_TRUE(staged->install_ready);
  }
  const auto next = tvq::app::check_windows_download_cancel();
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().text, "download cancelled");
}

TEST_F(WindowsDownloadControl, ACancelDuringPlanningEndsBeforeAnyDownloadWithoutAFailureLine) {
  publish(package);
  signed_cache_path(package);
  // The capability probe, the plan's last question, takes long enough for
  // the cancel to land inside it.
  host.set_capabilities("available", json::object(), 3000ms);
  LogCapture logs;
  std::thread canceller([&] {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (mirror.count("latest/checksums") == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(tvq::app::cancel_windows_download(lock(), token));
  });
  const auto staged = stage();
  canceller.join();
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text, "download cancelled");
  EXPECT_EQ(mirror.count("latest/win-x64"), 0u);
  for (const auto& message : logs.messages()) EXPECT_FALSE(message.starts_with("Windows stage failed")) << message;
}

TEST_F(WindowsDownloadControl, RequestsForAnotherOperationOrAfterCommittingAreRefusedSilently) {
  struct Case {
    const char* name;
    std::function<std::string(WindowsDownloadControl&)> arrange;  // the token asked for
  } cases[] = {
      {"another token", [](WindowsDownloadControl& f) { return f.token + "x"; }},
      {"no operation",
       [](WindowsDownloadControl& f) {
         (void)f.lock().end(f.token);
         return f.token;
       }},
      {"committing",
       [](WindowsDownloadControl& f) {
         (void)f.lock().set_phase(f.token, OperationPhase::Committing);
         return f.token;
       }},
      {"finishing",
       [](WindowsDownloadControl& f) {
         (void)f.lock().set_phase(f.token, OperationPhase::Finishing);
         return f.token;
       }},
  };
  for (const auto& c : cases) {
    for (const bool cancel : {false, true}) {
      (void)lock().end(token);
      token = lock().begin(OperationKind::Update, true).value();
      ASSERT_TRUE(lock().claim(token, OperationPhase::Downloading));
      const std::string asked = c.arrange(*this);
      LogCapture logs;
      const bool answer = cancel ? tvq::app::cancel_windows_download(lock(), asked)
                                 : tvq::app::pause_windows_download(lock(), asked);
      EXPECT_FALSE(answer) << c.name << " cancel=" << cancel;
      EXPECT_TRUE(logs.messages().empty()) << c.name << " cancel=" << cancel;
      EXPECT_FALSE(tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.load()) << c.name;
    }
  }
}

TEST_F(WindowsDownloadControl, APauseWithoutATransferAnswersFalseAndMarksNothing) {
  LogCapture logs;
  EXPECT_FALSE(tvq::app::pause_windows_download(lock(), token));
  EXPECT_EQ(logs.count("Windows pause download requested=false"), 1u);
  EXPECT_FALSE(lock().snapshot()->paused);
  EXPECT_TRUE(tvq::app::cancel_windows_download(lock(), token));
  EXPECT_EQ(logs.count("Windows cancel download requested=false"), 1u);
  EXPECT_TRUE(tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.load());
}

TEST(UrlAuthority, HostAndPortWithoutUserInformation) {
  struct Case {
    const char* url;
    std::optional<std::string> authority;
  } cases[] = {
      {"https://mirror.example:8443/codex/latest/win", "mirror.example:8443"},
      {"https://user:secret@mirror.example/codex", "mirror.example"},
      {"https://mirror.example", "mirror.example"},
      {"mirror.example/codex/latest/win", std::nullopt},
      {"https:///codex", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::app::url_authority(c.url), c.authority) << c.url;
}

}  // namespace
