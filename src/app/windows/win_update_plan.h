#pragma once
// What an update of Codex on Windows would install and by which route,
// decided without changing anything: the feed's manifest and checksum list,
// the package bound to both, the installed Codex and the machine's MSIX
// capability. Blocks on the network and PowerShell; run it off the
// interface thread. Log target zorv_tessarin_lib::app::win_update.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "codex-win-engine/src/download.h"
#include "common/url_parse.h"
#include "records/win_update_records.h"
#include "src/app/core/host.h"
#include "src/app/windows/windows_update_context.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view portable_mode_warning =
    "User selected the portable Windows install mode; MSIX sideload will be skipped.";

// The last non-empty segment of the URL's path; trailing slashes are skipped.
std::optional<std::string> url_artifact(const common::Url& url);

// Binds the package URL of `release` to the manifest (a ".msix" artifact
// must name the manifest's moniker; the identity must be Codex's) and to
// exactly one line of the checksum list. Answers that line's digest in lower
// case. Binding mismatches are logged once; a URL that cannot be read is not.
std::expected<std::string, errors::ManagerError> bind_windows_package(const records::WindowsReleaseInfo& release,
                                                                      std::string_view package_url,
                                                                      std::string_view checksums_text);

// `install_mode` "portable" (exactly) forces the portable route.
std::expected<records::WinUpdateReport, errors::ManagerError> plan_windows_update(
    const ReleaseFeedUrls& feed, const WindowsUpdateContext& context, std::string_view install_mode,
    const win_engine::DownloadProxy& proxy);

}  // namespace tvq::app
