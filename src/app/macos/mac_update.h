#pragma once
// The macOS update's plan and stage work, which the update commands run as
// blocking tasks. Plan: the installed Codex (or a simulated build) against
// the newest usable item of Codex's feed. Stage: that item's archive,
// downloaded over https only with its length as the exact cap, checked with
// Ed25519 over its exact bytes before anything reads it, then unpacked in a
// private staging folder where the bundle must pass every check an install
// would make. The verified archive stays in the download cache, where a
// later stage reuses it without a request. Only full archives exist: no
// delta form is read or applied. Log target
// zorv_tessarin_lib::app::mac_update.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codex-mac-engine/src/sys.h"
#include "codex-mac-engine/src/team_id.h"
#include "codex-mac-engine/src/tools.h"
#include "records/mac_update_records.h"
#include "src/app/core/download_flags.h"
#include "src/app/macos/mac_package_inspect.h"
#include "src/app/macos/mac_update_source.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// The strategy text of every stage report.
inline constexpr std::string_view mac_full_strategy_text = "full";

struct MacUpdateEnv {
  const mac_engine::MacTools& tools;
  MacUpdateSource source = {};
  // The "mac update" proxy choice, for the feed and the archive alike.
  mac_engine::MacDownloadProxy proxy = mac_engine::MacDownloadProxy::system();
  // A further authority the archive download trusts (tests only).
  std::optional<std::filesystem::path> extra_ca_file = std::nullopt;
  // Whether a package of this processor family runs here.
  std::function<std::expected<void, errors::ManagerError>(bool package_is_x64)> check_architecture = nullptr;
  // Bytes received against the archive's length, from the archive's host.
  std::function<void(std::uint64_t downloaded, std::uint64_t total, const std::string& source)> on_progress = nullptr;
  // Raised from any thread to stop the download.
  const std::atomic<bool>* cancel = &MAC_DOWNLOAD_CANCEL_REQUESTED;
  std::string team_id = std::string(mac_engine::CODEX_PUBLISHER_TEAM_ID);
  FreeSpaceQuery free_space = system_free_space;
  std::chrono::milliseconds download_timeout = std::chrono::hours(1);
};

std::expected<records::MacUpdateReport, errors::ManagerError> plan_mac_update(
    const MacUpdateEnv& env, std::optional<std::uint64_t> simulated_build);

std::expected<records::MacStageReport, errors::ManagerError> stage_mac_update(
    const MacUpdateEnv& env, std::optional<std::uint64_t> simulated_build);

// Where a checked bundle stays: unpacked in `work`, moved to `bundle`.
struct MacUnpackPlace {
  std::filesystem::path work;
  std::filesystem::path bundle;
};

// What an update that goes on to install adds to the stage.
struct MacStageHooks {
  // Sees the fresh plan before a byte is fetched; its error ends the stage.
  std::function<std::expected<void, errors::ManagerError>(const records::MacUpdateReport&)> check_plan = nullptr;
  // Where the checked bundle is kept, asked only when there is one to
  // check; without it a private folder is used and removed.
  std::function<std::expected<MacUnpackPlace, errors::ManagerError>(const records::MacUpdateReport&)> keep_bundle =
      nullptr;
  // Once the archive is on disk, before its signature is checked.
  std::function<void()> on_verifying = nullptr;
};

std::expected<records::MacStageReport, errors::ManagerError> stage_mac_update(
    const MacUpdateEnv& env, std::optional<std::uint64_t> simulated_build, const MacStageHooks& hooks);

// Downloads `url` (https only, through the env's proxy and cancel flag) to
// `destination`, which must end with exactly `total` bytes; the progress
// goes to the env's callback. A cancelled transfer fails with "download
// cancelled"; a failed one leaves no file.
std::expected<void, errors::ManagerError> download_mac_file(const MacUpdateEnv& env, const std::string& url,
                                                           std::uint64_t total, const std::filesystem::path& destination);

// Ed25519 of `signature_base64` over the whole file at `archive`, against
// `public_key_base64` (32 raw bytes). The file is mapped, not read into
// memory, and must be a regular file of exactly `length` bytes.
std::expected<void, mac_engine::MacEngineError> verify_mac_archive(const std::filesystem::path& archive,
                                                                  std::uint64_t length,
                                                                  std::string_view signature_base64,
                                                                  std::string_view public_key_base64);

}  // namespace tvq::app
