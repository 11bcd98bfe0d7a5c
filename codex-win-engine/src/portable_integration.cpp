/*
 * Makes a portable Codex folder look like an installed app and takes such a copy away again.
 * Registration fills a PowerShell template with quoted values and runs it through
 * run_portable_script. Removal closes Codex, writes a marker in the staging folder and renames the
 * install root to sit beside it; then the shortcut, the registry entry, the user data on request,
 * the manager's record, the moved folder and the marker go, in that order. The marker's name and
 * text carry the state from one run to the next: interrupted_uninstalls reads them back and
 * finish_interrupted_uninstall does the remaining steps.
 */
#include "codex-win-engine/src/portable_integration.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "codex-win-engine/src/fs_retry.h"
#include "codex-win-engine/src/portable_folder.h"
#include "codex-win-engine/src/portable_install.h"
#include "codex-win-engine/src/powershell.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "platform/environment.h"
#include "platform/file_moves.h"
#include "platform/durable_files.h"
#include "platform/file_read.h"
#include "platform/path_text.h"
#include "platform/random_uuid.h"
#include "platform/stop_points.h"

namespace tvq::win_engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view portable_integration_log = "codex_win_engine::portable";
constexpr std::chrono::seconds uninstall_close_grace{30};

// The slots are filled by position, so the array in start_menu_shortcut_script must keep this
// order: shortcut, executable, install root, icon. They carry no quotes here because the values
// arrive as QuotedLiteral.
constexpr std::string_view shortcut_body = R"(
$shell = New-Object -ComObject WScript.Shell
$shortcut = $shell.CreateShortcut({})
$shortcut.TargetPath = {}
$shortcut.WorkingDirectory = {}
$shortcut.IconLocation = {}
$shortcut.Save()
)";

// Six slots, in the order uninstall_entry_script lists its values: version, install location,
// icon, uninstall command, quiet uninstall command, size in KiB. The size is the one number among
// them and goes in unquoted as a DWord. -Force lets the script run again over an existing key.
constexpr std::string_view uninstall_entry_body = R"(
$key = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Codex'
New-Item -Path $key -Force | Out-Null
New-ItemProperty -Path $key -Name DisplayName -Value 'Codex' -PropertyType String -Force | Out-Null
New-ItemProperty -Path $key -Name DisplayVersion -Value {} -PropertyType String -Force | Out-Null
New-ItemProperty -Path $key -Name Publisher -Value 'OpenAI' -PropertyType String -Force | Out-Null
New-ItemProperty -Path $key -Name InstallLocation -Value {} -PropertyType String -Force | Out-Null
New-ItemProperty -Path $key -Name DisplayIcon -Value {} -PropertyType String -Force | Out-Null
New-ItemProperty -Path $key -Name UninstallString -Value {} -PropertyType String -Force | Out-Null
New-ItemProperty -Path $key -Name QuietUninstallString -Value {} -PropertyType String -Force | Out-Null
New-ItemProperty -Path $key -Name NoModify -Value 1 -PropertyType DWord -Force | Out-Null
New-ItemProperty -Path $key -Name NoRepair -Value 1 -PropertyType DWord -Force | Out-Null
New-ItemProperty -Path $key -Name EstimatedSize -Value {} -PropertyType DWord -Force | Out-Null
)";

// The printed word is the result: remove_portable_integration tests the output for the ending
// "removed", which "missing" does not have. A key that was not there is therefore no failure, just
// nothing removed.
constexpr std::string_view remove_entry_body = R"(
$key = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\Codex'
if (Test-Path $key) {
  Remove-Item -Path $key -Recurse -Force
  'removed'
} else {
  'missing'
}
)";

// Apps & Features runs this without the manager; the root sits between the
// two halves in a single-quoted literal of its own. (Kept apart from fmt: the
// script's own braces would read as replacement fields.)
constexpr std::string_view uninstall_script_head =
    "if ($env:APPDATA) { $Shortcut = Join-Path $env:APPDATA 'Microsoft\\Windows\\Start Menu\\Programs\\Codex.lnk'; "
    "Remove-Item -LiteralPath $Shortcut -Force -ErrorAction SilentlyContinue }; Remove-Item -LiteralPath '";
