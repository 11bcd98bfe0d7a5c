/*
 * Installs a package as a folder by preparing a complete copy in staging and exchanging it for the
 * current one with renames. install_portable drives the work: unpack_portable_package fills the
 * extracted folder and returns the manifest text, find_payload_executable decides which folder
 * becomes the payload, and the payload takes the install root's place once the old copy has moved
 * to the backup. old_exists, read once before the first move, travels through the events into
 * rollback_portable_install, which uses it to choose between restoring and plain removal. The
 * backup is deleted only after portable_health_check has passed.
 */
#include "codex-win-engine/src/portable_install.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/src/fs_retry.h"
#include "codex-win-engine/src/msix.h"
#include "codex-win-engine/src/portable_folder.h"
#include "codex-win-engine/src/portable_integration.h"
#include "codex-win-engine/src/process.h"
#include "common/utf8.h"
#include "common/windows_names.h"
#include "common/zip_reader.h"
#include "logging/log.h"
#include "platform/durable_files.h"
#include "platform/executable_bit.h"
#include "platform/file_moves.h"
#include "platform/file_read.h"
#include "platform/path_text.h"
#include "platform/random_uuid.h"
#include "platform/stop_points.h"

namespace tvq::win_engine {
namespace {

namespace fs = std::filesystem;
using Kind = PortableInstallEventKind;
using Step = std::expected<void, WinEngineError>;

constexpr std::string_view portable_install_log = "codex_win_engine::portable";
// The wait given to a running Codex before the swap; the two limits below belong to the health
// check, one for its whole closing phase and one for a single round.
constexpr std::chrono::seconds install_close_grace{30};
constexpr std::chrono::seconds health_close_budget{30};
constexpr std::chrono::seconds health_close_round_limit{5};

// For logs, messages and report fields: the conversion can lose bytes that are not valid UTF-8, so
// file operations keep using the path itself.
std::string path_text(const fs::path& path) { return common::utf8_lossy(platform::path_to_utf8(path)); }

// Looks at the entry without following links, so a dangling link counts as present. A status that
// cannot be read counts as absent.
bool portable_entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

WinEngineError io_error(std::string_view context, const std::error_code& ec) {
  return io_error_with_context(context, ec.message());
}

// A folder that is there already is a success, so callers need not probe first.
Step create_folders(const fs::path& folder, std::string_view context) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(context, ec));
  return {};
}

// An absent folder counts as cleared, which lets callers run this on a first install too.
Step clear_folder(const fs::path& folder, std::string_view context) {
  if (!portable_entry_exists(folder)) return {};
  if (const auto failed = platform::remove_tree(folder)) {
    return std::unexpected(io_error_with_context(context, failed->message));
  }
  return {};
}

// Looks at the first two characters alone, so "C:" and "C:name" both count as drive parts, while
// "1:" does not.
bool is_drive_part(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

bool portable_name_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && common::ascii_lower(a) == common::ascii_lower(b);
}

// ---- unpacking ----

WinEngineError unpacks_too_much(const PortableUnpackLimits& limits) {
  return WinEngineError::msix_manifest(fmt::format("MSIX unpacks to more than {} bytes", limits.max_bytes));
}

// Copies one entry into a new file; its bytes count against the whole
// unpack's budget as they are written.
Step write_entry(common::zip::ZipEntryReader& reader, const fs::path& target, const PortableUnpackLimits& limits,
                 std::uint64_t& written) {
  // Truncating means that a later entry with the same target replaces the earlier file, though the
  // bytes of both count in `written`.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(io_error("create extracted file", {errno, std::generic_category()}));
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    auto got = reader.read(buffer);
    if (!got) return std::unexpected(io_error_with_context("extract file", got.error().message));
    if (*got == 0) break;
    // Tested before the chunk is written, so the files never grow past the budget. `written` stays
    // at or below max_bytes, which keeps this subtraction from wrapping.
    if (*got > limits.max_bytes - written) return std::unexpected(unpacks_too_much(limits));
    written += *got;
    if (!out.write(buffer.data(), static_cast<std::streamsize>(*got))) {
      return std::unexpected(io_error("extract file", {errno, std::generic_category()}));
    }
  }
  // Closing flushes what the stream still buffers, so a full disk may show up only here; without
  // this check a cut-off file would pass as extracted.
  out.close();
  if (!out) return std::unexpected(io_error("extract file", {errno, std::generic_category()}));
  return {};
}

}  // namespace

