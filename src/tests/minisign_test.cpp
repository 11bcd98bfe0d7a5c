/*
 * Checks minisign key decoding, signature parsing and verification against two sources: files from
 * a test signer with a fresh key, and fixed files made by the minisign tool. Helpers turn key and
 * signature text into the program's own types and reduce a verification to "ok" or its error text,
 * so a test can demand the exact refusal. The first signature covers the content, raw or as its
 * BLAKE2b-512 digest; the second covers the first signature plus the trusted comment, which is why
 * the two kinds of edit give different errors. A reader that hands out small pieces drives the
 * streamed check, which must agree with the whole-buffer one.
 */
#include "src/app/self_update/minisign.h"

#include <algorithm>
#include <expected>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "src/tests/minisign_signer.h"

namespace {

using tvq::app::verify_minisign;
using tvq::testing::MinisignSigner;
using Form = MinisignSigner::Form;

const std::string file_mismatch = "signature verification failed: the file does not match its signature";
const std::string comment_mismatch =
    "signature verification failed: the trusted comment does not match its signature";

// Goes through the configuration form of the key, so each use also exercises the decoder. A failed
// decode marks the test as failed but does not stop it, so value_or supplies an empty key where a
// dereference would be undefined.
tvq::app::MinisignPublicKey key_of(const MinisignSigner& signer) {
  auto key = tvq::app::decode_minisign_public_key(signer.public_key_config());
  EXPECT_TRUE(key.has_value());
  return key.value_or(tvq::app::MinisignPublicKey{});
}

tvq::app::MinisignSignature signature_of(std::string_view text) {
  auto signature = tvq::app::parse_minisign_signature(text);
  // The streamed part runs only when the check fails, so error() is not called on a signature that
  // parsed.
  EXPECT_TRUE(signature.has_value()) << signature.error();
  return signature.value_or(tvq::app::MinisignSignature{});
}

// The key holder need not be the one who signed: passing a different signer is how the tests
// provoke the foreign-key and same-id errors.
std::string verify_text(const MinisignSigner& key_holder, std::string_view signature_file, std::string_view bytes) {
  auto verified = verify_minisign(key_of(key_holder), signature_of(signature_file), bytes);
  return verified ? "ok" : verified.error();
}

TEST(Minisign, BothFormsVerifyAndCatchTampering) {
  const MinisignSigner signer;
  const std::string package = "package bytes \x00\x01 end";
  for (const Form form : {Form::Prehashed, Form::Legacy}) {
    const std::string signature = signer.sign(package, form);
    EXPECT_EQ(verify_text(signer, signature, package), "ok");
    EXPECT_EQ(verify_text(signer, signature, package + "!"), file_mismatch);
    // Empty content is still content to check: it must fail as a mismatch, not pass because there
    // was nothing to read.
    EXPECT_EQ(verify_text(signer, signature, ""), file_mismatch);

    std::string edited = signature;
    // Both names are 12 characters long, so the layout of the file stays as it was. The content
    // signature still holds, and the refusal has to come from the second signature.
    edited.replace(edited.find("file:package"), 12, "file:another");
    EXPECT_EQ(verify_text(signer, edited, package), comment_mismatch);
  }
}

TEST(Minisign, AlgorithmTagDecidesWhatWasSigned) {
  const MinisignSigner signer;
  const std::string package = "abc";
  // A signature relabelled to the other form must not verify.
  auto swapped = [&](Form form, std::string_view to) {
    std::string text = signer.sign(package, form);
    // The second line holds 2 tag bytes, 8 key id bytes and 64 signature bytes in Base64. Only the
    // first two bytes are swapped below, so the id and the signature stay genuine and the tag
    // alone causes the failure.
    const auto start = text.find('\n') + 1;
    const auto end = text.find('\n', start);
    auto raw = *tvq::common::decode_base64(text.substr(start, end - start));
    raw.replace(0, 2, to);
    text.replace(start, end - start, tvq::testing::base64(raw));
    return text;
  };
  // This signature was made over the 64-byte digest, but the tag "Ed" makes the verifier check it
  // over the three bytes of "abc" themselves. The next line is the reverse case.
  EXPECT_EQ(verify_text(signer, swapped(Form::Prehashed, "Ed"), package), file_mismatch);
  EXPECT_EQ(verify_text(signer, swapped(Form::Legacy, "ED"), package), file_mismatch);
  // An unknown tag is already refused by the parser, before a key or the content comes into play.
  EXPECT_EQ(tvq::app::parse_minisign_signature(swapped(Form::Legacy, "EX")).error(),
            "signature verification failed: unsupported signature algorithm");
}

TEST(Minisign, KeyIdMustBeTheTrustedOne) {
  const MinisignSigner trusted({1, 2, 3, 4, 5, 6, 7, 8});
  // Ids are printed from the last byte to the first, so these bytes read 0123456789ABCDEF and the
  // trusted 1 to 8 read 0807060504030201. An id printed in storage order would fail the comparison
  // below.
  const MinisignSigner foreign({0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01});
  EXPECT_EQ(verify_text(trusted, foreign.sign("x"), "x"),
            "signature verification failed: the signature was made with key 0123456789ABCDEF, the trusted key "
            "is 0807060504030201");
  // Same key id, other key: the signature itself fails.
  const MinisignSigner impostor({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(verify_text(trusted, impostor.sign("x"), "x"), file_mismatch);
}

TEST(Minisign, MalformedFilesAreRefused) {
  const MinisignSigner signer;
  const std::string good = signer.sign("x");
  const std::string malformed = "signature verification failed: malformed signature file";
  // In order: no text, a lone comment line, a file cut before its last line, payloads of 3 bytes
  // where 74 and 64 are needed, and a first line without its prefix. The search starts at size() -
  // 2 to step over the final newline, so it finds the one that ends the trusted comment.
  for (const std::string& text : std::vector<std::string>{std::string(), std::string("untrusted comment: a\n"),
                                  good.substr(0, good.rfind('\n', good.size() - 2) + 1),
                                  "untrusted comment: a\nAAAA\ntrusted comment: b\nAAAA\n",
                                  "nonsense\n" + good.substr(good.find('\n') + 1)}) {
    auto parsed = tvq::app::parse_minisign_signature(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), malformed);
  }
  EXPECT_EQ(tvq::app::decode_minisign_public_key("not base64!").error(), "invalid minisign public key: not Base64");
  // The outer Base64 is valid here, so decoding gets as far as the key line, where "AAAA" gives 3
  // bytes instead of 2 + 8 + 32 = 42.
  EXPECT_EQ(tvq::app::decode_minisign_public_key(tvq::testing::base64("untrusted comment: x\nAAAA\n")).error(),
            "invalid minisign public key: the key line is not a 42-byte key");
}

TEST(Minisign, ConfigurationKeyIsTheBase64OfTheKeyFile) {
  const MinisignSigner signer;
  const std::string config = signer.public_key_config();
  // The comment line is 39 characters, 16 hex digits and a newline, 56 in all; the 42 key bytes
  // take 56 Base64 characters and a newline, 57. The 113 bytes then encode to 38 groups of 4, or
  // 152 characters, the last group ending in one '='.
  EXPECT_EQ(signer.public_key_file().size(), 113u);
  EXPECT_EQ(config.size(), 152u);
  std::string unpadded = config;
  while (unpadded.ends_with('=')) unpadded.pop_back();
  for (const std::string& form : std::vector<std::string>{config, unpadded}) {
    auto key = tvq::app::decode_minisign_public_key(form);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(tvq::app::key_id_text(key->key_id), signer.key_id_hex());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->key.data()), 32), signer.public_key_bytes());
  }
}

