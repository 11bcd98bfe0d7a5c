#pragma once
// Installing one chosen older Codex on a Mac, over the installed Codex or on
// a Mac without one: a disk image or zip of a release in the mirror, read
// again from the code-hosting service and checked against the release's
// checksum, or a package the user picked on disk. A picked file is first
// copied into the download cache and only that copy is unpacked and
// installed, so a file swapped in the user's folder after its check can
// never be what runs; the copy goes when the install ends. The bundle is
// unpacked beside the install path, gated and read (the chosen
// architecture, the minimum macOS, the release's version), then swapped in
// by the journalled route of mac_swap.h, which also switches Codex's own
// updater as the user chose. Blocks for minutes; run it in a blocking task.
// Log target zorv_tessarin_lib::app::mac_update.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/mac_update_records.h"
#include "records/release_records.h"
#include "src/app/macos/mac_swap.h"
#include "src/app/windows/release_listing.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view mac_local_package_changed_text = "本地安装包在确认后发生变化，请重新选择并确认";

struct MacHistoricalInstall {
  std::string release_tag;
  std::string asset_name;
  // The picked file; none for a release asset.
  std::optional<std::string> local_path;
  records::ReleaseArch architecture = records::ReleaseArch::Arm64;
  // The installed Codex the user confirmed; both none for a fresh install.
  std::optional<std::string> expected_current_path;
  std::optional<std::uint64_t> expected_current_build;
  ReleaseMirror mirror;
  // The updater choice, journalled with the swap and applied just before it.
  std::optional<records::SelfUpdatePolicyTransition> transition;
  commands::SelfUpdatePolicyCallback persist;
};

// The installed Codex must still be the confirmed one (else a stale
// expectation); a release asset is looked up with at most two requests.
std::expected<records::MacInstallStatus, errors::ManagerError> install_mac_historical_release(
    const MacPerformEnv& env, const MacHistoricalInstall& request, const ReleaseTextFetcher& fetch);

}  // namespace tvq::app