// Goes over the entries twice, first to add up the stated sizes and then to write. A failure in
// the second pass leaves the files written so far in `extracted`; removing them is left to the
// caller.
std::expected<std::string, WinEngineError> unpack_portable_package(const fs::path& package, const fs::path& extracted,
                                                                   const PortableUnpackLimits& limits) {
  auto archive = common::zip::ZipArchive::open(package);
  if (!archive) {
    // A package that cannot be opened is reported as an I/O error, while one that opens but does
    // not read as a zip is reported as a bad package.
    if (archive.error().kind == common::zip::ZipError::Kind::open) {
      return std::unexpected(io_error_with_context("open MSIX", archive.error().message));
    }
    return std::unexpected(WinEngineError::msix_manifest(fmt::format("open zip: {}", archive.error().message)));
  }
  // Entries may share their data (a few KiB that unpack to gigabytes): what
  // they state is refused before anything is written, and what is written
  // is counted again as it goes.
  if (archive->entries().size() > limits.max_entries) {
    return std::unexpected(
        WinEngineError::msix_manifest(fmt::format("MSIX holds more than {} entries", limits.max_entries)));
  }
  std::uint64_t stated = 0;
  for (const auto& entry : archive->entries()) {
    // Comparing with the room left avoids a sum that could overflow on huge stated sizes. With a
    // limit of 10 and entries of 6 and 5, the first leaves 4 and the second is refused.
    if (entry.size > limits.max_bytes - stated) return std::unexpected(unpacks_too_much(limits));
    stated += entry.size;
  }
  std::uint64_t written = 0;
  std::optional<std::string> manifest;
  for (std::size_t index = 0; index < archive->entries().size(); ++index) {
    // Opened before the name is looked at, so an unreadable entry refuses the package even when
    // its name would have been skipped.
    auto reader = archive->open_entry(index);
    if (!reader) {
      return std::unexpected(
          WinEngineError::msix_manifest(fmt::format("read zip entry {}: {}", index, reader.error().message)));
    }
    const common::zip::ZipEntry& entry = archive->entries()[index];
    const auto relative = sanitized_entry_path(entry.name);
    // An empty path means the name resolves to the folder itself, as "./" does, and there is
    // nothing to create for it.
    if (!relative || relative->empty()) continue;
    // Runs on the name as stored and after the skip above, so a reserved name in a skipped entry
    // does not refuse the package.
    if (common::first_reserved_windows_component(entry.name)) {
      return std::unexpected(WinEngineError::msix_manifest(
          fmt::format("MSIX entry name is not a valid Windows file name: {}", common::utf8_lossy(entry.name))));
    }
    const fs::path target = extracted / *relative;
    if (entry.looks_like_directory()) {
      if (auto made = create_folders(target, "create extracted dir"); !made) return std::unexpected(made.error());
      continue;
    }
    // An archive need not list a folder before the files inside it, so the parent is made here as
    // well.
    if (auto made = create_folders(target.parent_path(), "create extracted parent"); !made) {
      return std::unexpected(made.error());
    }
    if (auto wrote = write_entry(*reader, target, limits, written); !wrote) return std::unexpected(wrote.error());
    // One component means the package's top: sub/AppxManifest.xml is unpacked like any other file
    // but is not taken as the manifest. The count is made on the cleaned path, so
    // ./AppxManifest.xml qualifies.
    if (std::distance(relative->begin(), relative->end()) == 1 &&
        portable_name_iequals(platform::path_to_utf8(*relative), appx_manifest_name)) {
      auto text = platform::read_regular_file(target);
      if (!text) return std::unexpected(io_error("read extracted AppxManifest.xml", text.error()));
      // The text is handed to the manifest parser and written out again later, so bad encoding
      // stops the unpack here.
      if (!common::is_valid_utf8(*text)) {
        return std::unexpected(
            io_error_with_context("read extracted AppxManifest.xml", "stream did not contain valid UTF-8"));
      }
      // If several entries match, the last one read is the text returned.
      manifest = std::move(*text);
    }
  }
  if (!manifest) return std::unexpected(WinEngineError::msix_manifest("MSIX missing AppxManifest.xml"));
  return std::move(*manifest);
}

