#include <gtest/gtest.h>

#include "src/app/core/url_redaction.h"
#include "src/commands/proxy_check.h"
#include "src/tests/log_capture.h"

TEST(RedactUrl, KeepsSchemeHostAndAPortOtherThanTheDefault) {
  struct Case {
    std::string_view url;
    std::string_view redacted;
  } cases[] = {
      {"https://user:secret@mirror.example.com/path?token=abc#x", "https://mirror.example.com"},
      {"https://mirror.example.com:8443/latest", "https://mirror.example.com:8443"},
      {"https://mirror.example.com:443/", "https://mirror.example.com"},
      {"http://mirror.example.com:80/x", "http://mirror.example.com"},
      {"http://mirror.example.com:443/x", "http://mirror.example.com:443"},
      {"https://alice:pw@skins.example.com:8443/codex-skins/index.json?sig=1", "https://skins.example.com:8443"},
      {"http://user:pw@127.0.0.1:7890", "http://127.0.0.1:7890"},
      {"socks5h://[::1]:1080", "socks5h://[::1]:1080"},
      {"HTTPS://Example.COM", "https://example.com"},
      {"not a url", "<invalid-url>"},
      {"", "<invalid-url>"},
      {"file:///etc/passwd", "<invalid-url>"},
      {"mailto:someone@example.com", "<invalid-url>"},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::app::redact_url(c.url), c.redacted) << c.url;
}

TEST(ValidateProxyUrl, AcceptsOrRefusesWithTheUserTextAndLogsOnlyTheLabel) {
  tvq::testing::LogCapture log;
  auto accepted = tvq::commands::validate_proxy_url("socks5h://127.0.0.1:1080", "settings");
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(*accepted, "socks5h://127.0.0.1:1080");

  auto refused = tvq::commands::validate_proxy_url("http://alice:hunter2@proxy.example:8080", "Windows update");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), tvq::errors::ManagerError::engine("代理地址不能包含用户名/密码"));
  EXPECT_TRUE(log.has(tvq::log::Level::Warn, "url_guard rejected Windows update proxy reason=代理地址不能包含用户名/密码"));
  for (const auto& message : log.messages()) EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;

  auto empty = tvq::commands::validate_proxy_url("  ", "manager updater");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text, "代理不能为空");
}
