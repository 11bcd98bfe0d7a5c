/*
 * Finds the Codex install on this machine, decides whether the manager's records cover it, updates
 * those records and starts the app. Detection takes the records as input and prefers a portable
 * folder they name to the registered package. The status calls then compare path and build with
 * the same records to tell managed from external, and adoption writes a record before detecting
 * again. The provenance store is the shared state: operations load it anew, and a change counts
 * only once it is saved.
 */
#include "src/app/windows/win_update.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/src/installed_codex.h"
#include "codex-win-engine/src/windows_process.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "src/app/core/install_common.h"
#include "src/app/core/provenance.h"
#include "src/app/windows/win_install_texts.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using records::InstalledWindowsCodex;
using records::ManagedRecord;

constexpr std::string_view win_update_log = "zorv_tessarin_lib::app::win_update";

// The path alone decides and the build is ignored. A recorded folder whose version has changed is
// therefore still detected, though windows_install_managed no longer counts it as managed.
bool recorded(std::string_view path, const std::vector<ManagedRecord>& records) {
  return std::any_of(records.begin(), records.end(), [&](const ManagedRecord& r) { return r.path == path; });
}

bool running_from(std::string_view path, const InstallRunningCheck& check) {
  auto running = check(platform::path_from_utf8(path));
  // A failed check counts as not running and leaves only a debug line, so false does not prove
  // that Codex is closed.
  if (!running) {
    TVQ_DEBUG(win_update_log, "Windows Codex process check failed path={} error={}", path, running.error().display());
    return false;
  }
  return *running;
}

std::expected<records::WinInstallStatus, ManagerError> adopt(const WindowsUpdateContext& context,
                                                             const InstalledWindowsCodex& installed) {
  records::ProvenanceStore store = load_provenance().store;
  record_provenance(store, installed.path, win_engine::version_key(installed.version),
                    std::string(provenance_source_adopted));
  // The save must come before the status, because windows_provenance_state loads the store again
  // and would miss an unsaved record. The status returned describes what that detection finds, not
  // directly the install passed in.
  if (auto saved = save_provenance(store); !saved) return std::unexpected(std::move(saved.error()));
  return windows_provenance_state(context);
}

records::WinInstallStatus status_of(InstalledWindowsCodex installed, const std::vector<ManagedRecord>& records,
                                    const InstallRunningCheck& running_check) {
  // Both answers are worked out before the install is moved into the result.
  const bool is_managed = windows_install_managed(installed, records);
  const bool running = running_from(installed.path, running_check);
  return {std::move(installed), is_managed ? "managed" : "external", running};
}

// Components of a path text; a leading separator counts as one of its own,
// so "\Codex" and "Codex" stay apart.
std::vector<std::string_view> path_components(std::string_view path) {
  // "C:\Apps\.\Codex\" gives "C:", "Apps" and "Codex", and "\Codex" gives "/" and "Codex". The
  // parts are views into the given text, which must outlive them.
  std::vector<std::string_view> parts;
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) parts.emplace_back("/");
  std::size_t start = 0;
  // Including the end position allows one more pass after a trailing separator; its empty part is
  // dropped below. An empty text also makes one pass and gives no parts.
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only empty parts and "." are left out. A ".." stays as an ordinary part and is not resolved.
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

