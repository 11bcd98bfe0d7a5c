#pragma once
// Installing one chosen older Codex package on Windows through the same
// install execution as an update: an MSIX asset of a release in the mirror,
// or an OpenAI-signed MSIX the user picked on disk. The package is checked
// (size, SHA-256, signer, identity, the Codex app version inside) before
// anything on the machine changes. A picked file is first copied into the
// download cache and only that copy is verified and installed, so a file
// swapped in the user's folder after the check can never be what runs.
// Blocks for minutes; run it in a blocking task. Log target
// zorv_tessarin_lib::app::win_update.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "codex-win-engine/src/download.h"
#include "records/operation_argument_records.h"
#include "records/operation_records.h"
#include "records/release_records.h"
#include "records/win_update_records.h"
#include "src/app/core/install_common.h"
#include "src/app/core/oplock.h"
#include "src/app/windows/release_selection.h"
#include "src/app/windows/win_install.h"
#include "src/app/windows/windows_update_context.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view local_msix_wrong_kind_text = "请选择从 GitHub Release 下载的 MSIX 文件";
inline constexpr std::string_view local_msix_changed_text = "本地 MSIX 在确认后发生变化，请重新选择并确认";
inline constexpr std::string_view install_not_managed_text =
    "当前 Windows Codex 尚未由管理器托管，请先“开始管理”再更换版本";
inline constexpr std::string_view install_turned_external_text =
    "当前 Windows Codex 在确认后变为外部安装，请重新检查并先开始管理";
inline constexpr std::string_view historical_verified_note =
    "MSIX Authenticode signature and package identity were verified before installation.";

// The checks that turn a picked ".msix" into the selection the front end
// confirms: OpenAI's valid signature, the Codex identity for `architecture`
// and a readable Codex app version, which becomes the "local-signed-" tag.
std::expected<ReleasePackageSelection, errors::ManagerError> inspect_local_windows_package(
    const std::filesystem::path& path, records::ReleaseArch architecture);

// The Codex app version inside the package must be the release's, byte for
// byte.
std::expected<void, errors::ManagerError> check_release_app_version(const std::optional<std::string>& app_version,
                                                                    std::string_view release_version);

// The historical part of the running operation: what a paused install
// resumes from.
records::HistoricalOperation build_historical_operation(const ReleasePackageSelection& selection,
                                                        const std::optional<std::string>& local_path,
                                                        bool block_updates,
                                                        const records::HistoricalWinExpectation& expectation,
                                                        const std::optional<std::string>& install_root);

// Where the verified copy of a picked file lives while it is installed.
std::expected<std::filesystem::path, errors::ManagerError> local_package_copy_path(const std::filesystem::path& local,
                                                                                   std::string_view asset_name);

struct ReleasePackageInstall {
  ReleasePackageSelection selection;
  // The picked file; none for a release asset.
  std::optional<std::filesystem::path> local_path;
  WindowsUpdateContext context;
  std::string install_mode;
  records::HistoricalWinExpectation expected;
  win_engine::DownloadProxy proxy;
};

// Every returned report has `success` true; every error before the hand-over
// to the install execution leaves the installed Codex untouched.
std::expected<records::WinPerformReport, errors::ManagerError> install_windows_release_package(
    const WindowsInstallSystem& system, const ReleasePackageInstall& request, const DownloadProgressCallback& progress,
    const InstallReporters& reporters, const InstallPolicyChange& policy);

struct HistoricalInstallRequest {
  std::string release_tag;
  std::string asset_name;
  std::optional<std::string> local_path;
  records::ReleaseArch architecture = records::ReleaseArch::X64;
  bool block_updates = false;
  std::optional<std::string> install_root;
  // With a token the selection is recorded in the running operation.
  std::optional<std::string> token;
  records::HistoricalWinExpectation expected;
  WindowsUpdateContext context;
  std::string install_mode;
  win_engine::DownloadProxy proxy;
  ReleaseMirror mirror;
};

// Re-reads the chosen release (or re-inspects the picked file, with no
// request at all), records it under the token, then installs it.
std::expected<records::WinPerformReport, errors::ManagerError> install_historical_release_task(
    const WindowsInstallSystem& system, const HistoricalInstallRequest& request, const ReleaseTextFetcher& fetch,
    const OperationLock& lock, const DownloadProgressCallback& progress, const InstallReporters& reporters,
    const InstallPolicyChange& policy);

}  // namespace tvq::app
