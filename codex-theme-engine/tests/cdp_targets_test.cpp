/*
 * Checks which debugger WebSocket URLs are accepted and which page URLs count as the pet window.
 * The first test runs validate_cdp_ws_url over a JSON table, where each row gives a URL, the
 * expected port and one of three outcomes. The second shows that no other field of the target
 * affects the result, and the last runs is_pet_target_url over a table of its own. The helpers
 * keep rows short and make a wrongly typed table value throw rather than convert.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "codex-theme-engine/src/cdp_targets.h"
#include "records/json_text_reader.h"
#include "testing/sandbox.h"

namespace cdp_targets_test {

using namespace tvq::theme;
using tvq::records::TargetInfo;

namespace {

TargetInfo entry(std::string ws_url) {
  return TargetInfo{"p1", "Codex", "app://-/index.html", "page", std::move(ws_url)};
}

// get_ref throws when the value is not a string, so a malformed table row fails the test.
std::string text(const nlohmann::json& value) { return value.get_ref<const std::string&>(); }

}  // namespace

// The table is shared with the in-browser tests, which check every
// normalised text against the browser's own URL parser.
TEST(CdpWebSocketUrl, LoopbackWsOnTheExpectedPortOnly) {
  // Without TVQ_SOURCE_DIR the table is looked up relative to the working directory.
  const char* source = std::getenv("TVQ_SOURCE_DIR");
  const auto cases = tvq::records::parse_json_text(tvq::testing::read_file(
      std::filesystem::path(source ? source : ".") / "codex-theme-engine/tests/data/cdp-ws-urls.json"));
  // An empty table would let the loop below pass without checking anything.
  ASSERT_TRUE(cases && cases->is_array() && !cases->empty());
  for (const auto& c : *cases) {
    const std::string url = text(c.at("url"));
    const auto port = c.at("port").get_ref<const std::int64_t&>();
    const auto checked = validate_cdp_ws_url(entry(url), static_cast<std::uint16_t>(port));
    SCOPED_TRACE(url);
    // A row with "invalid" is a URL that does not parse, and its text is the parser's reason.
    // Other rows do parse, and a rejected one is reported in its normalised form, not as written.
    if (c.contains("invalid")) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(),
                ThemeEngineError::cdp(fmt::format("invalid CDP WebSocket URL: {}", text(c.at("invalid")))));
    } else if (c.at("accepted").get_ref<const bool&>()) {
      ASSERT_TRUE(checked) << checked.error().display();
      EXPECT_EQ(*checked, text(c.at("normalised")));
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().display(),
                fmt::format("cdp: rejected non-loopback CDP WebSocket URL: {}", text(c.at("normalised"))));
    }
  }
}

TEST(CdpWebSocketUrl, OnlyTheDebuggerUrlIsLookedAt) {
  TargetInfo target = entry("ws://127.0.0.1:9345/devtools/page/X");
  target.url = "https://192.168.1.10/not-loopback";
  target.type = "";
  EXPECT_EQ(validate_cdp_ws_url(target, 9345).value(), "ws://127.0.0.1:9345/devtools/page/X");
  // With the debugger URL empty, a good address in the page URL must not be used instead.
  target.web_socket_debugger_url.clear();
  target.url = "ws://127.0.0.1:9345/devtools/page/X";
  EXPECT_EQ(validate_cdp_ws_url(target, 9345).error().message, "invalid CDP WebSocket URL: relative URL without a base");
}

TEST(PetWindow, AvatarOverlayPathOrInitialRouteOfAnAppUrl) {
  // The path or the decoded initialRoute must start with /avatar-overlay. "+%2Favatar-overlay"
  // decodes to a leading space, so it fails, while "%2Favatar-overlay+big" passes. The parameter
  // name is case-sensitive, and the fragment is not searched.
  struct Case {
    std::string_view url;
    bool pet;
  } cases[] = {
      {"app://-/index.html?initialRoute=%2Favatar-overlay%2Fpet", true},
      {"app://-/index.html?initialRoute=/avatar-overlay", true},
      {"app://-/index.html?x=1&initialRoute=%2Favatar-overlay+big", true},
      {"app://-/avatar-overlay", true},
      {"app://-/avatar-overlay-window/index.html", true},
      {"APP://-/avatar-overlay", true},  // schemes are case-insensitive
      {"https://-/index.html?initialRoute=%2Favatar-overlay%2Fpet", false},
      {"file:///avatar-overlay", false},
      {"http://localhost/avatar-overlay", false},
      {"app://-/index.html?initialroute=%2Favatar-overlay", false},
      {"app://-/index.html?initialRoute=%2Fsettings&next=%2Favatar-overlay", false},
      {"app://-/index.html?initialRoute=+%2Favatar-overlay", false},
      {"app://-/index.html#initialRoute=/avatar-overlay", false},
      {"app://-/index.html?route=/avatar-overlay", false},
      {"app://-/settings/avatar-overlay", false},
      {"app://-/index.html", false},
      {"app://[::1/avatar-overlay", false},  // does not parse
      {"/avatar-overlay", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pet_target_url(c.url), c.pet) << c.url;
}

}  // namespace cdp_targets_test
