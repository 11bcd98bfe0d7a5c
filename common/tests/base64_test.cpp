#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/base64.h"

TEST(Base64, DecodesTheStandardAlphabetOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  for (const Case& c : {
           Case{"", std::string()},
           Case{"Zg==", std::string("f")},
           Case{"Zg", std::string("f")},
           Case{"Zm8=", std::string("fo")},
           Case{"Zm9v", std::string("foo")},
           Case{"+/+/", std::string("\xFB\xFF\xBF")},
           Case{"Zh==", std::nullopt},   // stray bits
           Case{"Z===", std::nullopt},
           Case{"Zm9v\n", std::nullopt},
           Case{"Zm-v", std::nullopt},   // URL alphabet
           Case{"Zg=", std::nullopt},
       }) {
    EXPECT_EQ(tvq::common::decode_base64(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, EncodesWithPaddingAndReadsBack) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"f", "Zg=="},
           Case{"fo", "Zm8="},
           Case{"foo", "Zm9v"},
           Case{"foob", "Zm9vYg=="},
           Case{"\xFB\xFF\xBF", "+/+/"},
           Case{std::string("\0\0\0", 3), "AAAA"},
       }) {
    EXPECT_EQ(tvq::common::encode_base64(c.bytes), c.text);
    EXPECT_EQ(tvq::common::decode_base64(c.text), c.bytes);
    std::string prefixed = "data:;base64,";
    tvq::common::append_base64(prefixed, c.bytes);
    EXPECT_EQ(prefixed, std::string("data:;base64,") + c.text);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(tvq::common::decode_base64(tvq::common::encode_base64(all)), all);
}
