#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/unsigned_decimal.h"

TEST(UnsignedDecimal, OnePlusAtMostThenDigitsThatFit64Bits) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {"+42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"1.2", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::common::parse_unsigned_decimal(c.text), c.value) << c.text;
}
