/*
 * Turns one chosen MSIX, either a release asset or a file picked on disk, into a staged update
 * record and hands that record to execute_windows_install. install_historical_release_task settles
 * the selection, records it when the request has a token and calls
 * install_windows_release_package, which puts the bytes into the download cache, verifies them and
 * builds the record. The two sources meet after the fetch: from there one cached path is verified
 * and installed. Where the machine or the picked file no longer matches what was confirmed, the
 * error is a stale expectation. The installed Codex is compared with the confirmed one before the
 * fetch and again just before the hand-over, because it can change while the package is fetched.
 */
#include "src/app/windows/win_historical_install.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/src/authenticode.h"
#include "codex-win-engine/src/capability.h"
#include "codex-win-engine/src/msix.h"
#include "codex-win-engine/src/update_plan.h"
#include "logging/log.h"
#include "records/json_writer.h"
#include "src/app/core/download_flags.h"
#include "src/app/core/provenance.h"
#include "src/app/core/staging.h"
#include "src/app/windows/win_stage.h"
#include "src/app/windows/win_update.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using records::WinPerformReport;

constexpr std::string_view historical_log = "zorv_tessarin_lib::app::win_update";
constexpr std::string_view codex_identity_name = "OpenAI.Codex";

// Returns std::unexpected rather than a full result, so functions with different value types can
// return it directly.
std::unexpected<ManagerError> historical_engine_error(std::string text) {
  return std::unexpected(ManagerError::engine(std::move(text)));
}

// `confirmed` is the size in the selection and `now` the size just read or copied: a file
// confirmed at 100 bytes and found with 120 reports 100 → 120. It is a stale expectation and not
// an engine error, since the user has to choose the file again.
std::unexpected<ManagerError> local_size_changed(std::uint64_t confirmed, std::uint64_t now) {
  return std::unexpected(ManagerError::stale_expectation(
      fmt::format("本地 MSIX 在确认后发生变化（大小 {} → {}），请重新选择", confirmed, now)));
}

// OpenAI's trusted signature on the package; `refusal_prefix` names which
// file was refused.
std::expected<records::AuthenticodeReport, ManagerError> openai_signature(const fs::path& package,
                                                                          std::string_view refusal_prefix) {
  auto signature = win_engine::verify_authenticode(package);
  if (!signature) return historical_engine_error(signature.error().display());
  // A returned report is not yet a pass: the signature must be valid and also belong to OpenAI, so
  // a package correctly signed by another publisher is refused here.
  if (!signature->trusted || !signature->publisher_is_openai) {
    return historical_engine_error(fmt::format("{}MSIX Authenticode 验证失败：status={}，subject={}", refusal_prefix,
                                               signature->status, signature->subject));
  }
  return std::move(*signature);
}

// Compares the whole last extension without regard to ASCII case: "Codex.MSIX" passes, while
// "codex.msixbundle" and "codex.msix.zip" do not.
bool has_msix_extension(const fs::path& path) {
  return eq_ignore_ascii_case(platform::path_to_utf8(path.extension()), ".msix");
}

// The installed Codex must be none or one the manager owns, and the one the
// user saw when confirming.
std::expected<void, ManagerError> check_install_state(const WindowsUpdateContext& context,
                                                      const records::HistoricalWinExpectation& expected,
                                                      std::string_view external_text) {
  const records::WinInstallStatus state = windows_provenance_state(context);
  // An external install is refused before the comparison, so the caller's text is reported even
  // when the version found would match the expectation.
  if (state.status == "external") return std::unexpected(ManagerError::stale_expectation(std::string(external_text)));
  return check_historical_expectation(expected, state.installed);
}

// Compares the size first, which needs no read of the contents, then the digest. A mismatch leaves
// the file in the cache; a later run for the same asset asks reusable_cached_package before it
// uses what lies there.
std::expected<void, ManagerError> check_downloaded_package(const fs::path& file,
                                                           const ReleasePackageSelection& selection) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  if (ec) return std::unexpected(install_errors::downloaded_msix_metadata(ec.message()));
  if (size != selection.size) return historical_engine_error(fmt::format("MSIX 大小不匹配（{} != {}）", size, selection.size));
  if (auto digest = verify_package_sha256(file, selection.sha256); !digest) {
    return std::unexpected(std::move(digest.error()));
  }
  return {};
}

