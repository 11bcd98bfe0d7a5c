// The relay exchange's keys and the opening of its sealed bundles, against
// bundles sealed apart from the code under test (src/tests/relay_seal.h):
// every refusal in the order the checks run, each with its own text.

#include "src/app/routing/relay_keys.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "src/tests/relay_bundle_cases.h"
#include "src/tests/relay_stand_in.h"
#include "testing/wine_crypto_gaps.h"

namespace relay_keys_test {

namespace routing = tvq::app::routing;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::records::CodexInstallPayload;
using tvq::records::EncryptedBundle;
using tvq::test::seal_for;
using tvq::test::SealShape;
using tvq::test::shared_key_pair;

const std::string payload_text =
    json{{"providers", {tvq::test::relay_provider("openai", "openai")}}, {"account", nullptr}}.dump();

TEST(RelayKeys, APairIsRsa3072WithExponent65537InPemWithLineFeeds) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  const auto& pair = shared_key_pair(0);
  EXPECT_TRUE(pair.private_key.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pair.private_key.substr(0, 40);
  EXPECT_TRUE(pair.private_key.ends_with("-----END PRIVATE KEY-----\n"));
  EXPECT_TRUE(pair.public_key.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_TRUE(pair.public_key.ends_with("-----END PUBLIC KEY-----\n"));
  EXPECT_EQ(pair.private_key.find('\r'), std::string::npos);
  EXPECT_EQ(pair.public_key.find('\r'), std::string::npos);
  EXPECT_TRUE(std::regex_match(pair.idempotency_key,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << pair.idempotency_key;

  const auto shape = tvq::test::public_key_shape(pair.public_key);
  ASSERT_TRUE(shape);
  EXPECT_TRUE(shape->rsa);
  EXPECT_EQ(shape->bits, 3072u);
  EXPECT_EQ(shape->exponent, 65537u);

  const auto& other = shared_key_pair(1);
  EXPECT_NE(other.private_key, pair.private_key);
  EXPECT_NE(other.public_key, pair.public_key);
  EXPECT_NE(other.idempotency_key, pair.idempotency_key);
}

TEST(RelayKeys, ASoundBundleOpensToItsPayload) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  const auto& pair = shared_key_pair(0);
  const auto opened = routing::decrypt_bundle(pair.private_key, seal_for(pair.public_key, payload_text));
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(opened->providers.size(), 1u);
  EXPECT_EQ(opened->providers[0].api_key, "sk-relay-secret-0001");
  EXPECT_EQ(opened->account, std::nullopt);
}

// The PEM text with its base64 body re-wrapped under another label.
std::string relabelled(const std::string& pem, const std::string& label) {
  const auto first_end = pem.find('\n');
  const auto last_begin = pem.rfind("-----END");
  return "-----BEGIN " + label + "-----\n" + pem.substr(first_end + 1, last_begin - first_end - 1) + "-----END " +
         label + "-----\n";
}

TEST(RelayKeys, PrivateKeysThatAreNotOneUnencryptedPkcs8RsaBlockAreRefusedFirst) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  const auto& pair = shared_key_pair(0);
  // A bundle that would fail every later check too: the key is judged first.
  const EncryptedBundle broken{"not base64!", "", ""};
  const std::string ec_pem = tvq::test::ec_private_pem();
  // An encrypted PKCS#8 key: its label alone refuses it, with no password
  // callback ever reached.
  const std::string enc_pem = tvq::test::encrypted_private_pem(pair.private_key);
  ASSERT_TRUE(enc_pem.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));

  struct Case {
    std::string name;
    std::string pem;
    std::string detail;  // how the text goes on, when it matters
  };
  const std::vector<Case> cases = {
      {"empty", "", "no PEM block"},
      {"rsa label", relabelled(pair.private_key, "RSA PRIVATE KEY"),
       "expected a PRIVATE KEY block, found RSA PRIVATE KEY"},
      {"encrypted", enc_pem, "expected a PRIVATE KEY block, found ENCRYPTED PRIVATE KEY"},
      {"public key", pair.public_key, "expected a PRIVATE KEY block, found PUBLIC KEY"},
      {"two blocks", pair.private_key + shared_key_pair(1).private_key, "more than one PEM block"},
      {"text before", "key:\n" + pair.private_key, "no PEM block"},
      {"not rsa", ec_pem, "not an RSA key"},
      {"bad der", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", ""},
      {"cut short", pair.private_key.substr(0, pair.private_key.size() / 2), ""},
  };
  for (const auto& c : cases) {
    const auto opened = routing::decrypt_bundle(c.pem, broken);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().kind, ManagerError::Kind::Internal) << c.name;
    EXPECT_TRUE(opened.error().text.starts_with("读取连接私钥失败：" + c.detail)) << c.name << ": " << opened.error().text;
    EXPECT_EQ(opened.error().text.find("MII"), std::string::npos) << c.name;
  }
}

TEST(RelayKeys, BundleRefusalsComeInTheOrderOfTheChecks) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  const auto& pair = shared_key_pair(0);
  auto cases = tvq::test::bundle_refusal_cases({
      .sound = seal_for(pair.public_key, payload_text),
      .for_another_key = seal_for(shared_key_pair(1).public_key, payload_text),
      .iv_16_bytes = seal_for(pair.public_key, payload_text, SealShape{.iv_bytes = 16}),
      .aes128_key = seal_for(pair.public_key, payload_text, SealShape{.key_bytes = 16}),
      .changed_byte = seal_for(pair.public_key, payload_text, SealShape{.flip_ciphertext_byte = true}),
      .without_providers = seal_for(pair.public_key, R"({"account":null})"),
  });
  // A plaintext secret where the reader expected a list stays out of the text.
  cases.push_back({"a key where a list goes", seal_for(pair.public_key, R"({"providers":"sk-plaintext-secret"})"),
                   "ZORVAPI 解密后的配置无效：invalid type: string \"…\", expected a sequence at line 1 column 34"});
  for (const auto& c : cases) {
    EXPECT_EQ(routing::decrypt_bundle(pair.private_key, c.bundle), std::unexpected(ManagerError::engine(c.text)))
        << c.name;
  }
}

}  // namespace relay_keys_test
