/*
 * Fetches the planned Windows package into the download cache and hands it on only after its size,
 * digest, signature and identity have been checked. The foreground call plans first, returns early
 * if the install is already current, and otherwise runs the checks in a fixed order, where the
 * first failure ends the run with an error. The background entry decides from its own plan and the
 * network state whether to go on, then calls the foreground one, which plans again. A global
 * cancel flag is polled between the long steps and cleared by the discard call.
 */
#include "src/app/windows/win_stage.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "codex-win-engine/src/authenticode.h"
#include "codex-win-engine/src/msix.h"
#include "logging/log.h"
#include "src/app/core/download_flags.h"
#include "src/app/core/staging.h"
#include "src/app/windows/win_update_plan.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using records::WinStagedUpdate;

constexpr std::string_view win_stage_log = "zorv_tessarin_lib::app::win_update";

std::unexpected<ManagerError> engine_failure(std::string text) {
  return std::unexpected(ManagerError::engine(std::move(text)));
}

std::string route_text(const records::WinUpdatePlan& plan) { return std::string(records::enum_text(plan.route)); }

// Built from the plan alone, without touching a file, so staged_path, the verified flags and
// install_ready stay at their defaults. Callers can tell this result from a staged one by
// up_to_date.
WinStagedUpdate up_to_date_result(const records::WinUpdatePlan& plan) {
  WinStagedUpdate stage;
  stage.up_to_date = true;
  stage.route = route_text(plan);
  stage.latest_version = plan.latest_version;
  stage.package_moniker = plan.package_moniker;
  stage.sha256 = plan.sha256;
  stage.portable_fallback_ready = plan.portable_fallback_ready;
  stage.notes = {"Installed Windows Codex is already current."};
  return stage;
}

// A cached copy whose digest matches the plan, hashed with progress so a
// large package does not sit still; anything else at that path is removed.
std::optional<std::string> reusable_digest(const fs::path& cached, const records::WinUpdatePlan& plan,
                                           const win_engine::ProgressSink& sink) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present; hashing it then
  // fails and it is removed below.
  if (!fs::exists(fs::symlink_status(cached, ec))) return std::nullopt;
  auto digest = win_engine::sha256_file(cached, sink);
  // A hash that could not be computed is handled like a mismatch. Letter case does not count, so
  // "AB12" matches "ab12".
  if (digest && eq_ignore_ascii_case(*digest, plan.sha256)) return std::move(*digest);
  TVQ_INFO(win_stage_log, "Windows cached package does not match; downloading again path={}",
           platform::path_to_utf8(cached));
  // A failed removal is not reported. The download that follows targets the same path, and
  // stage_planned compares the digest of whatever lies there afterwards.
  fs::remove(cached, ec);
  return std::nullopt;
}

