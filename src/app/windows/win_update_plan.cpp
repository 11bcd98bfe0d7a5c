/*
 * Decides what a Windows install of Codex would fetch and by which route, changing nothing on the
 * machine. Planning fetches the manifest and checksum list, picks the package URL for the
 * manifest's architecture, and has the binding step tie URL, manifest and checksum line to one
 * digest. Only after that does it read the provenance records, detect the installed Codex and
 * probe the MSIX capability, so a binding mismatch ends the plan before the machine is examined.
 * The first error is returned as it occurs; success yields one report holding every input beside
 * the plan.
 */
#include "src/app/windows/win_update_plan.h"

#include <fmt/format.h>

#include "codex-win-engine/src/capability.h"
#include "codex-win-engine/src/checksums.h"
#include "codex-win-engine/src/codex_package.h"
#include "codex-win-engine/src/manifest.h"
#include "codex-win-engine/src/text_fetch.h"
#include "codex-win-engine/src/update_plan.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "src/app/core/install_common.h"
#include "src/app/core/provenance.h"
#include "src/app/windows/win_update.h"

namespace tvq::app {
namespace {

using errors::ManagerError;

constexpr std::string_view win_update_plan_log = "zorv_tessarin_lib::app::win_update";
constexpr std::string_view msix_suffix = ".msix";

// Logs as it builds the error, so each mismatch return goes through here exactly once and the
// caller has no need to log it again.
ManagerError binding_mismatch(std::string text) {
  ManagerError error = ManagerError::engine(std::move(text));
  TVQ_ERROR(win_update_plan_log, "Windows manifest checksums binding mismatch error={}", error.display());
  return error;
}

}  // namespace

// Walks back from the end of the path: "/a/b.msix//" loses one slash per pass until "b.msix" is
// the last segment. A path that is empty or only slashes gives nullopt.
std::optional<std::string> url_artifact(const common::Url& url) {
  std::string_view path = url.path;
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!segment.empty()) return std::string(segment);
    // A slash was found if this is reached, since a non-empty path without one has already been
    // returned; the cut drops at least that slash, so the loop ends.
    path = path.substr(0, slash);
  }
  return std::nullopt;
}

std::expected<std::string, ManagerError> bind_windows_package(const records::WindowsReleaseInfo& release,
                                                              std::string_view package_url,
                                                              std::string_view checksums_text) {
  auto url = common::parse_url_with_reason(package_url);
  if (!url) return std::unexpected(ManagerError::engine(fmt::format("invalid Windows package URL: {}", url.error())));
  const auto artifact = url_artifact(*url);
  if (!artifact) return std::unexpected(ManagerError::engine("Windows package URL has no file name"));

  // The suffix is five ASCII bytes, so cutting before it never splits a
  // character.
  const std::string_view name = *artifact;
  // The size test must come first: for a name under five bytes the subtraction would wrap and
  // substr would throw.
  if (name.size() >= msix_suffix.size() &&
      eq_ignore_ascii_case(name.substr(name.size() - msix_suffix.size()), msix_suffix)) {
    // "Codex_1.2.MSIX" is 14 bytes, so the stem is its first 9, "Codex_1.2", which also matches a
    // moniker written "codex_1.2".
    const std::string_view stem = name.substr(0, name.size() - msix_suffix.size());
    if (!eq_ignore_ascii_case(stem, release.package_moniker)) {
      return std::unexpected(binding_mismatch(fmt::format(
          "Windows manifest package moniker {} does not match URL artifact {}", release.package_moniker, name)));
    }
  } else {
    // A name without the suffix proves nothing either way, so it is logged and accepted; the
    // checks below still apply.
    TVQ_DEBUG(win_update_plan_log,
              "Windows package URL has no direct MSIX artifact name; relying on manifest/checksums binding "
              "package_file={}",
              name);
  }

  // An absent identity passes; a present one must match exactly, letter case included.
  if (release.package_identity && *release.package_identity != win_engine::codex_package_name) {
    return std::unexpected(binding_mismatch(fmt::format("Windows manifest package identity {} does not match {}",
                                                        *release.package_identity,
                                                        win_engine::codex_package_name)));
  }

  // The line is looked up by the manifest's moniker, not by the URL's file name, so this works for
  // URLs without an MSIX name too.
  auto digest = win_engine::select_msix_checksum(checksums_text, release.package_moniker);
  if (!digest) return std::unexpected(binding_mismatch(digest.error().display()));
  return common::ascii_lower(*digest);
}

std::expected<records::WinUpdateReport, ManagerError> plan_windows_update(const ReleaseFeedUrls& feed,
                                                                          const WindowsUpdateContext& context,
                                                                          std::string_view install_mode,
                                                                          const win_engine::DownloadProxy& proxy) {
  TVQ_INFO(win_update_plan_log, "Windows plan start install_mode={}", install_mode);
  auto manifest_text = win_engine::fetch_windows_text(feed.manifest, proxy);
  if (!manifest_text) return std::unexpected(ManagerError::engine(manifest_text.error().display()));
  auto checksums_text = win_engine::fetch_windows_text(feed.checksums, proxy);
  if (!checksums_text) return std::unexpected(ManagerError::engine(checksums_text.error().display()));
  auto release = win_engine::parse_windows_manifest_for_host(*manifest_text);
  if (!release) return std::unexpected(ManagerError::engine(release.error().display()));

  // The architecture comes from the parsed manifest, so the URL can be chosen only now; without
  // one the choice is left to select_arch_urls.
  const std::string package_url = select_arch_urls(
      feed, release->selected_architecture ? std::optional<std::string_view>(*release->selected_architecture)
                                           : std::nullopt);
  auto digest = bind_windows_package(*release, package_url, *checksums_text);
  if (!digest) return std::unexpected(std::move(digest.error()));

  const records::ProvenanceStore store = load_provenance_store();
  // The search that never fails is used here: a package query that cannot run does not stop the
  // plan.
  auto installed = detect_windows_codex(context.install_root, store.managed);
  records::CapabilityReport capabilities = win_engine::probe_windows_capability();
  records::WinUpdatePlan plan =
      win_engine::build_update_plan(*release, *digest, package_url, installed, capabilities, true);

  // Applied after the plan is built, so it overrides whatever route the capabilities led to and
  // leaves the rest of the plan as computed. Other values, "Portable" included, keep the computed
  // route.
  if (install_mode == "portable") {
    TVQ_INFO(win_update_plan_log, "Windows user selected portable; skipping MSIX sideload");
    plan.warnings.emplace_back(portable_mode_warning);
    plan.route = records::WinInstallRoute::portable_fallback;
  }

  // The locals are moved from here on, so the log line below reads the report instead.
  records::WinUpdateReport report{
      .manifest_url = feed.manifest,
      .checksums_url = feed.checksums,
      .package_url = package_url,
      .release = std::move(*release),
      .installed = std::move(installed),
      .capabilities = std::move(capabilities),
      .plan = std::move(plan),
  };
  TVQ_INFO(win_update_plan_log, "Windows plan complete route={} capabilities={}", records::enum_text(report.plan.route),
           records::enum_text(report.capabilities.recommendation));
  return report;
}

}  // namespace tvq::app