namespace {

// ---- the entry executable inside the unpacked package ----

std::expected<std::optional<fs::path>, WinEngineError> search_tree(const fs::path& root, std::string_view wanted) {
  // An explicit stack replaces recursion. The entries of one folder are compared before its
  // subfolders are opened, and a link to a folder is not descended into, so links cannot lead the
  // walk round in a circle.
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) return std::unexpected(io_error("walk extracted MSIX", ec));
    for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
      if (ec) return std::unexpected(io_error("walk extracted MSIX entry", ec));
      const fs::directory_entry& entry = *entries;
      std::error_code kind_error;
      const auto status = entry.symlink_status(kind_error);
      if (kind_error) return std::unexpected(io_error("walk extracted MSIX entry", kind_error));
      if (status.type() == fs::file_type::directory) {
        pending.push_back(entry.path());
        continue;
      }
      const std::string name = platform::path_to_utf8(entry.path().filename());
      if (common::is_valid_utf8(name) && portable_name_iequals(name, wanted)) return entry.path();
    }
  }
  // An empty optional says the walk finished without a match, which the caller must keep apart
  // from a walk that failed.
  return std::optional<fs::path>{};
}

// A declared executable is binding: if it is missing the package is refused, and no other file is
// searched for in its place. For app\Codex.exe the result is `extracted`/app/Codex.exe, and its
// parent later becomes the source of the payload.
std::expected<fs::path, WinEngineError> find_payload_executable(const fs::path& extracted, std::string_view manifest) {
  if (const auto declared = appx_entry_executable(manifest)) {
    // The manifest is package content: its value is held to the same rule as
    // entry names, so it can only name a file inside the unpacked package.
    std::string slashed = *declared;
    std::ranges::replace(slashed, '\\', '/');
    const auto relative = sanitized_entry_path(slashed);
    std::error_code ec;
    if (relative && !relative->empty() &&
        fs::symlink_status(extracted / *relative, ec).type() == fs::file_type::regular) {
      return extracted / *relative;
    }
    return std::unexpected(WinEngineError::msix_manifest(
        fmt::format("MSIX manifest declares entry executable '{}' but it is missing from the payload", *declared)));
  }
  // Name order outranks position in the tree: a ChatGPT.exe deep in a subfolder wins over a
  // Codex.exe at the top, because the second walk starts only when the first finds nothing.
  for (const std::string_view name : entry_executable_names) {
    auto found = search_tree(extracted, name);
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
  }
  return std::unexpected(
      WinEngineError::msix_manifest("MSIX did not contain an app entry executable (ChatGPT.exe / Codex.exe)"));
}

// ---- the swap ----

PortableInstallEvent event(Kind kind, bool old_exists, const fs::path& root, const PortableInstallLayout& layout,
                           bool with_payload) {
  // The payload path is left out once the payload has been renamed to the install root, since the
  // staging path no longer holds it.
  return {kind, old_exists, root, layout.backup,
          with_payload ? std::optional<fs::path>(layout.payload) : std::nullopt};
}

// Calling an empty std::function throws, so an install without an observer is answered with
// success here.
Step notify(const PortableInstallObserver& observer, const PortableInstallEvent& sent) {
  if (!observer) return {};
  return observer(sent);
}

