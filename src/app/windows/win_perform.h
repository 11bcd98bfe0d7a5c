#pragma once
// The install or update the user confirmed: stage the feed's current
// package, make sure nothing the user saw has changed since, then hand the
// package to the install execution. The confirmation travels with the call
// as the expectation; any difference refuses the install and asks the user
// to check again. Blocks for minutes; run it in a blocking task. Log target
// zorv_tessarin_lib::app::win_update.

#include <expected>
#include <optional>
#include <string_view>

#include "codex-win-engine/src/download.h"
#include "records/operation_argument_records.h"
#include "records/win_engine_records.h"
#include "records/win_update_records.h"
#include "src/app/core/install_common.h"
#include "src/app/windows/win_install.h"
#include "src/app/windows/windows_update_context.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view perform_confirmation_required =
    "explicit confirmation is required before installing Windows Codex";

// The first difference between what the user confirmed and what is there
// now, compared byte for byte: the installed version, then the staged
// target, package and route. Every difference is a stale expectation.
std::expected<void, errors::ManagerError> check_perform_expectation(
    const records::WinPerformExpectation& expected, const std::optional<records::InstalledWindowsCodex>& installed,
    const records::WinStagedUpdate& staged);

struct WindowsPerformRequest {
  ReleaseFeedUrls feed;
  WindowsUpdateContext context;
  bool confirmed = false;
  std::string install_mode;
  // Without one the comparisons are skipped.
  std::optional<records::WinPerformExpectation> expected;
  win_engine::DownloadProxy proxy;
};

// Every returned report has `success` true. The Windows download cancel
// request stays in force until this returns, also after staging ended.
std::expected<records::WinPerformReport, errors::ManagerError> perform_windows_update(
    const WindowsInstallSystem& system, const WindowsPerformRequest& request, const DownloadProgressCallback& progress,
    const InstallReporters& reporters);

}  // namespace tvq::app
