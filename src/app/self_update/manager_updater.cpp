/*
 * Carries an update from configuration to a verified package. build_updater settles key and
 * platform once, so the later steps use them without checking again; check_manager_feed then
 * yields an offer, offer_signature decodes its signature, and download_verified_package needs
 * both. The steps keep no state between them beyond what the caller passes on, and each failure is
 * returned as text.
 */
#include "src/app/self_update/manager_updater.h"

#include <fmt/format.h>

#include "src/app/core/build_config.h"
#include "logging/log.h"
#include "src/app/shell/app_config.h"
#include "common/base64.h"
#include "src/app/core/host.h"

namespace tvq::app {
namespace {

constexpr std::string_view updater_target = "zorv_tessarin_lib::app::manager_update";

// The feed and the package requests share proxy, connect timeout and user agent; only the total
// time and the size cap differ, which is why those two are parameters.
net::RequestOptions request_options(const ManagerUpdater& updater, std::chrono::milliseconds total,
                                    std::uint64_t cap) {
  net::RequestOptions options;
  options.proxy = updater.proxy;
  options.connect_timeout = updater.config.connect_timeout;
  options.total_timeout = total;
  options.max_body_bytes = cap;
  options.user_agent = fmt::format("zorv-tessarin/{}", updater.config.current_version);
  return options;
}

}  // namespace

UpdaterConfig program_updater_config() {
  UpdaterConfig config;
  config.endpoint = std::string(build_config::updater_endpoint);
  config.public_key = std::string(build_config::updater_public_key);
  config.current_version = std::string(app_config::version);
  // Stays empty on a host the feed has no key for; build_updater turns that into its refusal.
  config.platform = feed_platform_key(HostInfo::current());
  return config;
}

// The presence checks come first so that an unconfigured build gets a plain message instead of a
// key parsing error. They also make the dereference of config.platform at the end valid.
std::expected<ManagerUpdater, std::string> build_updater(const ManagerUpdaterBuilder& builder,
                                                         const UpdaterConfig& config) {
  if (config.endpoint.empty()) return std::unexpected(std::string("no update feed is configured"));
  if (config.public_key.empty()) return std::unexpected(std::string("no updater public key is configured"));
  if (!config.platform) return std::unexpected(std::string("no manager packages exist for this platform"));
  auto key = decode_minisign_public_key(config.public_key);
  if (!key) return std::unexpected(key.error());
  return ManagerUpdater{config, builder.proxy, *key, *config.platform};
}

std::expected<std::optional<ManagerOffer>, std::string> check_manager_feed(const ManagerUpdater& updater) {
  auto answer = net::get(updater.config.endpoint,
                         request_options(updater, updater.config.feed_timeout, updater.config.max_feed_bytes));
  if (!answer) return std::unexpected(answer.error().text);
  auto feed = read_manager_feed(answer->body);
  if (!feed) return std::unexpected(feed.error());
  auto offer = select_offer(*feed, updater.config.current_version, updater.platform);
  // Two layers are tested: the outer one for failure, the inner one for having an offer. Being up
  // to date passes through without a log line.
  if (offer && *offer) {
    TVQ_INFO(updater_target, "manager update offered version={} current={}", (*offer)->version,
             (*offer)->current_version);
  }
  return offer;
}

// The feed wraps the entire signature file in Base64; the lines inside it are Base64 again and are
// decoded by the parser.
std::expected<MinisignSignature, std::string> offer_signature(const ManagerOffer& offer) {
  const auto text = common::decode_base64(offer.package.signature);
  if (!text) return std::unexpected(std::string("signature verification failed: malformed signature file"));
  return parse_minisign_signature(*text);
}

// Success is the only sign that `package` may be used: a failure can come after bytes were
// written, and this function does not remove them.
std::expected<void, std::string> download_verified_package(const ManagerUpdater& updater,
                                                           const ManagerOffer& offer,
                                                           const MinisignSignature& signature,
                                                           platform::PackageFile& package) {
  net::DownloadOptions options;
  options.request = request_options(updater, updater.config.package_timeout, updater.config.max_package_bytes);
  options.max_file_bytes = updater.config.max_package_bytes;
  // Each chunk goes straight into the file, so the package is not gathered in memory here.
  auto downloaded = net::download_to_sink(
      offer.package.url, [&package](std::string_view bytes) { return !package.append(bytes); }, options);
  if (!downloaded) return std::unexpected(downloaded.error().text);
  // Writing has to be finished before the read-back below, so that a late write error is reported
  // as such and not as a bad signature.
  if (auto ec = package.finish_writing()) {
    return std::unexpected(fmt::format("cannot hold the downloaded package: {}", ec.message()));
  }
  // The reader keeps its own position and advances by the bytes received, not by those asked for,
  // so a short read leaves no gap: reads of 65536 and 10 bytes move it from 0 to 65536 to 65546.
  const auto read = [&package, offset = std::uint64_t{0}](
                        char* buffer, std::size_t size) mutable -> std::expected<std::size_t, std::string> {
    auto got = package.read_at(offset, buffer, size);
    if (!got) return std::unexpected(got.error().message());
    offset += *got;
    return *got;
  };
  // The cap matters for legacy signatures, whose check holds the whole file in memory.
  auto verified = verify_minisign_stream(updater.key, signature, read, updater.config.max_package_bytes);
  if (!verified) {
    TVQ_WARN(updater_target, "manager package refused version={}: {}", offer.version, verified.error());
    return std::unexpected(verified.error());
  }
  TVQ_INFO(updater_target, "manager package verified version={} bytes={}", offer.version, downloaded->bytes);
  return {};
}

}  // namespace tvq::app
