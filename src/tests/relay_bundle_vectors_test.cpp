// The relay's sealed bundles, fixed bytes sealed once with OpenSSL, opened
// by the build's own crypto (BCrypt on Windows): the same answers and the
// same refusals, in the order the checks run, in every build.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/base64.h"
#include "src/app/routing/relay_keys.h"
#include "src/tests/relay_bundle_cases.h"
#include "testing/relay_vectors.h"
#include "testing/wine_crypto_gaps.h"

namespace relay_bundle_vectors_test {

namespace routing = tvq::app::routing;
namespace vectors = tvq::testing::vectors;
using tvq::errors::ManagerError;
using tvq::records::EncryptedBundle;

EncryptedBundle bundle_of(const vectors::SealedBundle& sealed) {
  return {std::string(sealed.wrapped_key), std::string(sealed.iv), std::string(sealed.ciphertext)};
}

const std::string private_pem(vectors::rsa_private_pem);

TEST(RelayBundleVectors, ASoundBundleOpensToItsPayload) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  const auto opened = routing::decrypt_bundle(private_pem, bundle_of(vectors::sound_bundle));
  ASSERT_TRUE(opened) << opened.error().text;
  ASSERT_EQ(opened->providers.size(), 1u);
  EXPECT_EQ(opened->providers[0].provider, "openai");
  EXPECT_EQ(opened->providers[0].api_key, "sk-relay-secret-0001");
  EXPECT_EQ(opened->providers[0].models, (std::vector<std::string>{"openai-large", "openai-small"}));
  EXPECT_EQ(opened->account, std::nullopt);
}

TEST(RelayBundleVectors, RefusalsComeInTheOrderOfTheChecks) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  const auto cases = tvq::test::bundle_refusal_cases({
      .sound = bundle_of(vectors::sound_bundle),
      .for_another_key = bundle_of(vectors::bundle_for_another_key),
      .iv_16_bytes = bundle_of(vectors::bundle_with_16_byte_iv),
      .aes128_key = bundle_of(vectors::bundle_with_aes128_key),
      .changed_byte = bundle_of(vectors::bundle_with_changed_byte),
      .without_providers = bundle_of(vectors::bundle_without_providers),
  });
  for (const auto& c : cases) {
    EXPECT_EQ(routing::decrypt_bundle(private_pem, c.bundle), std::unexpected(ManagerError::engine(c.text))) << c.name;
  }
}

// These are judged on the PEM text alone, before any crypto library sees
// the key; a bundle that would fail every later check shows they come first.
TEST(RelayBundleVectors, PrivateKeyTextsThatAreNotOnePkcs8BlockAreRefusedFirst) {
  const EncryptedBundle broken{"not base64!", "", ""};
  const auto relabelled = [](const std::string& label) {
    const auto body_begin = private_pem.find('\n') + 1;
    const auto body = private_pem.substr(body_begin, private_pem.rfind("-----END") - body_begin);
    return "-----BEGIN " + label + "-----\n" + body + "-----END " + label + "-----\n";
  };
  struct Case {
    std::string name;
    std::string pem;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", "", "读取连接私钥失败：no PEM block"},
      {"rsa label", relabelled("RSA PRIVATE KEY"), "读取连接私钥失败：expected a PRIVATE KEY block, found RSA PRIVATE KEY"},
      {"encrypted label", relabelled("ENCRYPTED PRIVATE KEY"),
       "读取连接私钥失败：expected a PRIVATE KEY block, found ENCRYPTED PRIVATE KEY"},
      {"public key", std::string(vectors::rsa_public_pem),
       "读取连接私钥失败：expected a PRIVATE KEY block, found PUBLIC KEY"},
      {"two blocks", private_pem + private_pem, "读取连接私钥失败：more than one PEM block"},
      {"text before", "key:\n" + private_pem, "读取连接私钥失败：no PEM block"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(routing::decrypt_bundle(c.pem, broken), std::unexpected(ManagerError::internal(c.text))) << c.name;
  }
}

TEST(RelayBundleVectors, KeysThatDoNotLoadAreRefusedBeforeTheBundle) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  const EncryptedBundle broken{"not base64!", "", ""};
  const auto pem_of = [](std::string_view der_base64) {
    return tvq::common::write_pem("PRIVATE KEY", *tvq::common::decode_base64(der_base64));
  };
  for (const auto& pem : {pem_of(vectors::mismatched_rsa_pkcs8), pem_of(vectors::p256_pkcs8),
                          std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")}) {
    const auto opened = routing::decrypt_bundle(pem, broken);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ManagerError::Kind::Internal);
    EXPECT_TRUE(opened.error().text.starts_with("读取连接私钥失败：")) << opened.error().text;
    EXPECT_EQ(opened.error().text.find("MII"), std::string::npos) << opened.error().text;
  }
}

TEST(RelayBundleVectors, AKeyPairMadeHereIsPemWithLineFeedsAndItsPrivateHalfLoads) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  const auto pair = routing::generate_key_pair();
  ASSERT_TRUE(pair) << pair.error().text;
  EXPECT_TRUE(pair->private_key.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_TRUE(pair->private_key.ends_with("\n-----END PRIVATE KEY-----\n"));
  EXPECT_TRUE(pair->public_key.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_TRUE(pair->public_key.ends_with("\n-----END PUBLIC KEY-----\n"));
  EXPECT_EQ(pair->private_key.find('\r'), std::string::npos);
  EXPECT_EQ(pair->public_key.find('\r'), std::string::npos);
  EXPECT_TRUE(std::regex_match(pair->idempotency_key,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << pair->idempotency_key;
  // Past the key: the bundle's first field is what fails.
  EXPECT_EQ(routing::decrypt_bundle(pair->private_key, {"not base64!", "", ""}),
            std::unexpected(ManagerError::engine("ZORVAPI 加密配置编码无效")));
}

}  // namespace relay_bundle_vectors_test
