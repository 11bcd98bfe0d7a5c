#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/url_parse.h"

TEST(UrlParse, SerialisesAsTheUrlStandard) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> serialised;  // nothing: parse failure
  } cases[] = {
      {"https://Example.COM", "https://example.com/"},
      {"HTTPS://example.com:443/", "https://example.com/"},
      {"http://example.com:80", "http://example.com/"},
      {"https://example.com:0443", "https://example.com/"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://h:/", "http://h/"},
      {"https://example.com/a/./b/../c?q=1 2#f g", "https://example.com/a/c?q=1%202#f%20g"},
      {"http://h/a/%2e%2E/b", "http://h/b"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a/.", "http://h/a/"},
      {"http://h/\xC3\xA9", "http://h/%C3%A9"},
      {"http://h/?a'b", "http://h/?a%27b"},
      {"https:example.com", "https://example.com/"},
      {"https://ex%41mple.com/", "https://example.com/"},
      {"https://example.com./", "https://example.com./"},
      // IPv4 in every legacy form.
      {"https://2130706433/", "https://127.0.0.1/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://0177.0.0.1/", "https://127.0.0.1/"},
      {"https://127.1/", "https://127.0.0.1/"},
      {"https://192.168.257/", "https://192.168.1.1/"},
      {"https://4294967295/", "https://255.255.255.255/"},
      {"https://127%2e0.0.1/", "https://127.0.0.1/"},
      {"https://1.2.3.4./", "https://1.2.3.4/"},
      {"https://0x/", "https://0.0.0.0/"},
      {"https://4294967296/", std::nullopt},
      {"https://256.0.0.1/", std::nullopt},
      {"https://1.2.3.4.5/", std::nullopt},
      {"https://0x100000000/", std::nullopt},
      {"https://1.2.3.09/", std::nullopt},
      {"https://foo.0x/", std::nullopt},
      {"https://99999999999999999999999/", std::nullopt},
      // IPv6.
      {"https://[::1]/", "https://[::1]/"},
      {"https://[0:0:0:0:0:0:0:1]:443/", "https://[::1]/"},
      {"https://[::FFFF:127.0.0.1]/", "https://[::ffff:7f00:1]/"},
      {"https://[2001:db8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
      {"https://[1:2:3:4:5:6:7:8]:8080", "https://[1:2:3:4:5:6:7:8]:8080/"},
      {"https://[::1/", std::nullopt},
      {"https://[1::2::3]/", std::nullopt},
      {"https://[12345::]/", std::nullopt},
      {"https://[::1.2.3]/", std::nullopt},
      {"https://[::01.2.3.4]/", std::nullopt},
      {"https://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      // User info and ports.
      {"https://user:pass@host/", "https://user:pass@host/"},
      {"https://a@b@host/", "https://a%40b@host/"},
      {"https://@host/", "https://host/"},
      {"https://:@host/", "https://host/"},
      {"https://user@/", std::nullopt},
      {"https://host:99999/", std::nullopt},
      {"https://host:12a/", std::nullopt},
      {"http://:80/", std::nullopt},
      {"https://exa%2fmple.com/", std::nullopt},
      {"https://exa%00mple.com/", std::nullopt},
      {"https://b\xC3\xBC" "cher.de/", std::nullopt},
      // Non-special schemes keep their host as written.
      {"socks5://LocalHost:1080", "socks5://LocalHost:1080"},
      {"socks5h://127.0.0.1:1080/", "socks5h://127.0.0.1:1080/"},
      {"socks5://[::1]:1080", "socks5://[::1]:1080"},
      {"socks5://", "socks5://"},
      {"socks5://:1080", std::nullopt},
      {"mailto:Someone@x", "mailto:Someone@x"},
      {"example.com", std::nullopt},
      {"1http://x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = tvq::common::parse_url(c.input);
    if (!c.serialised) {
      EXPECT_FALSE(url) << c.input << " -> " << (url ? url->serialize() : "");
    } else {
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(url->serialize(), *c.serialised) << c.input;
    }
  }
}

TEST(UrlParse, RefusalsSayWhy) {
  struct Case {
    std::string_view input;
    std::string_view reason;
  } cases[] = {
      {"not a url", "relative URL without a base"},
      {"1ws://x", "relative URL without a base"},
      {"ws://", "empty host"},
      {"ws://:9345/x", "empty host"},
      {"ws://[::1/x", "invalid IPv6 address"},
      {"ws://a b/x", "invalid domain character"},
      {"ws://1.2.3.256/", "invalid IPv4 address"},
      {"ws://h:70000/", "invalid port number"},
      {"ws://h:9x/", "invalid port number"},
  };
  for (const auto& c : cases) {
    const auto url = tvq::common::parse_url_with_reason(c.input);
    ASSERT_FALSE(url) << c.input << " -> " << url->serialize();
    EXPECT_EQ(url.error(), c.reason) << c.input;
  }
}

TEST(UrlParse, FormFieldsDecodePlusAndPercent) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view query;
    Fields fields;
  } cases[] = {
      {"", {}},
      {"a=1&&b=", {{"a", "1"}, {"b", ""}}},
      {"initialRoute=%2Favatar-overlay%2Fpet", {{"initialRoute", "/avatar-overlay/pet"}}},
      {"k+1=a+b%2Bc", {{"k 1", "a b+c"}}},
      {"flag&x=y=z", {{"flag", ""}, {"x", "y=z"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::common::parse_form_fields(c.query), c.fields) << c.query;
}

TEST(UrlParse, FormFieldsSerialiseWithTheFormSafeSetAndReadBack) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Fields fields;
    std::string_view query;
  } cases[] = {
      {{}, ""},
      {{{"a", ""}, {"b", "1"}}, "a=&b=1"},
      {{{"redirect_uri", "http://127.0.0.1:4567/oauth/callback"}},
       "redirect_uri=http%3A%2F%2F127.0.0.1%3A4567%2Foauth%2Fcallback"},
      {{{"safe", "AZaz09*-._"}, {"k 1", "a b+c&d=e~!'()"}}, "safe=AZaz09*-._&k+1=a+b%2Bc%26d%3De%7E%21%27%28%29"},
      {{{"u", "\xE6\xB5\x8B\n"}}, "u=%E6%B5%8B%0A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvq::common::serialize_form_fields(c.fields), c.query);
    EXPECT_EQ(tvq::common::parse_form_fields(c.query), c.fields) << c.query;
  }
}
