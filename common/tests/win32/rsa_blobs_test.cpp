// The blob conversions behind the Windows key pairs, against OpenSSL's DER
// of one key, with the crypt32 coders that Wine has as well (the PKCS#1
// decoder and the public-key encoders): the key's fields survive the way
// through BCrypt, and its public half encodes to OpenSSL's bytes.

#include "common/win32/rsa_blobs.h"

#include <gtest/gtest.h>

#include <bcrypt.h>

#include <string>

#include "common/pem.h"
#include "common/win32/bcrypt_support.h"
#include "testing/relay_vectors.h"

namespace rsa_blobs_test {

namespace blobs = tvq::common::rsa_blobs;
namespace vectors = tvq::testing::vectors;
using tvq::common::SecretBytes;

std::string der_of(std::string_view pem) {
  auto block = tvq::common::read_single_pem_block(pem);
  EXPECT_TRUE(block);
  return block ? std::string(block->der.view()) : std::string();
}

// BCrypt's full private blob of `rsa_private` (a BCrypt RSAPRIVATE blob)
// once BCrypt has taken it in.
std::string through_bcrypt(const SecretBytes& rsa_private) {
  tvq::common::bcrypt::Algorithm algorithm;
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_RSA_ALGORITHM, nullptr, 0)));
  tvq::common::bcrypt::Key key;
  std::string input(rsa_private.view());
  const NTSTATUS imported = BCryptImportKeyPair(algorithm.handle, nullptr, BCRYPT_RSAPRIVATE_BLOB, &key.handle,
                                                reinterpret_cast<PUCHAR>(input.data()), static_cast<ULONG>(input.size()), 0);
  EXPECT_TRUE(BCRYPT_SUCCESS(imported)) << std::hex << imported;
  ULONG size = 0;
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptExportKey(key.handle, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0, &size, 0)));
  std::string full(size, '\0');
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptExportKey(key.handle, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB,
                                             reinterpret_cast<PUCHAR>(full.data()), size, &size, 0)));
  full.resize(size);
  return full;
}

TEST(RsaBlobs, AnOpensslKeyKeepsItsFieldsThroughBcryptAndItsPublicHalfEncodesAsOpensslDid) {
  const std::string pkcs8 = der_of(vectors::rsa_private_pem);
  // PKCS#8 of a 3072-bit RSA key: 26 bytes of headers, then the PKCS#1 key.
  ASSERT_EQ(pkcs8.substr(22, 2), "\x04\x82");
  const auto capi = blobs::capi_private_of_pkcs1(std::string_view(pkcs8).substr(26));
  ASSERT_TRUE(capi) << capi.error();
  const auto rsa_private = blobs::bcrypt_private(capi->view());
  ASSERT_TRUE(rsa_private) << rsa_private.error();

  const std::string full = through_bcrypt(*rsa_private);
  const auto parts = blobs::split_full_private(full);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->bits, 3072u);
  EXPECT_EQ(blobs::exponent_word(parts->exponent), DWORD{65537});
  const auto again = blobs::capi_private(*parts);
  ASSERT_TRUE(again) << again.error();
  // Past the 8-byte BLOBHEADER, whose algorithm field readers set as they
  // like: the exponent, the modulus and every private field alike.
  EXPECT_TRUE(again->view().substr(8) == capi->view().substr(8));

  const auto spki = blobs::spki_der(*parts);
  ASSERT_TRUE(spki) << spki.error();
  EXPECT_TRUE(*spki == der_of(vectors::rsa_public_pem));
}

TEST(RsaBlobs, BlobsThatDoNotHoldAKeyAreRefused) {
  EXPECT_FALSE(blobs::split_full_private(""));
  EXPECT_FALSE(blobs::split_full_private(std::string(24, '\0')));
  EXPECT_FALSE(blobs::bcrypt_private(""));
  EXPECT_FALSE(blobs::bcrypt_private(std::string(20, '\0')));
  EXPECT_FALSE(blobs::capi_private_of_pkcs1("\x30\x03\x02\x01\x00"));
  for (const std::string& exponent : {std::string(), std::string(5, '\x01'), std::string(3, '\0')}) {
    EXPECT_FALSE(blobs::exponent_word(exponent)) << exponent.size();
  }
}

}  // namespace rsa_blobs_test