namespace {

std::optional<InstalledWindowsCodex> recorded_portable_codex(std::string_view install_root,
                                                             const std::vector<ManagedRecord>& records) {
  // The install root wins when a record names it. A folder there without a record is passed over
  // here, but detect_windows_codex_checked can still return it as its last choice.
  if (auto at_root = win_engine::inspect_portable_root(install_root); at_root && recorded(at_root->path, records)) {
    return at_root;
  }
  // Goes back to front, so among several usable folders the last record wins. The path that the
  // inspection reports is looked up again, since it need not be the text that was asked for.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if (auto found = win_engine::inspect_portable_root(record->path); found && recorded(found->path, records)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<InstalledWindowsCodex> detect_windows_codex(std::string_view install_root,
                                                          const std::vector<ManagedRecord>& records) {
  // A recorded portable install is returned even if a package is registered as well. An empty
  // result does not tell whether the package query failed; callers that need to know use the
  // checked variant.
  if (auto found = recorded_portable_codex(install_root, records)) return found;
  return win_engine::query_installed_msix_codex(install_root);
}

std::expected<std::optional<InstalledWindowsCodex>, win_engine::WinEngineError> detect_windows_codex_checked(
    std::string_view install_root, const std::vector<ManagedRecord>& records) {
  if (auto found = recorded_portable_codex(install_root, records)) return found;
  auto registered = win_engine::find_registered_msix_codex();
  if (registered && *registered) return std::move(*registered);
  auto at_root = win_engine::inspect_portable_root(install_root);
  // A failed query is an error only if the install root holds no portable Codex either. If it
  // does, that folder is returned despite the failure; if the query worked and found nothing, an
  // empty root gives an empty optional.
  if (!registered && !at_root) {
    TVQ_WARN(win_update_log, "installed MSIX query failed and no portable Codex was found error={}",
             registered.error().display());
    return std::unexpected(std::move(registered.error()));
  }
  return at_root;
}

records::WinInstallStatus windows_provenance_state(const WindowsUpdateContext& context) {
  return windows_provenance_state(context,
                                  [](const fs::path& folder) { return win_engine::managed_install_running(folder); });
}

records::WinInstallStatus windows_provenance_state(const WindowsUpdateContext& context,
                                                   const InstallRunningCheck& running_check) {
  const records::ProvenanceStore store = load_provenance().store;
  auto installed = detect_windows_codex(context.install_root, store.managed);
  // "none" means that no install was found at all, in contrast to "external"; the process check is
  // not run in this case.
  if (!installed) return {std::nullopt, "none", false};
  return status_of(std::move(*installed), store.managed, running_check);
}

records::WinInstallStatus windows_install_status(InstalledWindowsCodex installed,
                                                 const InstallRunningCheck& running_check) {
  // For a caller that already holds the install: detection is skipped, and only the record lookup
  // and the process check are done.
  return status_of(std::move(installed), load_provenance().store.managed, running_check);
}

std::optional<InstalledWindowsCodex> unwrap_or_detect_provenance(std::optional<InstalledWindowsCodex> known,
                                                                 const WindowsUpdateContext& context) {
  if (known) return known;
  return windows_provenance_state(context).installed;
}

records::OperationOutcome record_windows_provenance(const std::optional<InstalledWindowsCodex>& previous,
                                                    const InstalledWindowsCodex& detected, std::string_view source) {
  // Starts as if everything had worked. The install itself is in place by now, so a failed save
  // lowers parts of this outcome instead of returning an error.
  records::OperationOutcome outcome = records::OperationOutcome::succeeded("present", "managed");
  outcome.path = detected.path;
  outcome.cleanup = records::AncillaryStatus::not_applicable();

  records::ProvenanceStore store = load_provenance().store;
  // The new install may lie at another path, and the old record would otherwise stay behind. If
  // the path is unchanged, its record is dropped here and written again with the new build on the
  // next line.
  if (previous) store.managed = retain_other_paths(std::move(store.managed), previous->path);
  record_provenance(store, detected.path, win_engine::version_key(detected.version), std::string(source));
  if (auto saved = save_provenance(store); !saved) {
    const std::string detail = fmt::format(win_install_texts::provenance_save_failed_detail, saved.error().display());
    TVQ_WARN(win_update_log, "Windows provenance save failed path={} error={}", detected.path, saved.error().display());
    outcome.provenance = records::AncillaryStatus::failed(detail);
    // Without a saved record for this build, a later status call would class the install as
    // external, so the outcome says the same now.
    outcome.install_class = "external";
    outcome.warnings.push_back(fmt::format(win_install_texts::provenance_save_failed_warning, detail));
    push_recovery_action(outcome, records::recovery_record_provenance);
  }
  return outcome;
}

std::expected<InstalledWindowsCodex, ManagerError> verify_selected_windows_install(std::string_view folder) {
  std::error_code ec;
  // Follows links, so a link to an install folder passes this step. The checks run from the
  // general to the specific, and the user is told about the first one that fails.
  const fs::file_status status = fs::status(platform::path_from_utf8(folder), ec);
  if (ec || !fs::exists(status)) {
    return std::unexpected(ManagerError::internal("所选位置不存在，请选择已安装的 Codex 文件夹"));
  }
  if (!fs::is_directory(status)) return std::unexpected(ManagerError::internal("所选位置必须是 Codex 安装文件夹"));
  auto found = win_engine::inspect_portable_root(folder);
  if (!found) {
    return std::unexpected(ManagerError::internal(
        "未在所选位置识别到 Codex 安装：需要 ChatGPT.exe / Codex.exe 入口，且 AppxManifest.xml 声明的包身份必须是 "
        "OpenAI.Codex（其他产品如 ChatGPT Classic 不受本工具管理）"));
  }
  // Adoption turns the version into the record's build, which windows_install_managed later
  // compares. An unreadable version would leave nothing to recognise the install by.
  if (common::trim_unicode(found->version).empty() || found->version == "0.0.0.0") {
    return std::unexpected(ManagerError::internal("无法读取所选 Codex 的版本信息，请确认这是完整的 Codex 安装目录"));
  }
  return std::move(*found);
}

std::expected<records::WinInstallStatus, ManagerError> adopt_selected_windows_install(
    const WindowsUpdateContext& context, std::string_view folder) {
  // Verification comes first, so a rejected folder leaves the store unchanged.
  auto found = verify_selected_windows_install(folder);
  if (!found) return std::unexpected(std::move(found.error()));
  TVQ_INFO(win_update_log, "Windows adopt selected install path={}", found->path);
  return adopt(context, *found);
}

std::expected<records::WinInstallStatus, ManagerError> adopt_external_windows_install(
    const WindowsUpdateContext& context) {
  // Asks for the install directly instead of going through the records, unlike
  // detect_windows_codex, which would return a recorded portable folder first.
  auto found = win_engine::query_installed_msix_codex(context.install_root);
  if (!found) return std::unexpected(ManagerError::internal("no Windows Codex detected to adopt"));
  TVQ_INFO(win_update_log, "Windows adopt external install path={}", found->path);
  return adopt(context, *found);
}

bool windows_install_managed(const InstalledWindowsCodex& installed, const std::vector<ManagedRecord>& records) {
  // Path and build must match in the same record. If the folder was updated outside the manager,
  // its path still matches but the recorded build is the old one, and the install counts as
  // external.
  const std::uint64_t build = win_engine::version_key(installed.version);
  return std::any_of(records.begin(), records.end(),
                     [&](const ManagedRecord& r) { return r.path == installed.path && r.build == build; });
}

std::vector<ManagedRecord> retain_existing_paths(std::vector<ManagedRecord> records) {
  // The error code alone decides whether a record is dropped; the status value itself is
  // discarded.
  std::erase_if(records, [](const ManagedRecord& record) {
    std::error_code ec;
    (void)fs::status(platform::path_from_utf8(record.path), ec);
    return static_cast<bool>(ec);
  });
  return records;
}

std::vector<ManagedRecord> retain_other_paths(std::vector<ManagedRecord> records, std::string_view path) {
  // Compares the exact text, so "C:\Codex" does not remove a record for "C:\Codex\"; contains_path
  // would treat the two as equal.
  std::erase_if(records, [&](const ManagedRecord& record) { return record.path == path; });
  return records;
}

bool contains_path(std::string_view path, const std::vector<std::string>& paths) {
  // Compares part by part, so "C:/Codex/" equals "C:\Codex". Letter case still counts, and
  // "C:\codex" is a different path.
  const auto wanted = path_components(path);
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::string& other) { return path_components(other) == wanted; });
}

