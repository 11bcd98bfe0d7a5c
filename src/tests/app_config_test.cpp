/*
 * Pins the program's identity, content policies, window settings and update feed to literal
 * values. An edit to the configuration therefore fails here until the same edit is made in the
 * test, which guards against accidental changes.
 */
#include <gtest/gtest.h>

#include "src/app/core/build_config.h"
#include "src/app/shell/app_config.h"

namespace cfg = tvq::app_config;

TEST(AppConfig, Identity) {
  EXPECT_EQ(cfg::product_name, "Tessarin");
  EXPECT_EQ(cfg::executable_name, "zorv-tessarin");
  EXPECT_EQ(cfg::version, "0.5.9");
  EXPECT_EQ(cfg::identifier, "com.zorv.tessarin");
  // The numbers are checked apart from the text, so a version change must touch both: "0.5.9" goes
  // with 0, 5 and 9.
  EXPECT_EQ(cfg::semantic_version.major, 0u);
  EXPECT_EQ(cfg::semantic_version.minor, 5u);
  EXPECT_EQ(cfg::semantic_version.patch, 9u);
  EXPECT_EQ(cfg::package_info.authors, "zorvdev0");
  EXPECT_EQ(cfg::deep_link_scheme, "zorvcodex");
}

TEST(AppConfig, ProductionPolicyIsExact) {
  EXPECT_EQ(cfg::production_csp,
            "default-src 'self'; script-src 'self'; img-src 'self' data: asset: "
            "http://asset.localhost; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost; base-uri 'none'; object-src 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
}

TEST(AppConfig, DevelopmentPolicyDiffersOnlyInConnectSrc) {
  // Written out in full so that a stray difference in another directive shows. The additions are
  // the three sources on port 1420 at the end of connect-src.
  EXPECT_EQ(cfg::development_csp,
            "default-src 'self'; script-src 'self'; img-src 'self' data: asset: "
            "http://asset.localhost; style-src 'self' 'unsafe-inline'; font-src 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:1420 "
            "ws://127.0.0.1:1420 ws://localhost:1420; base-uri 'none'; object-src 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
  EXPECT_FALSE(cfg::production_csp.ends_with(";"));
}

TEST(AppConfig, MainWindowEntry) {
  const auto* window = cfg::find_window("main");
  // Ends the test on a null entry before the lines below dereference it.
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->url, "index.html");
  EXPECT_EQ(window->title, "Tessarin");
  EXPECT_EQ(window->width, 400);
  EXPECT_EQ(window->height, 640);
  EXPECT_TRUE(window->center);
  EXPECT_FALSE(window->resizable);
  EXPECT_FALSE(window->decorations);
  EXPECT_TRUE(window->transparent);
  EXPECT_FALSE(window->shadow);
  EXPECT_FALSE(window->visible);
  EXPECT_FALSE(window->create_at_start);
  EXPECT_TRUE(window->drag_drop);
  // An unknown label gives null, so callers must check the result before use.
  EXPECT_EQ(cfg::find_window("other"), nullptr);
  EXPECT_EQ(cfg::windows.size(), 1u);
}

TEST(AppConfig, UpdaterEndpointIsHttpsFeed) {
  // Only the scheme and the end of the path are fixed; the host between them may change.
  EXPECT_TRUE(tvq::build_config::updater_endpoint.starts_with("https://"));
  EXPECT_TRUE(tvq::build_config::updater_endpoint.ends_with("/manager/latest.json"));
}
