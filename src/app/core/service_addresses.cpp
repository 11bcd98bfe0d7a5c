/*
 * Holds the service addresses and loopback ports the process uses. Readers get a copy of the
 * installed set, or of the build's values when none is installed, and one mutex guards both
 * reading and installing. A test run can name a JSON file in the environment, which is parsed,
 * checked and laid over the build's values, then installed if the whole of it passes. Installing
 * has to come before the first use, since copies already handed out do not change.
 */
#include "src/app/core/service_addresses.h"

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "records/record_reader.h"
#include "codex-win-engine/src/launch.h"
#include "src/app/core/build_config.h"
#include "src/app/core/json_store.h"
#include "platform/environment.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

// The file as parsed. A key that is absent stays empty here, which is how the build's value is
// kept for it.
struct ServiceAddressOverrideFile {
  std::optional<std::string> component_index_host;
  std::optional<std::string> component_raw_host;
  std::optional<std::string> node_dist_host;
  std::optional<std::string> relay_origin;
  std::optional<std::string> website;
  std::optional<std::string> ca_file;
  std::vector<std::string> catalog_sources;  // empty: the build's
  std::optional<std::uint16_t> routing_service_port;
  std::optional<std::uint16_t> i18n_proxy_port;
};

std::mutex& addresses_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty until something is installed. Touch it with addresses_mutex held, and do not keep the
// reference past the lock.
std::optional<ServiceAddresses>& installed_addresses() {
  static std::optional<ServiceAddresses> addresses;
  return addresses;
}

}  // namespace
}  // namespace tvq::app

namespace tvq::records {
// Specialises a template of tvq::records, so it stands in that namespace, after the struct it
// describes and before the read that uses it.
template <>
struct RecordSchema<app::ServiceAddressOverrideFile> {
  static constexpr std::string_view name = "struct ServiceAddressOverride";
  static constexpr std::array fields = {
      field<&app::ServiceAddressOverrideFile::component_index_host>("componentIndexHost", ReadRule::optional),
      field<&app::ServiceAddressOverrideFile::component_raw_host>("componentRawHost", ReadRule::optional),
      field<&app::ServiceAddressOverrideFile::node_dist_host>("nodeDistHost", ReadRule::optional),
      field<&app::ServiceAddressOverrideFile::relay_origin>("relayOrigin", ReadRule::optional),
      field<&app::ServiceAddressOverrideFile::website>("website", ReadRule::optional),
      field<&app::ServiceAddressOverrideFile::ca_file>("caFile", ReadRule::optional),
      field<&app::ServiceAddressOverrideFile::catalog_sources>("catalogSources", ReadRule::default_value),
      field<&app::ServiceAddressOverrideFile::routing_service_port>("routingServicePort", ReadRule::optional),
      field<&app::ServiceAddressOverrideFile::i18n_proxy_port>("i18nProxyPort", ReadRule::optional),
  };
};
}  // namespace tvq::records

namespace tvq::app {

// The two ports are not named and so take the struct's defaults. Designated initialisers must
// follow the order of the struct's fields.
ServiceAddresses built_in_service_addresses() {
  return ServiceAddresses{
      .component_index_host = std::string(build_config::quorix_index_host),
      .component_raw_host = std::string(build_config::quorix_raw_host),
      .node_dist_host = std::string(build_config::node_dist_host),
      .relay_origin = std::string(build_config::relay_origin),
      .website = std::string(build_config::zorv_website),
      .extra_ca_file = std::nullopt,
      .skin_catalog_sources = {build_config::skin_catalog_sources.begin(), build_config::skin_catalog_sources.end()},
  };
}

// value_or has the built-in set made even when another is installed, and that happens under the
// lock, so built_in_service_addresses must never take this mutex: it is not recursive.
ServiceAddresses service_addresses() {
  std::lock_guard lock(addresses_mutex());
  return installed_addresses().value_or(built_in_service_addresses());
}

// Replaces the whole set, not single values; start from built_in_service_addresses to change just
// some.
void install_test_service_addresses(ServiceAddresses addresses) {
  std::lock_guard lock(addresses_mutex());
  installed_addresses() = std::move(addresses);
}

std::expected<ServiceAddresses, std::string> read_service_addresses_override(const std::filesystem::path& file) {
  const auto text = read_file_text(file);
  if (!text)
    return std::unexpected(fmt::format("cannot read {}: {}", platform::path_to_utf8(file), text.error().display()));
  auto read = records::read_record_text<ServiceAddressOverrideFile>(*text);
  if (!read) return std::unexpected(read.error().message);
  ServiceAddresses out = built_in_service_addresses();
  // A given text replaces the build's value even when it is empty; an absent key leaves it.
  const auto take = [](std::optional<std::string>& from, std::string& to) {
    if (from) to = std::move(*from);
  };
  take(read->component_index_host, out.component_index_host);
  take(read->component_raw_host, out.component_raw_host);
  take(read->node_dist_host, out.node_dist_host);
  take(read->relay_origin, out.relay_origin);
  take(read->website, out.website);
  if (read->ca_file) out.extra_ca_file = platform::path_from_utf8(*read->ca_file);
  // The tuples carry a pointer to the target, so the loop can write into out although its elements
  // are const.
  for (const auto& [name, from, to] : {std::tuple{"routingServicePort", read->routing_service_port, &out.routing_service_port},
                                       std::tuple{"i18nProxyPort", read->i18n_proxy_port, &out.i18n_proxy_port}}) {
    if (!from) continue;
    // The 16-bit type already caps a port at 65535, which leaves 0 to refuse.
    if (*from == 0) return std::unexpected(fmt::format("{}: 0 is no port", name));
    *to = *from;
  }
  if (!read->catalog_sources.empty()) {
    for (const auto& base : read->catalog_sources) {
      // One bad entry refuses the whole file, so a list is never used in part.
      if (!base.starts_with("https://") || base.ends_with('/')) {
        return std::unexpected(fmt::format("catalogSources: not an https base without a trailing slash: {}", base));
      }
    }
    out.skin_catalog_sources = std::move(read->catalog_sources);
  }
  return out;
}

// Nothing when the variable is unset or empty. On an error the addresses in use stay as they were.
std::optional<std::expected<std::string, std::string>> install_service_addresses_from_environment() {
  const auto file = platform::env_var(service_addresses_override_env);
  if (!file || file->empty()) return std::nullopt;
  auto addresses = read_service_addresses_override(platform::path_from_utf8(*file));
  if (!addresses) return std::unexpected(addresses.error());
  // Copied before the move below, which may leave the source text empty.
  std::string origin = addresses->component_index_host;
  install_test_service_addresses(std::move(*addresses));
  return origin;
}

// Reads the port at the time of the call, so a test port has to be installed before the first ask.
std::string i18n_proxy_pac_url() { return win_engine::i18n_proxy_pac_url(service_addresses().i18n_proxy_port); }

}  // namespace tvq::app
