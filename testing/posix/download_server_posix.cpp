#include <memory>
#include <stdexcept>

#include "platform/path_text.h"
#include "testing/download_server.h"
#include "testing/net/download_fixture_server.h"

namespace tvq::testing {
namespace {

// One per test program, made on first use: making the CA and the listener
// once keeps every test that downloads cheap.
std::expected<const DownloadFixtureServer*, std::string> shared_server() {
  static const auto made = []() -> std::expected<std::unique_ptr<DownloadFixtureServer>, std::string> {
    try {
      return std::make_unique<DownloadFixtureServer>();
    } catch (const std::exception& error) {
      return std::unexpected(std::string("download server: ") + error.what());
    }
  }();
  if (!made) return std::unexpected(made.error());
  return made->get();
}

}  // namespace

std::expected<std::string, std::string> download_server_origin() {
  const auto server = shared_server();
  if (!server) return std::unexpected(server.error());
  return (*server)->origin();
}

std::expected<void, std::string> use_curl_trusting_download_server(Sandbox& sandbox) {
  const auto server = shared_server();
  if (!server) return std::unexpected(server.error());
  // Without SystemRoot the engine runs the curl on PATH.
  sandbox.set_env("SystemRoot", std::nullopt);
  sandbox.set_env("WINDIR", std::nullopt);
  const auto bundle = sandbox.root() / "download-server-ca.pem";
  write_file(bundle, (*server)->ca_certificate_pem());
  sandbox.set_env("CURL_CA_BUNDLE", platform::path_to_utf8(bundle));
  return {};
}

}  // namespace tvq::testing
