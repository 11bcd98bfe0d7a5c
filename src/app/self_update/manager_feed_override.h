#pragma once
// An automated run's own manager-update feed and signing key, used in place
// of the build's so a test can serve and sign updates on 127.0.0.1. Only test
// builds with automation read one (see run_app).

#include <optional>
#include <string>

namespace tvq::app {

struct ManagerFeedOverride {
  std::string endpoint;
  std::string public_key;  // Base64 of the minisign public-key file
};

// Both parts or none: a feed without its own key, or a key without its own
// feed, would only make every check fail as a bad signature.
inline std::optional<ManagerFeedOverride> manager_feed_override(const std::optional<std::string>& endpoint,
                                                                const std::optional<std::string>& public_key) {
  if (!endpoint || endpoint->empty() || !public_key || public_key->empty()) return std::nullopt;
  return ManagerFeedOverride{*endpoint, *public_key};
}

}  // namespace tvq::app
