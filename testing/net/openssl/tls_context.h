#pragma once
// An OpenSSL server context (TLS 1.2 or later) with a test identity.

#include <memory>

#include <openssl/ssl.h>

#include "testing/net/test_ca.h"

namespace tvq::testing {

// Throws std::runtime_error when the identity does not load.
std::shared_ptr<SSL_CTX> tls_server_context(const TlsIdentity& identity);

}  // namespace tvq::testing
