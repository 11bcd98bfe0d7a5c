#pragma once
// A throwaway certificate authority made at test time, and a server identity
// it signed for 127.0.0.1 (named both as an IP address and as a DNS name:
// some clients match only DNS names). Nothing of it outlives the test run.

#include <filesystem>
#include <string>
#include <vector>

namespace tvq::testing {

struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

struct TestCa {
  std::string certificate_pem;  // what clients trust
  TlsIdentity server;           // for 127.0.0.1
};

// Throws std::runtime_error when OpenSSL fails. `also_named`: further DNS
// names the server's certificate carries (a test host that never needs DNS
// because a proxy or a pinned address reaches it).
TestCa make_test_ca(const std::vector<std::string>& also_named = {});

}  // namespace tvq::testing