std::string outcome_text(bool old_exists) {
  return old_exists ? "previous install was restored" : "new install was removed and the absent state was restored";
}

}  // namespace

std::string_view portable_install_event_name(PortableInstallEventKind kind) {
  switch (kind) {
    case Kind::BeforeMoveOld:
      return "BeforeMoveOld";
    case Kind::AfterMoveOld:
      return "AfterMoveOld";
    case Kind::OnMoveNew:
      return "OnMoveNew";
    case Kind::AfterMoveNew:
      return "AfterMoveNew";
    case Kind::RollbackStarted:
      return "RollbackStarted";
    case Kind::RollbackFinished:
      return "RollbackFinished";
  }
  // Reached only for a value outside the enumerators, for instance one cast from a number.
  return "unknown";
}

// Computes paths and touches no disk. For the root P\Codex and id 7, the payload is under the
// portable-7 staging folder and the backup is P\Codex.rollback-7. Sharing the parent P keeps both
// renames inside one folder tree, where no file contents need copying as long as it is one volume.
PortableInstallLayout portable_install_layout(const fs::path& install_root, std::string_view id) {
  PortableInstallLayout layout;
  layout.parent = install_root.has_parent_path() ? install_root.parent_path() : install_root;
  layout.staging = layout.parent / portable_staging_folder_name / platform::path_from_utf8(fmt::format("{}{}", portable_staging_prefix, id));
  layout.extracted = layout.staging / "extracted";
  layout.payload = layout.staging / "payload";
  layout.backup = layout.parent / platform::path_from_utf8(fmt::format("{}{}", portable_backup_prefix, id));
  return layout;
}

// Resolves the name by its text alone, with `parts` as a stack that ".." pops: a/./b/../c gives
// a/c, and a/../../b gives nothing. An empty path is a valid result that callers must test for, as
// "." gives one.
std::optional<fs::path> sanitized_entry_path(std::string_view stored_name) {
  if (stored_name.contains('\0')) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = stored_name;
  // A leading root ("/", "\", a "\\server\share" prefix) or drive is dropped.
  if (rest.starts_with("//") || rest.starts_with("\\\\") || rest.starts_with("/\\") || rest.starts_with("\\/")) {
    rest.remove_prefix(2);
    // Drops the server and the share, so \\server\share\x gives x. A name that ends before both
    // were dropped leaves an empty path.
    for (int skipped = 0; skipped < 2 && !rest.empty(); ++skipped) {
      const auto cut = rest.find_first_of("/\\");
      rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    }
  } else if (is_drive_part(rest)) {
    // Removes just the two drive characters, so C:x and C:\x both give x; the separator left over
    // in the second becomes an empty part and is passed over.
    rest.remove_prefix(2);
  }
  // Stays true even after ".." has removed the part that set it, so a/../C:/x is refused while
  // /C:/x gives x.
  bool seen_normal = false;
  while (!rest.empty()) {
    const auto cut = rest.find_first_of("/\\");
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;  // would climb above the folder
      parts.pop_back();
      continue;
    }
    // On Windows, appending a path with a drive to another can replace the left side, which would
    // take the target out of the extraction folder; no drive part may therefore reach `parts`.
    if (is_drive_part(part)) {
      if (seen_normal) return std::nullopt;
      continue;
    }
    seen_normal = true;
    parts.push_back(part);
  }
  fs::path out;
  for (const std::string_view part : parts) out /= platform::path_from_utf8(part);
  return out;
}

