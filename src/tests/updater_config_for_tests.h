#pragma once
// The updater settings a test's own feed needs: its address and key, the
// running version 0.5.9, and deadlines that only end a hang.

#include <string>
#include <string_view>

#include "src/app/self_update/manager_updater.h"
#include "testing/deadlines.h"

namespace tvq::test {

inline app::UpdaterConfig updater_config_for_tests(std::string endpoint, std::string public_key,
                                                   std::string_view platform) {
  app::UpdaterConfig config;
  config.endpoint = std::move(endpoint);
  config.public_key = std::move(public_key);
  config.current_version = "0.5.9";
  config.platform = std::string(platform);
  config.connect_timeout = testing::connect_safety_net;
  config.feed_timeout = testing::total_safety_net;
  config.package_timeout = testing::total_safety_net;
  return config;
}

}  // namespace tvq::test
