/*
 * Finds the Codex bundle to act on and labels it managed or external by comparing its path and
 * build with the provenance records. Detection tries the records first and falls back to the
 * engine's canonical install, and the provenance state is built on that result. Both adoptions
 * settle on one bundle, refuse it while a translocated instance runs, and end in the same helper.
 * That helper saves the record before it asks for the state again, so the returned status reflects
 * what is on disk and not merely what was requested.
 */
#include "src/app/macos/mac_install.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codex-mac-engine/src/sys.h"
#include "codex-win-engine/src/installed_codex.h"
#include "logging/log.h"
#include "src/app/core/provenance.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using records::InstalledMacCodex;
using records::ManagedRecord;

constexpr std::string_view mac_install_log = "zorv_tessarin_lib::app::mac_update";

// Both values must match in the same record. The path is compared as text, so another spelling of
// the same folder does not count, and a record for build 100 stops covering a bundle that now
// reports 120.
bool recorded_with_build(const std::vector<ManagedRecord>& records, std::string_view path, std::uint64_t build) {
  return std::ranges::any_of(records, [&](const ManagedRecord& r) { return r.path == path && r.build == build; });
}

// The list is walked from its end, so later records win. A record's path chooses the bundle to
// look at, but the match is made against the whole list with the path and build the bundle reports
// now. A record whose bundle yields no candidate, or has moved to an unrecorded build, is passed
// over.
std::optional<InstalledMacCodex> detect_in(const mac_engine::MacTools& tools, const std::vector<ManagedRecord>& records) {
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    const auto candidate = mac_engine::codex_bundle_candidate(tools, record->path);
    if (candidate && recorded_with_build(records, candidate->path, candidate->build)) {
      return describe_macos_install(tools, candidate->path, candidate->build);
    }
  }
  // Reached when no record fits, for example after Codex was updated to a build nobody recorded.
  // The install found here can therefore be one the manager does not own.
  const auto canonical = mac_engine::prefer_canonical_codex_install(tools);
  if (!canonical) return std::nullopt;
  return describe_macos_install(tools, canonical->path, canonical->build);
}

std::vector<std::string> candidate_paths(const std::vector<mac_engine::MacCodexCandidate>& candidates) {
  std::vector<std::string> paths;
  for (const auto& candidate : candidates) paths.push_back(candidate.path);
  return paths;
}

// As a path's extension: the text after the name's last dot, when that dot does not
// begin the name; trailing separators do not count.
bool has_app_extension(std::string_view path) {
  const auto name = mac_engine::last_component_utf8(platform::path_from_utf8(path));
  if (!name) return false;
  // In "Codex.app" the last dot is at 5 and "app" follows, which passes. ".app" has its dot at 0
  // and fails, and so does "Codex.APP", because the comparison is case-sensitive.
  const std::size_t dot = name->rfind('.');
  return dot != std::string::npos && dot != 0 && name->substr(dot + 1) == "app";
}

std::expected<records::MacInstallStatus, ManagerError> record_adoption(const mac_engine::MacTools& tools,
                                                                       const std::string& path, std::uint64_t build) {
  records::ProvenanceStore store = load_provenance_store();
  record_provenance(store, path, build, std::string(mac_provenance_source_adopted));
  // A failed save returns here, so the caller is not shown a managed state that the next read of
  // the store would contradict.
  if (auto saved = save_provenance(store); !saved) return std::unexpected(std::move(saved.error()));
  return macos_provenance_state(tools);
}

}  // namespace

std::optional<InstalledMacCodex> detect_macos_codex(const mac_engine::MacTools& tools) {
  return detect_in(tools, load_provenance_store().managed);
}

InstalledMacCodex describe_macos_install(const mac_engine::MacTools& tools, std::string_view path,
                                         std::uint64_t build) {
  // The path and build are copied from the arguments without being read again, so callers pass a
  // pair that came from the same candidate. The other values have fallbacks of their own, so one
  // unreadable value does not lose the rest.
  return InstalledMacCodex{
      .path = std::string(path),
      .build = build,
      .short_version = mac_engine::plist_value(tools, path, "CFBundleShortVersionString").value_or(""),
      .arch = mac_engine::app_architecture(tools, path).value_or("x86_64"),
      .installed_at = win_engine::modified_unix_seconds(platform::path_from_utf8(path)),
  };
}