// Calls itself for subfolders, creating each destination folder before its contents. It stops at
// the first error and leaves what was already copied, which is harmless to the current install as
// long as the destination is staging.
std::expected<void, WinEngineError> copy_payload_tree(const fs::path& source, const fs::path& destination) {
  if (auto made = create_folders(destination, "create dir"); !made) return made;
  std::error_code ec;
  fs::directory_iterator entries(source, ec);
  if (ec) return std::unexpected(io_error("read dir", ec));
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return std::unexpected(io_error("read dir entry", ec));
    const fs::directory_entry& entry = *entries;
    std::error_code kind_error;
    // Asked about the entry itself and not what it points to; otherwise a link would look like its
    // target and be copied, or walked as a folder.
    const auto status = entry.symlink_status(kind_error);
    if (kind_error) return std::unexpected(io_error("read dir entry", kind_error));
    const fs::path target = destination / entry.path().filename();
    if (status.type() == fs::file_type::symlink) continue;
    if (status.type() == fs::file_type::directory) {
      if (auto copied = copy_payload_tree(entry.path(), target); !copied) return copied;
      continue;
    }
    std::error_code copy_error;
    // mingw's copy_file refuses to overwrite even when told to ("File
    // exists"): a file in the way goes first.
    std::error_code probe_error;
    if (const auto there = fs::symlink_status(target, probe_error);
        there.type() != fs::file_type::not_found && there.type() != fs::file_type::directory && !probe_error) {
      // A failed removal sets copy_error, which skips the copy below and is reported as the copy's
      // failure. A folder in the way is not removed, and the copy then fails on it.
      fs::remove(target, copy_error);
    }
    if (!copy_error) fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) return std::unexpected(io_error("copy file", copy_error));
  }
  return {};
}

// Passes when the started program outlives the early-exit window. True means it was left running;
// false also means success, either because nothing was launched or because everything was closed
// again. Without `launch` the check ends at finding the executable.
std::expected<bool, WinEngineError> portable_health_check(const fs::path& install_root, bool launch,
                                                          bool leave_running, const PortableProcessSteps& steps) {
  const auto executable = find_entry_executable(install_root);
  if (!executable) {
    return std::unexpected(WinEngineError::install(fmt::format(
        "portable health check failed: no app entry executable (ChatGPT.exe / Codex.exe) in {}", path_text(install_root))));
  }
  if (!launch) return false;
  Command command;
  command.program = *executable;
  command.creation_flags = create_no_window;
  auto outcome = wait_for_early_exit(command, steps.early_exit_window);
  if (!outcome) {
    return std::unexpected(
        WinEngineError::install(fmt::format("portable health check launch failed: {}", child_error_text(outcome.error()))));
  }
  // Any exit inside the window fails the check, even one with exit code 0.
  if (outcome->kind == EarlyExitOutcome::Kind::Exited) {
    return std::unexpected(WinEngineError::install(
        fmt::format("portable health check failed: entry executable exited immediately after launch (exit={})",
                    exit_code_text(outcome->exit_code))));
  }
  TVQ_INFO(portable_install_log, "portable health check passed path={}", path_text(*executable));
  if (leave_running) return true;
  // Everything started from the root is closed, not only our child: Codex
  // may have handed over to a second process already.
  const auto deadline = steps.pacing.now() + health_close_budget;
  // Closing and looking again repeat because a process may appear between the two. A round that
  // ends with nothing running returns at once; otherwise rounds go on until the 30 seconds are
  // used up.
  for (;;) {
    // Clamped at zero so that a deadline already passed and one just reached take the same exit
    // below.
    const auto remaining = std::max(deadline - steps.pacing.now(), std::chrono::steady_clock::duration::zero());
    if (remaining == std::chrono::steady_clock::duration::zero()) {
      return std::unexpected(WinEngineError::install(
          fmt::format("portable health check cleanup failed: Codex is still running from {}", path_text(install_root))));
    }
    const std::chrono::seconds grace = health_check_close_grace(remaining);
    if (auto closed = close_managed_install_processes_impl(grace, install_root, steps.scan, steps.pacing); !closed) {
      return std::unexpected(closed.error());
    }
    // A fresh scan decides, not the result of the close, so a process that started during the
    // round is seen too.
    auto running = any_managed_install_process_running(install_root, steps.scan);
    if (!running) return std::unexpected(running.error());
    if (!*running) return false;
  }
}

