// The test authority's certificates must be accepted by every TLS stack the
// tests meet, Wine's included, whatever its random keys and signatures.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "testing/net/test_ca.h"

namespace test_authority_test {

struct SignatureHalves {
  int r_bytes = 0;
  int s_bytes = 0;
};

SignatureHalves halves_of(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  if (!cert) return {};
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert.get());
  const unsigned char* der = signature->data;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(
      d2i_ECDSA_SIG(nullptr, &der, signature->length), &ECDSA_SIG_free);
  if (!parsed) return {};
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(parsed.get(), &r, &s);
  return {BN_num_bytes(r), BN_num_bytes(s)};
}

// A short half turns up in about one signature in 128; 300 authorities make
// about 600 signatures, so a signer that stopped re-signing fails here.
TEST(TestAuthority, EverySignatureHasFullLengthHalves) {
  for (int round = 0; round < 300; ++round) {
    const auto ca = tvq::testing::make_test_ca();
    for (const std::string* pem : {&ca.certificate_pem, &ca.server.certificate_pem}) {
      const auto halves = halves_of(*pem);
      ASSERT_EQ(halves.r_bytes, 32) << "round " << round;
      ASSERT_EQ(halves.s_bytes, 32) << "round " << round;
    }
  }
}

}  // namespace test_authority_test