records::MacInstallStatus macos_provenance_state(const mac_engine::MacTools& tools) {
  records::MacInstallStatus status;
  status.installed = detect_macos_codex(tools);
  if (!status.installed) {
    status.status = "none";
    return status;
  }
  status.running = mac_engine::codex_running_from(tools, status.installed->path);
  const records::ProvenanceStore store = load_provenance_store();
  // Detection may have come from the fallback, so a found bundle still has to be matched against
  // the records before it counts as managed.
  if (recorded_with_build(store.managed, status.installed->path, status.installed->build)) {
    status.status = "managed";
    return status;
  }
  status.status = "external";
  // Alternatives are gathered just for an external install, since a matching record already
  // settles which bundle is meant. One candidate leaves nothing to choose between, hence the
  // threshold of two.
  const auto candidates = mac_engine::macos_codex_candidates(tools);
  if (candidates.size() >= 2) status.ambiguous_paths = candidate_paths(candidates);
  return status;
}

std::expected<records::MacInstallStatus, ManagerError> adopt_external_macos_install(
    const mac_engine::MacTools& tools) {
  const auto candidates = mac_engine::macos_codex_candidates(tools);
  // With several installs the choice is left to the user, and the message lists their paths.
  // Together with the empty check below, this leaves exactly one element for front().
  if (candidates.size() >= 2) {
    return std::unexpected(ManagerError::internal(
        fmt::format("检测到多个 Codex 安装（{}）。请使用「选择已安装的 Codex」手动指定要管理的那一个",
                    fmt::join(candidate_paths(candidates), "、"))));
  }
  if (candidates.empty()) return std::unexpected(ManagerError::internal(std::string(mac_nothing_to_adopt_text)));
  const InstalledMacCodex installed = describe_macos_install(tools, candidates.front().path, candidates.front().build);
  // Checked before anything is written, so a refusal leaves the provenance records as they were.
  if (auto refused = refuse_translocated_instance(tools, installed.path); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  TVQ_INFO(mac_install_log, "macOS adopt external install path={}", installed.path);
  return record_adoption(tools, installed.path, installed.build);
}

std::expected<records::MacInstallStatus, ManagerError> adopt_selected_macos_install(const mac_engine::MacTools& tools,
                                                                                    std::string_view path) {
  auto verified = verify_selected_macos_app(tools, path);
  if (!verified) return std::unexpected(std::move(verified.error()));
  TVQ_INFO(mac_install_log, "macOS adopt selected install path={}", verified->path);
  // The path and build recorded are those the check returned, not the text passed in. Later
  // detection compares the path as exact text with what the engine reports, so the engine's own
  // spelling has to be stored.
  return record_adoption(tools, verified->path, verified->build);
}

std::expected<InstalledMacCodex, ManagerError> verify_selected_macos_app(const mac_engine::MacTools& tools,
                                                                         std::string_view path) {
  const auto refuse = [](std::string text) { return std::unexpected(ManagerError::internal(std::move(text))); };
  std::error_code ec;
  // Links are followed, so a link to a bundle is judged by its target, while the extension test
  // below looks at the name as given.
  const fs::file_status status = fs::status(platform::path_from_utf8(path), ec);
  if (ec || !fs::exists(status)) return refuse("所选位置不存在，请选择已安装的 Codex 应用");
  if (!fs::is_directory(status)) return refuse("所选位置必须是应用包（.app）");
  if (!has_app_extension(path)) return refuse("请选择 Codex 应用本体（.app），而不是它的上级文件夹");
  const auto identifier = mac_engine::plist_value(tools, path, "CFBundleIdentifier");
  if (!identifier) return refuse("无法读取所选应用的 CFBundleIdentifier，请选择已安装的 Codex 应用");
  // Has its own message ahead of the general mismatch, because this app is easily mistaken for
  // Codex.
  if (*identifier == "com.openai.chat") {
    return refuse("所选应用是 ChatGPT Classic（com.openai.chat），不是 Codex；本工具只管理 Codex");
  }
  if (*identifier != mac_engine::codex_bundle_identifier) {
    return refuse(fmt::format("所选应用不是 Codex（CFBundleIdentifier 为 {}，期望 {}）", *identifier,
                              mac_engine::codex_bundle_identifier));
  }
  if (auto refused = refuse_translocated_instance(tools, path); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  // The identifier is already settled here; this call supplies the path and build that an adoption
  // will record.
  const auto candidate = mac_engine::codex_bundle_candidate(tools, path);
  if (!candidate) return refuse("无法读取所选 Codex 应用的版本信息");
  return describe_macos_install(tools, candidate->path, candidate->build);
}

std::expected<void, ManagerError> refuse_translocated_instance(const mac_engine::MacTools& tools,
                                                               std::string_view path) {
  if (mac_engine::translocated_instance_running(tools, path)) {
    return std::unexpected(ManagerError::internal(std::string(mac_translocated_text)));
  }
  return {};
}

}  // namespace tvq::app