// Everything after the plan: cache, download, size, digest, signer and
// identity.
std::expected<WinStagedUpdate, ManagerError> stage_planned(const records::WinUpdateReport& report,
                                                           const DownloadProgressCallback& progress,
                                                           const win_engine::DownloadProxy& proxy) {
  const records::WinUpdatePlan& plan = report.plan;
  const records::WindowsReleaseInfo& release = report.release;
  auto cached = download_cache_path(plan.package_url, fmt::format("{}.msix", release.package_moniker));
  if (!cached) return std::unexpected(std::move(cached.error()));
  // A stated length over the limit is refused before anything is fetched. The test is strict:
  // 2147483648 passes and 2147483649 fails. A release without a stated length goes on, and the
  // limit is applied to the file itself later.
  if (release.content_length && *release.content_length > msix_size_limit) {
    return engine_failure(
        fmt::format("MSIX content length {} exceeds {} byte limit", *release.content_length, msix_size_limit));
  }
  // Zero stands for a length the release does not state. It turns off the exact size comparison
  // below and makes the last progress report use the real size as its total.
  const std::uint64_t expected_size = release.content_length.value_or(0);
  const std::string source = url_authority(plan.package_url).value_or(std::string());
  const auto report_bytes = [&](std::uint64_t downloaded, std::uint64_t total) {
    if (progress) progress(DownloadProgress{downloaded, total, source});
  };

  // Holds a value only when the cached copy was accepted. That skips the download and also saves
  // hashing the file a second time further down.
  std::optional<std::string> digest =
      reusable_digest(*cached, plan, staging_progress_adapter(progress, expected_size, source));
  if (!digest) {
    // A cancel that came while the cached copy was hashed must not start a
    // download of the whole package.
    if (auto go_on = check_windows_download_cancel(); !go_on) return std::unexpected(std::move(go_on.error()));
    auto downloaded = win_engine::download_to_file(plan.package_url, *cached, msix_size_limit,
                                                   staging_progress_adapter(progress, expected_size, source), proxy);
    if (!downloaded) return engine_failure(downloaded.error().display());
  }
  // The last check may lie a whole download back, and a reused copy has had none since it was
  // hashed. A cancel that arrives after this point is no longer noticed by this function.
  if (auto go_on = check_windows_download_cancel(); !go_on) return std::unexpected(std::move(go_on.error()));

  std::error_code ec;
  const std::uint64_t size = fs::file_size(*cached, ec);
  if (ec) return engine_failure(fmt::format("read staged MSIX metadata: {}", ec.message()));
  // With a stated length of 1000, a file of 999 bytes ends here, before a fresh download is
  // hashed.
  if (expected_size != 0 && size != expected_size) {
    return engine_failure(fmt::format("MSIX size mismatch: {} != {}", size, expected_size));
  }
  // Matters for a release that states no length; otherwise the file already equals a number that
  // passed the limit above.
  if (size > msix_size_limit) return engine_failure(fmt::format("MSIX size {} exceeds {} byte limit", size, msix_size_limit));
  // Brings the progress to its end. A stated length has just been matched, so 1000 bytes on disk
  // are reported as 1000 of 1000 in either case.
  report_bytes(size, expected_size != 0 ? expected_size : size);

  if (!digest) {
    auto computed = win_engine::sha256_file(*cached);
    if (!computed) return engine_failure(computed.error().display());
    digest = std::move(*computed);
  }
  // A reused digest has passed this comparison before; for a fresh download this is the first time
  // the plan's digest is applied.
  if (!eq_ignore_ascii_case(*digest, plan.sha256)) {
    return engine_failure(fmt::format("MSIX sha256 mismatch: {} != {}", *digest, plan.sha256));
  }

  auto signature = win_engine::verify_authenticode(*cached);
  if (!signature) return engine_failure(signature.error().display());
  // Both flags are required, so a valid signature from another publisher is refused too.
  if (!signature->trusted || !signature->publisher_is_openai) {
    return engine_failure(fmt::format("MSIX Authenticode verification failed: status={}, subject={}",
                                      signature->status, signature->subject));
  }

  auto identity = win_engine::read_msix_identity(*cached);
  if (!identity) return engine_failure(identity.error().display());
  // A view into the release's own string, which outlives the call. If the release names no
  // architecture, the validation gets an empty optional.
  const std::optional<std::string_view> architecture =
      release.architecture ? std::optional<std::string_view>(*release.architecture) : std::nullopt;
  if (auto valid = win_engine::validate_msix_identity(*identity, release.package_version, architecture); !valid) {
    return engine_failure(valid.error().display());
  }
  // Compared only if the release states a name. Letter case counts here, unlike in the digest
  // comparison.
  if (release.package_identity && *release.package_identity != identity->name) {
    return engine_failure(fmt::format("MSIX identity {} does not match manifest package identity {}", identity->name,
                                      *release.package_identity));
  }

  // Reached only when none of the checks above has returned, which is what the verified and ready
  // flags below rely on. The digest, signature and identity are moved into the result, so they
  // must not be read after that.
  WinStagedUpdate stage;
  stage.route = route_text(plan);
  stage.latest_version = plan.latest_version;
  stage.package_moniker = plan.package_moniker;
  stage.download_size = size;
  stage.staged_path = platform::path_to_utf8(*cached);
  stage.sha256 = std::move(*digest);
  stage.hash_verified = true;
  stage.authenticode = std::move(*signature);
  stage.identity = std::move(*identity);
  stage.identity_verified = true;
  stage.install_ready = true;
  stage.portable_fallback_ready = plan.portable_fallback_ready;
  stage.notes = plan.warnings;
  // The note promises a sideload first; the portable route never tries one.
  if (plan.route != records::WinInstallRoute::portable_fallback) stage.notes.emplace_back(staged_note);
  return stage;
}

// The capabilities double as the sign that automatic staging was switched on: only the disabled
// case passes none, and that makes enabled false.
records::WinAutoStageReport skipped_report(bool allow_metered, std::string reason,
                                           std::optional<records::CapabilityReport> capabilities, std::string note) {
  records::WinAutoStageReport report;
  report.enabled = capabilities.has_value();
  report.allow_metered = allow_metered;
  report.attempted = false;
  report.skipped = true;
  report.reason = std::move(reason);
  report.capabilities = std::move(capabilities);
  report.notes = {std::move(note)};
  return report;
}

}  // namespace

std::optional<std::string> url_authority(std::string_view url) {
  // Text without a scheme is turned away before url_host sees it; stage_planned then reports
  // progress with an empty source.
  if (url.find("://") == std::string_view::npos) return std::nullopt;
  std::string authority = win_engine::url_host(url);
  if (authority.empty()) return std::nullopt;
  return authority;
}

// Only reads the flag, so a request stays in force for later checks until something clears it, as
// discard_windows_download does.
std::expected<void, ManagerError> check_windows_download_cancel() {
  if (WIN_DOWNLOAD_CANCEL_REQUESTED.load()) return std::unexpected(ManagerError::engine("download cancelled"));
  return {};
}