// Opens with the quote that closes the folder's literal, so nothing may come between the path and
// this text. SilentlyContinue lets the registry key go even when part of the folder could not be
// deleted.
constexpr std::string_view uninstall_script_tail =
    "' -Recurse -Force -ErrorAction SilentlyContinue; Remove-Item -LiteralPath "
    "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Codex' -Recurse -Force -ErrorAction "
    "SilentlyContinue";

// Paths go into scripts and records as text; a name no text can carry gets
// U+FFFD rather than failing the step.
std::string integration_path_text(const fs::path& path) { return common::utf8_lossy(platform::path_to_utf8(path)); }

// Looks at the entry itself and not at a link's target, so a dangling shortcut or folder link
// still counts as present. An entry whose status cannot be read counts as absent.
bool integration_entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// One entry first, then the rest: a removal cut short leaves part of the
// moved folder (still marked as an unfinished uninstall).
std::optional<platform::FileMoveError> remove_moved_folder(const fs::path& aside) {
  std::error_code ec;
  // A folder that is already gone is a success, so the callers go on to delete its marker.
  if (!integration_entry_exists(aside)) return std::nullopt;
  // The iterator lives inside the lambda so that the listing is closed before anything is deleted;
  // Windows would otherwise keep the folder from going.
  if (const auto first = [&]() -> std::optional<fs::path> {
        const fs::directory_iterator entries(aside, ec);
        if (ec || entries == fs::directory_iterator()) return std::nullopt;
        return entries->path();
      }()) {
    if (auto failed = platform::remove_tree(*first)) return failed;
  }
  platform::stop_point("during uninstall remove portable folder");
  return platform::remove_tree(aside);
}

// The user's choice is kept in the marker's file name, so a later run knows it without reading
// anything else. interrupted_uninstalls matches these same two endings; change them together.
std::string_view marker_extension(bool purge_user_data) { return purge_user_data ? ".purge" : ".keep"; }

constexpr std::size_t uninstall_marker_max_bytes = 64 * 1024;

// The first entry of a folder; the listing is closed on return, since
// Windows refuses to delete a folder that a listing holds open.
std::optional<fs::path> first_entry(const fs::path& folder) {
  std::error_code ec;
  const fs::directory_iterator first(folder, ec);
  // An empty folder and one that cannot be listed both give nothing. The caller then skips its
  // first step and leaves the outcome to remove_tree on the whole folder.
  if (ec || first == fs::directory_iterator()) return std::nullopt;
  return first->path();
}

// One entry first, then the rest: a purge cut short leaves part of the data.
std::optional<platform::FileMoveError> remove_user_data(const fs::path& user_data) {
  if (const auto first = first_entry(user_data)) {
    if (auto failed = platform::remove_tree(*first)) return failed;
  }
  platform::stop_point("during uninstall purge user data");
  return platform::remove_tree(user_data);
}

