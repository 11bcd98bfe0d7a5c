// toml++ reads every file the forms wrote as exactly the data our reader
// sees (toml++ is in the Linux test build only).

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include "src/tests/codex_config_forms_cases.h"
#include "testing/sandbox.h"
#include "toml/tests/canonical.h"
#include "toml/tests/corpus.h"

namespace codex_config_forms_oracle_test {

namespace {

nlohmann::json tomlpp_data(const std::string& text);

// Turns a toml++ node into nested [type, value] pairs, the form canonical() gives for our reader.
// `a = 1` becomes ["table", {"a": ["int", "1"]}], so the number 1 and the string "1" stay
// different.
nlohmann::json node_data(const toml::node& node) {
  using nlohmann::json;
  if (const auto* table = node.as_table()) {
    json members = json::object();
    for (const auto& [key, value] : *table) members[std::string(key.str())] = node_data(value);
    return json::array({"table", members});
  }
  if (const auto* array = node.as_array()) {
    json elements = json::array();
    for (const auto& element : *array) elements.push_back(node_data(element));
    return json::array({"array", elements});
  }
  if (const auto* s = node.as_string()) return json::array({"string", s->get()});
  if (const auto* b = node.as_boolean()) return json::array({"bool", b->get()});
  if (const auto* i = node.as_integer()) return json::array({"int", std::to_string(i->get())});
  // Floats, dates and times all end here and lose their value.
  return json::array({"other", nullptr});
}

nlohmann::json tomlpp_data(const std::string& text) {
  try {
    return node_data(toml::parse(text));
  } catch (const toml::parse_error& error) {
    // A parse error comes back as a bare string, not as a pair, so the comparison fails and prints
    // toml++'s reason.
    return nlohmann::json(std::string(error.description()));
  }
}

TEST(ConfigFormsOracle, TomlppReadsWhatWeWrote) {
  for (const auto& c : tvq::test::forms::golden_cases()) {
    // Each case runs with both line endings, in a new sandbox each time, so no file of an earlier
    // run is read.
    for (const bool crlf : {false, true}) {
      tvq::testing::Sandbox sandbox;
      tvq::testing::write_file(sandbox.codex_home() / "config.toml",
                               crlf ? tvq::toml::test::to_crlf(c.before) : c.before);
      auto result = c.run();
      ASSERT_TRUE(result) << c.name;
      // Both readers get the same written text, and neither sees the other's result.
      auto ours = tvq::toml::Document::parse(result->raw);
      ASSERT_TRUE(ours) << c.name;
      EXPECT_EQ(tomlpp_data(result->raw), tvq::toml::test::canonical(ours->root())) << c.name;
    }
  }
}

}  // namespace

}  // namespace codex_config_forms_oracle_test
