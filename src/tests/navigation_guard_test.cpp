/*
 * Checks which webview addresses count as the app's own and what happens to the rest. One table
 * test feeds URL and scheme pairs straight to the origin predicate; the fixture tests call the two
 * guards and compare the verdicts first and the logged text afterwards. The fixture installs a log
 * sink that collects lines in memory, so a test sees what its own guard calls wrote.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log.h"
#include "src/app/shell/navigation_guard.h"

using tvq::app::NavigationVerdict;

namespace {

class NavigationGuardLog : public ::testing::Test {
 protected:
  void SetUp() override {
    tvq::log::Options options;
    options.to_stdout = false;
    options.sinks.push_back([this](tvq::log::Level, std::string_view, std::string_view line) {
      // The message starts after the last "] " of the formatted line. The + 2 skips those two
      // characters, so a message must not contain "] " itself, or its front would be cut off.
      lines_.emplace_back(line.substr(line.rfind("] ") + 2));
    });
    tvq::log::init(std::move(options));
  }
  // The sink captures this fixture, so logging is set up anew before lines_ is destroyed.
  void TearDown() override { tvq::log::init({}); }
  std::vector<std::string> lines_;
};

}  // namespace

// Scheme and host must both match, and a port number may be given only if it is the scheme's
// default: 80 passes for http but fails for the app's own scheme, which has none. User info fails
// even with the right host.
TEST(NavigationGuard, OwnOriginOnly) {
  struct Case {
    std::string_view url, scheme;
    bool own;
  } cases[] = {
      {"tessarin://localhost/index.html", "tessarin", true},
      {"tessarin://localhost/", "tessarin", true},
      {"tessarin://localhost", "tessarin", true},
      {"tessarin://LOCALHOST/settings?x=1#top", "tessarin", true},
      {"tessarin://localhost:/a", "tessarin", true},
      {"tessarin://localhost:80/", "tessarin", false},  // no default port to match
      {"tessarin://user:pw@localhost/", "tessarin", false},
      {"tessarin://user@localhost/", "tessarin", false},
      {"tessarin://localhost.evil.test/", "tessarin", false},
      {"http://localhost/", "tessarin", false},
      {"http://localhost/", "http", true},
      {"http://localhost:80/a", "http", true},
      {"http://localhost:8080/a", "http", false},
      {"https://localhost/", "http", false},
      {"https://localhost:443/", "https", true},
      {"http://127.0.0.1/", "http", false},
      {"http://[::1]/", "http", false},
      {"about:blank", "tessarin", false},
      {"data:text/html,<p>x</p>", "tessarin", false},
      {"file:///etc/passwd", "tessarin", false},
      {"", "tessarin", false},
      {"not a url", "tessarin", false},
      {"tessarin://localhost:99999/", "tessarin", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvq::app::is_app_navigation_host(c.url, c.scheme), c.own) << c.url;
  }
}

TEST_F(NavigationGuardLog, BlockedNavigationIsLogged) {
  EXPECT_EQ(tvq::app::guard_top_level_navigation("tessarin://localhost/x", "tessarin"),
            NavigationVerdict::Allow);
  EXPECT_EQ(tvq::app::guard_top_level_navigation("https://Example.com:8443/p", "tessarin"),
            NavigationVerdict::Block);
  EXPECT_EQ(tvq::app::guard_top_level_navigation("about:blank", "tessarin"),
            NavigationVerdict::Block);
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "blocked top-level webview navigation scheme=https host=example.com",
                        "blocked top-level webview navigation scheme=about host=<none>"}));
}

TEST_F(NavigationGuardLog, NewWindowsAreAlwaysRefused) {
  EXPECT_EQ(tvq::app::guard_new_window_request("tessarin://localhost/index.html"),
            NavigationVerdict::Block);
  EXPECT_EQ(tvq::app::guard_new_window_request("https://example.com/"), NavigationVerdict::Block);
  // The page's URL cannot start a log line of its own.
  EXPECT_EQ(tvq::app::guard_new_window_request("https://a\nFORGED-LINE/"), NavigationVerdict::Block);
  // The line break in the third host is logged as a backslash and an n, which keeps that entry on
  // one line.
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "blocked webview new-window request scheme=tessarin host=localhost",
                        "blocked webview new-window request scheme=https host=example.com",
                        "blocked webview new-window request scheme=https host=a\\nforged-line"}));
}
