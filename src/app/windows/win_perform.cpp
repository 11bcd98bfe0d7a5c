/*
 * Carries a confirmed install from the request to the install execution. It stages the package
 * first, then looks up what is installed now, and compares both with what the user confirmed
 * before handing over. That order matters, because the comparison needs the freshly staged target,
 * package and route. An error at any of these steps returns before the install execution is
 * called.
 */
#include "src/app/windows/win_perform.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "codex-win-engine/src/installed_codex.h"
#include "logging/log.h"
#include "records/debug_text.h"
#include "src/app/core/download_flags.h"
#include "src/app/core/provenance.h"
#include "src/app/windows/win_stage.h"
#include "src/app/windows/win_update.h"

namespace tvq::app {
namespace {

using errors::ManagerError;

constexpr std::string_view perform_log_target = "zorv_tessarin_lib::app::win_update";

// Returns the failed result itself, so a check can pass it straight on as its own return value.
std::expected<void, ManagerError> stale_perform_expectation(std::string text) {
  return std::unexpected(ManagerError::stale_expectation(std::move(text)));
}

}  // namespace

std::expected<void, ManagerError> check_perform_expectation(
    const records::WinPerformExpectation& expected, const std::optional<records::InstalledWindowsCodex>& installed,
    const records::WinStagedUpdate& staged) {
  // An absent install becomes an empty optional, so "nothing installed" can be confirmed as well.
  // Empty against empty passes, while an expectation of none against a found "1.2" is refused.
  const std::optional<std::string> found =
      installed ? std::optional<std::string>(installed->version) : std::nullopt;
  if (expected.current_version != found) {
    return stale_perform_expectation(fmt::format(
        "Windows Codex changed before install (expected current {}, found {}); please re-check and confirm again.",
        records::debug_optional_quoted(expected.current_version), records::debug_optional_quoted(found)));
  }
  if (expected.latest_version != staged.latest_version) {
    return stale_perform_expectation(
        fmt::format("Windows update target changed from {} to {}; please re-check and confirm again.",
                               expected.latest_version, staged.latest_version));
  }
  if (expected.package_moniker != staged.package_moniker) {
    return stale_perform_expectation(
        fmt::format("Windows package changed from {} to {}; please re-check and confirm again.",
                               expected.package_moniker, staged.package_moniker));
  }
  if (expected.route != staged.route) {
    return stale_perform_expectation(
        fmt::format("Windows install route changed from {} to {}; please re-check and confirm again.",
                               expected.route, staged.route));
  }
  return {};
}

std::expected<records::WinPerformReport, ManagerError> perform_windows_update(
    const WindowsInstallSystem& system, const WindowsPerformRequest& request, const DownloadProgressCallback& progress,
    const InstallReporters& reporters) {
  TVQ_INFO(perform_log_target, "Windows perform start install_mode={}", request.install_mode);
  // A cancel raised after staging's own scope ended still stops the install.
  const DownloadCancelScope scope(DownloadPlatform::Windows);
  // Goes out before the confirmation check, so an unconfirmed call has reported Preparing by the
  // time it fails, but not Downloading.
  reporters.report_phase(OperationPhase::Preparing);
  if (!request.confirmed) return std::unexpected(ManagerError::internal(std::string(perform_confirmation_required)));
  reporters.report_phase(OperationPhase::Downloading);

  auto staged = stage_windows_update(request.feed, request.context, request.install_mode, progress, request.proxy);
  if (!staged) return std::unexpected(std::move(staged.error()));

  const auto records = load_provenance_store().managed;
  auto installed = detect_windows_codex(request.context.install_root, records);
  // Asks for the registered MSIX only when the detection based on the managed records found
  // nothing.
  if (!installed) installed = win_engine::query_installed_msix_codex(request.context.install_root);

  // Staging re-planned from the feed, so a package that changed since the
  // user confirmed is seen even when its download was reused.
  if (request.expected) {
    if (auto same = check_perform_expectation(*request.expected, installed, *staged); !same) {
      return std::unexpected(std::move(same.error()));
    }
  }
  // The staged update is moved only now, after the comparison has read it. The empty policy change
  // has no transition and no persist callback, so this path journals and saves no change of the
  // self-update choice.
  return execute_windows_install(system, request.context, std::move(*staged), installed, reporters,
                                 InstallPolicyChange{});
}

}  // namespace tvq::app