// Content read piece by piece, as from a file held open.
tvq::app::SignedBytesReader reader_of(const std::string& content, std::size_t piece) {
  // The offset lives in the closure, so a reader works through its content once, and each check
  // needs a new one. The content is held by reference and must outlive the reader. At the end the
  // remaining size is 0, and the returned 0 signals the end.
  return [&content, piece, offset = std::size_t{0}](char* buffer,
                                                    std::size_t size) mutable -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min({piece, size, content.size() - offset});
    std::copy_n(content.data() + offset, n, buffer);
    offset += n;
    return n;
  };
}

TEST(Minisign, StreamsVerifyLikeBytesAndLegacyHasACap) {
  const MinisignSigner signer;
  const std::string package(200'000, 'z');
  for (const Form form : {Form::Prehashed, Form::Legacy}) {
    const auto signature = signature_of(signer.sign(package, form));
    EXPECT_TRUE(tvq::app::verify_minisign_stream(key_of(signer), signature, reader_of(package, 7'777), 1'000'000)
                    .has_value());
    // The cap of 100,000 is below the 200,000 bytes of content. It stops the legacy form, whose
    // signature covers the raw bytes, but not the pre-hashed form, which needs only a running
    // digest.
    auto capped = tvq::app::verify_minisign_stream(key_of(signer), signature, reader_of(package, 7'777), 100'000);
    EXPECT_EQ(capped.has_value(), form == Form::Prehashed);
    // Same length as the package, with only the last byte different, so a check that stopped
    // reading early would wrongly accept it.
    const std::string other = package.substr(1) + "y";
    EXPECT_FALSE(tvq::app::verify_minisign_stream(key_of(signer), signature, reader_of(other, 65'536), 1'000'000)
                     .has_value());
  }
  const auto failing = [](char*, std::size_t) -> std::expected<std::size_t, std::string> {
    return std::unexpected(std::string("Input/output error"));
  };
  // The reader's own error text is not passed on; the caller sees the fixed message instead.
  EXPECT_EQ(tvq::app::verify_minisign_stream(key_of(signer), signature_of(signer.sign(package)), failing, 1).error(),
            "signature verification failed: cannot read the signed file");
}

// Made once by the minisign tool ("minisign -G", then "-S" with and without
// "-l", trusted comment "made by the tool") over "the package\n": the same
// vectors in every build, whatever library checks them.
constexpr std::string_view tool_key =
    "untrusted comment: minisign public key 6D39FDD22785FDA6\n"
    "RWSm/YUn0v05bT4bjDq/TqzLTVf4/mT//Gu+tYb1p8X0d7fi8n0iwfpm\n";
constexpr std::string_view tool_other_key =
    "untrusted comment: minisign public key CC7C907BE29E658A\n"
    "RWSKZZ7ie5B8zCbmaBRigA6eWCMHPnEIYwIvHMNknBbJl5n1u9KBhjZJ\n";
constexpr std::string_view tool_hashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUSm/YUn0v05bQjv7dQGympWF9O86fX8jPv9bFHsv6ia6Ueg1YWFCT7nWJlOeqMI1tF1yvOEYWH7A1kfSWOweJ4mEC+DdMpxnwo=\n"
    "trusted comment: made by the tool\n"
    "toOBwkftMaTUePQcNqM6StnFZOhF0pYEYF/yKP7m5wR3zftVEU+cnxI4bnHblT8Rkp7GsFf1Ne6OUfkUVZgZAA==\n";
constexpr std::string_view tool_legacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWSm/YUn0v05bWZIAS0ygKbV7cdXVry4aJu0G4ipStoe7v31uYQoAMinSn0hL9EQM1pqfjMEFriExFXrASaswBh8Q+JgRhQNdwM=\n"
    "trusted comment: made by the tool\n"
    "P6JVM0UTW2DEApdkau8TUr5D+p6vwpqy6sUNTIXfDdTymL6yz+1od4MvO98+6OtdZn26JA6JhnTpTSnyobUvBA==\n";

TEST(Minisign, TheToolsVectors) {
  const auto trusted = tvq::app::parse_minisign_public_key(tool_key);
  ASSERT_TRUE(trusted.has_value()) << trusted.error();
  auto foreign = tvq::app::parse_minisign_public_key(tool_other_key);
  ASSERT_TRUE(foreign.has_value()) << foreign.error();
  // Another key that claims the trusted key's id.
  auto impostor = *foreign;
  // Only the id changes and the key bytes stay foreign, so the id comparison passes and the
  // signature check must do the refusing.
  impostor.key_id = trusted->key_id;
  const std::string package = "the package\n";
  const auto edited = [](std::string_view text) {
    std::string out(text);
    out.replace(out.find("made by the tool"), 16, "made by the fool");
    return out;
  };
  const std::string foreign_id =
      "signature verification failed: the signature was made with key 6D39FDD22785FDA6, the trusted key is "
      "CC7C907BE29E658A";
  struct Case {
    const char* name;
    // A reference, so each key must outlive the list of cases; all of them are locals of the test
    // body.
    const tvq::app::MinisignPublicKey& key;
    std::string signature;
    std::string bytes;
    std::string expected;
  };
  for (const auto& [form_name, form] : {std::pair{"pre-hashed", tool_hashed}, std::pair{"legacy", tool_legacy}}) {
    const std::vector<Case> cases{
        {"good", *trusted, std::string(form), package, "ok"},
        {"tampered", *trusted, std::string(form), "the package.\n", file_mismatch},
        {"truncated", *trusted, std::string(form), package.substr(1), file_mismatch},
        {"foreign key", *foreign, std::string(form), package, foreign_id},
        {"impostor key", impostor, std::string(form), package, file_mismatch},
        {"edited trusted comment", *trusted, edited(form), package, comment_mismatch},
    };
    for (const auto& c : cases) {
      auto verified = verify_minisign(c.key, signature_of(c.signature), c.bytes);
      EXPECT_EQ(verified ? "ok" : verified.error(), c.expected) << c.name << " / " << form_name;
      // The streamed check (the program's) agrees with the whole-buffer one.
      auto streamed = tvq::app::verify_minisign_stream(c.key, signature_of(c.signature), reader_of(c.bytes, 5), 1024);
      EXPECT_EQ(streamed ? "ok" : streamed.error(), c.expected) << c.name << " / " << form_name << " streamed";
    }
  }
  EXPECT_EQ(signature_of(tool_hashed).algorithm, tvq::app::MinisignSignature::Algorithm::Prehashed);
  EXPECT_EQ(signature_of(tool_legacy).algorithm, tvq::app::MinisignSignature::Algorithm::Legacy);
}

// The test signer's digest is the standard one in every build, so the
// pre-hashed cases above test the program, not a mirror of it.
TEST(Minisign, TheTestSignersDigestIsBlake2b512) {
  // BLAKE2b-512 of "abc" (RFC 7693, appendix A).
  const std::string expected_hex =
      "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
  std::string hex;
  // The bytes are taken as unsigned because a negative char shifted right would index before the
  // start of the digit table.
  for (const unsigned char c : MinisignSigner::blake2b("abc")) {
    static constexpr char digits[] = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 0xF];
  }
  EXPECT_EQ(hex, expected_hex);
}

}  // namespace
