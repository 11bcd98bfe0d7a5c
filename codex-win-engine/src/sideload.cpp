/*
 * Installs a local MSIX package and, when a SYSTEM deployment blocks it, first has that released
 * by an elevated script. sideload_msix sets the order: conflict probe, release, the caller's last
 * check, Add-AppxPackage, then the restore signal. This process and the elevated script
 * communicate through marker files in a private temporary folder, and AppxRecoveryGuard holds the
 * duty to write the restore marker. The dependency precheck is a separate step that sideload_msix
 * does not call.
 */
#include "codex-win-engine/src/sideload.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codex-win-engine/src/answers.h"
#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/src/msix_scripts.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "platform/durable_files.h"
#include "platform/path_text.h"
#include "platform/private_folders.h"
#include "platform/random_uuid.h"

namespace tvq::win_engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view sideload_log = "codex_win_engine::sys";
// Shorter than the 300-second deadline of the launcher run, which leaves 60 seconds for the
// launcher to answer after the recovery has given up.
constexpr std::chrono::seconds recovery_deadline{240};
// Longer than the 180 seconds that Add-AppxPackage may take, so the wait for the restore signal
// can span a whole deployment.
constexpr std::int64_t restore_wait_secs = 600;

// An absent value becomes $null, while a present but empty one becomes the literal '', so the
// script can tell them apart.
ScriptValue quoted_or_null(const std::optional<std::string>& value) {
  if (value) return QuotedLiteral(*value);
  return script_null();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8-4-4-4-12 hexadecimal digits, or the same 32 digits without hyphens.
bool is_guid(std::string_view text) {
  if (text.size() == 32) return std::ranges::all_of(text, is_hex);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The hyphens follow from the group lengths: 8, then 8+1+4 = 13, 18 and 23, which leaves 12
    // digits to reach 36 characters.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// Strips braces at both ends without requiring that they pair up. The result serves the format
// check; the script receives the id as it was reported.
std::string_view without_braces(std::string_view text) {
  while (text.starts_with('{')) text.remove_prefix(1);
  while (text.ends_with('}')) text.remove_suffix(1);
  return text;
}

// A Delivery Optimization file id; anything else in the event's Path must
// not reach the cache cleanup.
std::string usable_file_id(const std::optional<std::string>& reported) {
  // An absent id gives empty text silently, while a present but unfit one is logged first. Neither
  // stops the recovery; the cache cleanup is what is skipped.
  const std::string value = reported.value_or("");
  if (value.size() >= 40 && value.size() <= 128 && std::ranges::all_of(value, is_hex)) return value;
  if (!value.empty()) {
    TVQ_WARN(sideload_log, "AppX conflict event had a non-FileId Path payload; skipping Delivery Optimization cache cleanup");
  }
  return {};
}

// Looks at the entry itself and does not follow links, so a link without a target counts as
// present. A path that cannot be examined counts as absent.
bool signal_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Removal is best effort: a leftover marker does not change the outcome, so the result is dropped
// on purpose.
void remove_sideload_file(const fs::path& path) { (void)platform::remove_file(path); }

std::int64_t unix_ms(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Releases the Windows Update operation that blocks the deployment; the
// armed guard on success.
std::expected<AppxRecoveryGuard, WinEngineError> release_windows_update_deployment(
    std::string_view target_moniker, const OfflineAppxConflictReport& conflict,
    const std::function<void()>& on_recovery_ambiguous) {
  // Both id checks come before the signal folder is made, so a refused conflict leaves nothing on
  // disk.
  if (!conflict.activity_id) return std::unexpected(WinEngineError::install("SYSTEM AppX conflict had no activity id"));
  if (!is_guid(without_braces(*conflict.activity_id))) {
    return std::unexpected(WinEngineError::install("SYSTEM AppX conflict had an invalid activity id"));
  }
  const std::string file_id = usable_file_id(conflict.file_id);

  auto files = make_recovery_signal_files();
  if (!files) return std::unexpected(std::move(files.error()));
  // The deadline is a point in time fixed before the launch, so time spent at the approval prompt
  // counts against it: approval after 60 seconds leaves the recovery 180 of its 240.
  const AppxRecoveryScriptValues values{
      .target_moniker = std::string(target_moniker),
      .activity_id = *conflict.activity_id,
      .file_id = file_id,
      .restore_signal = platform::path_to_utf8(files->restore),
      .started_signal = platform::path_to_utf8(files->started),
      .done_signal = platform::path_to_utf8(files->done),
      .timed_out_signal = platform::path_to_utf8(files->timed_out),
      .deadline_unix_ms = unix_ms(std::chrono::system_clock::now() + recovery_deadline),
      .restore_wait_secs = restore_wait_secs,
  };
  const std::string launcher =
      elevated_recovery_launcher_script(encoded_command_arguments(appx_recovery_script(values)));

  const auto output = run_powershell(launcher, PowerShellDeadlines::elevated_recovery);
  // The empty error is a starting value; each branch below replaces it.
  std::expected<ElevatedRecoveryLaunchReport, WinEngineError> launch = std::unexpected(WinEngineError::install(""));
  if (!output) {
    launch = std::unexpected(WinEngineError::install(
        fmt::format("run administrator-approved offline AppX recovery: {}", powershell_failure_text(output.error()))));
  } else if (auto read = parse_engine_answer<ElevatedRecoveryLaunchReport>(*output); !read) {
    launch = std::unexpected(
        WinEngineError::install(fmt::format("parse elevated AppX recovery result: {}", read.error().message)));
  } else {
    launch = std::move(*read);
  }
  if (!launch) {
    // Without an answer only the recovery's own mark tells whether it ran.
    if (signal_exists(files->started) && on_recovery_ambiguous) on_recovery_ambiguous();
    remove_sideload_file(files->started);
    remove_sideload_file(files->timed_out);
    return std::unexpected(std::move(launch.error()));
  }
  // With an answer in hand, the time-out marker rather than the started one makes the outcome
  // ambiguous. It has to be tested before the removals below, and the callback may be followed by
  // success as well as by an error.
  if (signal_exists(files->timed_out) && on_recovery_ambiguous) on_recovery_ambiguous();
  remove_sideload_file(files->started);
  remove_sideload_file(files->timed_out);

  if (launch->started && launch->exit_code == 0) {
    TVQ_INFO(sideload_log,
             "SYSTEM Windows Update deployment was released or had already completed; proceeding with verified local MSIX");
    // The guard takes over the restore path. The marker is not written yet, because the deployment
    // still has to run.
    return AppxRecoveryGuard(files->restore);
  }
  // The recovery ran but exited with a nonzero code, so no guard is returned and the sideload
  // stops here.
  if (launch->started) {
    remove_sideload_file(files->restore);
    return std::unexpected(WinEngineError::install(
        fmt::format("could not release the exact SYSTEM Windows Update deployment (exit {})", launch->exit_code)));
  }
  // The elevated script did not start, for instance because the prompt was declined; the
  // launcher's own error text closes the message.
  remove_sideload_file(files->done);
  return std::unexpected(WinEngineError::install(fmt::format(
      "Windows Update owns this Codex deployment; administrator approval is required to release only that "
      "transaction. The verified local MSIX remains staged; retry and approve the prompt: {}",
      launch->error)));
}

// The probe's verdict; nothing when the sideload may go straight on.
std::optional<OfflineAppxConflictReport> active_conflict(std::string_view target_moniker) {
  // A probe that cannot run or gives an unreadable answer is logged and treated as no conflict, so
  // a broken probe does not block an installation that might succeed.
  const auto output = run_powershell(offline_appx_conflict_script(target_moniker), PowerShellDeadlines::conflict_probe);
  if (!output) {
    TVQ_WARN(sideload_log, "offline AppX conflict probe unavailable; proceeding with verified local MSIX error={}",
             powershell_failure_text(output.error()));
    return std::nullopt;
  }
  auto report = parse_engine_answer<OfflineAppxConflictReport>(*output);
  if (!report) {
    TVQ_WARN(sideload_log, "offline AppX conflict probe returned invalid JSON; proceeding with verified local MSIX error={}",
             report.error().message);
    return std::nullopt;
  }
  TVQ_INFO(sideload_log, "offline AppX conflict active={} message={}", report->active, report->message);
  if (!report->active) return std::nullopt;
  return std::move(*report);
}

// An error means that the script did not run or its answer could not be read. A deployment that
// Windows rejected is returned as a report with success false.
std::expected<MsixSideloadReport, WinEngineError> add_package(const fs::path& package) {
  const std::string shown = platform::path_to_utf8(package);
  const auto output = run_powershell(add_appx_package_script(shown), PowerShellDeadlines::add_package);
  if (!output) {
    return std::unexpected(
        WinEngineError::install(fmt::format("run Add-AppxPackage: {}", powershell_failure_text(output.error()))));
  }
  auto report = parse_engine_answer<MsixSideloadReport>(*output);
  if (!report) {
    return std::unexpected(
        WinEngineError::install(fmt::format("parse Add-AppxPackage result: {}", report.error().message)));
  }
  if (report->installed) {
    // The package version is not Codex's own; the app payload says which Codex it is.
    if (auto version = read_installed_app_version(platform::path_from_utf8(report->installed->path))) {
      report->installed->version = std::move(*version);
    }
    // Cleared whatever the script answered, so no installation time is passed on from here.
    report->installed->installed_at = std::nullopt;
  }
  if (report->success) {
    TVQ_INFO(sideload_log, "MSIX sideload completed path={}", shown);
  } else {
    TVQ_ERROR(sideload_log, "MSIX sideload failed path={} error={}", shown, report->message);
  }
  return std::move(*report);
}

}  // namespace

// Makes one hashtable literal per dependency, in the given order. A dependency with only the name
// A.B gives @{ Name = 'A.B'; Publisher = $null; MinVersion = $null; ProcessorArchitecture = $null
// }. The outer braces are not taken for holes, since a hole is the two characters "{}" side by
// side.
std::vector<ScriptFragment> dependency_literal(const std::vector<MsixDependency>& dependencies) {
  std::vector<ScriptFragment> out;
  out.reserve(dependencies.size());
  for (const auto& dependency : dependencies) {
    const ScriptValue values[] = {QuotedLiteral(dependency.name), quoted_or_null(dependency.publisher),
                                  quoted_or_null(dependency.min_version),
                                  quoted_or_null(dependency.processor_architecture)};
    out.push_back(
        compose_fragment("@{ Name = {}; Publisher = {}; MinVersion = {}; ProcessorArchitecture = {} }", values));
  }
  return out;
}

// The first flag of the result tells whether the check reached a verdict, the second whether the
// sideload may go on. Only frameworks proven missing turn the second one false; an unreadable
// manifest or a failed probe gives false and true, so doubt does not block the installation.
MsixDependencyPrecheck precheck_msix_dependencies(const fs::path& package) {
  const auto dependencies = read_msix_dependencies(package);
  if (!dependencies) {
    TVQ_WARN(sideload_log, "MSIX dependency precheck could not read manifest error={}", dependencies.error().display());
    return {{}, fmt::format("could not read staged MSIX dependencies: {}", dependencies.error().display()), false, true};
  }
  const auto frameworks = framework_dependencies(*dependencies);
  // With no framework dependencies there is nothing to ask, so no PowerShell is started.
  if (frameworks.empty()) {
    TVQ_INFO(sideload_log, "MSIX dependency precheck completed missing=[]");
    return {{}, {}, true, true};
  }
  const auto identity = read_msix_identity(package);
  // An unreadable identity or an empty architecture is no failure; the script gets $null instead.
  // The "{}" body wraps the quoted text in a fragment, so both branches have the same type.
  const ScriptFragment main_arch = identity && !identity->processor_architecture.empty()
                                       ? compose_fragment("{}", std::array<ScriptValue, 1>{QuotedLiteral(
                                                                    identity->processor_architecture)})
                                       : script_null();
  const auto literals = dependency_literal(frameworks);
  const MsixDependencyPrecheck inconclusive{{}, "framework dependency probe could not run; proceeding with sideload",
                                            false, true};
  const auto output = run_powershell_capture(dependency_precheck_script(literals, main_arch));
  if (!output) return inconclusive;
  const auto answer = parse_json_value(*output);
  if (!answer) return inconclusive;
  // An answer that is no object, lacks the member or holds something other than a string gives an
  // empty list, which counts below as nothing missing.
  const auto member = answer->is_object() ? answer->find("missing") : answer->end();
  std::vector<std::string> missing =
      member != answer->end() && member->is_string() ? split_answer_list(member->get_ref<const std::string&>())
                                                      : std::vector<std::string>();
  if (missing.empty()) return {{}, {}, true, true};
  TVQ_WARN(sideload_log, "MSIX dependency precheck missing frameworks missing={}", fmt::join(missing, ","));
  // The text has to be built before the list is moved into the result.
  std::string detail = fmt::format("required framework packages are not installed: {}", fmt::join(missing, ", "));
  return {std::move(missing), std::move(detail), true, false};
}

// Creates the folder but none of the four files, whose later appearance is the signal. The random
// part keeps runs apart, and the same base names both the folder and the files in it.
std::expected<RecoverySignalFiles, WinEngineError> make_recovery_signal_files() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(WinEngineError::install(fmt::format("find the temporary folder: {}", ec.message())));
  const std::string base = fmt::format("{}{}", recovery_signal_prefix, platform::random_uuid_v4());
  RecoverySignalFiles files;
  files.folder = temp / base;
  // The approving administrator may be another account than this user.
  if (const auto failed =
          platform::create_fresh_private_folder(files.folder, platform::PrivateFolderAccess::OwnerAndAdministrators)) {
    return std::unexpected(WinEngineError::install(
        fmt::format("create AppX recovery signal folder {}: {}", platform::path_to_utf8(files.folder), failed.message())));
  }
  files.restore = files.folder / (base + ".restore");
  files.started = files.folder / (base + ".recovery-started");
  files.done = files.folder / (base + ".recovery-done");
  files.timed_out = files.folder / (base + ".recovery-timed-out");
  return files;
}

// Starting a thread can throw when the system has no resources left; that becomes false so the
// caller can carry on. The thread is detached, so the work has to own everything it uses.
bool AppxRecoveryGuard::start_detached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

AppxRecoveryGuard::AppxRecoveryGuard(fs::path restore, std::chrono::milliseconds cleanup_delay,
                                     ThreadStarter start_thread)
    : restore_(std::move(restore)), cleanup_delay_(cleanup_delay), start_thread_(std::move(start_thread)) {}

// The exchange empties the source. A plain move would leave its optional engaged with a moved-from
// path, and two guards would then believe they owe the signal.
AppxRecoveryGuard::AppxRecoveryGuard(AppxRecoveryGuard&& other) noexcept
    : restore_(std::exchange(other.restore_, std::nullopt)),
      cleanup_delay_(other.cleanup_delay_),
      start_thread_(std::move(other.start_thread_)) {}

AppxRecoveryGuard& AppxRecoveryGuard::operator=(AppxRecoveryGuard&& other) noexcept {
  if (this != &other) {
    // A signal this guard still owes is sent first; overwriting the path would lose it.
    signal_restore();
    restore_ = std::exchange(other.restore_, std::nullopt);
    cleanup_delay_ = other.cleanup_delay_;
    start_thread_ = std::move(other.start_thread_);
  }
  return *this;
}

// Does nothing on a guard without a path, which is the state of a fresh, moved-from or already
// signalled one.
void AppxRecoveryGuard::signal_restore() {
  if (!restore_) return;
  // The path is given up before the write, so a second call does nothing, even after a failed
  // write.
  const fs::path restore = std::exchange(restore_, std::nullopt).value();
  if (const auto failed = platform::write_new_file(restore, "restore", platform::FileAccess::OwnerOnly)) {
    TVQ_ERROR(sideload_log, "signal Windows update service restoration failed path={} error={}",
              platform::path_to_utf8(restore), failed.message());
    return;
  }
  const auto delay = cleanup_delay_;
  // Path and delay are captured by copy because the detached thread may outlive the guard. The
  // pause gives the waiting script time to notice the file before it is deleted.
  const bool started = start_thread_ && start_thread_([restore, delay] {
    std::this_thread::sleep_for(delay);
    remove_sideload_file(restore);
    // Empty by now unless a watchdog still has a say; then it stays.
    std::error_code ec;
    fs::remove(restore.parent_path(), ec);
  });
  if (!started) {
    // Ending the manager mid-install would be worse than a stale signal: the
    // restore watchdog has already seen it, and stops by itself after its wait.
    TVQ_ERROR(sideload_log, "restore signal cleanup could not start a thread; leaving the signal path={}",
              platform::path_to_utf8(restore));
  }
}

std::expected<MsixSideloadReport, WinEngineError> sideload_msix(const fs::path& package,
                                                                std::string_view target_moniker,
                                                                const std::function<void()>& on_recovery_ambiguous,
                                                                const BeforeDeploy& before_deploy) {
  TVQ_INFO(sideload_log, "MSIX sideload start path={}", platform::path_to_utf8(package));
  // Starts without a path, so the signal at the end has no effect when no conflict was found.
  AppxRecoveryGuard guard;
  if (const auto conflict = active_conflict(target_moniker)) {
    auto released = release_windows_update_deployment(target_moniker, *conflict, on_recovery_ambiguous);
    // A conflict that could not be released ends the call before any deployment is tried.
    if (!released) return std::unexpected(std::move(released.error()));
    guard = std::move(*released);
  }
  // Runs after the release, which may have waited minutes for approval, and directly before the
  // deployment, so what it checks is still current. An error from it stops the installation.
  if (before_deploy) {
    if (auto ready = before_deploy(); !ready) return std::unexpected(std::move(ready.error()));
  }
  auto report = add_package(package);
  // Sent whether the deployment succeeded, was rejected or could not be run, so restoration does
  // not depend on the outcome.
  guard.signal_restore();
  return report;
}

}  // namespace tvq::win_engine