// The release asset in the download cache, downloaded unless a verified
// copy is already there.
std::expected<fs::path, ManagerError> obtain_release_asset(const ReleasePackageSelection& selection,
                                                           const DownloadProgressCallback& progress,
                                                           const win_engine::DownloadProxy& proxy) {
  auto cached = download_cache_path(selection.download_url, selection.asset_name);
  if (!cached) return std::unexpected(std::move(cached.error()));
  // The source is only a label for progress reports, so a URL without a readable authority gives
  // an empty label and no error.
  const std::string source = url_authority(selection.download_url).value_or(std::string());
  if (reusable_cached_package(*cached, selection.size, selection.sha256)) {
    TVQ_INFO(historical_log, "Windows historical reuse cached package path={}", platform::path_to_utf8(*cached));
    // No download runs on this branch, so one report of the full size (for example 300 of 300
    // bytes) brings the progress to its end. The callback may be empty, hence the test.
    if (progress) progress(DownloadProgress{selection.size, selection.size, source});
    return *cached;
  }
  // The download is bounded by the general package limit, not by the size of this asset; the exact
  // size is compared afterwards in check_downloaded_package.
  auto downloaded = win_engine::download_to_file(selection.download_url, *cached, package_size_limit,
                                                 historical_progress_adapter(progress, selection.size, source), proxy);
  if (!downloaded) return historical_engine_error(downloaded.error().display());
  if (auto checked = check_downloaded_package(*cached, selection); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return *cached;
}

// The picked file copied into the download cache; only the copy is checked
// and installed, so the user's file is read once and never changed.
std::expected<fs::path, ManagerError> copy_local_package(const fs::path& local, const ReleasePackageSelection& selection,
                                                         const DownloadProgressCallback& progress) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(local, ec);
  if (ec) return historical_engine_error(fmt::format("读取本地 MSIX 信息失败: {}", ec.message()));
  // Compared before the cache path is even built, so a file that changed since the confirmation is
  // refused without a copy being started.
  if (size != selection.size) return local_size_changed(selection.size, size);
  auto copy = local_package_copy_path(local, selection.asset_name);
  if (!copy) return std::unexpected(std::move(copy.error()));
  const std::string source = selection.asset_name;
  // The cancel check is passed in so that the copy itself can ask about it; a large file would
  // otherwise have to be copied to the end before the caller's next check.
  auto copied = copy_package_file(local, *copy, selection.size,
                                  historical_progress_adapter(progress, selection.size, source),
                                  check_windows_download_cancel, "MSIX");
  if (!copied) {
    // Removes what a failed copy may have left. The result in `ec` is not looked at, so the copy's
    // own error is the one returned.
    fs::remove(*copy, ec);
    return std::unexpected(std::move(copied.error()));
  }
  // The source can grow or shrink between the size query above and the end of the copy, so the
  // number of bytes really copied is compared as well.
  if (*copied != selection.size) {
    fs::remove(*copy, ec);
    return local_size_changed(selection.size, *copied);
  }
  // An equal size does not prove equal bytes: a rewrite of the same length is caught only here. On
  // success the copy stays in place and the caller becomes responsible for removing it, which it
  // does through LocalCopyRemoval.
  if (auto digest = verify_package_sha256(*copy, selection.sha256); !digest) {
    fs::remove(*copy, ec);
    return std::unexpected(std::move(digest.error()));
  }
  return *copy;
}

// Removes the verified copy of a picked file when the install ends.
class LocalCopyRemoval {
 public:
  // With no path the destructor does nothing. That is the case of a release asset, which stays in
  // the cache so that a later install can reuse it.
  explicit LocalCopyRemoval(std::optional<fs::path> copy) : copy_(std::move(copy)) {}
  ~LocalCopyRemoval() {
    if (!copy_) return;
    std::error_code ec;
    // The error_code overload reports a failure without throwing, which matters in a destructor. A
    // copy that can't be removed is only logged, because the result of the install is already
    // decided.
    fs::remove(*copy_, ec);
    if (ec) TVQ_WARN(historical_log, "Windows local package copy not removed path={} error={}",
                     platform::path_to_utf8(*copy_), ec.message());
  }
  // Two objects with the same path would each remove the file, the first one possibly while it is
  // still being installed. Deleting the copy operations also leaves the class without a move.
  LocalCopyRemoval(const LocalCopyRemoval&) = delete;
  LocalCopyRemoval& operator=(const LocalCopyRemoval&) = delete;

 private:
  std::optional<fs::path> copy_;
};

// What verify_release_package learned from the file, moved on into the staged record. `full_name`
// is derived from `identity` after that was validated and is used as the package moniker.
struct VerifiedPackage {
  records::AuthenticodeReport signature;
  records::PackageIdentity identity;
  std::string full_name;
};

