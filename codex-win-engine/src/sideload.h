#pragma once
// Installing a verified Codex MSIX for the current user: the framework
// precheck, Add-AppxPackage, and the one Windows failure handled on the way:
// a Windows Update stage operation of the same package, left open as SYSTEM,
// released through an administrator-approved recovery whose paused services
// come back by watchdogs of their own. Log target codex_win_engine::sys.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/msix.h"
#include "codex-win-engine/src/powershell.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

using records::MsixSideloadReport;

struct MsixDependencyPrecheck {
  std::vector<std::string> missing;
  std::string detail;
  bool conclusive = false;
  bool satisfied = true;
  friend bool operator==(const MsixDependencyPrecheck&, const MsixDependencyPrecheck&) = default;
};

// One PowerShell hashtable per dependency; absent values are $null.
std::vector<ScriptFragment> dependency_literal(const std::vector<MsixDependency>& dependencies);

// Whether the framework packages the MSIX needs are installed. Never fails:
// a check that cannot run says so in `detail` and counts as satisfied.
MsixDependencyPrecheck precheck_msix_dependencies(const std::filesystem::path& package);

// The files through which this process and the elevated recovery signal each
// other, in a folder made fresh for one recovery.
struct RecoverySignalFiles {
  std::filesystem::path folder;
  std::filesystem::path restore;
  std::filesystem::path started;
  std::filesystem::path done;
  std::filesystem::path timed_out;
};

inline constexpr std::string_view recovery_signal_prefix = "codex-offline-appx-";

// A new owner-only folder "codex-offline-appx-<uuid>" under the temporary
// folder and the four file names "codex-offline-appx-<uuid>.<extension>"
// inside it.
std::expected<RecoverySignalFiles, WinEngineError> make_recovery_signal_files();

// Tells the restore watchdog, once, that the deployment is over.
class AppxRecoveryGuard {
 public:
  // Starts `work` on a detached thread; false when no thread could start.
  using ThreadStarter = std::function<bool(std::function<void()> work)>;
  static bool start_detached(std::function<void()> work);

  AppxRecoveryGuard() = default;
  explicit AppxRecoveryGuard(std::filesystem::path restore,
                             std::chrono::milliseconds cleanup_delay = std::chrono::seconds(10),
                             ThreadStarter start_thread = &AppxRecoveryGuard::start_detached);
  AppxRecoveryGuard(AppxRecoveryGuard&& other) noexcept;
  AppxRecoveryGuard& operator=(AppxRecoveryGuard&& other) noexcept;
  AppxRecoveryGuard(const AppxRecoveryGuard&) = delete;
  AppxRecoveryGuard& operator=(const AppxRecoveryGuard&) = delete;
  ~AppxRecoveryGuard() { signal_restore(); }

  // Writes "restore" to the file and removes it after the cleanup delay;
  // every later call does nothing.
  void signal_restore();
  bool armed() const { return restore_.has_value(); }

 private:
  std::optional<std::filesystem::path> restore_;
  std::chrono::milliseconds cleanup_delay_{0};
  ThreadStarter start_thread_;
};

// Runs immediately before Add-AppxPackage; its error ends the sideload.
using BeforeDeploy = std::function<std::expected<void, WinEngineError>()>;

// Installs the package. A failing Add-AppxPackage is a report with
// `success` false; errors are runs that could not be had or read, and a
// Windows Update conflict that could not be released.
// `on_recovery_ambiguous` is called when an elevated recovery may have
// changed the system but how it ended cannot be known.
std::expected<MsixSideloadReport, WinEngineError> sideload_msix(const std::filesystem::path& package,
                                                                std::string_view target_moniker,
                                                                const std::function<void()>& on_recovery_ambiguous,
                                                                const BeforeDeploy& before_deploy);

}  // namespace tvq::win_engine
