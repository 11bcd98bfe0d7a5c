/*
 * Small helpers for install code, in three groups. The first works on records: it inspects an
 * operation's outcome, adds recovery actions, reads architecture names and compares a confirmed
 * installation with the one detected now. The second adapts a progress callback to the byte-count
 * sink the engine expects. The third, install_errors, builds ManagerError values, so that the kind
 * and wording of each failure are set in one place.
 */
#include "src/app/core/install_common.h"

#include <fmt/format.h>

#include "common/utf8.h"
#include "records/debug_text.h"
#include "platform/stop_points.h"

namespace tvq::app {

using errors::ManagerError;

// True only when the main step succeeded but its provenance record or cleanup failed. A failed
// main step gives false whatever the other two say.
bool outcome_has_failed_ancillary(const records::OperationOutcome& outcome) {
  return outcome.primary_ok && (outcome.provenance.state == "failed" || outcome.cleanup.state == "failed");
}

// Keeps the list free of duplicates and in order of first addition; adding the same action twice
// leaves one entry.
void push_recovery_action(records::OperationOutcome& outcome, std::string_view action) {
  for (const std::string& present : outcome.recovery_actions) {
    if (present == action) return;
  }
  outcome.recovery_actions.emplace_back(action);
}

// Takes the same spellings as select_arch_urls, but an unknown name gives nullopt instead of a
// general choice, so the caller must decide what to do with it.
std::optional<records::ReleaseArch> parse_architecture(std::string_view text) {
  const std::string name = common::ascii_lower(common::trim_unicode(text));
  if (name == "x64" || name == "amd64" || name == "x86_64") return records::ReleaseArch::X64;
  if (name == "arm64" || name == "aarch64") return records::ReleaseArch::Arm64;
  return std::nullopt;
}

// The length test comes first, so texts of different length are told apart without building
// lowered copies.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && common::ascii_lower(a) == common::ascii_lower(b);
}

// Guards a confirmed choice against a change made in the meantime: path, version and source must
// all equal what was confirmed. If the version was "1.2" at confirmation and is "1.3" now, the
// call fails and the message shows both sets of values.
std::expected<void, ManagerError> check_historical_expectation(
    const records::HistoricalWinExpectation& expected, const std::optional<records::InstalledWindowsCodex>& detected) {
  // No installation is expressed as a default expectation, so expecting none and finding none
  // compares equal and passes, while an installation that appeared or vanished does not.
  const records::HistoricalWinExpectation current =
      detected ? records::HistoricalWinExpectation{detected->path, detected->version, detected->source}
               : records::HistoricalWinExpectation{};
  if (expected == current) return {};
  using records::debug_optional_quoted;
  return std::unexpected(ManagerError::stale_expectation(fmt::format(
      "Windows Codex 在确认后发生变化（确认时 {} {} {}，现在 {} {} {}），请重新检查后再试",
      debug_optional_quoted(expected.current_path), debug_optional_quoted(expected.current_version),
      debug_optional_quoted(expected.current_source), debug_optional_quoted(current.current_path),
      debug_optional_quoted(current.current_version), debug_optional_quoted(current.current_source))));
}

// Only the display text crosses over; the kind of the ManagerError is lost, and the engine sees an
// I/O error.
win_engine::WinEngineError manager_error_to_io(const ManagerError& error) {
  return win_engine::WinEngineError::io(error.display());
}

namespace {

// Builds the sink behind both adapters. The engine reports only bytes so far; total and source are
// stored in the closure to complete each DownloadProgress. They are moved in and not referenced,
// because the sink outlives this call.
win_engine::ProgressSink progress_against(DownloadProgressCallback callback, std::uint64_t total, std::string source) {
  return [callback = std::move(callback), total, source = std::move(source)](std::uint64_t downloaded) {
    // An empty callback is allowed and skipped; the stop point below is still reached.
    if (callback) callback(DownloadProgress{downloaded, total, source});
    // Only a partly finished download counts: with a total of 100, 40 reaches the stop point while
    // 0 and 100 do not. With a total of 0 it is not reached at all. The progress report has gone
    // out by then.
    if (downloaded > 0 && downloaded < total) platform::stop_point("during download");
  };
}

}  // namespace

// The total is the size the caller expects, not one measured here; a wrong value would shift both
// the reported progress and the stop point.
win_engine::ProgressSink staging_progress_adapter(DownloadProgressCallback callback, std::uint64_t expected_total,
                                                  std::string source) {
  return progress_against(std::move(callback), expected_total, std::move(source));
}

