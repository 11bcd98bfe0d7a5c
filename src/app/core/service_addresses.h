#pragma once
// The outside services whose addresses the build decides: the routing
// component's two index hosts, the Node distribution, the relay's sign-in
// API, ZORV's website and the skin catalogue's four sources. Nothing in the settings or on the page changes them; only
// a test build's driver or automated run may put its own loopback servers in
// their place, together with the test CA those servers are trusted by.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codex-win-engine/src/i18n_proxy_config.h"

namespace tvq::app {

inline constexpr std::uint16_t built_in_routing_service_port = 10100;

struct ServiceAddresses {
  std::string component_index_host;  // https origins, no trailing "/"
  std::string component_raw_host;
  std::string node_dist_host;
  std::string relay_origin;  // the sign-ins add their paths
  std::string website;
  // A further authority the requests to these services trust (tests only).
  std::optional<std::filesystem::path> extra_ca_file;
  // https bases in the order they are asked, no trailing "/"; also the only
  // places catalogue entries come from.
  std::vector<std::string> skin_catalog_sources;
  // The loopback port the routing component's service is set up on when
  // nothing chose another; a test run moves it to a free port, so that it
  // never needs the fixed one that another program may hold.
  std::uint16_t routing_service_port = built_in_routing_service_port;
  // The loopback port the localisation proxy listens on (127.0.0.1:19443
  // unless a test run moves it, for the same reason).
  std::uint16_t i18n_proxy_port = win_engine::built_in_i18n_proxy_port;
  friend bool operator==(const ServiceAddresses&, const ServiceAddresses&) = default;
};

// The build's values.
ServiceAddresses built_in_service_addresses();

// What this process uses: the build's values unless a test run installed
// its own at start.
ServiceAddresses service_addresses();
void install_test_service_addresses(ServiceAddresses addresses);

// A test run's override file, a JSON object whose keys each replace one
// value: "componentIndexHost", "componentRawHost", "nodeDistHost",
// "relayOrigin", "website", "caFile", "catalogSources" (an array of https
// bases), "routingServicePort" and "i18nProxyPort" (1 to 65535). Other keys
// are ignored.
std::expected<ServiceAddresses, std::string> read_service_addresses_override(const std::filesystem::path& file);

// The environment variable that names that file in test builds.
inline constexpr std::string_view service_addresses_override_env = "TVQ_TEST_SERVICE_ADDRESSES";

// Installs the file the variable names, when it is set: the origin it read
// for the index, or the reason it could not. Only the command driver and
// automated test runs call it.
std::optional<std::expected<std::string, std::string>> install_service_addresses_from_environment();

// The PAC address of the process's localisation proxy, started on the first
// ask on this process's `i18n_proxy_port`; "" when it does not listen.
std::string i18n_proxy_pac_url();

}  // namespace tvq::app
