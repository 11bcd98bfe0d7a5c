// Installing an older or a picked Codex package on a simulated Windows host:
// the checks of a picked file, the refusals before anything is fetched, the
// download cache, the order of the verification against the install
// execution, the copy a picked file is installed from, and the task that
// re-reads the choice and records it in the operation.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/operation_records.h"
#include "src/app/core/download_flags.h"
#include "src/app/core/oplock.h"
#include "src/app/core/provenance.h"
#include "src/app/core/staging.h"
#include "src/app/windows/win_historical_install.h"
#include "src/app/windows/win_update.h"
#include "src/tests/release_fixtures.h"
#include "src/tests/windows_install_world.h"
#include "testing/file_system.h"

namespace win_historical_install_test {

namespace fs = std::filesystem;
using tvq::app::ReleasePackageSelection;
using tvq::errors::ManagerError;
using tvq::records::ReleaseArch;
using tvq::test::CodexPackageSpec;
using tvq::test::SimulatedWindowsHost;
using tvq::test::WindowsInstallWorld;
using Strings = std::vector<std::string>;

// Copied into a std::string so that it can stand in the Strings lists the stage notes are compared
// with.
const std::string verified_note(tvq::app::historical_verified_note);
const std::string asset_url =
    "https://127.0.0.1:9/zorvdev0/zorv-codex-mirror/releases/download/codex-app-26.1.3/OpenAI.Codex_26.1.0.0_x64.msix";

// What a release asset's install sees: the package built for the case, and
// the selection that names it.
struct Arranged {
  // Lies at the cache path derived from the selection's address and asset name. A test that
  // changes either field afterwards must move this file too, or the install will not find it.
  fs::path package;
  ReleasePackageSelection selection;
};

// Only the parent folder is used, so the two arguments are arbitrary. The tests count on the
// cached packages sharing this folder whatever their address or name.
fs::path cache_folder() { return tvq::app::download_cache_path("x", "y").value().parent_path(); }

// A release asset of tag `tag` whose file is already in the download cache.
Arranged cached_release_asset(WindowsInstallWorld& w, CodexPackageSpec spec = {.app_steps = {"sleep", "60000"}},
                              std::string tag = "codex-app-26.1.3") {
  // The size and hash in the selection come from these same bytes, so by default the cached file
  // passes both checks and a case has to break something on purpose.
  const auto built = tvq::test::build_codex_package(spec);
  // The version is the tag without its prefix: "codex-app-26.1.3" gives "26.1.3". It follows the
  // tag and not the package, which lets a case claim a version the package does not carry. A tag
  // shorter than the prefix would make substr throw.
  ReleasePackageSelection selection{
      .release_tag = tag,
      .version = tag.substr(std::string("codex-app-").size()),
      .asset_name = "OpenAI.Codex_26.1.0.0_x64.msix",
      .download_url = asset_url,
      .sha256 = built.sha256,
      .published_at = "2026-01-02T03:04:05Z",
      .package_version = spec.package_version,
      .checksums_url = std::nullopt,
      .size = built.bytes.size(),
  };
  // The path comes from the same function the install uses, so the file is found there as a
  // finished download.
  const fs::path cached = tvq::app::download_cache_path(selection.download_url, selection.asset_name).value();
  tvq::testing::write_file(cached, built.bytes);
  // Signing is arranged for the folder rather than for the one file, while the deployment below is
  // answered for this exact path.
  w.host.sign_files_in(cached.parent_path());
  w.host.answer_deployment(cached, {});
  return {cached, selection};
}

// A package the user picked in a folder of their own, signed by OpenAI.
fs::path picked_package(WindowsInstallWorld& w, const std::string& name = "Codex-26.1.3.msix",
                        CodexPackageSpec spec = {.app_steps = {"sleep", "60000"}}) {
  const auto built = tvq::test::build_codex_package(spec);
  // Outside the download cache, so a test can tell the user's own file from the copy the install
  // makes of it.
  const fs::path file = w.host.root() / "Downloads" / name;
  tvq::testing::write_file(file, built.bytes);
  w.host.sign_as_publisher(file);
  return file;
}

// The verified copy of a picked file is signed in the cache, and its
// deployment is answered from the package's own identity.
fs::path answer_for_copy(WindowsInstallWorld& w, const fs::path& picked, const ReleasePackageSelection& selection) {
  // Worked out from the picked path and the asset name, so the selection has to be the one the
  // install will be given.
  const fs::path copy = tvq::app::local_package_copy_path(picked, selection.asset_name).value();
  w.host.sign_files_in(copy.parent_path());
  // The copy exists only for a moment: the deployment answer is built from the identity inside the
  // package, so a file must be there when the answer is set up.
  fs::copy_file(picked, copy, fs::copy_options::overwrite_existing);
  w.host.answer_deployment(copy, {});
  // Removed again so that the install has to make the copy itself. A leftover here would hide an
  // install that never copied anything.
  fs::remove(copy);
  return copy;
}

// The defaults describe a host where no Codex was installed when the user confirmed: the
// expectation is empty and the mode is "msix". A test that puts a managed install on the host must
// also set the expectation, or the install is refused as stale.
tvq::app::ReleasePackageInstall install_of(const WindowsInstallWorld& w, ReleasePackageSelection selection,
                                           std::optional<fs::path> local = std::nullopt) {
  return {.selection = std::move(selection),
          .local_path = std::move(local),
          .context = w.context(),
          .install_mode = "msix",
          .expected = {},
          .proxy = {}};
}

// Progress reports as "<downloaded>/<total> <source>".
struct ProgressLog {
  Strings lines;
  // Runs after the report has been logged, and may stay empty. The cancel test uses it to raise
  // the cancel request from inside the download step.
  std::function<void()> on_report;
  tvq::app::DownloadProgressCallback callback() {
    // The callback holds a pointer to this log, so the log has to outlive the install it is handed
    // to.
    return [this](const tvq::app::DownloadProgress& p) {
      lines.push_back(fmt::format("{}/{} {}", p.downloaded, p.total, p.source));
      if (on_report) on_report();
    };
  }
};

// Runs the install with the world's own reporters. The cancel test calls the install directly
// instead, because it needs a wrapped phase reporter and has to look at the cancel flag before
// anything resets it.
std::expected<tvq::records::WinPerformReport, ManagerError> run(WindowsInstallWorld& w,
                                                                 const tvq::app::ReleasePackageInstall& install,
                                                                 ProgressLog& progress,
                                                                 const tvq::app::InstallPolicyChange& policy = {}) {
  auto result = tvq::app::install_windows_release_package(w.system(), install, progress.callback(), w.reporters(),
                                                          policy);
  // The flag is global to the process, so a request left standing would cancel the install of the
  // next case or test.
  tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED = false;
  return result;
}

TEST(LocalWindowsPackage, InspectionAcceptsOnlyOpenAiSignedCodexMsix) {
  struct Case {
    const char* name;
    std::string file;
    CodexPackageSpec spec;
    std::optional<std::string> subject;  // none: the publisher's
    ReleaseArch architecture;
    // With no error the case expects acceptance, and the record is then checked field by field.
    std::optional<ManagerError> error;
  };
  // Each refused case differs from an acceptable package in one respect: the extension, the
  // signer's subject or the app version. The upper-case extension is the accepted one, which shows
  // that the extension is compared without regard to case.
  const Case cases[] = {
      {"upper-case extension", "Codex.MSIX", {}, std::nullopt, ReleaseArch::X64, std::nullopt},
      {"an appx", "Codex.appx", {}, std::nullopt, ReleaseArch::X64,
       ManagerError::internal("请选择从 GitHub Release 下载的 MSIX 文件")},
      {"a bundle", "Codex.msixbundle", {}, std::nullopt, ReleaseArch::X64,
       ManagerError::internal("请选择从 GitHub Release 下载的 MSIX 文件")},
      {"valid but another signer", "Codex.msix", {}, "CN=Someone Else", ReleaseArch::X64,
       ManagerError::engine("本地 MSIX Authenticode 验证失败：status=Valid，subject=CN=Someone Else")},
      {"unreadable app version", "Codex.msix", {.app_version = " "}, std::nullopt, ReleaseArch::X64,
       ManagerError::engine("无法读取 MSIX 内 Codex 应用版本，拒绝安装")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, so a signature set for one file cannot carry over to another case
    // that uses the same name.
    WindowsInstallWorld w;
    const fs::path file = picked_package(w, c.file, c.spec);
    // Replaces the publisher's signature that picked_package has just set. The status stays
    // "Valid", so the subject alone must cause the refusal.
    if (c.subject) w.host.set_signature(file, "Valid", *c.subject);
    const auto record = tvq::app::inspect_local_windows_package(file, c.architecture);
    if (c.error) {
      ASSERT_FALSE(record.has_value());
      EXPECT_EQ(record.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(record.has_value()) << record.error().display();
    // A picked file has no release behind it, so its tag is made from the app version read out of
    // the package: 26.1.3 becomes local-signed-26.1.3. The task later compares this tag to notice
    // a changed file.
    EXPECT_EQ(record->release_tag, "local-signed-26.1.3");
    EXPECT_EQ(record->version, "26.1.3");
    // The name is kept as the user has it, including the upper-case extension.
    EXPECT_EQ(record->asset_name, c.file);
    EXPECT_EQ(record->package_version, std::optional<std::string>("26.1.0.0"));
    EXPECT_EQ(record->size, fs::file_size(file));
    // Builds the package a second time for its hash, which works only while equal specs give equal
    // bytes.
    EXPECT_EQ(record->sha256, tvq::test::build_codex_package(c.spec).sha256);
    // An empty address marks a selection that has nothing to fetch.
    EXPECT_TRUE(record->download_url.empty());
  }
}

TEST(LocalWindowsPackage, InspectionChecksTheIdentityAgainstTheRequestedArchitecture) {
  WindowsInstallWorld w;
  // The default package is an x64 one, as the accepted case of the previous test shows, so asking
  // for Arm64 has to fail.
  const fs::path file = picked_package(w);
  const auto refused = tvq::app::inspect_local_windows_package(file, ReleaseArch::Arm64);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ManagerError::Kind::Engine);
  // Only the error's kind and the requested architecture's name are pinned, which leaves the rest
  // of the wording free to change.
  EXPECT_NE(refused.error().text.find("arm64"), std::string::npos) << refused.error().text;
}

TEST(ReleaseAppVersion, MustBeTheReleasesVersionByteForByte) {
  EXPECT_TRUE(tvq::app::check_release_app_version("26.1.2", "26.1.2").has_value());
  // A version that could not be read is refused with the same text that the inspection of a picked
  // file gives.
  EXPECT_EQ(tvq::app::check_release_app_version(std::nullopt, "26.1.2").error(),
            ManagerError::engine("无法读取 MSIX 内 Codex 应用版本，拒绝安装"));
  EXPECT_EQ(tvq::app::check_release_app_version("26.1.2.0", "26.1.2").error(),
            ManagerError::engine("MSIX 内 Codex 应用版本 26.1.2.0 与所选 GitHub Release 26.1.2 不一致"));
}

TEST(ReleasePackageInstall, ACachedVerifiedAssetIsInstalledWithoutARequest) {
  WindowsInstallWorld w;
  const Arranged a = cached_release_asset(w);
  ProgressLog progress;
  const auto result = run(w, install_of(w, a.selection), progress);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // Reported once, complete, from the asset address's authority.
  EXPECT_EQ(progress.lines, Strings{fmt::format("{}/{} 127.0.0.1:9", a.selection.size, a.selection.size)});
  // The action and the route are separate fields, an enum in the report and a string in the stage,
  // and both must name the sideload.
  EXPECT_EQ(tvq::records::enum_text(result->action), "msix-sideload");
  EXPECT_EQ(result->stage.route, "msix-sideload");
  EXPECT_EQ(result->stage.latest_version, "26.1.3");
  EXPECT_EQ(result->stage.package_moniker, SimulatedWindowsHost::package_full_name(a.package));
  // The plan's warnings come first, then what was verified.
  ASSERT_GE(result->stage.notes.size(), 2u);
  // Counted from the end, because the number of warnings that the plan puts in front is not fixed
  // here.
  EXPECT_EQ(Strings(result->stage.notes.end() - 2, result->stage.notes.end()),
            (Strings{"Verified GitHub Release codex-app-26.1.3 asset OpenAI.Codex_26.1.0.0_x64.msix; Sparkle is not "
                     "used for historical installation.",
                     verified_note}));
  // Guards the iterator arithmetic below. Only the first four events are compared, since the later
  // ones belong to the install execution, which has its own test.
  ASSERT_GE(w.events.size(), 4u);
  EXPECT_EQ(Strings(w.events.begin(), w.events.begin() + 4),
            (Strings{"phase preparing", "phase downloading", "phase verifying", "phase committing"}));
  EXPECT_EQ(w.provenance(), Strings{"WindowsApps manager-installed-msix"});
  // A release asset stays in the cache for the command to discard.
  EXPECT_TRUE(fs::exists(a.package));
}

TEST(ReleasePackageInstall, RefusalsBeforeAnythingIsFetchedOrChanged) {
  struct Case {
    const char* name;
    // Changes either the host or the request. The rest of the setup is a valid cached package, so
    // the refusal can only come from this change.
    std::function<void(WindowsInstallWorld&, tvq::app::ReleasePackageInstall&)> arrange;
    ManagerError error;
    // Shows how far the install got: checks of the existing install stop it in "preparing", while
    // checks of the selection itself stop it after "downloading" was announced.
    Strings events;
  };
  const Case cases[] = {
      {"an install the manager does not own",
       [](WindowsInstallWorld& w, tvq::app::ReleasePackageInstall&) {
         // The files are placed without a provenance record, and that is what makes this an
         // install the manager does not own.
         w.host.place_portable_codex(w.host.default_install_root(), "26.0.0.0");
       },
       ManagerError::stale_expectation("当前 Windows Codex 尚未由管理器托管，请先“开始管理”再更换版本"),
       {"phase preparing"}},
      {"an install that is gone since the confirmation",
       [](WindowsInstallWorld&, tvq::app::ReleasePackageInstall& install) {
         // The expectation names an install while the host has none. The error prints both sides,
         // so the present state appears as three times None.
         install.expected = {"C:\\Codex", "26.0.0", "portable"};
       },
       ManagerError::stale_expectation("Windows Codex 在确认后发生变化（确认时 Some(\"C:\\\\Codex\") Some(\"26.0.0\") "
                                       "Some(\"portable\")，现在 None None None），请重新检查后再试"),
       {"phase preparing"}},
      {"a package of no size",
       [](WindowsInstallWorld&, tvq::app::ReleasePackageInstall& install) { install.selection.size = 0; },
       ManagerError::engine("MSIX 大小 0 超出允许范围"),
       {"phase preparing", "phase downloading"}},
      {"a package over the limit",
       [](WindowsInstallWorld&, tvq::app::ReleasePackageInstall& install) {
         // One byte past the largest accepted size. The error shows 2147483649, so the limit
         // itself is 2147483648 bytes, or 2 GiB.
         install.selection.size = tvq::app::package_size_limit + 1;
       },
       ManagerError::engine("MSIX 大小 2147483649 超出允许范围"),
       {"phase preparing", "phase downloading"}},
      {"a disk image",
       [](WindowsInstallWorld&, tvq::app::ReleasePackageInstall& install) {
         install.selection.format = tvq::records::ReleaseFormat::Dmg;
       },
       ManagerError::internal("Windows 历史安装仅支持 GitHub Release 的 MSIX"),
       {"phase preparing", "phase downloading"}},
      {"a release name without a package version",
       [](WindowsInstallWorld&, tvq::app::ReleasePackageInstall& install) {
         install.selection.package_version.reset();
       },
       ManagerError::engine("GitHub Release MSIX 名称缺少 package version"),
       {"phase preparing", "phase downloading"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsInstallWorld w;
    const Arranged a = cached_release_asset(w);
    // A mutable copy of the request, because the case's arrange step may edit it before the run.
    auto install = install_of(w, a.selection);
    c.arrange(w, install);
    ProgressLog progress;
    const auto result = run(w, install, progress);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    // An exact match, not a prefix: a later phase here would mean that the install went on after
    // the refusal.
    EXPECT_EQ(w.events, c.events);
    EXPECT_TRUE(w.provenance().empty());
    // No package was started either, so the refusal came before any health check of a deployed
    // Codex.
    EXPECT_TRUE(w.host.activations().empty());
  }
}

TEST(ReleasePackageInstall, TheAppVersionIsCheckedAfterTheSignature) {
  WindowsInstallWorld w;
  // The package carries Codex 26.1.3; the release's tag says 26.1.2.
  const Arranged a = cached_release_asset(w, {.app_steps = {"sleep", "60000"}}, "codex-app-26.1.2");
  ProgressLog progress;
  const auto result = run(w, install_of(w, a.selection), progress);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ManagerError::engine("MSIX 内 Codex 应用版本 26.1.3 与所选 GitHub Release 26.1.2 不一致"));
  // The version error alone would not show that the signature was looked at. Finding the signature
  // script for this very package exactly once proves that the check ran and was not skipped
  // because the version is wrong.
  const Strings scripts = w.host.scripts_run();
  EXPECT_EQ(std::ranges::count(scripts, tvq::win_engine::authenticode_script(a.package)), 1);
  EXPECT_TRUE(w.provenance().empty());
}

TEST(ReleasePackageInstall, ACachedFileThatDoesNotMatchIsDeletedBeforeTheDownload) {
  WindowsInstallWorld w;
  const Arranged a = cached_release_asset(w);
  // Same length as the real package, so a size comparison cannot tell them apart and only the hash
  // exposes the file.
  tvq::testing::write_file(a.package, std::string(a.selection.size, 'x'));
  ProgressLog progress;
  // Nothing listens at the asset's address: the download itself fails.
  const auto result = run(w, install_of(w, a.selection), progress);
  ASSERT_FALSE(result.has_value());
  // Only the kind is checked, since the text of a failed connection depends on the system.
  EXPECT_EQ(result.error().kind, ManagerError::Kind::Engine);
  // The file may be gone or may hold something else. What must not remain is the mismatching
  // content, which a later install would otherwise meet again in the cache.
  EXPECT_FALSE(fs::exists(a.package) && tvq::testing::read_file(a.package) == std::string(a.selection.size, 'x'));
  EXPECT_TRUE(w.provenance().empty());
}

TEST(ReleasePackageInstall, TheRouteIsPortableForPortableModeOrAPortableInstall) {
  struct Case {
    const char* name;
    std::string mode;
    bool managed_portable_installed;
  };
  // In the second case the mode still says "msix": an existing managed portable copy outweighs the
  // mode, so the user does not end up with two kinds of install.
  for (const Case& c : {Case{"portable mode", "portable", false}, Case{"a managed portable copy", "msix", true}}) {
    SCOPED_TRACE(c.name);
    WindowsInstallWorld w;
    const Arranged a = cached_release_asset(w);
    auto install = install_of(w, a.selection);
    install.install_mode = c.mode;
    if (c.managed_portable_installed) {
      const fs::path root = w.host.default_install_root();
      // The order matters: the copy must exist before it can be detected, and the detected record
      // is what the provenance is written for. Without that record the install would be refused as
      // not managed.
      w.host.place_portable_codex(root, "26.0.0.0");
      const auto installed = tvq::app::detect_windows_codex(tvq::platform::path_to_utf8(root), {}).value();
      tvq::app::record_windows_provenance(std::nullopt, installed, tvq::app::provenance_source_portable);
      // Taken from the detection itself, so that it equals what the install will find when it
      // compares the host with the confirmation.
      install.expected = tvq::records::HistoricalWinExpectation{installed.path, installed.version, installed.source};
    }
    ProgressLog progress;
    const auto result = run(w, install, progress);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->stage.route, "portable-fallback");
    EXPECT_EQ(tvq::records::enum_text(result->action), "portable-fallback");
    // Both cases end with a single record for the default root. For the managed copy this means
    // that the earlier record was replaced and not added to.
    EXPECT_EQ(w.provenance(), Strings{"root manager-installed-portable"});
  }
}

TEST(ReleasePackageInstall, AnInstallThatTurnedExternalDuringVerificationIsRefused) {
  WindowsInstallWorld w;
  const Arranged a = cached_release_asset(w);
  // Another installer registers Codex while the signature is checked.
  const fs::path location = w.host.windows_apps() / "OpenAI.Codex_26.0.0.0_x64__2p2nqsd0c76g0";
  // The files are put in place now but are not registered yet, so the ownership check at the start
  // still sees a host without Codex.
  w.host.place_portable_codex(location, "26.0.0.0");
  // Arranges the cache folder's signing again, this time with a registration that happens when the
  // signature is asked for. The change therefore falls between the first ownership check and the
  // commit.
  w.host.sign_files_in(cache_folder(), std::pair{location, std::string("26.0.0.0")});
  ProgressLog progress;
  const auto result = run(w, install_of(w, a.selection), progress);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            ManagerError::stale_expectation("当前 Windows Codex 在确认后变为外部安装，请重新检查并先开始管理"));
  // No "phase committing": ownership is checked a second time after the verification, and the
  // install stops there with nothing deployed.
  EXPECT_EQ(w.events, (Strings{"phase preparing", "phase downloading", "phase verifying"}));
  EXPECT_TRUE(w.provenance().empty());
}

TEST(ReleasePackageInstall, ACancelAtEachOfItsThreePointsChangesNothing) {
  struct Case {
    const char* name;
    // Each case sets one of the three triggers and leaves the others at their defaults.
    bool before_start = false;
    std::optional<tvq::app::OperationPhase> at_phase = std::nullopt;
    bool at_progress = false;
    Strings events;
  };
  const Case cases[] = {
      {.name = "before downloading", .before_start = true, .events = {"phase preparing"}},
      {.name = "after the size check",
       .at_phase = tvq::app::OperationPhase::Downloading,
       .events = {"phase preparing", "phase downloading"}},
      {.name = "once the file is in place", .at_progress = true, .events = {"phase preparing", "phase downloading"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsInstallWorld w;
    const Arranged a = cached_release_asset(w);
    ProgressLog progress;
    // The progress report comes once the cached file has been accepted, so this request arrives
    // when no bytes are left to fetch and must still be honoured.
    if (c.at_progress) progress.on_report = [] { tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED = true; };
    // Also clears the flag for the cases that raise it later, so each starts from a known state.
    tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED = c.before_start;
    auto reporters = w.reporters();
    if (c.at_phase) {
      // The capture copies the old reporter before the assignment replaces it, so the wrapper
      // calls the world's reporter and not itself.
      reporters.phase = [&w, phase = *c.at_phase, inner = reporters.phase](tvq::app::OperationPhase now) {
        // The phase is logged first and the cancel raised afterwards, which is why the phase that
        // triggers the cancel still appears in the expected events.
        inner(now);
        if (now == phase) tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED = true;
      };
    }
    const auto result = tvq::app::install_windows_release_package(w.system(), install_of(w, a.selection),
                                                                  progress.callback(), reporters, {});
    // The last running download's end clears the request.
    EXPECT_FALSE(tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.load());
    // Repeated by hand so that a failed expectation above does not cancel the following cases as
    // well.
    tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED = false;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ManagerError::engine("download cancelled"));
    EXPECT_EQ(w.events, c.events);
    EXPECT_TRUE(w.provenance().empty());
    EXPECT_FALSE(fs::exists(w.host.default_install_root()));
    // No policy journal either, so there is nothing for a later start to recover.
    EXPECT_TRUE(w.journals("msix-policy-transactions").empty());
  }
}

TEST(ReleasePackageInstall, ThePolicyChangeAndItsCallbackReachTheInstallExecution) {
  WindowsInstallWorld w;
  const Arranged a = cached_release_asset(w);
  tvq::app::InstallPolicyChange policy;
  // The updater was enabled and the request turns it off. The two values have to differ for this
  // to be a change at all.
  policy.transition = tvq::records::SelfUpdatePolicyTransition{.previous_disabled = false, .requested_disabled = true};
  policy.persist = [&w]() -> std::expected<void, ManagerError> {
    // Logged among the phases, so the moment of the callback can be compared with them.
    w.events.push_back("persist");
    return {};
  };
  ProgressLog progress;
  const auto result = run(w, install_of(w, a.selection), progress, policy);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const auto persist = std::ranges::find(w.events, "persist");
  // Has to stop the test when the event is missing, because the range below would otherwise run
  // over all the events.
  ASSERT_NE(persist, w.events.end());
  // The setting is saved only after verification has passed and the commit has begun, so a refused
  // package leaves the user's setting as it was.
  EXPECT_EQ(Strings(w.events.begin(), persist),
            (Strings{"phase preparing", "phase downloading", "phase verifying", "phase committing"}));
  // The journal was finished once the registered package was seen.
  EXPECT_TRUE(w.journals("msix-policy-transactions").empty());
}

TEST(LocalPackageInstall, OnlyAVerifiedCopyIsInstalledAndItGoesAfterwards) {
  WindowsInstallWorld w;
  const fs::path picked = picked_package(w);
  const std::string original = tvq::testing::read_file(picked);
  const auto selection = tvq::app::inspect_local_windows_package(picked, ReleaseArch::X64).value();
  // Arranged while the picked file is still good; its signature is spoiled only further down.
  const fs::path copy = answer_for_copy(w, picked, selection);
  // Another download in the cache is left alone.
  const fs::path other = cache_folder() / "kept.msix";
  tvq::testing::write_file(other, "kept");
  // The user's own file stops carrying a valid signature once the copy is
  // made: only the copy's check may count.
  w.host.set_signature(picked, "HashMismatch", "CN=Someone Else");

  ProgressLog progress;
  const auto result = run(w, install_of(w, selection, picked), progress);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(tvq::records::enum_text(result->action), "msix-sideload");
  ASSERT_GE(result->stage.notes.size(), 2u);
  EXPECT_EQ(Strings(result->stage.notes.end() - 2, result->stage.notes.end()),
            (Strings{"Verified local OpenAI-signed MSIX Codex-26.1.3.msix entirely on this PC; no GitHub or Sparkle "
                     "request is required for offline installation.",
                     verified_note}));
  ASSERT_FALSE(progress.lines.empty());
  // For a picked file the source in the report is the file's name, where a release asset shows the
  // authority of its address.
  EXPECT_EQ(progress.lines.back(), fmt::format("{}/{} Codex-26.1.3.msix", selection.size, selection.size));
  // The user's file is only read: it must come through byte for byte, while the copy made from it
  // is removed.
  EXPECT_EQ(tvq::testing::read_file(picked), original);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(w.provenance(), Strings{"WindowsApps manager-installed-msix"});
}

TEST(LocalPackageInstall, AFileChangedAfterThePickIsRefused) {
  struct Case {
    const char* name;
    std::string replacement;  // what is in the user's file at install time
    ManagerError error;
  };
  // Both cases share one world and one selection, as the selection must go on describing the file
  // as it was when picked.
  WindowsInstallWorld w;
  const fs::path picked = picked_package(w);
  const auto selection = tvq::app::inspect_local_windows_package(picked, ReleaseArch::X64).value();
  const std::string same_size(selection.size, 'x');
  // The list is built before the loop overwrites the file, so "grown" really is the original
  // content plus four bytes, the 4 added to the size in the expected message.
  const Case cases[] = {
      {"grown", tvq::testing::read_file(picked) + "more",
       ManagerError::stale_expectation(fmt::format("本地 MSIX 在确认后发生变化（大小 {} → {}），请重新选择",
                                                   selection.size, selection.size + 4))},
      {"same size, other bytes", same_size, ManagerError::engine("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tvq::testing::write_file(picked, c.replacement);
    ProgressLog progress;
    const auto result = run(w, install_of(w, selection, picked), progress);
    ASSERT_FALSE(result.has_value());
    // An empty text stands for an error checked by its opening words only, since what follows the
    // prefix is not spelled out here.
    if (c.error.text.empty()) {
      EXPECT_EQ(result.error().kind, ManagerError::Kind::Engine);
      EXPECT_TRUE(result.error().text.starts_with("安装包 SHA-256 不匹配")) << result.error().text;
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
    // A copy that failed its check must not stay in the cache, where it could pass for a verified
    // one.
    EXPECT_FALSE(fs::exists(tvq::app::local_package_copy_path(picked, selection.asset_name).value()));
    EXPECT_TRUE(w.provenance().empty());
  }
}

// The task: the fetcher for a release asset, none for a picked file, and
// the selection recorded under the token.
class HistoricalTask : public ::testing::Test {
 protected:
  // The update blocking and the install root are given definite values here so that a test can
  // find them again in the recorded operation. The token is left empty, and a test that needs one
  // sets it.
  tvq::app::HistoricalInstallRequest request_for(const ReleasePackageSelection& selection,
                                                 std::optional<std::string> local = std::nullopt) const {
    return {.release_tag = selection.release_tag,
            .asset_name = selection.asset_name,
            .local_path = std::move(local),
            .architecture = ReleaseArch::X64,
            .block_updates = true,
            .install_root = "D:\\Codex",
            .token = std::nullopt,
            .expected = {},
            .context = w.context(),
            .install_mode = "msix",
            .proxy = {},
            .mirror = tvq::testing::fixture_mirror};
  }
  std::expected<tvq::records::WinPerformReport, ManagerError> run_task(const tvq::app::HistoricalInstallRequest& request) {
    // Local to the call, which is enough because the callback is used only until the task returns.
    ProgressLog progress;
    return tvq::app::install_historical_release_task(w.system(), request, fetcher.fetcher(), w.host.state->operation_lock,
                                                     progress.callback(), w.reporters(), {});
  }

  WindowsInstallWorld w;
  tvq::testing::FakeFetcher fetcher;
};

TEST_F(HistoricalTask, APickedFileIsInspectedAgainWithoutAnyRequest) {
  const fs::path picked = picked_package(w);
  const auto selection = tvq::app::inspect_local_windows_package(picked, ReleaseArch::X64).value();
  const fs::path copy = answer_for_copy(w, picked, selection);
  // Starts a real operation: the choice is recorded under its token, so there must be a running
  // operation for that token to match.
  const auto token = w.host.state->operation_lock.begin(tvq::app::OperationKind::Install, true).value();
  auto request = request_for(selection, tvq::platform::path_to_utf8(picked));
  request.token = token;
  const auto result = run_task(request);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // The fetcher would have noted any request, so an empty list shows that the whole install works
  // offline.
  EXPECT_TRUE(fetcher.calls.empty());
  const auto snapshot = w.host.state->operation_lock.snapshot();
  ASSERT_TRUE(snapshot && snapshot->historical);
  // Compared with what the builder gives for the same inputs: the selection, the picked path,
  // updates blocked, no expected install and the requested root.
  EXPECT_EQ(*snapshot->historical,
            tvq::app::build_historical_operation(selection, tvq::platform::path_to_utf8(picked), true, {}, "D:\\Codex"));
  // Only the file name goes into the recorded selection, not the folder it was picked from.
  EXPECT_EQ(snapshot->historical->selection.local_file_name, std::optional<std::string>("Codex-26.1.3.msix"));
}

TEST_F(HistoricalTask, APickedFileWithAnotherVersionOrNameIsStale) {
  const fs::path picked = picked_package(w);
  const auto selection = tvq::app::inspect_local_windows_package(picked, ReleaseArch::X64).value();
  // Each pair changes one thing and keeps the other right. The package still reads as 26.1.3, so
  // the tag local-signed-26.1.2 disagrees with the fresh inspection.
  for (const auto& [tag, name] : {std::pair<std::string, std::string>{"local-signed-26.1.2", selection.asset_name},
                                  {selection.release_tag, "Codex-other.msix"}}) {
    auto request = request_for(selection, tvq::platform::path_to_utf8(picked));
    request.release_tag = tag;
    request.asset_name = name;
    const auto result = run_task(request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ManagerError::stale_expectation("本地 MSIX 在确认后发生变化，请重新选择并确认"));
  }
  EXPECT_TRUE(fetcher.calls.empty());
  // Not even "preparing" was reported, so the comparison happens before the install itself is
  // entered.
  EXPECT_TRUE(w.events.empty());
}

TEST_F(HistoricalTask, AReleaseAssetIsResolvedAndCheckedThroughTheFetcher) {
  Arranged a = cached_release_asset(w);
  const std::string tag = "codex-app-26.1.3";
  const std::string name = tvq::testing::fixture_msix_name("26.1.0.0", "x64");
  // The task looks the asset up under the mirror's fixture name, so the selection is renamed to
  // match what the fetcher will answer.
  a.selection.asset_name = name;
  a.selection.download_url = tvq::testing::fixture_download_url(tag, name);
  const fs::path cached = tvq::app::download_cache_path(a.selection.download_url, name).value();
  // The cache path depends on the address and the name, so the package has to move with them. The
  // deployment is then answered again for the new path.
  fs::rename(a.package, cached);
  w.host.answer_deployment(cached, {});
  const std::string sums_url = tvq::testing::fixture_download_url(tag, "SHA256SUMS-windows.txt");
  // The release lists the asset's digest and a separate checksum file. Both have to agree with the
  // package before the install is allowed.
  fetcher.bodies[tvq::app::release_by_tag_url(tvq::testing::fixture_mirror, tag)] = tvq::testing::release_json(
      tag, {tvq::testing::asset_json(tag, name, a.selection.size, "sha256:" + a.selection.sha256),
            tvq::testing::asset_json(tag, "SHA256SUMS-windows.txt")});
  fetcher.bodies[sums_url] = fmt::format("{}  {}\n", a.selection.sha256, name);

  const auto result = run_task(request_for(a.selection));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // The release is asked for first because it names the checksum file. The package is not among
  // the requests, as it is already in the cache.
  EXPECT_EQ(fetcher.calls, (Strings{tvq::app::release_by_tag_url(tvq::testing::fixture_mirror, tag), sums_url}));

  fetcher.calls.clear();
  // Only the checksum file changes, while the release still states the true digest. The two
  // sources now contradict each other, although the cached package itself is good.
  fetcher.bodies[sums_url] = fmt::format("{}  {}\n", tvq::testing::fixture_hex, name);
  const auto refused = run_task(request_for(a.selection));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            ManagerError::engine(fmt::format("GitHub 资产 digest 与 Release checksum 不一致（{}），拒绝安装", name)));
}

TEST_F(HistoricalTask, ATokenThatIsNoLongerTheOperationsIsBusy) {
  const fs::path picked = picked_package(w);
  const auto selection = tvq::app::inspect_local_windows_package(picked, ReleaseArch::X64).value();
  auto request = request_for(selection, tvq::platform::path_to_utf8(picked));
  // No operation was begun in this test, so there is none that this token could belong to.
  request.token = "not-the-running-operation";
  const auto result = run_task(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ManagerError::Kind::OperationBusy);
  // The picked file is valid, so the token alone causes the refusal, and it does so before any
  // phase is reported.
  EXPECT_TRUE(w.events.empty());
}

}  // namespace win_historical_install_test