// The cast cuts off fractions: 12.9 s left gives 5, 3.7 s gives 3 and 0.4 s gives 1. In the last
// case the round may run slightly past the deadline.
std::chrono::seconds health_check_close_grace(std::chrono::steady_clock::duration remaining) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(remaining);
  return whole < std::chrono::seconds(1) ? std::chrono::seconds(1) : std::min(whole, health_close_round_limit);
}

// Call this only after the old copy has moved to `backup`. With old_exists false, whatever is at
// the root is removed and nothing is put back. The returned error begins with the text of `cause`,
// so the first failure stays visible whatever happens here.
WinEngineError rollback_portable_install(const fs::path& install_root, const fs::path& backup, bool old_exists,
                                         const PortableInstallObserver& observer, const WinEngineError& cause) {
  TVQ_WARN(portable_install_log, "portable install rolling back path={} cause={}", path_text(install_root), cause.display());
  const PortableInstallEvent started_event{Kind::RollbackStarted, old_exists, install_root, backup, std::nullopt};
  // A refusal is kept and not acted on: restoring the files matters more than recording it, and
  // the refusal is added to the returned message at the end.
  const Step started = notify(observer, started_event);
  std::optional<WinEngineError> failure;
  // Checked before the removal below, because deleting the root with no backup to restore would
  // leave no copy at all. In that case the root stays as it is.
  if (old_exists && !portable_entry_exists(backup)) {
    failure = WinEngineError::install(fmt::format("portable rollback backup is missing: {}", path_text(backup)));
  }
  // The root may be absent, as it is when the payload was never moved in; then there is nothing to
  // remove.
  if (!failure && portable_entry_exists(install_root)) {
    if (const auto removed = platform::remove_tree(install_root)) {
      failure = io_error_with_context("remove failed portable install", removed->message);
    }
  }
  if (!failure && old_exists) {
    // Runs after the removal, since the backup needs the root's name to be free.
    if (auto restored = retry_rename_folder("restore portable rollback backup", backup, install_root); !restored) {
      failure = io_error_with_context("restore portable rollback backup", restored.error().message);
    } else {
      platform::stop_point("after rename restore portable rollback backup");
    }
  }
  // RollbackFinished is not sent on this path, so RollbackStarted remains the last event the
  // observer got.
  if (failure) {
    TVQ_ERROR(portable_install_log, "portable rollback failed path={} error={}", path_text(install_root), failure->display());
    return WinEngineError::install(fmt::format("{}; rollback failed: {}", cause.display(), failure->display()));
  }
  const std::string outcome = outcome_text(old_exists);
  const PortableInstallEvent finished_event{Kind::RollbackFinished, old_exists, install_root, backup, std::nullopt};
  const Step finished = notify(observer, finished_event);
  TVQ_INFO(portable_install_log, "portable rollback finished path={} outcome={}", path_text(install_root), outcome);
  // The files are back in place at this point; what failed is the record. If both events were
  // refused, only this later refusal is named.
  if (!finished) {
    return WinEngineError::install(fmt::format("{}; {}, but recording rollback evidence failed: {}", cause.display(),
                                               outcome, finished.error().display()));
  }
  if (!started) {
    return WinEngineError::install(fmt::format("{}; {}, but recording rollback intent failed: {}", cause.display(),
                                               outcome, started.error().display()));
  }
  return WinEngineError::install(fmt::format("{}; {}", cause.display(), outcome));
}

