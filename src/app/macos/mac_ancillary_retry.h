#pragma once
// Runs again on a Mac the after-steps an install or uninstall did not
// finish, in one fixed order and each at most once: record_provenance,
// clear_provenance and, when allowed, purge_user_data (any other action is
// ignored). Each step's failure is reported inside the outcome and asks for
// the step again; only a request with nothing to do fails. Log target
// zorv_tessarin_lib::app::mac_update.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-mac-engine/src/tools.h"
#include "src/app/windows/win_ancillary_retry.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view mac_ancillary_nothing_to_do =
    "没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / purge_user_data）";

// `path` is the request's: it chooses which records the clear step drops and
// is echoed in the outcome. `purge_allowed` only after the user confirmed
// the purge with an armed token. The purge erases "$HOME/.codex" (not
// CODEX_HOME's folder, which a warning then names); it refuses "/", the home
// folder itself, a symbolic link or anything but a folder.
std::expected<AncillaryRetryResult, errors::ManagerError> retry_macos_ancillary(
    const mac_engine::MacTools& tools, const std::vector<std::string>& actions,
    const std::optional<std::string>& path, bool purge_allowed);

}  // namespace tvq::app