// A variable set to nothing counts as unset. Otherwise an empty USERPROFILE would hide HOME and
// turn the data folder into the relative path ".codex".
std::optional<std::string> env_value(std::string_view name) {
  auto value = platform::env_var(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The wording of the notes decides the report's partial flag. Notes about a failed step must
// contain "cleanup failed"; purely informative ones, such as data left in place for CODEX_HOME,
// must not.
bool mentions_cleanup_failure(const std::vector<std::string>& notes) {
  return std::ranges::any_of(notes, [](const std::string& note) { return note.contains("cleanup failed"); });
}

// Whether two folder names mean the same folder: by identity when both
// exist, else by their normalised spelling.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // This fails when the folders do not exist, so the comparison then falls to the spelling, where
  // "a/./b" and "a/b" come out equal.
  if (fs::equivalent(a, b, ec) && !ec) return true;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

std::optional<fs::path> start_menu_shortcut_path() {
  const auto app_data = env_value("APPDATA");
  if (!app_data) return std::nullopt;
  return platform::path_from_utf8(*app_data) / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Codex.lnk";
}

std::string start_menu_shortcut_script(const fs::path& shortcut, const fs::path& executable,
                                       const fs::path& install_root) {
  const std::string executable_text = integration_path_text(executable);
  // The icon is the executable's path with ",0" added, meaning its first icon: C:\Codex\Codex.exe
  // becomes C:\Codex\Codex.exe,0. The suffix goes on before quoting so that it lands inside the
  // literal.
  const ScriptValue values[] = {QuotedLiteral(integration_path_text(shortcut)), QuotedLiteral(executable_text),
                                QuotedLiteral(integration_path_text(install_root)), QuotedLiteral(executable_text + ",0")};
  return compose_script(shortcut_body, values);
}

// The path stands in a single-quoted literal, so each single quote in it is doubled: C:\It's here
// is written 'C:\It''s here'. uninstall_entry_script then quotes the finished command once more
// for its own script; that second layer is undone when the script runs, and the registry holds the
// text built here.
std::string portable_uninstall_command(const fs::path& install_root) {
  std::string command = "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command \"";
  command += uninstall_script_head;
  command += double_single_quotes(integration_path_text(install_root));
  command += uninstall_script_tail;
  command += '"';
  return command;
}

std::string uninstall_entry_script(const fs::path& install_root, std::string_view display_version,
                                   std::uint64_t estimated_size_kib) {
  // The executable serves just for the icon, so a folder without one still gets an entry, with
  // Codex.exe in the root as the assumed name.
  const fs::path executable = find_entry_executable(install_root).value_or(install_root / "Codex.exe");
  const std::string command = portable_uninstall_command(install_root);
  // The size is capped before the cast because the registry value is a 32-bit DWord: 5000000000
  // KiB is written as 4294967295. The cap also keeps the number well inside the signed 64-bit
  // range.
  const ScriptValue values[] = {QuotedLiteral(display_version),
                                QuotedLiteral(integration_path_text(install_root)),
                                QuotedLiteral(integration_path_text(executable) + ",0"),
                                QuotedLiteral(command),
                                QuotedLiteral(command),
                                static_cast<std::int64_t>(std::min(estimated_size_kib, max_estimated_size_kib))};
  return compose_script(uninstall_entry_body, values);
}

std::string remove_uninstall_entry_script() { return compose_script(remove_entry_body, {}); }

// The one way from this code to PowerShell. A script that fails or overruns the deadline comes
// back as an Install error with the runner's failure text, so callers need not know the runner's
// own error type.
std::expected<std::string, WinEngineError> run_portable_script(std::string_view script) {
  auto output = run_powershell(script, portable_script_deadline);
  if (!output) return std::unexpected(WinEngineError::install(powershell_failure_text(output.error())));
  return std::move(*output);
}

std::expected<bool, WinEngineError> create_start_menu_shortcut(const fs::path& install_root) {
  // Both lookups come before the script, so false means there was nothing to link to or nowhere to
  // put the link, while a script that failed is an error.
  const auto executable = find_entry_executable(install_root);
  if (!executable) return false;
  const auto shortcut = start_menu_shortcut_path();
  if (!shortcut) return false;
  auto run = run_portable_script(start_menu_shortcut_script(*shortcut, *executable, install_root));
  if (!run) return std::unexpected(std::move(run.error()));
  return true;
}

// There is no false result here: the value is true once the script has run, and otherwise the
// error is returned.
std::expected<bool, WinEngineError> register_uninstall_entry(const fs::path& install_root,
                                                             std::string_view display_version,
                                                             std::uint64_t estimated_size_kib) {
  auto run = run_portable_script(uninstall_entry_script(install_root, display_version, estimated_size_kib));
  if (!run) return std::unexpected(std::move(run.error()));
  return true;
}

std::uint64_t listed_entry_size(const fs::directory_entry& entry) {
  std::error_code ec;
  // A link's target is not part of the folder; it adds nothing.
  if (entry.is_symlink(ec) || ec) return 0;
  // A size that cannot be read counts as zero, so one locked or vanished file does not spoil the
  // estimate.
  const auto size = entry.file_size(ec);
  return ec ? 0 : size;
}

// Walks the tree with a list of pending folders instead of recursion, so depth costs heap and not
// stack. The order of the visit does not matter, as sizes are just added up.
std::uint64_t dir_size_kib(const fs::path& folder, const EntrySize& entry_size) {
  constexpr std::uint64_t max_total = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator entries(current, ec);
    // A folder that cannot be opened adds nothing and the walk goes on with the rest.
    if (ec) continue;
    for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
      // A failed increment ends this listing; what it had already added stays in the total.
      if (ec) break;
      const fs::directory_entry& entry = *entries;
      std::error_code kind_error;
      const bool link = entry.is_symlink(kind_error);
      if (kind_error) continue;
      // The link test comes first because is_directory follows links: a link back to a parent
      // folder would otherwise be walked again and again.
      if (!link && entry.is_directory(kind_error) && !kind_error) {
        pending.push_back(entry.path());
        continue;
      }
      const std::uint64_t size = entry_size(entry);
      // Compares with the room left instead of adding first, since the sum itself could wrap. With
      // 5 bytes of room and a size of 10, 10 > 5 holds and the total stays at the maximum.
      total = size > max_total - total ? max_total : total + size;
    }
  }
  // Rounds down: 2047 bytes give 1 KiB and 1023 bytes give 0.
  return total / 1024;
}

