#pragma once
// The skin host for command driver tests: the driver runs as the simulated
// host, its log kept in a file, and the skin runtime's DevTools port is at
// first a loopback server that counts the asks and answers 404 (the
// stand-in Codex's port replaces it). Linux only.

#include <atomic>

#include "platform/path_text.h"
#include "src/tests/skin_host.h"
#include "testing/loopback_http_server.h"

namespace tvq::test {

class DriverSkinHost : public SkinHost {
 protected:
  DriverSkinHost() {
    host.sandbox.set_env("TVQ_DRIVER_SIMULATED_WINDOWS", platform::path_to_utf8(settings_file));
    host.sandbox.set_env("TVQ_DRIVER_LOG_FILE", platform::path_to_utf8(log_file));
    use_skin_port(endpoint.port());
  }

  std::atomic<int> asked{0};
  testing::LoopbackHttpServer endpoint{[this](const testing::HttpRequest&) {
    ++asked;
    return testing::HttpReply{.status = 404, .body = "no"};
  }};
};

}  // namespace tvq::test
