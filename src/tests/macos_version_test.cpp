// The running macOS against the minimum a Codex bundle asks for.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/app/macos/macos_version.h"
#include "src/tests/simulated_macos_host.h"

namespace macos_version_test {

namespace {

using tvq::app::check_minimum_macos;
using tvq::app::MacosVersion;
using tvq::app::parse_macos_version;

TEST(MacosVersion, ParsesMajorAndMinor) {
  const std::vector<std::pair<std::string, std::optional<MacosVersion>>> cases = {
      {"14", MacosVersion{14, 0}},
      {"13.5.1", MacosVersion{13, 5}},
      {"12.x", MacosVersion{12, 0}},
      {" 15.0\n", MacosVersion{15, 0}},
      {"+15", MacosVersion{15, 0}},
      {"15.+2", MacosVersion{15, 2}},
      {"4294967295.4294967296", MacosVersion{4294967295u, 0}},
      {"", std::nullopt},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"++15", std::nullopt},
      {"x.1", std::nullopt},
      {".5", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_macos_version(text), expected);
  }
}

TEST(MacosVersion, AMinimumAboveTheRunningSystemIsRefused) {
  struct Case {
    std::optional<std::string> minimum;
    std::optional<MacosVersion> running;
    std::string expected;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"15.0", MacosVersion{14, 6}, "this macOS (14.6) is older than the latest Codex requires (15.0+)"},
      {"14.7", MacosVersion{14, 6}, "this macOS (14.6) is older than the latest Codex requires (14.7+)"},
      {"14", MacosVersion{14, 0}, ""},
      {"14.6.3", MacosVersion{14, 6}, ""},
      {"13", MacosVersion{14, 0}, ""},
      {std::nullopt, MacosVersion{10, 0}, ""},
      {"15.0", std::nullopt, ""},
      {"not a version", MacosVersion{10, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minimum.value_or("(none)"));
    const auto checked = check_minimum_macos(c.minimum, c.running);
    EXPECT_EQ(checked ? std::string() : checked.error().text, c.expected);
  }
}

TEST(MacosVersion, TheRunningSystemAndTheBundlesMinimumComeFromTheTools) {
  tvq::test::SimulatedMacosHost host;
  const auto& tools = host.state->mac_tools;
  EXPECT_EQ(tvq::app::macos_product_version(tools), std::nullopt);  // sw_vers has no version to give
  tvq::testing::write_file(host.tools_folder() / "sw_vers.version", "14.6.1");
  EXPECT_EQ(tvq::app::macos_product_version(tools), (MacosVersion{14, 6}));

  tvq::testing::MacBundleSpec wants_15;
  wants_15.minimum_system_version = "15.0";
  const auto bundle = host.place_codex(host.root() / "New" / "Codex.app", wants_15);
  const auto old = host.place_codex(host.root() / "Old" / "Codex.app");
  EXPECT_EQ(tvq::app::read_minimum_system_version(tools, bundle), "15.0");
  EXPECT_EQ(tvq::app::read_minimum_system_version(tools, old), std::nullopt);

  const auto refused = check_minimum_macos(tools, std::optional<std::string>("15.0"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, tvq::errors::ManagerError::Kind::Engine);
  EXPECT_EQ(refused.error().text, "this macOS (14.6) is older than the latest Codex requires (15.0+)");

  // Without a minimum the system is not even asked.
  const auto calls_before = host.tool_calls().size();
  EXPECT_TRUE(check_minimum_macos(tools, std::nullopt));
  EXPECT_EQ(host.tool_calls().size(), calls_before);
}

}  // namespace

}  // namespace macos_version_test