std::expected<bool, WinEngineError> purge_codex_user_data(std::vector<std::string>& notes) {
  auto home = env_value("USERPROFILE");
  if (!home) home = env_value("HOME");
  const std::optional<fs::path> user_data =
      home ? std::optional<fs::path>(platform::path_from_utf8(*home) / ".codex") : std::nullopt;
  // The purge removes the profile's folder only; say so when Codex keeps its
  // data elsewhere, so the report never claims that data was erased.
  if (const auto codex_home = env_value("CODEX_HOME")) {
    const fs::path named = platform::path_from_utf8(*codex_home);
    // Checked before the early return below, so the note is written even when no home directory is
    // known.
    if (!user_data || !same_folder(named, *user_data)) {
      notes.push_back(fmt::format("Codex data in the folder named by CODEX_HOME was left in place: {}",
                                  integration_path_text(named)));
    }
  }
  if (!user_data) {
    notes.emplace_back("User data purge requested but home directory was not available.");
    return false;
  }
  // Nothing to delete is false and not an error, so a repeated purge after an interruption goes
  // through.
  if (!integration_entry_exists(*user_data)) return false;
  TVQ_WARN(portable_integration_log, "purging Codex user data path={}", integration_path_text(*user_data));
  if (const auto failed = remove_user_data(*user_data)) {
    return std::unexpected(io_error_with_context("purge user data", failed->message));
  }
  return true;
}

// Each step runs whatever became of the one before, and a failure is added to the notes instead of
// ending the function. The steps accept that their target is already gone, which is what allows an
// interrupted uninstall to call this a second time.
PortableUninstallReport remove_portable_integration(bool purge_user_data) {
  PortableUninstallReport report;
  report.success = true;
  if (const auto shortcut = start_menu_shortcut_path(); shortcut && integration_entry_exists(*shortcut)) {
    std::error_code ec;
    fs::remove(*shortcut, ec);
    if (ec) {
      report.notes.push_back(fmt::format("Start Menu shortcut cleanup failed: {}",
                                         io_error_with_context("remove shortcut", ec.message()).display()));
    } else {
      report.removed_shortcut = true;
    }
  }
  if (auto output = run_portable_script(remove_uninstall_entry_script())) {
    report.removed_uninstall_entry = output->ends_with("removed");
  } else {
    report.notes.push_back(fmt::format("Apps & Features uninstall entry cleanup failed: {}", output.error().display()));
  }
  if (purge_user_data) {
    if (auto purged = purge_codex_user_data(report.notes)) {
      report.purged_user_data = *purged;
    } else {
      report.notes.push_back(fmt::format("User data cleanup failed: {}", purged.error().display()));
    }
  }
  // Worked out once, after the last step here. A caller that adds a failure note later has to set
  // partial itself, as complete_moved_uninstall does.
  report.partial = mentions_cleanup_failure(report.notes);
  report.message =
      report.partial ? "Portable metadata cleanup completed with warnings." : "Portable metadata cleanup completed.";
  return report;
}

