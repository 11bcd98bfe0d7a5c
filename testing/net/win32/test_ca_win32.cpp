#include <stdexcept>

#include "testing/net/test_ca.h"
#include "testing/process.h"

namespace tvq::testing {

// Every TLS listener of a Windows test is the native front's, so every test
// CA is the front's one: TVQ_TLS_FRONT_CA holds its certificate. Its server
// names only 127.0.0.1; the private keys stay with the front.
TestCa make_test_ca(const std::vector<std::string>& also_named) {
  if (!also_named.empty()) {
    throw std::runtime_error("test CA: the TLS front's certificate names 127.0.0.1 only");
  }
  const auto pem = process_env("TVQ_TLS_FRONT_CA");
  if (!pem || pem->empty()) {
    throw std::runtime_error("test CA: TVQ_TLS_FRONT_CA is not set (scripts/test-windows.sh starts the TLS front)");
  }
  return {*pem, {}};
}

}  // namespace tvq::testing
