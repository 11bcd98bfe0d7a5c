/*
 * Cross-checks our minisign code against the minisign command line tool, which must be on the
 * PATH. The tool makes a key and signs a file in both formats for our reader to verify; then our
 * signer's output goes to the tool. Both directions use the same package file in the sandbox.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/app/self_update/minisign.h"
#include "src/tests/minisign_signer.h"
#include "testing/sandbox.h"

extern char** environ;

namespace minisign_tool_test {
namespace {

using tvq::app::verify_minisign;
using tvq::testing::MinisignSigner;

// A parse failure is recorded but does not stop the test: the caller goes on with a default
// signature.
tvq::app::MinisignSignature signature_of(std::string_view text) {
  auto signature = tvq::app::parse_minisign_signature(text);
  EXPECT_TRUE(signature.has_value()) << signature.error();
  return signature.value_or(tvq::app::MinisignSignature{});
}

// Returns the exit status, or -1 when the spawn fails or a signal ends the child. The argv
// pointers point into args, so args must stay unchanged until the spawn returns.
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
  // -W leaves the secret key without a password, so neither this call nor the signing below waits
  // at a prompt.
  ASSERT_EQ(run({"minisign", "-G", "-W", "-p", pub, "-s", sec}), 0);
  // The decoder takes the whole key file encoded as base64 once more.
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
}  // namespace minisign_tool_test
