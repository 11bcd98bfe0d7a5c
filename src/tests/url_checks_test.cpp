#include <gtest/gtest.h>

#include "src/app/core/url_checks.h"
#include "common/url_parse.h"

using tvq::app::CustomSourceRejection;
using tvq::app::HostNameLocality;
using tvq::app::ProxyUrlRejection;

namespace {

// Readable failures: the accepted text or the refusal's own text.
template <class R>
std::string shown(const std::expected<std::string, R>& result) {
  return result ? "ok " + *result : "refused " + std::string(tvq::app::rejection_text(result.error()));
}

}  // namespace

TEST(CustomSourceUrl, EdgeTable) {
  using R = CustomSourceRejection;
  struct Case {
    std::string_view input;
    std::expected<std::string, R> result;
  } cases[] = {
      {"https://mirror.example.com", "https://mirror.example.com/"},
      {"  https://mirror.example.com/codex  ", "https://mirror.example.com/codex"},
      {"\u3000https://Mirror.Example.com:443/x\t", "https://mirror.example.com/x"},
      {"https://mirror.example.com:8443/x", "https://mirror.example.com:8443/x"},
      {"https://cdn.example.com./", "https://cdn.example.com./"},
      {"", std::unexpected(R::Empty)},
      {" \t\n ", std::unexpected(R::Empty)},
      {"https://mirror.example .com", std::unexpected(R::Unparseable)},
      {"https://mirror.example.com/a\u00A0b", std::unexpected(R::Unparseable)},
      {"https://mirror.example.com/\x7f", std::unexpected(R::Unparseable)},
      {"https://mirror.example.com/a\xC2\x85" "b", std::unexpected(R::Unparseable)},
      {"https://mirror.example.com/\xC2\x85", "https://mirror.example.com/"},  // NEL is white space
      {"https:\\\\mirror.example.com", std::unexpected(R::Unparseable)},
      {"https://", std::unexpected(R::MissingHost)},
      {"HTTPS:///mirror.example.com", std::unexpected(R::MissingHost)},
      {"https:////x", std::unexpected(R::MissingHost)},
      {"mirror.example.com", std::unexpected(R::Unparseable)},
      {"https://host:99999", std::unexpected(R::Unparseable)},
      {"http://mirror.example.com", std::unexpected(R::NotHttps)},
      {"ftp://mirror.example.com", std::unexpected(R::NotHttps)},
      {"https://user@mirror.example.com", std::unexpected(R::Credentials)},
      {"https://:secret@mirror.example.com", std::unexpected(R::Credentials)},
      {"https://user:secret@127.0.0.1", std::unexpected(R::Credentials)},
      {"https://127.0.0.1", std::unexpected(R::LocalAddress)},
      {"https://192.168.1.10/", std::unexpected(R::LocalAddress)},
      {"https://2130706433/", std::unexpected(R::LocalAddress)},
      {"https://0x7f.1/", std::unexpected(R::LocalAddress)},
      {"https://0/", std::unexpected(R::LocalAddress)},
      {"https://10.1/", std::unexpected(R::LocalAddress)},
      {"https://8.8.8.8", std::unexpected(R::IpAddress)},
      {"https://0.1.2.3", std::unexpected(R::IpAddress)},
      {"https://224.0.0.1", std::unexpected(R::IpAddress)},
      {"https://255.255.255.255", std::unexpected(R::IpAddress)},
      {"https://[::1]/", std::unexpected(R::LocalAddress)},
      {"https://[::]/", std::unexpected(R::LocalAddress)},
      {"https://[fe80::1]/", std::unexpected(R::LocalAddress)},
      {"https://[fd00::1]/", std::unexpected(R::LocalAddress)},
      {"https://[2001:db8::1]/", std::unexpected(R::LocalAddress)},
      {"https://[::ffff:127.0.0.1]/", std::unexpected(R::LocalAddress)},
      {"https://[::ffff:c0a8:10a]/", std::unexpected(R::LocalAddress)},
      {"https://[::ffff:8.8.8.8]/", std::unexpected(R::IpAddress)},
      {"https://[2606:4700::1111]/", std::unexpected(R::IpAddress)},
      {"https://LOCALHOST/", std::unexpected(R::LocalAddress)},
      {"https://printer.local./", std::unexpected(R::LocalAddress)},
      {"https://nas.home.arpa", std::unexpected(R::LocalAddress)},
      {"https://svc.internal", std::unexpected(R::LocalAddress)},
      {"https://a.localhost", std::unexpected(R::LocalAddress)},
      {"https://loc%61lhost/", std::unexpected(R::LocalAddress)},
      {"https://.../", std::unexpected(R::MissingHost)},
      {"https://notlocal.example/", "https://notlocal.example/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(tvq::app::check_custom_source_url(c.input)), shown(c.result)) << c.input;
  }
}

TEST(ProxyUrl, EdgeTable) {
  using R = ProxyUrlRejection;
  struct Case {
    std::string_view input;
    std::expected<std::string, R> result;
  } cases[] = {
      {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"SOCKS5://LocalHost:1080", "socks5://LocalHost:1080"},
      {" http://127.0.0.1:7890 ", "http://127.0.0.1:7890/"},
      {"http://Proxy.Corp:80", "http://proxy.corp/"},
      {"https://[::1]:8443", "https://[::1]:8443/"},
      {"http://192.168.1.2:3128", "http://192.168.1.2:3128/"},
      {"", std::unexpected(R::Empty)},
      {"   ", std::unexpected(R::Empty)},
      {"http://proxy .corp", std::unexpected(R::Unparseable)},
      {"http:\\\\proxy", std::unexpected(R::Unparseable)},
      {"proxy.corp:8080", std::unexpected(R::UnsupportedScheme)},
      {"127.0.0.1:8080", std::unexpected(R::Unparseable)},
      {"http://proxy:70000", std::unexpected(R::Unparseable)},
      {"ftp://proxy.corp", std::unexpected(R::UnsupportedScheme)},
      {"socks4://proxy.corp:1080", std::unexpected(R::UnsupportedScheme)},
      {"http://user:pw@proxy.corp:8080", std::unexpected(R::Credentials)},
      {"socks5://user@127.0.0.1:1080", std::unexpected(R::Credentials)},
      {"socks5://", std::unexpected(R::MissingHost)},
      {"socks5:/x", std::unexpected(R::MissingHost)},
      {"socks5:proxy", std::unexpected(R::MissingHost)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(tvq::app::check_proxy_url(c.input)), shown(c.result)) << c.input;
  }
}

TEST(UrlChecks, RejectionTexts) {
  EXPECT_EQ(tvq::app::rejection_text(CustomSourceRejection::NotHttps), "自定义源必须是 https:// 链接");
  EXPECT_EQ(tvq::app::rejection_text(CustomSourceRejection::LocalAddress),
            "自定义源不能使用本机 / 内网地址");
  EXPECT_EQ(tvq::app::rejection_text(CustomSourceRejection::IpAddress),
            "自定义源不能直接使用 IP 地址，请用域名");
  EXPECT_EQ(tvq::app::rejection_text(CustomSourceRejection::Credentials),
            "自定义源不能包含用户名/密码");
  EXPECT_EQ(tvq::app::rejection_text(CustomSourceRejection::MissingHost), "自定义源缺少有效主机名");
  EXPECT_EQ(tvq::app::rejection_text(CustomSourceRejection::Unparseable), "无法解析该 URL");
  EXPECT_EQ(tvq::app::rejection_text(CustomSourceRejection::Empty), "自定义源不能为空");
  EXPECT_EQ(tvq::app::rejection_text(ProxyUrlRejection::Empty), "代理不能为空");
  EXPECT_EQ(tvq::app::rejection_text(ProxyUrlRejection::Unparseable), "代理地址无法解析");
  EXPECT_EQ(tvq::app::rejection_text(ProxyUrlRejection::UnsupportedScheme),
            "代理协议必须是 http、https、socks5 或 socks5h");
  EXPECT_EQ(tvq::app::rejection_text(ProxyUrlRejection::MissingHost), "代理地址缺少有效主机名");
  EXPECT_EQ(tvq::app::rejection_text(ProxyUrlRejection::Credentials), "代理地址不能包含用户名/密码");
}

TEST(UrlChecks, LocalRanges) {
  struct V4 {
    std::string_view host;
    bool local;
  } v4[] = {
      {"0.0.0.0", true},        {"0.0.0.1", false},        {"10.255.0.1", true},
      {"100.64.0.0", true},     {"100.127.255.255", true}, {"100.128.0.0", false},
      {"127.8.8.8", true},      {"169.254.1.1", true},     {"172.16.0.1", true},
      {"172.31.255.255", true}, {"172.32.0.0", false},     {"192.168.0.0", true},
      {"198.18.0.1", true},     {"198.19.255.255", true},  {"198.20.0.0", false},
      {"255.255.255.255", false}, {"224.0.0.1", false},
  };
  for (const auto& c : v4) {
    EXPECT_EQ(tvq::app::is_local_ipv4(tvq::common::parse_ipv4_host(c.host).value()), c.local) << c.host;
  }
  struct V6 {
    std::string_view text;
    bool local;
  } v6[] = {
      {"::", true},          {"::1", true},          {"::2", false},      {"fc00::", true},
      {"fdff::1", true},     {"fe80::1", true},      {"febf::1", true},   {"fec0::1", false},
      {"2001:db8::", true},  {"2001:db9::", false},  {"::ffff:127.0.0.1", false},
  };
  for (const auto& c : v6) {
    EXPECT_EQ(tvq::app::is_local_ipv6(tvq::common::parse_ipv6(c.text).value()), c.local) << c.text;
  }
  EXPECT_EQ(tvq::app::is_local_host_name("LocalHost.."), HostNameLocality::Local);
  EXPECT_EQ(tvq::app::is_local_host_name("my.local"), HostNameLocality::Local);
  EXPECT_EQ(tvq::app::is_local_host_name("local"), HostNameLocality::NotLocal);
  EXPECT_EQ(tvq::app::is_local_host_name("notlocal"), HostNameLocality::NotLocal);
  EXPECT_EQ(tvq::app::is_local_host_name(".."), HostNameLocality::Missing);
}

TEST(ExternalUrlCheck, OpensOnlyHttpAddressesWithAHost) {
  const struct Case {
    std::string_view url;
    std::string_view shown;  // "ok" or the refusal's text
  } cases[] = {
      {"http://127.0.0.1:8080/docs", "ok"},
      {"HTTPS://Example.COM/Path?q=1#top", "ok"},
      {"https://example.com", "ok"},
      {"https://example.com/user@host", "ok"},
      {"https://example.com?next=a@b", "ok"},
      {"https://[::1]:9/", "ok"},
      {"https://host.:443", "ok"},
      {"file:///etc/passwd", "仅支持 http(s) 链接"},
      {"ftp://example.com/", "仅支持 http(s) 链接"},
      {"javascript://example.com/%0aalert(1)", "仅支持 http(s) 链接"},
      {"example.com", "仅支持 http(s) 链接"},
      {"https:example.com", "仅支持 http(s) 链接"},
      {"", "仅支持 http(s) 链接"},
      // Characters are checked before the scheme.
      {"ftp://a b/", "链接包含非法字符"},
      {"https://example.com/a b", "链接包含非法字符"},
      {"https://example.com/\ta", "链接包含非法字符"},
      {"https://example.com/\n", "链接包含非法字符"},
      {"https://example.com\\@evil.com/", "链接包含非法字符"},
      {"https://example.com/\xc2\x85", "链接包含非法字符"},
      {"https://example.com/\xe3\x80\x80", "链接包含非法字符"},
      {"https://example.com/\x7f", "链接包含非法字符"},
      {"https://user@example.com/", "链接缺少有效主机名"},
      {"https://user:pw@example.com/", "链接缺少有效主机名"},
      {"https://", "链接缺少有效主机名"},
      {"https:///path", "链接缺少有效主机名"},
      {"https://.../", "链接缺少有效主机名"},
      {"https://?q", "链接缺少有效主机名"},
  };
  for (const auto& c : cases) {
    const auto checked = tvq::app::check_external_url(c.url);
    EXPECT_EQ(checked ? std::string("ok") : std::string(tvq::app::rejection_text(checked.error())), c.shown)
        << c.url;
  }
}
