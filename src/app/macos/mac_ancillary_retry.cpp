/*
 * Carries out follow-up steps by name: writing the provenance record again, clearing provenance,
 * and erasing the user's .codex folder. retry_macos_ancillary picks the steps and passes one
 * MacRetryRun through them; a step defined here puts its status into the outcome and a line for
 * the user into the messages. The messages are joined into the result's text, and an empty list is
 * how the function knows that no step ran. The purge goes through purge_refusal before anything is
 * deleted.
 */
#include "src/app/macos/mac_ancillary_retry.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/utf8.h"
#include "logging/log.h"
#include "src/app/core/install_common.h"
#include "src/app/macos/mac_install.h"
#include "src/app/core/provenance.h"
#include "platform/environment.h"
#include "platform/file_moves.h"
#include "platform/path_text.h"
#include "platform/stop_points.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using records::AncillaryStatus;
using records::OperationOutcome;

constexpr std::string_view mac_retry_log = "zorv_tessarin_lib::app::mac_update";

struct MacRetryRun {
  OperationOutcome outcome;
  std::vector<std::string> messages;
};

bool mac_retry_asked(const std::vector<std::string>& actions, std::string_view action) {
  return std::ranges::find(actions, action) != actions.end();
}

// Looks up the installed app afresh and takes the path and build to record from there. When the
// save fails, app_state and install_class keep what ancillary_retry_start gave them.
void mac_retry_record_provenance(const mac_engine::MacTools& tools, MacRetryRun& run) {
  const auto installed = detect_macos_codex(tools);
  if (!installed) {
    run.outcome.provenance = AncillaryStatus::failed("未检测到可记录的 Codex 安装");
    run.outcome.app_state = "absent";
    run.messages.emplace_back("未检测到 Codex，无法写入托管记录");
  } else {
    records::ProvenanceStore store = load_provenance_store();
    record_provenance(store, installed->path, installed->build, std::string(mac_provenance_source_installed));
    if (auto saved = save_provenance(store); saved) {
      run.outcome.provenance = AncillaryStatus::ok_plain();
      run.outcome.app_state = "present";
      run.outcome.install_class = "managed";
      run.messages.emplace_back("托管记录已重新写入");
    } else {
      const std::string text = saved.error().display();
      run.outcome.provenance = AncillaryStatus::failed(text);
      run.messages.push_back(fmt::format("托管记录写入仍失败: {}", text));
    }
  }
  // Both failure branches, no app found and store not saved, meet here, so either one asks for the
  // step again.
  if (run.outcome.provenance.state == "failed") {
    push_recovery_action(run.outcome, records::recovery_record_provenance);
  }
}

// Two names of one folder: by identity when both exist, else by their
// normalised spelling.
bool same_folder_as(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // When a path is missing, equivalent gives no match and the spelling decides:
  // /Users/a/x/../.codex and /Users/a/.codex then count as one folder.
  if (fs::equivalent(a, b, ec) && !ec) return true;
  return a.lexically_normal() == b.lexically_normal();
}