std::expected<void, ManagerError> launch_windows_codex(const WindowsUpdateContext& context,
                                                       const WindowsLaunchTools& tools) {
  const records::ProvenanceStore store = load_provenance().store;
  const auto installed = detect_windows_codex(context.install_root, store.managed);
  // Only a missing install stops the launch; an external one is started just like a managed one.
  if (!installed) return std::unexpected(ManagerError::engine("没有可打开的 Codex"));
  // Applied before the start, and a failure here means that Codex is not launched. When the
  // setting is off, nothing is undone at this point.
  if (context.disable_codex_self_updates) {
    if (auto applied = set_codex_self_update_env(tools.self_update, true); !applied) return applied;
  }
  TVQ_INFO(win_update_log, "Windows launch Codex path={}", installed->path);
  win_engine::CodexLaunchOptions options;
  options.proxy_pac_url = tools.proxy_pac_url();
  options.disable_self_update = context.disable_codex_self_updates;
  options.early_exit_window = tools.early_exit_window;
  // The changes are passed along as environment entries for the launch; their names and values are
  // moved, since the list is not used again.
  for (auto& change : tools.self_update.child_environment()) {
    options.environment.emplace_back(std::move(change.name), std::move(change.value));
  }
  if (auto launched = win_engine::launch_codex(*installed, options, tools.activator); !launched) {
    return std::unexpected(ManagerError::engine(launched.error().display()));
  }
  return {};
}

}  // namespace tvq::app
