#include <gtest/gtest.h>

#include "codex-win-engine/src/app_version.h"

namespace {

namespace we = tvq::win_engine;
using Parts = std::array<std::uint64_t, 4>;

TEST(DottedVersion, PartsAndKeys) {
  struct Case {
    std::string_view text;
    std::optional<Parts> parts;
  };
  const Case cases[] = {
      {"1.2", Parts{1, 2, 0, 0}},
      {" 26.1.3.4\t", Parts{26, 1, 3, 4}},
      {"+7", Parts{7, 0, 0, 0}},
      {"18446744073709551615.0", Parts{18446744073709551615u, 0, 0, 0}},
      {"18446744073709551616", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"v1.2", std::nullopt},
      {"1.2-beta", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"1.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(we::parse_dotted_version(c.text), c.parts) << c.text;
  EXPECT_EQ(we::version_key("1.70000.3.4"), we::version_key("1.65535.3.4"));
  EXPECT_EQ(we::version_key("1.2.3.4"), 0x0001000200030004u);
  EXPECT_EQ(we::version_key("x"), 0u);
  EXPECT_LT(we::version_key("26.1.9"), we::version_key("26.2"));
  EXPECT_LT(we::version_key("9.99"), we::version_key("10"));
}

}  // namespace
