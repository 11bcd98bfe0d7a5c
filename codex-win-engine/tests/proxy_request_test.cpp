#include <gtest/gtest.h>

#include "codex-win-engine/src/proxy_request.h"

namespace {

namespace we = tvq::win_engine;

// A stand-in for the tunnelled host (14 characters, as the real one).
constexpr std::string_view target = "tunnel.example:443";

TEST(ProxyRequest, HeadsAsATable) {
  struct Case {
    std::string_view head;
    bool pac;
    bool connect;
  };
  const Case cases[] = {
      {"GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true, false},
      {"GET /proxy.pac HTTP/1.1\nHost: x\n\n", true, false},
      {"GET /proxy.pac ", true, false},
      {"GET /proxy.pac anything at all", true, false},
      {"GET /proxy.pac", false, false},
      {"get /proxy.pac HTTP/1.1\r\n", false, false},
      {"GET /proxy.pac?x=1 HTTP/1.1\r\n", false, false},
      {"GET /proxy.pacx HTTP/1.1\r\n", false, false},
      {" GET /proxy.pac HTTP/1.1\r\n", false, false},
      {"GET  /proxy.pac HTTP/1.1\r\n", false, false},
      {"", false, false},
      {"\r\n", false, false},
      {"CONNECT tunnel.example:443 HTTP/1.1\r\nHost: tunnel.example:443\r\n\r\n", false, true},
      {"CONNECT tunnel.example:443 HTTP/1.1\n\n", false, true},
      {"CONNECT tunnel.example:443 HTTP/1.1", false, true},
      {"CONNECT  tunnel.example:443\tHTTP/1.1\r\n", false, true},
      {"  CONNECT tunnel.example:443 HTTP/1.1 extra words\r\n", false, true},
      // U+3000 and U+00A0 are white space too.
      {"CONNECT\xE3\x80\x80tunnel.example:443\xC2\xA0HTTP/1.1\r\n", false, true},
      {"CONNECT tunnel.example:8443 HTTP/1.1\r\n", false, false},
      {"CONNECT TUNNEL.EXAMPLE:443 HTTP/1.1\r\n", false, false},
      {"CONNECT tunnel.example:443 HTTP/1.0\r\n", false, false},
      {"connect tunnel.example:443 HTTP/1.1\r\n", false, false},
      {"CONNECT tunnel.example:443\r\n", false, false},
      {"CONNECT tunnel.example HTTP/1.1\r\n", false, false},
      // The line ends at the line feed: the version on the next line does not count.
      {"CONNECT tunnel.example:443\nHTTP/1.1\r\n", false, false},
      // A second carriage return stays in the line, where it is white space.
      {"CONNECT tunnel.example:443 HTTP/1.1\r\r\n", false, true},
      // Not UTF-8 anywhere: both refuse, even with a matching first line.
      {"GET /proxy.pac HTTP/1.1\r\nX: \xff\r\n\r\n", false, false},
      {"CONNECT tunnel.example:443 HTTP/1.1\r\nX: \xC0\xAF\r\n\r\n", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(we::is_pac_request(c.head), c.pac) << c.head;
    EXPECT_EQ(we::is_allowed_connect_request(c.head, target), c.connect) << c.head;
  }
}

}  // namespace