std::expected<void, ManagerError> discard_windows_download() {
  // The flag stays cleared even if the removal below fails.
  WIN_DOWNLOAD_CANCEL_REQUESTED.store(false);
  if (auto removed = discard_download_cache(); !removed) {
    return std::unexpected(ManagerError::engine(fmt::format("清理下载缓存失败: {}", removed.error().display())));
  }
  TVQ_INFO(win_stage_log, "Windows discard download cache");
  return {};
}

std::expected<WinStagedUpdate, ManagerError> stage_windows_update(const ReleaseFeedUrls& feed,
                                                                  const WindowsUpdateContext& context,
                                                                  std::string_view install_mode,
                                                                  const DownloadProgressCallback& progress,
                                                                  const win_engine::DownloadProxy& proxy) {
  TVQ_INFO(win_stage_log, "Windows stage start install_mode={}", install_mode);
  // Needs a name so that it lives until the function returns and spans both planning and staging;
  // an unnamed temporary would be destroyed at once.
  const DownloadCancelScope scope(DownloadPlatform::Windows);
  auto report = plan_windows_update(feed, context, install_mode, proxy);
  if (!report) return std::unexpected(std::move(report.error()));
  // Catches a cancel that came in during planning, before the plan is acted on.
  if (auto go_on = check_windows_download_cancel(); !go_on) return std::unexpected(std::move(go_on.error()));

  const records::WinUpdatePlan& plan = report->plan;
  if (plan.up_to_date) {
    TVQ_INFO(win_stage_log, "Windows stage complete route={} verified=false portable_fallback_ready={}",
             route_text(plan), plan.portable_fallback_ready);
    return up_to_date_result(plan);
  }
  auto staged = stage_planned(*report, progress, proxy);
  if (!staged) {
    TVQ_ERROR(win_stage_log, "Windows stage failed error={}", staged.error().display());
    return staged;
  }
  TVQ_INFO(win_stage_log, "Windows stage complete route={} verified=true portable_fallback_ready={}", staged->route,
           staged->portable_fallback_ready);
  return staged;
}

// A skip is an ordinary result with a reason; an error is returned only when planning or staging
// fails.
std::expected<records::WinAutoStageReport, ManagerError> auto_stage_windows_update(
    const ReleaseFeedUrls& feed, const WindowsUpdateContext& context, bool enabled, bool allow_metered,
    std::string_view install_mode, const win_engine::DownloadProxy& proxy) {
  TVQ_INFO(win_stage_log, "Windows auto-stage decision enabled={} allow_metered={}", enabled, allow_metered);
  if (!enabled) {
    return skipped_report(allow_metered, "disabled", std::nullopt, "Automatic Windows pre-download is disabled.");
  }
  auto planned = plan_windows_update(feed, context, install_mode, proxy);
  if (!planned) return std::unexpected(std::move(planned.error()));
  // Taken out first because each later report, skipped or staged, carries it. The plan is a
  // separate member and stays readable.
  records::CapabilityReport capabilities = std::move(planned->capabilities);
  if (planned->plan.up_to_date) {
    return skipped_report(allow_metered, "up-to-date", std::move(capabilities),
                          "Windows Codex is already current; no background download needed.");
  }
  // The unavailable state is read as a metered network, and unknown stops the download as well;
  // other states go on. With allow_metered set, neither is looked at.
  if (!allow_metered) {
    const records::CapabilityState metered = capabilities.metered_network.state;
    if (metered == records::CapabilityState::unknown) {
      TVQ_WARN(win_stage_log, "Windows auto-stage skipped metered network metered_state={}", "unknown");
      return skipped_report(
          allow_metered, "metered-unknown", std::move(capabilities),
          "Automatic Windows pre-download was skipped because metered-network status could not be determined.");
    }
    if (metered == records::CapabilityState::unavailable) {
      TVQ_WARN(win_stage_log, "Windows auto-stage skipped metered network metered_state={}", "unavailable");
      return skipped_report(allow_metered, "metered-network", std::move(capabilities),
                            "Automatic Windows pre-download was skipped because the current network is metered.");
    }
  }

  auto staged = stage_windows_update(feed, context, install_mode, ignore_progress(), proxy);
  if (!staged) return std::unexpected(std::move(staged.error()));
  records::WinAutoStageReport report;
  report.enabled = true;
  report.allow_metered = allow_metered;
  report.attempted = true;
  report.skipped = false;
  report.reason = "staged";
  // The second plan may find the install current after all. up_to_date_result does not set
  // install_ready, so the stage's own notes are shown instead. They are copied here because the
  // next line moves the stage away.
  report.notes = staged->install_ready
                     ? std::vector<std::string>{"Windows package is staged and ready for user-confirmed installation."}
                     : staged->notes;
  report.stage = std::move(*staged);
  report.capabilities = std::move(capabilities);
  return report;
}

}  // namespace tvq::app