// Same behaviour as the staging adapter, with the size of the selected package as total.
win_engine::ProgressSink historical_progress_adapter(DownloadProgressCallback callback, std::uint64_t selection_size,
                                                     std::string source) {
  return progress_against(std::move(callback), selection_size, std::move(source));
}

// Returns a reference to one callable that lives until the program ends, so callers may keep the
// reference. It is not empty and can be called without a test.
const DownloadProgressCallback& ignore_progress() {
  static const DownloadProgressCallback discard = [](const DownloadProgress&) {};
  return discard;
}

namespace install_errors {

// Like most builders here, puts a fixed description before the text of the failed call, so the
// user sees both the step and its cause.
ManagerError zip_entry_read(std::string_view reader_error) {
  return ManagerError::engine(fmt::format("读取 ZIP 条目失败: {}", reader_error));
}
ManagerError zip_symlink_read(std::string_view system_error) {
  return ManagerError::engine(fmt::format("读取 ZIP 符号链接失败: {}", system_error));
}
// Names the entry instead of a cause, since the target's bytes are not valid text to show.
ManagerError zip_symlink_target_not_utf8(std::string_view entry_name) {
  return ManagerError::engine(fmt::format("ZIP 符号链接目标不是 UTF-8：{}", entry_name));
}
ManagerError zip_entry_expand(std::string_view system_error) {
  return ManagerError::engine(fmt::format("展开 ZIP 条目失败: {}", system_error));
}
ManagerError disk_image_detach_start(std::string_view system_error) {
  return ManagerError::engine(fmt::format("启动 hdiutil detach 失败: {}", system_error));
}
ManagerError move_unpacked_app(std::string_view system_error) {
  return ManagerError::engine(fmt::format("move unpacked app: {}", system_error));
}
ManagerError resolve_extracted_app(std::string_view system_error) {
  return ManagerError::engine(fmt::format("resolve extracted app: {}", system_error));
}
// Takes no detail: the count itself overflowed, so there is no meaningful number to report.
ManagerError extracted_entries_overflow() { return ManagerError::engine("DMG 应用条目数溢出，拒绝安装"); }
ManagerError extracted_folder_read(std::string_view tree_label, std::string_view system_error) {
  return ManagerError::engine(fmt::format("读取{}目录失败: {}", tree_label, system_error));
}
ManagerError zip_unpacked_size_overflow() { return ManagerError::engine("ZIP 解压大小溢出，拒绝安装"); }
// An internal error, unlike the MSIX case below, which is reported as an engine error.
ManagerError chosen_app_version_unreadable() { return ManagerError::internal("无法读取所选 Codex 应用的版本信息"); }
ManagerError msix_app_version_unreadable() {
  return ManagerError::engine("无法读取 MSIX 内 Codex 应用版本，拒绝安装");
}
ManagerError downloaded_msix_metadata(std::string_view system_error) {
  return ManagerError::engine(fmt::format("读取下载 MSIX 信息失败: {}", system_error));
}
ManagerError release_msix_without_package_version() {
  return ManagerError::engine("GitHub Release MSIX 名称缺少 package version");
}
ManagerError local_package_hash(std::string_view engine_error) {
  return ManagerError::engine(fmt::format("计算本地安装包 SHA-256 失败: {}", engine_error));
}
ManagerError release_answer_unreadable(std::string_view reader_error) {
  return ManagerError::engine(fmt::format("解析 GitHub Release 响应失败: {}", reader_error));
}
// A stale expectation and not an engine error: the list the user chose from is out of date, and
// the text asks for a refresh.
ManagerError chosen_asset_gone() {
  return ManagerError::stale_expectation("所选安装包已不在该 GitHub Release 中，请刷新版本列表");
}
ManagerError chosen_asset_not_codex() { return ManagerError::engine("所选 Release 资产不是受支持的 Codex 安装包"); }

// Window failures are internal errors whose text names the step, such as "window min size: " and
// then the cause.
ManagerError window_step(WindowStep step, std::string_view window_error) {
  // The starting value serves only a step outside the enum; the switch sets the name for each
  // listed one.
  std::string_view name = "resize";
  switch (step) {
    case WindowStep::Resize: name = "resize"; break;
    case WindowStep::Resizable: name = "resizable"; break;
    case WindowStep::MinSize: name = "min size"; break;
    case WindowStep::Reposition: name = "reposition"; break;
  }
  return ManagerError::internal(fmt::format("window {}: {}", name, window_error));
}

}  // namespace install_errors

}  // namespace tvq::app
