#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"
#include "common/sha256.h"

namespace {

using tvq::common::Digest;
using tvq::common::DigestKind;

// Known digests: FIPS 180-2's vectors and a million 'a's.
struct Vector {
  DigestKind kind;
  std::string bytes;
  std::string digest;
};

const Vector vectors[] = {
    {DigestKind::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestKind::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestKind::sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {DigestKind::sha256, std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {DigestKind::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {DigestKind::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestKind::sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {DigestKind::sha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(Digest, KnownDigestsWholeAndInPieces) {
  for (const Vector& v : vectors) {
    const std::string label = std::string(tvq::common::digest_name(v.kind)) + " of " + std::to_string(v.bytes.size()) + " bytes";
    const auto whole = v.kind == DigestKind::sha1 ? tvq::common::sha1_hex(v.bytes) : tvq::common::sha256_hex(v.bytes);
    EXPECT_EQ(whole, v.digest) << label;
    // Pieces that straddle the 64-byte block boundary.
    for (const std::size_t piece : {1u, 63u, 65u, 131072u}) {
      auto hash = Digest::start(v.kind);
      ASSERT_TRUE(hash) << hash.error();
      for (std::size_t at = 0; at < v.bytes.size(); at += piece) {
        ASSERT_TRUE(hash->update(std::string_view(v.bytes).substr(at, piece)));
      }
      EXPECT_EQ(hash->finish_hex(), v.digest) << label << " in pieces of " << piece;
    }
  }
}

TEST(Digest, SpentHashRefusesMore) {
  for (const DigestKind kind : {DigestKind::sha1, DigestKind::sha256}) {
    auto hash = Digest::start(kind);
    ASSERT_TRUE(hash);
    ASSERT_TRUE(hash->finish_hex());
    EXPECT_FALSE(hash->update("x"));
    EXPECT_FALSE(hash->finish_hex());
  }
}

// RFC 7636's worked example: the S256 challenge of a verifier.
TEST(Digest, RawSha256MakesThePkceChallenge) {
  const auto raw = tvq::common::sha256_raw("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 32u);
  EXPECT_EQ(tvq::common::encode_base64url_unpadded(*raw), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(tvq::common::hex_digits(*raw), tvq::common::sha256_hex("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
}

TEST(HexDigits, LowerCaseTwoPerByte) {
  EXPECT_EQ(tvq::common::hex_digits(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

}  // namespace
