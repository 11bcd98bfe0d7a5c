#pragma once
// The plan shown before a Windows Codex download: what is installed, what is
// offered, from where, how it will be installed. Pure: its callers have
// fetched and checked every input.

#include <optional>
#include <string_view>

#include "records/win_engine_records.h"
#include "records/win_update_records.h"

namespace tvq::win_engine {

// Whether `installed` is at least `offered`: numerically when both are
// dotted versions, else as bytes; or equal to `package_version` in any case.
bool installed_version_current(std::string_view installed, std::string_view offered,
                               std::string_view package_version);

records::WinUpdatePlan build_update_plan(const records::WindowsReleaseInfo& entry, std::string_view sha256,
                                         std::string_view package_url,
                                         const std::optional<records::InstalledWindowsCodex>& installed,
                                         const records::CapabilityReport& capabilities, bool portable_fallback_ready);

}  // namespace tvq::win_engine