// Steps 12 to 15: signer, identity, app version and full name of the file
// that will be installed.
std::expected<VerifiedPackage, ManagerError> verify_release_package(const fs::path& package,
                                                                    const ReleasePackageSelection& selection) {
  // The signer comes first, so the identity and app version are read only from a package whose
  // signature was accepted. The empty prefix leaves the refusal text without a word about which
  // file it was.
  auto signature = openai_signature(package, "");
  if (!signature) return std::unexpected(std::move(signature.error()));
  auto identity = win_engine::read_msix_identity(package);
  if (!identity) return historical_engine_error(identity.error().display());
  // The identity is validated against this version, so a selection without one is refused instead
  // of skipping that comparison.
  if (!selection.package_version) return std::unexpected(install_errors::release_msix_without_package_version());
  if (auto valid = win_engine::validate_msix_identity(*identity, *selection.package_version,
                                                      records::release_arch_text(selection.architecture));
      !valid) {
    return historical_engine_error(valid.error().display());
  }
  // This is a second version, separate from the package version validated above: the one of the
  // Codex app inside the MSIX. Both have to match the selection.
  if (auto version = check_release_app_version(win_engine::read_msix_app_version(package), selection.version);
      !version) {
    return std::unexpected(std::move(version.error()));
  }
  auto full_name = win_engine::msix_package_full_name(*identity);
  if (!full_name) return historical_engine_error(full_name.error().display());
  return VerifiedPackage{std::move(*signature), std::move(*identity), std::move(*full_name)};
}

// Gives the package the same record that execute_windows_install takes for an update, so that
// function needs no knowledge of where the file came from. Call it only after
// verify_release_package and the size and digest checks: the verified flags below are set to true
// outright, not computed.
records::WinStagedUpdate staged_release_package(const ReleasePackageInstall& request, const fs::path& package,
                                                VerifiedPackage verified,
                                                const std::optional<records::InstalledWindowsCodex>& detected) {
  const ReleasePackageSelection& selection = request.selection;
  const records::WindowsReleaseInfo release{
      .version = selection.version,
      .package_version = selection.package_version.value_or(std::string()),
      .released_at = selection.published_at,
      .package_moniker = verified.full_name,
      .architecture = std::string(records::release_arch_text(selection.architecture)),
      .content_length = std::nullopt,
      .etag = std::nullopt,
      .store_product_id = std::nullopt,
      .package_identity = std::string(codex_identity_name),
      .selected_architecture = std::nullopt,
  };
  const records::CapabilityReport capabilities = win_engine::probe_windows_capability();
  // The plan supplies the latest version, the moniker and the warnings. The route is not taken
  // from it but decided just below.
  const records::WinUpdatePlan plan = win_engine::build_update_plan(release, selection.sha256, selection.download_url,
                                                                    std::nullopt, capabilities, true);
  // An existing portable install stays portable whatever mode was asked for: with a detected
  // source of "portable", any other install_mode still gives the portable route. Without a
  // detected install the mode alone decides.
  const bool portable = request.install_mode == "portable" || (detected && detected->source == "portable");

  records::WinStagedUpdate staged;
  // With true, execute_windows_install would return its already-current report at once. False
  // makes the install run even when the chosen version is the one installed.
  staged.up_to_date = false;
  staged.route = win_install_route_text(portable);
  staged.latest_version = plan.latest_version;
  staged.package_moniker = plan.package_moniker;
  staged.download_size = selection.size;
  staged.staged_path = platform::path_to_utf8(package);
  staged.sha256 = selection.sha256;
  staged.hash_verified = true;
  staged.authenticode = std::move(verified.signature);
  staged.identity = std::move(verified.identity);
  staged.identity_verified = true;
  staged.install_ready = true;
  staged.portable_fallback_ready = true;
  staged.notes = plan.warnings;
  if (request.local_path) {
    staged.notes.push_back(fmt::format(
        "Verified local OpenAI-signed MSIX {} entirely on this PC; no GitHub or Sparkle request is required for "
        "offline installation.",
        selection.asset_name));
  } else {
    staged.notes.push_back(
        fmt::format("Verified GitHub Release {} asset {}; Sparkle is not used for historical installation.",
                    selection.release_tag, selection.asset_name));
  }
  staged.notes.emplace_back(historical_verified_note);
  return staged;
}

}  // namespace

