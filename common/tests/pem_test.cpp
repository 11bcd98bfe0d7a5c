// The PEM rules both crypto libraries are given: one block, nothing around
// it, no headers, and the written form with 64-character lines.

#include "common/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pem_test {

using tvq::common::read_single_pem_block;
using tvq::common::write_pem;

const std::string der(100, '\x5a');
const std::string pem = write_pem("PRIVATE KEY", der);

TEST(Pem, WrittenFormHasLinesOf64AndLineFeedsOnly) {
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_TRUE(pem.ends_with("\n-----END PRIVATE KEY-----\n"));
  EXPECT_EQ(pem.find('\r'), std::string::npos);
  const auto second_line = pem.substr(pem.find('\n') + 1);
  EXPECT_EQ(second_line.find('\n'), 64u);
  const auto block = read_single_pem_block(pem);
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(block->label, "PRIVATE KEY");
  EXPECT_EQ(block->der.view(), der);
}

TEST(Pem, OtherLineBreaksAndLengthsAndSurroundingWhiteSpaceRead) {
  std::string crlf;
  for (char c : pem) {
    if (c == '\n') crlf += "\r\n";
    else crlf += c;
  }
  // The whole body on one line.
  std::string one_line = pem;
  one_line.erase(one_line.find('\n', 30), 1);
  for (const auto& text : {crlf, "\n  " + pem + "\n\n", one_line}) {
    const auto block = read_single_pem_block(text);
    ASSERT_TRUE(block) << block.error();
    EXPECT_EQ(block->der.view(), der);
  }
}

TEST(Pem, RefusalsNameTheRuleBroken) {
  const std::string body = pem.substr(pem.find('\n') + 1, pem.rfind("-----END") - pem.find('\n') - 1);
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", "no PEM block"},
      {"text before", "key:\n" + pem, "no PEM block"},
      {"two blocks", pem + pem, "more than one PEM block"},
      {"text after", pem + "trailer\n", "text after the PEM block"},
      {"cut short", pem.substr(0, pem.size() / 2), "malformed PEM: no END line"},
      {"other end label", "-----BEGIN PRIVATE KEY-----\n" + body + "-----END PUBLIC KEY-----\n",
       "malformed PEM: the END line does not match"},
      {"headers", "-----BEGIN PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n" + body + "-----END PRIVATE KEY-----\n",
       "the PEM block carries headers"},
      {"not base64", "-----BEGIN PRIVATE KEY-----\nAA*A\n-----END PRIVATE KEY-----\n",
       "malformed PEM: the body is not Base64"},
      {"unclosed begin", "-----BEGIN PRIVATE KEY\n" + body, "malformed PEM: the BEGIN line is not closed"},
  };
  for (const auto& c : cases) {
    const auto block = read_single_pem_block(c.text);
    ASSERT_FALSE(block) << c.name;
    EXPECT_EQ(block.error(), c.error) << c.name;
  }
}

}  // namespace pem_test
