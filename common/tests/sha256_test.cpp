#include <gtest/gtest.h>

#include <string>

#include "common/sha256.h"

namespace {

using tvq::common::Sha256;

// Known digests: FIPS 180-2's vectors and a million 'a's.
struct Vector {
  std::string bytes;
  std::string digest;
};

const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  for (const Vector& v : vectors) {
    EXPECT_EQ(tvq::common::sha256_hex(v.bytes), v.digest) << v.bytes.size();
    // Pieces that straddle the 64-byte block boundary.
    for (const std::size_t piece : {1u, 63u, 65u, 131072u}) {
      auto hash = Sha256::start();
      ASSERT_TRUE(hash) << hash.error();
      for (std::size_t at = 0; at < v.bytes.size(); at += piece) {
        ASSERT_TRUE(hash->update(std::string_view(v.bytes).substr(at, piece)));
      }
      EXPECT_EQ(hash->finish_hex(), v.digest) << v.bytes.size() << " in pieces of " << piece;
    }
  }
}

TEST(Sha256, SpentHashRefusesMore) {
  auto hash = Sha256::start();
  ASSERT_TRUE(hash);
  ASSERT_TRUE(hash->finish_hex());
  EXPECT_FALSE(hash->update("x"));
  EXPECT_FALSE(hash->finish_hex());
}

TEST(HexDigits, LowerCaseTwoPerByte) {
  EXPECT_EQ(tvq::common::hex_digits(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

}  // namespace
