// The parts of the connection-code sign-in that need no network: the
// relay's addresses, finding the code in a pasted text, the request body
// and the kept key file.

#include "src/app/routing/connection_code.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "records/relay_sign_in_records.h"
#include "src/app/core/service_addresses.h"
#include "src/app/routing/browser_sign_in.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_store.h"
#include "testing/sandbox.h"

namespace connection_code_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::records::RedemptionState;

const std::string hex48 = "0123456789abcdefABCDEF0123456789abcdef0123456789";
const std::string code = "qxr_" + hex48;

TEST(ConnectionCode, TheFirstWholeWordOfTheRightShapeIsTheCode) {
  const std::string other = "qxr_" + std::string(48, 'f');
  struct Case {
    std::string text;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {code, code},
      {"请粘贴：" + code + "。", code},
      {"Your code is " + code + ".", code},
      {"（" + code + "）谢谢", code},
      {"code=" + code + "&x=1", code},
      {"\t" + code + "\n", code},
      {code + "a", std::nullopt},
      {code + "_", std::nullopt},
      {"_" + code, std::nullopt},
      {code + "0", std::nullopt},
      {code.substr(0, 51), std::nullopt},
      {"QXR_" + hex48, std::nullopt},
      {"Qxr_" + hex48, std::nullopt},
      {"qxr_" + hex48.substr(0, 47) + "g " + other, other},
      {code + " " + other, code},
      {"", std::nullopt},
      {"no code here", std::nullopt},
      {"é" + code, code},
  };
  for (const auto& c : cases) EXPECT_EQ(routing::find_connection_code(c.text), c.found) << c.text;
}

// With the addresses the program ships with: the relay's origin and each
// sign-in's own path, never under the provider base Codex is given.
TEST(ConnectionCode, BothSignInsPostUnderTheRelaysBuiltInOrigin) {
  const auto built_in = tvq::app::built_in_service_addresses();
  EXPECT_EQ(routing::redeem_address(built_in), "https://api.zorv.dev/api/v1/codex-install/tickets/redeem");
  EXPECT_EQ(routing::exchange_address(built_in), "https://api.zorv.dev/api/v1/codex-install/desktop/exchange");
  // What a sign-in uses unless a test run installed its own addresses.
  EXPECT_EQ(routing::ConnectSettings{}.install.addresses, built_in);
  EXPECT_EQ(routing::BrowserSignInSettings{}.install.addresses, built_in);
}

TEST(ConnectionCode, TheRequestBodyListsItsKeysInByteOrder) {
  const RedemptionState state{"PRIVATE", "-----BEGIN PUBLIC KEY-----\nAB/+\n-----END PUBLIC KEY-----\n",
                              "2f1d5c1e-8a3b-4c2d-9e0f-1a2b3c4d5e6f"};
  const auto windows = routing::redemption_request_body(
      state, code, routing::quorix_profile_for(tvq::app::Platform::Windows, "x86_64"));
  ASSERT_TRUE(windows);
  EXPECT_EQ(*windows, R"({"client_public_key":"-----BEGIN PUBLIC KEY-----\nAB/+\n-----END PUBLIC KEY-----\n",)"
                      R"("idempotency_key":"2f1d5c1e-8a3b-4c2d-9e0f-1a2b3c4d5e6f",)"
                      R"("installer_version":"tessarin-0.5.3","platform":"windows-x86_64","ticket":")" +
                          code + R"("})");
  const auto on_linux = routing::redemption_request_body(state, code, routing::quorix_profile_for(tvq::app::Platform::Linux, "x86_64"));
  ASSERT_TRUE(on_linux);
  EXPECT_EQ(json::parse(*on_linux)["platform"], "linux-x86_64");
  EXPECT_EQ(on_linux->find("PRIVATE"), std::string::npos);

  RedemptionState broken = state;
  broken.public_key = "\xff";
  EXPECT_EQ(routing::redemption_request_body(broken, code, routing::current_quorix_profile()),
            std::unexpected(ManagerError::internal("生成 ZORVAPI 连接请求失败：text is not valid UTF-8")));
}

TEST(ConnectionCode, TheKeyFileIsNamedByTheCodesDigestBesideTheManagedState) {
  tvq::testing::Sandbox sandbox;
  const auto paths = routing::quorix_paths();
  ASSERT_TRUE(paths);
  const fs::path file = routing::redemption_file(*paths, code).value();
  EXPECT_EQ(file.parent_path(), paths->managed_state.parent_path() / "redemptions");
  // sha256 of the 52 bytes as written; another letter case is another file.
  EXPECT_EQ(file.filename().string().size(), 64u + 5u);
  EXPECT_TRUE(file.filename().string().ends_with(".json"));
  EXPECT_NE(routing::redemption_file(*paths, "qxr_" + std::string(48, 'A')).value(),
            routing::redemption_file(*paths, "qxr_" + std::string(48, 'a')).value());
  EXPECT_EQ(routing::redemption_file(*paths, "qxr_" + std::string(48, 'a')).value().filename().string(),
            "dc80941f33998e526512f16c1028d7f4714ff414366cf8e92ba5384d43e72c5b.json");
}

TEST(ConnectionCode, AKeptFileIsReusedOrRefusedWithItsText) {
  tvq::testing::Sandbox sandbox;
  const auto paths = routing::quorix_paths();
  ASSERT_TRUE(paths);
  const fs::path file = routing::redemption_file(*paths, code).value();
  const RedemptionState kept{"-----BEGIN PRIVATE KEY-----\nsecret\n-----END PRIVATE KEY-----\n", "public", "idem"};
  ASSERT_TRUE(routing::save_json_file(file, tvq::records::redemption_state_value(kept)));
  EXPECT_EQ(routing::redemption_keys(file), kept);

  tvq::testing::write_file(file, R"({"private_key":"-----BEGIN PRIVATE KEY-----secret","public_key":1})");
  const auto invalid = routing::redemption_keys(file);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text, "连接码状态无效：invalid type: integer `1`, expected a string at line 1 column 65");
  EXPECT_EQ(invalid.error().kind, ManagerError::Kind::Engine);
  tvq::testing::write_file(file, R"("-----BEGIN PRIVATE KEY-----secret")");
  const auto text = routing::redemption_keys(file);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text.find("secret"), std::string::npos) << text.error().text;
  EXPECT_TRUE(text.error().text.starts_with("连接码状态无效：")) << text.error().text;

  fs::remove(file);
  fs::create_directories(file);
  const auto folder = routing::redemption_keys(file);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ManagerError::Kind::Internal);
  EXPECT_TRUE(folder.error().text.starts_with("读取连接码状态失败：")) << folder.error().text;
}

}  // namespace connection_code_test
