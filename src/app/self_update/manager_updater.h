#pragma once
// The manager's self-updater: which proxy it uses (from the settings), what
// feed and key it trusts (build configuration), and its three steps: ask the
// feed, download the offered package, verify its minisign signature.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "records/settings_records.h"
#include "src/app/self_update/manager_feed.h"
#include "src/app/self_update/minisign.h"
#include "src/errors/manager_error.h"
#include "platform/program_file.h"

namespace tvq::app {

struct UpdaterConfig {
  std::string endpoint;
  std::string public_key;  // Base64 of the minisign public-key file
  std::string current_version;
  std::optional<std::string> platform;  // the feed's key for this host
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds feed_timeout{30'000};
  std::chrono::milliseconds package_timeout{30 * 60'000};
  std::uint64_t max_feed_bytes = 1024 * 1024;
  std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
};

// The build's feed and key, this program's version and host.
UpdaterConfig program_updater_config();

// What the settings decide before an updater exists: the proxy (see
// commands::build_manager_updater).
struct ManagerUpdaterBuilder {
  net::Proxy proxy;
};

struct ManagerUpdater {
  UpdaterConfig config;
  net::Proxy proxy;
  MinisignPublicKey key;
  std::string platform;
};

// Fails without a usable public key, feed or platform.
std::expected<ManagerUpdater, std::string> build_updater(const ManagerUpdaterBuilder& builder,
                                                         const UpdaterConfig& config);

// Nothing when the feed offers no newer version.
std::expected<std::optional<ManagerOffer>, std::string> check_manager_feed(const ManagerUpdater& updater);

// The offer's signature file, decoded and parsed.
std::expected<MinisignSignature, std::string> offer_signature(const ManagerOffer& offer);

// Downloads the package into `package`, a new empty file held open, and
// verifies `signature` over exactly the bytes read back from that same open
// file.
std::expected<void, std::string> download_verified_package(const ManagerUpdater& updater,
                                                           const ManagerOffer& offer,
                                                           const MinisignSignature& signature,
                                                           platform::PackageFile& package);

}  // namespace tvq::app
