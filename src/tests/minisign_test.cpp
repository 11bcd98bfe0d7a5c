#include "src/app/self_update/minisign.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <expected>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "src/tests/minisign_signer.h"
#include "testing/sandbox.h"

extern char** environ;

namespace {

using tvq::app::verify_minisign;
using tvq::testing::MinisignSigner;
using Form = MinisignSigner::Form;

const std::string file_mismatch = "signature verification failed: the file does not match its signature";
const std::string comment_mismatch =
    "signature verification failed: the trusted comment does not match its signature";

tvq::app::MinisignPublicKey key_of(const MinisignSigner& signer) {
  auto key = tvq::app::decode_minisign_public_key(signer.public_key_config());
  EXPECT_TRUE(key.has_value());
  return key.value_or(tvq::app::MinisignPublicKey{});
}

tvq::app::MinisignSignature signature_of(std::string_view text) {
  auto signature = tvq::app::parse_minisign_signature(text);
  EXPECT_TRUE(signature.has_value()) << signature.error();
  return signature.value_or(tvq::app::MinisignSignature{});
}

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
    EXPECT_EQ(verify_text(signer, signature, ""), file_mismatch);

    std::string edited = signature;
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
    const auto start = text.find('\n') + 1;
    const auto end = text.find('\n', start);
    auto raw = *tvq::common::decode_base64(text.substr(start, end - start));
    raw.replace(0, 2, to);
    text.replace(start, end - start, tvq::testing::base64(raw));
    return text;
  };
  EXPECT_EQ(verify_text(signer, swapped(Form::Prehashed, "Ed"), package), file_mismatch);
  EXPECT_EQ(verify_text(signer, swapped(Form::Legacy, "ED"), package), file_mismatch);
  EXPECT_EQ(tvq::app::parse_minisign_signature(swapped(Form::Legacy, "EX")).error(),
            "signature verification failed: unsupported signature algorithm");
}

TEST(Minisign, KeyIdMustBeTheTrustedOne) {
  const MinisignSigner trusted({1, 2, 3, 4, 5, 6, 7, 8});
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
  for (const std::string& text : std::vector<std::string>{std::string(), std::string("untrusted comment: a\n"),
                                  good.substr(0, good.rfind('\n', good.size() - 2) + 1),
                                  "untrusted comment: a\nAAAA\ntrusted comment: b\nAAAA\n",
                                  "nonsense\n" + good.substr(good.find('\n') + 1)}) {
    auto parsed = tvq::app::parse_minisign_signature(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), malformed);
  }
  EXPECT_EQ(tvq::app::decode_minisign_public_key("not base64!").error(), "invalid minisign public key: not Base64");
  EXPECT_EQ(tvq::app::decode_minisign_public_key(tvq::testing::base64("untrusted comment: x\nAAAA\n")).error(),
            "invalid minisign public key: the key line is not a 42-byte key");
}

TEST(Minisign, ConfigurationKeyIsTheBase64OfTheKeyFile) {
  const MinisignSigner signer;
  const std::string config = signer.public_key_config();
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
    auto capped = tvq::app::verify_minisign_stream(key_of(signer), signature, reader_of(package, 7'777), 100'000);
    EXPECT_EQ(capped.has_value(), form == Form::Prehashed);
    const std::string other = package.substr(1) + "y";
    EXPECT_FALSE(tvq::app::verify_minisign_stream(key_of(signer), signature, reader_of(other, 65'536), 1'000'000)
                     .has_value());
  }
  const auto failing = [](char*, std::size_t) -> std::expected<std::size_t, std::string> {
    return std::unexpected(std::string("Input/output error"));
  };
  EXPECT_EQ(tvq::app::verify_minisign_stream(key_of(signer), signature_of(signer.sign(package)), failing, 1).error(),
            "signature verification failed: cannot read the signed file");
}

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The minisign tool and our reader agree, in both directions.
TEST(Minisign, AgreesWithTheMinisignTool) {
  tvq::testing::Sandbox sandbox;
  const auto dir = sandbox.root();
  const std::string pub = (dir / "key.pub").string();
  const std::string sec = (dir / "key.sec").string();
  const std::string file = (dir / "package").string();
  tvq::testing::write_file(file, "the package\n");
  ASSERT_EQ(run({"minisign", "-G", "-W", "-p", pub, "-s", sec}), 0);
  auto key = tvq::app::decode_minisign_public_key(tvq::testing::base64(tvq::testing::read_file(pub)));
  ASSERT_TRUE(key.has_value()) << key.error();

  for (const bool legacy : {false, true}) {
    const std::string sig = (dir / (legacy ? "legacy.minisig" : "hashed.minisig")).string();
    std::vector<std::string> sign{"minisign", "-S", "-s", sec, "-m", file, "-x", sig, "-t", "made by the tool"};
    if (legacy) sign.push_back("-l");
    ASSERT_EQ(run(sign), 0);
    const auto signature = signature_of(tvq::testing::read_file(sig));
    EXPECT_EQ(signature.algorithm, legacy ? tvq::app::MinisignSignature::Algorithm::Legacy
                                          : tvq::app::MinisignSignature::Algorithm::Prehashed);
    EXPECT_EQ(signature.trusted_comment, "made by the tool");
    EXPECT_TRUE(verify_minisign(*key, signature, "the package\n").has_value());
    EXPECT_FALSE(verify_minisign(*key, signature, "the package.\n").has_value());
  }

  const MinisignSigner ours;
  tvq::testing::write_file(dir / "ours.pub", ours.public_key_file());
  tvq::testing::write_file(dir / "ours.minisig", ours.sign("the package\n"));
  EXPECT_EQ(run({"minisign", "-V", "-q", "-p", (dir / "ours.pub").string(), "-m", file, "-x",
                 (dir / "ours.minisig").string()}),
            0);
}

}  // namespace
