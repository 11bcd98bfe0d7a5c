#pragma once
// The server described in testing/download_server.h, as an object: the
// fixture files, the "/log" answer, the served folder and a test CA's
// identity.

#include <filesystem>
#include <memory>
#include <string>

#include "testing/net/loopback_https_server.h"
#include "testing/net/served_files.h"
#include "testing/net/test_ca.h"

namespace tvq::testing {

class DownloadFixtureServer {
 public:
  // Throws std::runtime_error when the CA or the listener cannot be made.
  // With `folder`, its files are served as well, read afresh on each
  // request, under "/drop/<path inside it>".
  explicit DownloadFixtureServer(std::filesystem::path folder = {});
  const std::string& ca_certificate_pem() const { return ca_.certificate_pem; }
  std::string origin() const { return server_->origin(); }

 private:
  HttpReply answer(const HttpRequest& request) const;

  TestCa ca_;
  ServedFiles files_;
  std::filesystem::path folder_;
  std::unique_ptr<LoopbackHttpsServer> server_;
};

}  // namespace tvq::testing
