/*
 * Copies the build's feed address and public key into an owning MacUpdateSource.
 */
#include "src/app/macos/mac_update_source.h"

#include "src/app/core/build_config.h"

namespace tvq::app {

MacUpdateSource built_in_mac_update_source() {
  return {std::string(build_config::mac_appcast_url), std::string(build_config::mac_update_public_key)};
}

}  // namespace tvq::app