// Preparation up to the first rename leaves the install root's files in place, so errors there are
// returned directly. Later steps that call rollback_portable_install return its combined error.
// With control_processes false, nothing is closed or started, and `relaunch` has no effect.
std::expected<PortableInstallReport, WinEngineError> install_portable(const fs::path& package,
                                                                      const fs::path& install_root,
                                                                      bool control_processes, bool relaunch,
                                                                      const PortableInstallObserver& observer,
                                                                      const PortableProcessSteps& steps) {
  const std::string root_text = path_text(install_root);
  TVQ_INFO(portable_install_log, "portable install start package={} path={}", path_text(package), root_text);
  // The random id gives this run its own staging and backup names, so it does not collide with
  // folders another run left behind.
  const PortableInstallLayout layout = portable_install_layout(install_root, platform::random_uuid_v4());
  if (auto made = create_folders(layout.parent, "create install parent"); !made) return std::unexpected(made.error());
  if (auto cleared = clear_folder(layout.staging, "clear portable staging"); !cleared) {
    return std::unexpected(cleared.error());
  }
  if (auto made = create_folders(layout.staging, "create portable staging"); !made) {
    return std::unexpected(made.error());
  }
  if (auto cleared = clear_folder(layout.extracted, "clear extracted dir"); !cleared) {
    return std::unexpected(cleared.error());
  }
  if (auto cleared = clear_folder(layout.payload, "clear payload dir"); !cleared) {
    return std::unexpected(cleared.error());
  }
  if (auto made = create_folders(layout.extracted, "create extracted dir"); !made) {
    return std::unexpected(made.error());
  }

  auto manifest = unpack_portable_package(package, layout.extracted);
  if (!manifest) return std::unexpected(manifest.error());
  // Parsed before the swap so that a package without a usable identity is refused while the old
  // copy is still in place; the version is needed again for the uninstall entry.
  auto identity = parse_appx_manifest(*manifest);
  if (!identity) return std::unexpected(identity.error());
  auto executable = find_payload_executable(layout.extracted, *manifest);
  if (!executable) return std::unexpected(executable.error());
  // A package made on Windows carries no execute permission.
  if (const auto marked = platform::mark_executable(*executable)) {
    TVQ_WARN(portable_install_log, "portable entry executable not marked executable path={} error={}", path_text(*executable),
             marked.message());
  }
  if (!executable->has_parent_path()) {
    return std::unexpected(WinEngineError::msix_manifest("app entry executable had no parent directory"));
  }
  // Only the executable's own folder is copied. With app\Codex.exe, the contents of app land at
  // the payload's top, which is where find_entry_executable will look after the swap.
  if (auto copied = copy_payload_tree(executable->parent_path(), layout.payload); !copied) {
    return std::unexpected(copied.error());
  }
  // A manifest at the package's top is outside a copied subfolder such as app, so its text is
  // written beside the executable. The health check reads it there to learn which file to start.
  if (const auto written = platform::write_new_file(layout.payload / appx_manifest_name, *manifest,
                                                    platform::FileAccess::Normal)) {
    return std::unexpected(io_error("write portable AppxManifest.xml", written));
  }
  // Unpacked, and no journal names the staging folder yet.
  platform::stop_point("after portable unpack");

  // Done after the slow unpacking, so Codex stays usable until the swap is near, and before the
  // first rename, because Windows can refuse to move a folder whose files are in use.
  if (control_processes) {
    if (auto closed = close_managed_install_processes_impl(install_close_grace, install_root, steps.scan, steps.pacing);
        !closed) {
      return std::unexpected(closed.error());
    }
  }

  // Must be read before the renames: afterwards the root is missing or holds the new copy, and a
  // fresh look would give the wrong answer to the rollback.
  const bool old_exists = portable_entry_exists(install_root);
  // No folder has been moved yet, so a refusal by the observer simply ends the install.
  if (auto sent = notify(observer, event(Kind::BeforeMoveOld, old_exists, install_root, layout, true)); !sent) {
    return std::unexpected(sent.error());
  }
  if (old_exists) {
    // A failed move returns without a rollback, which expects to find the old copy at the backup
    // path.
    if (auto moved = retry_rename_folder("move current install to rollback", install_root, layout.backup); !moved) {
      return std::unexpected(io_error_with_context("move current install to rollback", moved.error().message));
    }
    platform::stop_point("after rename move current install to rollback");
  }
  // Sent for a first install too, with old_exists false, so the observer sees the same order of
  // events in both cases.
  if (auto sent = notify(observer, event(Kind::AfterMoveOld, old_exists, install_root, layout, true)); !sent) {
    return std::unexpected(rollback_portable_install(install_root, layout.backup, old_exists, observer, sent.error()));
  }
  // No observer of ours fails here; one that did would leave the root
  // missing until the next start, so the old copy is put back at once.
  if (auto sent = notify(observer, event(Kind::OnMoveNew, old_exists, install_root, layout, true)); !sent) {
    return std::unexpected(rollback_portable_install(install_root, layout.backup, old_exists, observer, sent.error()));
  }
  // The root's name is free here, either because the old copy moved away or because none existed.
  // A failure brings the old copy back.
  if (auto moved = retry_rename_folder("install portable payload", layout.payload, install_root); !moved) {
    const auto cause = io_error_with_context("install portable payload", moved.error().message);
    return std::unexpected(rollback_portable_install(install_root, layout.backup, old_exists, observer, cause));
  }
  platform::stop_point("after rename install portable payload");
  if (auto sent = notify(observer, event(Kind::AfterMoveNew, old_exists, install_root, layout, false)); !sent) {
    TVQ_ERROR(portable_install_log, "portable observer failed after move-new: {}", sent.error().display());
    return std::unexpected(sent.error());
  }

  // The launch depends on control_processes, so a caller that forbids process control gets just
  // the search for the executable. Codex is left running only if both flags are set.
  auto healthy = portable_health_check(install_root, control_processes, relaunch && control_processes, steps);
  // The old copy is still at the backup path, so a new copy that does not start can be exchanged
  // for it. The staging folder goes first; its removal is best effort and cannot hide the health
  // error.
  if (!healthy) {
    (void)platform::remove_tree(layout.staging);
    return std::unexpected(
        rollback_portable_install(install_root, layout.backup, old_exists, observer, healthy.error()));
  }

  // The new copy has passed its check, so nothing below undoes it: failures to add a shortcut, an
  // uninstall entry or to delete the backup become notes in a successful report.
  PortableInstallReport report;
  report.success = true;
  report.install_root = root_text;
  report.relaunched = *healthy;
  if (auto shortcut = create_start_menu_shortcut(install_root)) {
    report.shortcut_created = *shortcut;
  } else {
    report.notes.push_back(fmt::format("Start menu shortcut was not created: {}", shortcut.error().display()));
  }
  // Registers the package manifest's version and the size measured at the install root, so it has
  // to run after the swap.
  if (auto entry = register_uninstall_entry(install_root, identity->version, dir_size_kib(install_root))) {
    report.uninstall_entry_created = *entry;
  } else {
    report.notes.push_back(fmt::format("Apps & Features uninstall entry was not created: {}", entry.error().display()));
  }
  if (const auto found = find_entry_executable(install_root)) report.executable_path = path_text(*found);
  // The backup is given up only now, when no later step can need a rollback. backup_path is filled
  // in only if the removal failed, to tell the user where the leftover is.
  if (old_exists && portable_entry_exists(layout.backup)) {
    if (const auto failed = platform::remove_tree(layout.backup)) {
      report.notes.push_back(
          fmt::format("Portable rollback backup could not be removed after successful install: {}", failed->message));
      report.backup_path = path_text(layout.backup);
    }
  }
  (void)platform::remove_tree(layout.staging);
  // Prefers the version read from the installed folder and falls back to the manifest's, so the
  // report has a version even when that read gives none.
  report.version = read_installed_app_version(install_root).value_or(identity->version);
  report.message = "Portable Codex install completed.";
  TVQ_INFO(portable_install_log, "portable install completed path={} version={} relaunched={}", root_text, report.version,
           report.relaunched);
  return report;
}

}  // namespace tvq::win_engine
