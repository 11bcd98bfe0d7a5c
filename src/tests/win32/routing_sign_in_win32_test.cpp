// The sign-ins (connection code and browser) through the command driver on
// Windows, against the relay stand-in that scripts/test-windows.sh runs as a
// native program (tvq_routing_world: its origin in TVQ_RELAY_ORIGIN, its
// CA's PEM text in TVQ_RELAY_CA). The commands run the shipped key pairs and
// bundles (BCrypt); under Wine they get as far as Wine's crypto allows, and
// the rest is skipped naming what Wine lacks. The browser is the stand-in
// browser program, started through the program opener in the desktop's
// place.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/path_text.h"
#include "src/app/routing/oauth_callback.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/quorix_component.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"
#include "testing/wine_crypto_gaps.h"

namespace routing_sign_in_win32_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::platform::path_to_utf8;
namespace routing = tvq::app::routing;

const std::string code = "qxr_0123456789abcdef0123456789ABCDEF0123456789abcdef";

class RoutingSignInWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* origin = std::getenv("TVQ_RELAY_ORIGIN");
    const char* ca = std::getenv("TVQ_RELAY_CA");
    if (origin == nullptr || ca == nullptr) GTEST_SKIP() << "no relay stand-in (scripts/test-windows.sh starts one)";
    auto& sandbox = component_.sandbox();
    component_.place_shim();
    component_.script({{"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}, {"service", {{"exit", 0}}}});
    const fs::path ca_file = sandbox.root() / "relay-ca.pem";
    tvq::testing::write_file(ca_file, ca);
    const fs::path addresses = sandbox.root() / "addresses.json";
    tvq::testing::write_file(addresses, json{{"relayOrigin", origin},
                                             {"website", "https://zorv.example.com"},
                                             {"caFile", path_to_utf8(ca_file)}}
                                            .dump());
    sandbox.set_env("TVQ_TEST_SERVICE_ADDRESSES", path_to_utf8(addresses));
  }

  // Under Wine a sign-in stops where its new key pair is encoded: that is
  // its answer (never a refusal of the command), and the reason to skip.
  static std::optional<std::string> stopped_by_wine(const json& answer) {
    auto gap = tvq::testing::wine_crypto_gap();
    if (gap) {
      EXPECT_EQ(answer["err"]["code"], "internal_error") << answer;
      EXPECT_NE(answer["err"]["message"].get<std::string>().find("编码连接私钥失败："), std::string::npos) << answer;
    }
    return gap;
  }

  // One request through the command driver, its one answer line.
  json drive_one(const json& request) {
    const auto lines = tvq::test::drive_in(component_.sandbox(), request.dump() + "\n");
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? json() : json::parse(lines[0], nullptr, false);
  }

  // The routes of the stand-in's three providers, and its account.
  static void expect_connected(const json& answer) {
    ASSERT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(answer["ok"]["connectionStatus"], "connected");
    EXPECT_EQ(answer["ok"]["routes"].size(), 3u);
    EXPECT_EQ(answer["ok"]["account"]["email"], "user@example.com");
  }

  tvq::test::QuorixComponent component_;
};

TEST_F(RoutingSignInWin32, ConnectionCodeRedeemsAndAppliesTheRoutes) {
  const json answer = drive_one({{"cmd", "quorix_connect_zorv"}, {"args", {{"code", "连接码：" + code + "。"}}}});
  if (const auto gap = stopped_by_wine(answer)) GTEST_SKIP() << *gap;
  expect_connected(answer);
}

TEST_F(RoutingSignInWin32, BrowserSignInTakesTheCallbackAndAppliesTheRoutes) {
  auto& sandbox = component_.sandbox();
  const fs::path browser = sandbox.root() / "browser";
  fs::create_directories(browser);
  // A callback with a foreign state is turned away and the wait goes on.
  tvq::testing::write_file(browser / "script.json",
                           json::array({{{"get", "/oauth/callback?state=wrong"}},
                                        {{"get", "/oauth/callback?state={state}&code=driver-code"}}})
                               .dump());
  sandbox.set_env("TVQ_STAND_IN_BROWSER", path_to_utf8(browser));
  sandbox.set_env("TVQ_DRIVER_OPENER", path_to_utf8(tvq::testing::stand_in_browser_program()));
  const fs::path log_file = sandbox.root() / "driver.log";
  sandbox.set_env("TVQ_DRIVER_LOG_FILE", path_to_utf8(log_file));

  const auto lines = tvq::test::drive_in(
      sandbox, R"({"cmd":"quorix_connect_zorv_oauth"})"
               "\n"
               R"({"cmd":"quorix_status"})"
               "\n");
  ASSERT_EQ(lines.size(), 2u);
  const json answer = json::parse(lines[0], nullptr, false);
  const json status = json::parse(lines[1], nullptr, false);

  // The page opened on the website with the callback's state, and the
  // browser's two visits got the program's pages.
  const auto opened = tvq::testing::wait_for_lines(browser / "opened.txt", 1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("https://zorv.example.com/tessarin/connect?state=")) << opened[0];
  const auto played = tvq::testing::wait_for_lines(browser / "answers.json", 1);
  const json answers = played.empty() ? json() : json::parse(played[0], nullptr, false);
  ASSERT_TRUE(answers.is_array() && answers.size() == 2u) << answers;
  EXPECT_EQ(answers[0], routing::callback_page(false, routing::callback_state_mismatch_text));
  EXPECT_EQ(answers[1], routing::callback_page(true, routing::callback_received_text));
  EXPECT_NE(tvq::testing::read_file(log_file).find("ZORVAPI desktop OAuth callback received"), std::string::npos);

  if (const auto gap = stopped_by_wine(answer)) {
    ASSERT_TRUE(status.contains("ok")) << status;
    EXPECT_NE(status["ok"]["connectionStatus"], "connected") << status;
    GTEST_SKIP() << *gap;
  }
  expect_connected(answer);
  EXPECT_EQ(status["ok"]["connectionStatus"], "connected") << status;
}

}  // namespace routing_sign_in_win32_test