std::expected<ReleasePackageSelection, ManagerError> inspect_local_windows_package(const fs::path& path,
                                                                                   records::ReleaseArch architecture) {
  if (!has_msix_extension(path)) return std::unexpected(ManagerError::internal(std::string(local_msix_wrong_kind_text)));
  if (auto signature = openai_signature(path, "本地 "); !signature) return std::unexpected(std::move(signature.error()));
  auto identity = win_engine::read_msix_identity(path);
  if (!identity) return historical_engine_error(identity.error().display());
  // The package's own version is passed as the expected one, because a picked file has no release
  // to compare with. The version therefore matches itself, and the architecture and the rest of
  // the identity are the real test.
  if (auto valid =
          win_engine::validate_msix_identity(*identity, identity->version, records::release_arch_text(architecture));
      !valid) {
    return historical_engine_error(valid.error().display());
  }
  const auto app_version = win_engine::read_msix_app_version(path);
  if (!app_version) return std::unexpected(install_errors::msix_app_version_unreadable());
  // The identity's version goes into the selection, so verify_release_package later has a package
  // version to compare the cached copy with.
  return local_package_record(path, *app_version, architecture, records::ReleaseFormat::Msix, identity->version);
}

// The key takes the place of a download URL. It holds the full path of the picked file, so files
// with the same asset name from two folders have different keys, and neither shares the key of a
// downloaded asset.
std::expected<fs::path, ManagerError> local_package_copy_path(const fs::path& local, std::string_view asset_name) {
  return download_cache_path(fmt::format("local-copy:{}", platform::path_to_utf8(local)), asset_name);
}

std::expected<void, ManagerError> check_release_app_version(const std::optional<std::string>& app_version,
                                                            std::string_view release_version) {
  if (!app_version) return std::unexpected(install_errors::msix_app_version_unreadable());
  if (*app_version != release_version) {
    return historical_engine_error(
        fmt::format("MSIX 内 Codex 应用版本 {} 与所选 GitHub Release {} 不一致", *app_version, release_version));
  }
  return {};
}

records::HistoricalOperation build_historical_operation(const ReleasePackageSelection& selection,
                                                        const std::optional<std::string>& local_path,
                                                        bool block_updates,
                                                        const records::HistoricalWinExpectation& expectation,
                                                        const std::optional<std::string>& install_root) {
  std::optional<std::string> file_name;
  if (local_path) {
    auto name = platform::path_to_utf8(platform::path_from_utf8(*local_path).filename());
    // The name stays unset for a path that ends in a separator, whose filename is empty, and for
    // one that is not valid UTF-8. `local_path` is recorded unchanged either way.
    if (!name.empty() && records::is_valid_utf8(name)) file_name = std::move(name);
  }
  return records::HistoricalOperation{
      .selection =
          records::HistoricalSelection{
              .release_tag = selection.release_tag,
              .version = selection.version,
              .asset_name = selection.asset_name,
              .architecture = selection.architecture,
              .format = selection.format,
              .package_version = selection.package_version,
              .local_path = local_path,
              .local_file_name = std::move(file_name),
          },
      .block_updates = block_updates,
      .expectation = expectation,
      .install_root = install_root,
  };
}