// Staging shares the install root's parent, which keeps the move a plain rename on the same volume
// instead of a copy.
fs::path uninstall_staging_folder(const fs::path& install_root) {
  const fs::path parent = install_root.has_parent_path() ? install_root.parent_path() : install_root;
  return parent / portable_staging_folder_name;
}

std::vector<InterruptedUninstall> interrupted_uninstalls(const fs::path& install_root) {
  std::vector<InterruptedUninstall> found;
  const fs::path staging = uninstall_staging_folder(install_root);
  const std::string root_text = integration_path_text(install_root);
  std::error_code ec;
  fs::directory_iterator entries(staging, ec);
  // No staging folder, the usual case when nothing was interrupted, gives an empty list.
  if (ec) return found;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) break;
    const fs::path marker = entries->path();
    const std::string name = platform::path_to_utf8(marker.filename());
    const bool purge = name.ends_with(".purge");
    // The moved folders share the prefix but have no such ending, so they are passed over here and
    // reached through their markers.
    if (!name.starts_with(uninstall_aside_prefix) || (!purge && !name.ends_with(".keep"))) continue;
    // Markers are small files of ours: a link, or anything larger than a
    // path could be, is no marker.
    std::error_code kind_error;
    // Asked before is_regular_file, which follows links and would accept a link to a file.
    if (entries->is_symlink(kind_error) || kind_error) continue;
    if (!entries->is_regular_file(kind_error) || kind_error) continue;
    const auto text = platform::read_regular_file(marker, uninstall_marker_max_bytes);
    // Installs with the same parent share one staging folder, so a marker may belong to a
    // neighbour. Both sides come from integration_path_text, so a path that needed U+FFFD still
    // matches itself.
    if (!text || *text != root_text) continue;
    fs::path aside = marker;
    // Dropping the ending gives the moved folder's name: uninstall-<id>.purge leads to
    // uninstall-<id>. The id is a UUID and has no dot, so nothing more is cut off.
    aside.replace_extension();
    found.push_back({install_root, marker, aside, purge});
  }
  return found;
}

namespace {

std::string uninstall_message(const PortableUninstallReport& report) {
  return report.partial ? "Portable Codex uninstall completed with cleanup warnings."
                        : "Portable Codex uninstall completed.";
}

// What is left once the folder is out of its place: the integration, the
// record, the moved folder, the marker. A moved folder that cannot be
// deleted keeps its marker, so the next start deletes it.
PortableUninstallReport complete_moved_uninstall(const InterruptedUninstall& left, const UninstallForget& forget) {
  // Shared by a fresh uninstall and a resumed one. The record is dropped after the integration is
  // gone: a stop before that point makes the next run repeat this function, a stop after it leaves
  // just the folder and the marker to delete.
  PortableUninstallReport report = remove_portable_integration(left.purge_user_data);
  if (forget) forget();
  report.install_root = integration_path_text(left.root);
  report.removed_files = true;
  if (const auto failed = remove_moved_folder(left.aside)) {
    report.notes.push_back(fmt::format("Portable install folder cleanup failed: {}",
                                       io_error_with_context("remove portable install", failed->message).display()));
    report.partial = true;
  } else {
    // The marker goes last, since without it nothing would tie the moved folder to its root.
    // Should the marker itself stay behind, the next run finds no moved folder and simply tries to
    // delete it again.
    platform::stop_point("after uninstall remove moved folder");
    (void)platform::remove_file(left.marker);
  }
  report.message = uninstall_message(report);
  return report;
}

}  // namespace

