/*
 * Combines the release entry, the installed package if there is one, and the capability report
 * into a single plan. Being up to date does not cut the plan short: route, download details and
 * warnings are filled in either way.
 */
#include "codex-win-engine/src/update_plan.h"

#include "codex-win-engine/src/app_version.h"
#include "common/utf8.h"

namespace tvq::win_engine {

bool installed_version_current(std::string_view installed, std::string_view offered,
                               std::string_view package_version) {
  // Both must parse for the numeric comparison: 1.10 then counts as newer than 1.9, while as bytes
  // it would sort below it.
  const auto c = parse_dotted_version(installed);
  const auto l = parse_dotted_version(offered);
  // Arrays and views both compare element by element, a prefix first.
  const bool current = (c && l) ? *c >= *l : installed >= offered;
  return current || common::ascii_lower(installed) == common::ascii_lower(package_version);
}

records::WinUpdatePlan build_update_plan(const records::WindowsReleaseInfo& entry, std::string_view sha256,
                                         std::string_view package_url,
                                         const std::optional<records::InstalledWindowsCodex>& installed,
                                         const records::CapabilityReport& capabilities, bool portable_fallback_ready) {
  records::WinUpdatePlan plan;
  // With nothing installed, both fields keep the record's defaults.
  if (installed) {
    plan.current_version = installed->version;
    plan.up_to_date = installed_version_current(installed->version, entry.version, entry.package_version);
  }
  plan.latest_version = entry.version;
  plan.package_moniker = entry.package_moniker;
  plan.package_url = std::string(package_url);
  plan.download_size = entry.content_length;
  plan.sha256 = common::ascii_lower(sha256);
  plan.route = capabilities.recommendation == records::InstallRecommendation::portable_fallback
                   ? records::WinInstallRoute::portable_fallback
                   : records::WinInstallRoute::msix_sideload;
  plan.portable_fallback_ready = portable_fallback_ready;
  plan.warnings = capabilities.notes;
  // The route stays portable even when it is not ready; only a warning is added. It must follow
  // the assignment of the notes, which would overwrite it.
  if (plan.route == records::WinInstallRoute::portable_fallback && !portable_fallback_ready) {
    plan.warnings.emplace_back("Portable fallback execution is unavailable in this context.");
  }
  return plan;
}

}  // namespace tvq::win_engine
