// RSA over the system's crypto library, in both builds: a key made by
// OpenSSL elsewhere reads and unwraps here; a key made here has the
// standard DER forms any reader expects; keys that are not sound are
// refused.

#include "common/rsa_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "common/pem.h"
#include "testing/relay_vectors.h"
#include "testing/wine_crypto_gaps.h"

namespace rsa_key_test {

namespace vectors = tvq::testing::vectors;
using tvq::common::RsaPrivateKey;

std::string fixture_der() {
  auto block = tvq::common::read_single_pem_block(vectors::rsa_private_pem);
  EXPECT_TRUE(block);
  return block ? std::string(block->der.view()) : std::string();
}

std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

TEST(RsaKey, AnOpensslKeyReadsAndUnwrapsItsOaepCiphertext) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  const auto key = RsaPrivateKey::from_pkcs8_der(fixture_der());
  ASSERT_TRUE(key) << key.error();
  const auto unwrapped = key->decrypt_oaep_sha256(*tvq::common::decode_base64(vectors::oaep_wrapped_counting_key));
  ASSERT_TRUE(unwrapped) << unwrapped.error();
  EXPECT_EQ(hex_of(unwrapped->view()), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

  std::string changed = *tvq::common::decode_base64(vectors::oaep_wrapped_counting_key);
  changed[100] = static_cast<char>(changed[100] ^ 0x01);
  for (const auto& input : {changed, changed.substr(1), std::string(384, '\xff'), std::string()}) {
    EXPECT_FALSE(key->decrypt_oaep_sha256(input)) << input.size();
  }
}

// The DER around the numbers is fixed for a 3072-bit key with exponent
// 65537: any reader of PKCS#8 and SubjectPublicKeyInfo expects these bytes.
TEST(RsaKey, AKeyMadeHereHasTheStandardDerForms) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  const auto pair = tvq::common::generate_rsa_key_pair(3072);
  ASSERT_TRUE(pair) << pair.error().text;
  const std::string spki = hex_of(pair->spki_der);
  EXPECT_TRUE(spki.starts_with("308201a2300d06092a864886f70d01010105000382018f003082018a0282018100")) << spki.substr(0, 70);
  EXPECT_TRUE(spki.ends_with("0203010001")) << spki;
  EXPECT_EQ(pair->spki_der.size(), 422u);
  // SEQUENCE { INTEGER 0, rsaEncryption with NULL parameters, OCTET STRING
  // holding the PKCS#1 key, itself starting with version 0 and the modulus }.
  const std::string pkcs8 = hex_of(pair->pkcs8_der.view());
  EXPECT_TRUE(pkcs8.starts_with("308206")) << pkcs8.substr(0, 20);
  EXPECT_EQ(pkcs8.substr(8, 42), "020100300d06092a864886f70d0101010500048206") << pkcs8.substr(0, 80);
  EXPECT_NE(pkcs8.find("020100028201810"), std::string::npos);

  const auto key = RsaPrivateKey::from_pkcs8_der(pair->pkcs8_der.view());
  ASSERT_TRUE(key) << key.error();
  // The modulus of both halves is the same.
  const std::string modulus = spki.substr(spki.find("0282018100") + 10, 768);
  EXPECT_NE(pkcs8.find(modulus), std::string::npos);
}

TEST(RsaKey, KeysThatAreNotSoundRsaKeysAreRefused) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  const std::string der = fixture_der();
  struct Case {
    std::string name;
    std::string der;
    std::string error;  // the start of the text, when it is ours
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"cut short", der.substr(0, der.size() - 10), ""},
      {"a byte after", der + std::string(1, '\0'), ""},
      {"primes of another key", *tvq::common::decode_base64(vectors::mismatched_rsa_pkcs8), ""},
      {"not rsa", *tvq::common::decode_base64(vectors::p256_pkcs8), "not an RSA key"},
  };
  for (const auto& c : cases) {
    const auto key = RsaPrivateKey::from_pkcs8_der(c.der);
    ASSERT_FALSE(key) << c.name;
    EXPECT_TRUE(key.error().starts_with(c.error)) << c.name << ": " << key.error();
  }
}

}  // namespace rsa_key_test
