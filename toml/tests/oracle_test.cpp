// Our reader against toml++ and Python's tomllib: the same verdict on every
// text, and the same data where all three accept it.

#include <gtest/gtest.h>

#include "toml/tests/corpus.h"
#include "toml/tests/invalid_cases.h"
#include "toml/tests/oracle_cases.h"
#include "toml/tests/oracles.h"

namespace {

using namespace tvq::toml::test;

void expect_agreement(const std::vector<std::pair<std::string, std::string>>& inputs) {
  const auto python = tomllib_read(inputs);
  for (const auto& [name, text] : inputs) {
    const auto ours = our_read(text);
    const auto tomlpp = tomlpp_read(text);
    const auto& tomllib = python.at(name);
    EXPECT_EQ(ours.has_value(), tomlpp.has_value()) << name << " (toml++)";
    EXPECT_EQ(ours.has_value(), tomllib.has_value()) << name << " (tomllib)";
    if (ours && tomlpp) {
      EXPECT_EQ(*ours, *tomlpp) << name << " (toml++)";
    }
    if (ours && tomllib) {
      EXPECT_EQ(*ours, *tomllib) << name << " (tomllib)";
    }
  }
}

TEST(TomlOracles, CorpusReadsTheSame) {
  const auto files = corpus();
  ASSERT_FALSE(files.empty());
  expect_agreement(files);
}

TEST(TomlOracles, InvalidTextsAreRefusedByAll) {
  std::vector<std::pair<std::string, std::string>> inputs;
  int n = 0;
  for (const auto& c : invalid_cases) inputs.emplace_back("invalid-" + std::to_string(n++), std::string(c.text));
  expect_agreement(inputs);
}

TEST(TomlOracles, EdgeCasesAgree) {
  std::vector<std::pair<std::string, std::string>> inputs;
  int n = 0;
  for (const auto& text : agreed_cases) inputs.emplace_back("edge-" + std::to_string(n++), std::string(text));
  expect_agreement(inputs);
}

// Where the two oracles read a text differently we follow the standard;
// each case records what each reader does.
TEST(TomlOracles, KnownDisagreementsBetweenOracles) {
  std::vector<std::pair<std::string, std::string>> inputs;
  int n = 0;
  for (const auto& c : disagreements) inputs.emplace_back("split-" + std::to_string(n++), std::string(c.text));
  const auto python = tomllib_read(inputs);
  n = 0;
  for (const auto& c : disagreements) {
    const auto& [name, text] = inputs[static_cast<std::size_t>(n++)];
    EXPECT_EQ(our_read(text).has_value(), c.ours) << c.why;
    EXPECT_EQ(tomlpp_read(text).has_value(), c.tomlpp) << c.why;
    EXPECT_EQ(python.at(name).has_value(), c.tomllib) << c.why;
  }
}

}  // namespace