// Each step up to the hand-over may return early, and the cancel checks stand before the fetch,
// after it and around the first state check. Nothing here closes or replaces Codex; that starts in
// execute_windows_install.
std::expected<WinPerformReport, ManagerError> install_windows_release_package(
    const WindowsInstallSystem& system, const ReleasePackageInstall& request, const DownloadProgressCallback& progress,
    const InstallReporters& reporters, const InstallPolicyChange& policy) {
  const ReleasePackageSelection& selection = request.selection;
  TVQ_INFO(historical_log, "Windows historical install start tag={} asset={} local={} install_mode={}",
           selection.release_tag, selection.asset_name, request.local_path.has_value(), request.install_mode);
  // Lives until the function returns, so it also spans execute_windows_install, which makes a
  // cancel check of its own.
  const DownloadCancelScope scope(DownloadPlatform::Windows);
  reporters.report_phase(OperationPhase::Preparing);
  // Asked before the fetch, so that an install the manager does not own is refused without a
  // download.
  if (auto same = check_install_state(request.context, request.expected, install_not_managed_text); !same) {
    return std::unexpected(std::move(same.error()));
  }
  if (auto go_on = check_windows_download_cancel(); !go_on) return std::unexpected(std::move(go_on.error()));
  reporters.report_phase(OperationPhase::Downloading);
  if (selection.format != records::ReleaseFormat::Msix) {
    return std::unexpected(ManagerError::internal("Windows 历史安装仅支持 GitHub Release 的 MSIX"));
  }
  // Zero and anything above the limit are refused before a byte is fetched or copied; a size equal
  // to the limit is allowed.
  if (selection.size == 0 || selection.size > package_size_limit) {
    return historical_engine_error(fmt::format("MSIX 大小 {} 超出允许范围", selection.size));
  }
  if (auto go_on = check_windows_download_cancel(); !go_on) return std::unexpected(std::move(go_on.error()));

  auto package = request.local_path ? copy_local_package(*request.local_path, selection, progress)
                                    : obtain_release_asset(selection, progress, request.proxy);
  if (!package) return std::unexpected(std::move(package.error()));
  // Set only for a picked file. Its place matters: it stands before the first return that follows
  // the copy, so a cancel or a failed verification removes the copy too, and it is destroyed only
  // after execute_windows_install has returned and no longer needs the file.
  const LocalCopyRemoval remove_copy(request.local_path ? std::optional<fs::path>(*package) : std::nullopt);
  if (auto go_on = check_windows_download_cancel(); !go_on) return std::unexpected(std::move(go_on.error()));

  auto verified = verify_release_package(*package, selection);
  if (!verified) return std::unexpected(std::move(verified.error()));
  // Read after the fetch, so it describes the machine as it is now. The same value picks the route
  // and is handed to the install execution, which keeps the two in agreement.
  const auto detected = detect_windows_codex(request.context.install_root, load_provenance_store().managed);
  records::WinStagedUpdate staged = staged_release_package(request, *package, std::move(*verified), detected);

  reporters.report_phase(OperationPhase::Verifying);
  // The same check as at the start, with a text for an install that turned external in the
  // meantime. It is the last point at which a changed machine ends the run before the install
  // execution takes over.
  if (auto same = check_install_state(request.context, request.expected, install_turned_external_text); !same) {
    return std::unexpected(std::move(same.error()));
  }
  TVQ_INFO(historical_log, "Windows historical install verified route={} package={}", staged.route,
           staged.package_moniker);
  return execute_windows_install(system, request.context, std::move(staged), detected, reporters, policy);
}

std::expected<WinPerformReport, ManagerError> install_historical_release_task(
    const WindowsInstallSystem& system, const HistoricalInstallRequest& request, const ReleaseTextFetcher& fetch,
    const OperationLock& lock, const DownloadProgressCallback& progress, const InstallReporters& reporters,
    const InstallPolicyChange& policy) {
  std::optional<ReleasePackageSelection> selection;
  std::optional<fs::path> local_path;
  if (!request.local_path) {
    auto resolved = resolve_release_selection(
        request.release_tag, request.asset_name,
        ReleaseTarget{records::ReleasePlatform::Windows, request.architecture}, fetch, request.mirror);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // A release whose checksum can't be confirmed ends here, before the selection is recorded or
    // anything is downloaded.
    if (auto verified = verify_release_checksum(*resolved, fetch); !verified) {
      return std::unexpected(std::move(verified.error()));
    }
    selection = std::move(*resolved);
  } else {
    local_path = platform::path_from_utf8(*request.local_path);
    auto inspected = inspect_local_windows_package(*local_path, request.architecture);
    if (!inspected) return std::unexpected(std::move(inspected.error()));
    // Tag and asset name are worked out again from the file as it is now. A file replaced by one
    // with another app version gets another tag, and so no longer matches what the user confirmed.
    if (inspected->release_tag != request.release_tag || inspected->asset_name != request.asset_name) {
      return std::unexpected(ManagerError::stale_expectation(std::string(local_msix_changed_text)));
    }
    selection = std::move(*inspected);
  }
  // Recorded before the install starts and before `selection` is moved away below. If the lock
  // refuses, the task ends with nothing downloaded; without a token the install runs unrecorded.
  if (request.token) {
    auto recorded = lock.set_historical(*request.token,
                                        build_historical_operation(*selection, request.local_path, request.block_updates,
                                                                   request.expected, request.install_root));
    if (!recorded) return std::unexpected(ManagerError::from_lock_error(recorded.error()));
  }
  // `selection` and `local_path` are moved from here and must not be read afterwards; `install`
  // has to outlive the call, which takes it by reference.
  const ReleasePackageInstall install{
      .selection = std::move(*selection),
      .local_path = std::move(local_path),
      .context = request.context,
      .install_mode = request.install_mode,
      .expected = request.expected,
      .proxy = request.proxy,
  };
  return install_windows_release_package(system, install, progress, reporters, policy);
}

}  // namespace tvq::app
