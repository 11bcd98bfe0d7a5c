#pragma once
// Where Codex's macOS updates come from: the update feed's address and the
// Ed25519 key its archives are signed with. Both belong to Codex's
// publisher and are fixed by the build; no setting changes them. Tests
// build a state with their loopback feed and a key made for the run.

#include <string>

namespace tvq::app {

struct MacUpdateSource {
  std::string appcast_url;
  // Base64 of the 32 raw bytes of the public key; empty when the build has
  // none, and then every archive is refused.
  std::string public_key;
  friend bool operator==(const MacUpdateSource&, const MacUpdateSource&) = default;
};

MacUpdateSource built_in_mac_update_source();

}  // namespace tvq::app
