#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/base64.h"

TEST(Base64, DecodesTheStandardAlphabetOnlyTheStrictReaderWithCanonicalPadding) {
  struct Case {
    const char* text;
    std::optional<std::string> lenient;
    std::optional<std::string> strict;
  };
  const std::optional<std::string> none;
  for (const Case& c : {
           Case{"", std::string(), std::string()},
           Case{"Zg==", std::string("f"), std::string("f")},
           Case{"Zg", std::string("f"), none},  // padding left out
           Case{"Zm8=", std::string("fo"), std::string("fo")},
           Case{"Zm8", std::string("fo"), none},
           Case{"Zm9v", std::string("foo"), std::string("foo")},
           Case{"Zm9vYmFy", std::string("foobar"), std::string("foobar")},
           Case{"+/+/", std::string("\xFB\xFF\xBF"), std::string("\xFB\xFF\xBF")},
           Case{"Zh==", none, none},  // stray bits
           Case{"Zm9=", none, none},
           Case{"Z===", none, none},
           Case{"Zg==Zg==", none, none},
           Case{"Zm9v\n", none, none},
           Case{"Zm9v\r\nYmFy", none, none},
           Case{" Zm9v", none, none},
           Case{"Zm-v", none, none},  // URL alphabet
           Case{"Zm-_", none, none},
           Case{"Zg=", none, none},
       }) {
    EXPECT_EQ(tvq::common::decode_base64(c.text), c.lenient) << c.text;
    EXPECT_EQ(tvq::common::decode_base64_strict(c.text), c.strict) << c.text;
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

TEST(Base64, UrlSafeUnpaddedSwapsTheTwoSymbolsAndDropsPadding) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg"}, Case{"fo", "Zm8"}, Case{"foo", "Zm9v"},
                        Case{"\xFB\xFF\xBF", "-_-_"}, Case{std::string(32, '\xFF'), "__________________________________________8"}}) {
    EXPECT_EQ(tvq::common::encode_base64url_unpadded(c.bytes), c.text);
  }
}