// Why the folder must not be erased; nothing when it may be (or is gone).
std::optional<std::string> purge_refusal(const fs::path& root, const fs::path& home) {
  const std::string shown = platform::path_to_utf8(root);
  std::error_code ec;
  // weakly_canonical follows links and accepts a tail that does not exist, so a .codex linked to /
  // becomes / and is caught by the root test. If resolving fails, the plain normalised spelling is
  // tested instead.
  const fs::path resolved = fs::weakly_canonical(root, ec);
  const fs::path normal = ec ? root.lexically_normal() : resolved;
  if (normal == normal.root_path()) return fmt::format("拒绝清除根目录: {}", shown);
  if (same_folder_as(root, home)) return fmt::format("拒绝清除主目录本身: {}", shown);
  // The entry itself is looked at, not what it points to; otherwise a link to a folder would pass
  // as a folder.
  const fs::file_status status = fs::symlink_status(root, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (fs::is_symlink(status)) return fmt::format("要清除的位置是符号链接，未删除: {}", shown);
  if (!fs::is_directory(status)) return fmt::format("要清除的位置不是文件夹: {}", shown);
  return std::nullopt;
}

// The purge removes ~/.codex only; a Codex home elsewhere is named, so the
// report never claims that data was erased.
void note_codex_home_left(const fs::path& root, MacRetryRun& run) {
  const auto codex_home = platform::env_var("CODEX_HOME");
  if (!codex_home || codex_home->empty()) return;
  const fs::path named = platform::path_from_utf8(*codex_home);
  if (same_folder_as(named, root)) return;
  run.outcome.warnings.push_back(
      fmt::format("Codex data in the folder named by CODEX_HOME was left in place: {}", *codex_home));
}

std::optional<std::string> mac_purge_user_data(MacRetryRun& run) {
  const auto home = platform::env_var("HOME");
  if (!home || !common::is_valid_utf8(*home)) return std::nullopt;
  const fs::path home_folder = platform::path_from_utf8(*home);
  const fs::path root = platform::path_from_utf8(fmt::format("{}/.codex", *home));
  // Noted before the refusal check, so the warning appears even when the purge is refused.
  note_codex_home_left(root, run);
  if (auto refused = purge_refusal(root, home_folder)) return refused;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return std::nullopt;
  TVQ_WARN(mac_retry_log, "purging Codex user data path={}", platform::path_to_utf8(root));
  // One entry goes first, so a purge killed half way can be studied.
  std::optional<fs::path> first;
  // The path is copied out because the iterator ends with this statement. An empty or unreadable
  // folder leaves `first` unset and goes straight to the removal of the whole tree.
  if (fs::directory_iterator entries(root, ec); !ec && entries != fs::directory_iterator()) first = entries->path();
  if (first) {
    if (const auto failed = platform::remove_tree(*first)) return failed->message;
    platform::stop_point("during purge of the Codex home");
  }
  if (const auto failed = platform::remove_tree(root)) return failed->message;
  return std::nullopt;
}

void mac_retry_purge(MacRetryRun& run) {
  if (const auto failed = mac_purge_user_data(run)) {
    run.outcome.cleanup = AncillaryStatus::failed(*failed);
    push_recovery_action(run.outcome, records::recovery_purge_user_data);
    run.messages.push_back(fmt::format("清除用户数据仍失败: {}", *failed));
    return;
  }
  run.outcome.cleanup = AncillaryStatus::ok("已清除 ~/.codex");
  run.messages.emplace_back("用户数据已清除");
}

}  // namespace

std::expected<AncillaryRetryResult, ManagerError> retry_macos_ancillary(const mac_engine::MacTools& tools,
                                                                        const std::vector<std::string>& actions,
                                                                        const std::optional<std::string>& path,
                                                                        bool purge_allowed) {
  MacRetryRun run{.outcome = ancillary_retry_start(path), .messages = {}};
  // The request's order and repeats do not matter; a later step's
  // provenance state replaces an earlier one's.
  if (mac_retry_asked(actions, records::recovery_record_provenance)) mac_retry_record_provenance(tools, run);
  if (mac_retry_asked(actions, records::recovery_clear_provenance)) {
    retry_clear_provenance(path, run.outcome, run.messages);
  }
  // Without permission the purge is dropped silently. If it was the only step asked for, no
  // message exists and the request ends as one with nothing to do.
  if (purge_allowed && mac_retry_asked(actions, records::recovery_purge_user_data)) mac_retry_purge(run);
  if (run.messages.empty()) {
    return std::unexpected(ManagerError::internal(std::string(mac_ancillary_nothing_to_do)));
  }
  return AncillaryRetryResult{std::move(run.outcome), fmt::format("{}", fmt::join(run.messages, "；"))};
}

}  // namespace tvq::app
