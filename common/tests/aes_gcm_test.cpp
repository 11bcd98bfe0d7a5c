// AES-256-GCM against known answers (the GCM paper's AES-256 cases with a
// zero key and nonce) and the refusals, alike in both builds.

#include "common/aes_gcm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aes_gcm_test {

using tvq::common::aes256_gcm_open;

std::string bytes_of_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

const std::string zero_key(32, '\0');
const std::string zero_nonce(12, '\0');
// Sixteen zero bytes sealed, then the tag.
const std::string sealed_zeros = bytes_of_hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

TEST(AesGcm, KnownAnswersOpen) {
  const auto empty = aes256_gcm_open(zero_key, zero_nonce, bytes_of_hex("530f8afbc74536b9a963b4f1c4cb738b"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->view(), "");
  const auto zeros = aes256_gcm_open(zero_key, zero_nonce, sealed_zeros);
  ASSERT_TRUE(zeros) << zeros.error();
  EXPECT_EQ(zeros->view(), std::string(16, '\0'));
}

TEST(AesGcm, NothingOpensUnlessTheTagMatches) {
  const auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  struct Case {
    std::string name;
    std::string key, nonce, sealed;
  };
  const std::vector<Case> cases = {
      {"ciphertext byte", zero_key, zero_nonce, flipped(sealed_zeros, 0)},
      {"tag byte", zero_key, zero_nonce, flipped(sealed_zeros, 31)},
      {"other key", std::string(31, '\0') + "\x01", zero_nonce, sealed_zeros},
      {"other nonce", zero_key, std::string(11, '\0') + "\x01", sealed_zeros},
      {"tag cut off", zero_key, zero_nonce, sealed_zeros.substr(0, 16)},
      {"shorter than a tag", zero_key, zero_nonce, sealed_zeros.substr(0, 15)},
      {"nothing", zero_key, zero_nonce, ""},
      {"aes-128 key", std::string(16, '\0'), zero_nonce, sealed_zeros},
  };
  for (const auto& c : cases) {
    const auto opened = aes256_gcm_open(c.key, c.nonce, c.sealed);
    EXPECT_FALSE(opened) << c.name;
  }
}

}  // namespace aes_gcm_test