std::optional<PortableUninstallReport> finish_interrupted_uninstall(const InterruptedUninstall& left, bool recorded,
                                                                    const UninstallForget& forget) {
  const std::string root_text = integration_path_text(left.root);
  // Both conditions matter. A root still in place must keep its shortcut, entry and user data, and
  // a root that is no longer recorded has already been through those steps.
  if (!integration_entry_exists(left.root) && recorded) {
    TVQ_WARN(portable_integration_log, "finishing interrupted portable uninstall path={} purge_user_data={}",
             root_text, left.purge_user_data);
    return complete_moved_uninstall(left, forget);
  }
  // Either the move never happened (the install is whole and stays) or the
  // record went already (only the moved folder and the marker are left).
  TVQ_INFO(portable_integration_log, "portable uninstall leftover removed path={} install_in_place={}", root_text,
           integration_entry_exists(left.root));
  // An empty result means the folder is gone or was never there; on an error the marker stays.
  if (!remove_moved_folder(left.aside)) (void)platform::remove_file(left.marker);
  return std::nullopt;
}

std::expected<PortableUninstallReport, WinEngineError> uninstall_portable(const fs::path& install_root,
                                                                          bool purge_user_data,
                                                                          const InstallCloser& close,
                                                                          const UninstallForget& forget) {
  const std::string root_text = integration_path_text(install_root);
  TVQ_INFO(portable_integration_log, "portable uninstall start path={}", root_text);
  // Comes before the first change on disk, so a refusal to close leaves the install as it was. A
  // running Codex would also hold files open and block the rename.
  if (auto closed = close(uninstall_close_grace, install_root); !closed) return std::unexpected(closed.error());
  platform::stop_point("after uninstall close Codex");
  // With no folder to move there is no need for a marker, but a stale shortcut, entry or record is
  // still cleaned up. removed_files is left at its default, as no files were removed.
  if (!integration_entry_exists(install_root)) {
    PortableUninstallReport report = remove_portable_integration(purge_user_data);
    if (forget) forget();
    report.install_root = root_text;
    report.message = uninstall_message(report);
    return report;
  }
  // The whole folder leaves its place in one rename before anything is
  // deleted, beside a marker that names it: a kill leaves either the whole
  // install or a marked leftover that finish_interrupted_uninstall completes.
  const fs::path staging = uninstall_staging_folder(install_root);
  const std::string id = platform::random_uuid_v4();
  // Marker and moved folder share one fresh id, so they can be paired by name and do not collide
  // with leftovers of an earlier attempt.
  const InterruptedUninstall left{install_root, staging / fmt::format("{}{}{}", uninstall_aside_prefix, id,
                                                                      marker_extension(purge_user_data)),
                                  staging / fmt::format("{}{}", uninstall_aside_prefix, id), purge_user_data};
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(io_error_with_context("remove portable install", ec.message()));
  // Must be on disk before the rename. In the reverse order, a stop between the two would leave a
  // moved folder that no marker explains.
  if (const auto written = platform::write_new_file(left.marker, root_text, platform::FileAccess::Normal)) {
    return std::unexpected(io_error_with_context("remove portable install", written.message()));
  }
  platform::stop_point("after uninstall mark");
  // When the move fails the install is still in its place, so the marker is withdrawn and the
  // error returned before any integration is touched.
  if (auto moved = retry_rename_folder("move portable install aside", install_root, left.aside); !moved) {
    (void)platform::remove_file(left.marker);
    return std::unexpected(io_error_with_context("remove portable install", moved.error().message));
  }
  platform::stop_point("after rename move portable install aside");
  PortableUninstallReport report = complete_moved_uninstall(left, forget);
  TVQ_INFO(portable_integration_log, "portable uninstall completed path={}", report.install_root);
  return report;
}

}  // namespace tvq::win_engine
