// URLs reach logs and error texts only as scheme, host and port, whichever
// client the build has.

#include <gtest/gtest.h>

#include "net/http_client.h"

namespace {

TEST(RedactUrl, KeepsSchemeHostAndPortOnly) {
  struct Case {
    const char* url;
    const char* redacted;
  };
  for (const Case c : {
           Case{"https://user:secret@feed.example.com/manager/latest.json?token=x", "https://feed.example.com"},
           Case{"http://127.0.0.1:8080/a#frag", "http://127.0.0.1:8080"},
           Case{"socks5h://u:p@proxy.example:1080", "socks5h://proxy.example:1080"},
           Case{"not a url", "<invalid url>"},
       }) {
    EXPECT_EQ(tvq::net::redact_url(c.url), c.redacted) << c.url;
  }
}

}  // namespace
