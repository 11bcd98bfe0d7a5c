// The connection-code sign-in against the relay stand-in and the stand-in
// component: the redemption as sent, the kept keys across a failed attempt,
// the install that comes first, the answer forms, concurrent redemptions,
// secrets kept out of every text, and a whole command-driver session.

#include "src/app/routing/connection_code.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/routing/quorix_store.h"
#include "src/app/shell/app_config.h"
#include "platform/path_text.h"
#include "src/tests/driver_session.h"
#include "src/tests/quorix_component.h"
#include "src/tests/relay_stand_in.h"
#include "testing/wine_crypto_gaps.h"
#include "testing/file_system.h"
#include "testing/log_capture.h"
#include "testing/deadlines.h"

namespace connect_with_code_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::test::QuorixComponent;
using tvq::test::relay_account;
using tvq::test::relay_provider;
using tvq::test::RelayStandIn;
using tvq::testing::HttpReply;

// The prefix qxr_ followed by 48 hexadecimal digits in mixed case; secrets_of drops the first four
// characters to search for the digits alone.
const std::string code = "qxr_0123456789abcdef0123456789ABCDEF0123456789abcdef";

// Without an account the member is still present, as a JSON null.
json relay_payload(bool with_account = true) {
  return {{"providers", {relay_provider("openai", "openai"), relay_provider("anthropic", "claude", "sk-relay-secret-0002")}},
          {"account", with_account ? relay_account() : json(nullptr)}};
}

// Shared setup: a component that reports itself healthy, and a relay whose standing answer is a
// good payload. Tests queue other answers with then_fail; each is used for one request, in order,
// and after that the standing answer applies again. The component must be declared before the
// relay, because members are built in declaration order and the relay takes its folder from the
// component's sandbox.
class ConnectWithCode : public ::testing::Test {
 protected:
  ConnectWithCode() : relay_(component_.sandbox().root()) {
    component_.script({{"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}});
    settings_.install.addresses.relay_origin = relay_.origin();
    settings_.install.addresses.extra_ca_file = relay_.ca_file();
    settings_.relay.connect_timeout = tvq::testing::connect_safety_net;
    settings_.relay.total_timeout = tvq::testing::total_safety_net;
    relay_.payload(relay_payload());
  }

  // The path is derived from the code, so repeated attempts with one code meet at the same file. A
  // failed derivation throws from value() and fails the test.
  fs::path redemption() { return routing::redemption_file(component_.paths(), code).value(); }

  QuorixComponent component_;
  RelayStandIn relay_;
  routing::ConnectSettings settings_;
};

TEST_F(ConnectWithCode, RedeemsAppliesAndRemovesTheKeyFile) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  component_.place_shim();
  // The code sits between Chinese words and a full stop, so it has to be picked out of the pasted
  // text; the ticket check below expects the bare code.
  const auto status = routing::connect_with_code("请复制连接码：" + code + "。", settings_);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->connection_status, tvq::records::QuorixConnectionStatus::Connected);
  ASSERT_TRUE(status->account);
  EXPECT_EQ(status->account->email, "user@example.com");
  EXPECT_EQ(status->routes.size(), 2u);
  // The key pair is needed only until the bundle is opened and applied, so success removes the
  // file.
  EXPECT_FALSE(fs::exists(redemption()));

  const auto requests = relay_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/codex-install/tickets/redeem");
  const json body = json::parse(requests[0].body);
  // Comparing the complete list of keys makes an extra field in the request fail the test, not
  // just an absent one. The JSON object iterates in sorted order, so the expected list is sorted
  // too.
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_public_key", "idempotency_key", "installer_version", "platform",
                                            "ticket"}));
  // Sent as the in-memory value prints it: keys in byte order, compact.
  EXPECT_EQ(requests[0].body, body.dump());
  EXPECT_EQ(body["ticket"], code);
  EXPECT_EQ(body["installer_version"], "tessarin-0.5.3");
  // The platform and the processor the program is built for.
  EXPECT_EQ(body["platform"],
            routing::current_quorix_profile().platform_text + "-" + std::string(tvq::app_config::build_arch));
  EXPECT_TRUE(body["client_public_key"].get<std::string>().starts_with("-----BEGIN PUBLIC KEY-----\n"));
}

TEST_F(ConnectWithCode, ARetryAfterAFailureSendsTheSameKeysAndSuccessStartsAfresh) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  component_.place_shim();
  // The four calls below get a 502 with HTML, a 400 with a JSON error, and then the standing
  // payload twice. Requests 0 to 2 must carry the same keys, while request 3 comes after a success
  // and must carry new ones.
  relay_.then_fail(HttpReply{502, "<html>Bad Gateway</html>"});
  relay_.then_fail(HttpReply{400, R"({"error":"ticket busy"})"});
  // The body is not JSON, so the error text comes from the parser and not from the status code.
  // The second answer is readable, and its own error text is passed on unchanged.
  EXPECT_EQ(routing::connect_with_code(code, settings_),
            std::unexpected(ManagerError::engine(
                "ZORVAPI 连接码兑换失败：响应格式无效：expected value at line 1 column 1")));
  ASSERT_TRUE(fs::is_regular_file(redemption()));
#ifndef _WIN32
  // The file holds a private key, so only the owner may read or write it, and only the owner may
  // enter its folder. Windows has no such permission bits, hence the guard.
  EXPECT_EQ(fs::status(redemption()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(redemption().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  EXPECT_EQ(routing::connect_with_code(code, settings_), std::unexpected(ManagerError::engine("ticket busy")));
  ASSERT_TRUE(routing::connect_with_code(code, settings_));
  EXPECT_FALSE(fs::exists(redemption()));
  // This uses the same code again, now that its key file is gone.
  ASSERT_TRUE(routing::connect_with_code(code, settings_));

  const auto bodies = relay_.bodies();
  ASSERT_EQ(bodies.size(), 4u);
  // Request 0 is the reference and request 3 is compared separately, so the loop covers 1 and 2
  // only.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(bodies[i]["client_public_key"], bodies[0]["client_public_key"]) << i;
    EXPECT_EQ(bodies[i]["idempotency_key"], bodies[0]["idempotency_key"]) << i;
  }
  EXPECT_NE(bodies[3]["client_public_key"], bodies[0]["client_public_key"]);
  EXPECT_NE(bodies[3]["idempotency_key"], bodies[0]["idempotency_key"]);
}

TEST_F(ConnectWithCode, AFailedInstallMeansNoRelayContactAndNoKeyFile) {
  // Nothing installed, no Node on PATH, no ready-made package for this
  // platform: the install fails first.
  settings_.install.profile = routing::quorix_profile_for(tvq::app::Platform::Linux, "x86_64");
  const auto status = routing::connect_with_code(code, settings_);
  ASSERT_FALSE(status);
  // The install runs before keys are made and before the relay is asked, so a failure there uses
  // up no connection code and leaves not even the folder for key files.
  EXPECT_TRUE(relay_.requests().empty());
  EXPECT_FALSE(fs::exists(redemption().parent_path()));
  // The install would fail here as well, yet the error is about the code, which shows that the
  // text is checked first.
  EXPECT_EQ(routing::connect_with_code("no code at all", settings_),
            std::unexpected(ManagerError::engine("未识别到有效的 ZORVAPI 连接码")));
}

TEST_F(ConnectWithCode, AnswersWithOrWithoutDataAreReadAndBadOnesKeepTheKeys) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  component_.place_shim();
  relay_.payload(relay_payload(), false);
  ASSERT_TRUE(routing::connect_with_code(code, settings_));
  struct Case {
    std::string body;
    std::string text;
  };
  // A data member that is present is the one read, even when it is null and a bundle stands beside
  // it. Wrong types are reported by position and kind, and a string's value is replaced by an
  // ellipsis so that a secret cannot surface in the message. In the last case "AA" lacks the
  // padding base64 needs to reach four characters, while "AA==" is well formed.
  const std::vector<Case> cases = {
      {R"({"data":null,"encrypted_bundle":{}})", "ZORVAPI 连接配置格式无效：invalid type: null, expected struct RedeemResponse"},
      {R"({"data":{"encrypted_bundle":{"wrapped_key":"sk-looks-secret","iv":1,"ciphertext":""}}})",
       "ZORVAPI 连接配置格式无效：invalid type: integer `1`, expected a string"},
      {R"({"data":"sk-looks-secret"})", "ZORVAPI 连接配置格式无效：invalid type: string \"…\", expected struct RedeemResponse"},
      {R"({"data":{"encrypted_bundle":{"wrapped_key":"AA","iv":"AA==","ciphertext":"AA=="}}})",
       "ZORVAPI 加密配置编码无效"},
  };
  for (const auto& c : cases) {
    // The queue also takes answers with status 200; here the body is what makes the attempt fail.
    relay_.then_fail(HttpReply{200, c.body});
    EXPECT_EQ(routing::connect_with_code(code, settings_), std::unexpected(ManagerError::engine(c.text))) << c.body;
    // The good redemption before the loop removed its file, so the first bad answer leaves a new
    // one and the later ones keep it.
    EXPECT_TRUE(fs::exists(redemption()));
  }
}

TEST_F(ConnectWithCode, ConcurrentRedemptionsOfOneCodeSendTheKeysOnDisk) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  component_.place_shim();
  // Both answers are failures on purpose: a success would delete the key file, and there would be
  // nothing on disk to compare with.
  relay_.then_fail(HttpReply{503, R"({"message":"busy"})"});
  relay_.then_fail(HttpReply{503, R"({"message":"busy"})"});
  std::vector<std::thread> threads;
  // The outcomes are dropped because only the requests and the file matter. The threads use locals
  // by reference, so they must be joined before the test goes on.
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { (void)routing::connect_with_code(code, settings_); });
  for (auto& thread : threads) thread.join();
  const auto bodies = relay_.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["client_public_key"], bodies[1]["client_public_key"]);
  EXPECT_EQ(bodies[0]["idempotency_key"], bodies[1]["idempotency_key"]);
  const auto kept = tvq::records::read_redemption_state_text(tvq::testing::read_file(redemption()));
  ASSERT_TRUE(kept);
  // Equal requests alone would not show that the keys are the stored ones, so the file is compared
  // as well.
  EXPECT_EQ(kept->public_key, bodies[0]["client_public_key"]);
}

// Every secret of a session: the code, the relay's API keys, the key pair
// kept meanwhile and the sealed bundle.
std::vector<std::string> secrets_of(const RelayStandIn& relay) {
  // The digits are listed without their prefix too, so a text that cuts off qxr_ is still caught.
  std::vector<std::string> secrets = {code, code.substr(4), "sk-relay-secret-0001", "sk-relay-secret-0002"};
  // The frame line "-----BEGIN PUBLIC KEY-----" and its newline take 27 characters, so the 64
  // characters from there are the first line of the key body. The size check skips requests
  // without a full key and keeps the start of the substring in range.
  for (const auto& body : relay.bodies()) {
    // The private key's body lines are what would leak; the PEM frame is
    // public knowledge.
    const std::string public_key = body.value("client_public_key", "");
// GCC 12 at -O2 sees the substring's copy past a bound its size check rules out (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    if (public_key.size() > 80) secrets.push_back(public_key.substr(27, 64));
#pragma GCC diagnostic pop
  }
  return secrets;
}

void expect_free_of(const std::string& text, const std::vector<std::string>& secrets, const std::string& where) {
  for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds " << secret;
  // These two fixed words catch a private key or a sealed bundle whose value is not in the list.
  EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << where;
  EXPECT_EQ(text.find("wrapped_key"), std::string::npos) << where;
}

TEST_F(ConnectWithCode, NoSecretReachesALogLineOrAnErrorText) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  component_.place_shim();
  tvq::testing::LogCapture log;
  std::vector<std::string> answers;
  // Success is kept as the complete status text and failure as its display text, so both kinds of
  // outcome are searched.
  const auto keep = [&](const auto& outcome) {
    answers.push_back(outcome ? tvq::records::write_quorix_status(*outcome) : outcome.error().display());
  };
  // The relay echoes the code in its error page, as a careless server might; the error text must
  // not quote the body.
  relay_.then_fail(HttpReply{500, "<html>" + code + "</html>"});
  keep(routing::connect_with_code(code, settings_));
  // The code now stands where a wrapped key belongs, and the numeric iv makes the parser complain
  // about this very object.
  relay_.then_fail(HttpReply{200, json{{"data", {{"encrypted_bundle", {{"wrapped_key", code}, {"iv", 1}}}}}}.dump()});
  keep(routing::connect_with_code(code, settings_));
  // A bundle that opens to something that is not a payload.
  const auto kept = tvq::records::read_redemption_state_text(tvq::testing::read_file(redemption()));
  ASSERT_TRUE(kept);
  // The bundle is sealed for the public key kept on disk, so it opens correctly and only the
  // decrypted content is wrong: providers is a string that looks like an API key. This reaches the
  // errors that are raised after decryption.
  relay_.then_fail(HttpReply{
      200, json{{"encrypted_bundle",
                 tvq::test::bundle_value(tvq::test::seal_for(kept->public_key, R"({"providers":"sk-relay-secret-0001"})"))}}
               .dump()});
  keep(routing::connect_with_code(code, settings_));
  // The queue is used up, so the standing payload answers and this attempt succeeds; the opening
  // brace checked below marks a status and not an error text.
  keep(routing::connect_with_code(code, settings_));
  ASSERT_EQ(answers.size(), 4u);
  ASSERT_TRUE(answers[3].starts_with("{")) << answers[3];

  // Collected after the last request, so the public keys of all the requests are included.
  auto secrets = secrets_of(relay_);
  // The private key's frame line is one character longer, so its body begins at 28. The state was
  // read before the final attempt, whose success removes the file.
  secrets.push_back(kept->private_key.substr(28, 64));
  for (std::size_t i = 0; i < answers.size(); ++i) expect_free_of(answers[i], secrets, "answer " + std::to_string(i));
  for (const auto& entry : log.entries()) expect_free_of(entry.line, secrets, "log line");
  // An empty capture would pass the loop above without checking anything.
  EXPECT_FALSE(log.entries().empty());
}

// The redemption as a real build sends it: the built-in addresses, with
// https_proxy naming a recorder that ends each tunnel's TLS itself (a
// certificate the test CA made for the relay's host), so the request lines
// show the host and path that leave the machine.
TEST(RelayThroughAProxy, TheRedemptionReachesTheRelaysHostUnderItsPath) {
  TVQ_SKIP_WITHOUT_TLS_ENDING_PROXY();
  QuorixComponent component;
  component.place_shim();
  component.script({{"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}});
  const auto proxy = tvq::test::relay_behind_proxy(component.sandbox(), relay_payload());
  // No relay origin is set here, unlike in the fixture, so the request goes to the built-in
  // address. Only the extra CA is given, so that the proxy's certificate is accepted.
  routing::ConnectSettings settings;
  settings.install.addresses.extra_ca_file = proxy->ca_file();

  const auto status = routing::connect_with_code(code, settings);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->connection_status, tvq::records::QuorixConnectionStatus::Connected);
  // The tunnel line shows the host and port asked of the proxy, and the two lines after it come
  // from inside the decrypted tunnel.
  EXPECT_EQ(tvq::test::proxied_request_lines(*proxy),
            (std::vector<std::string>{"CONNECT api.zorv.dev:443 HTTP/1.1",
                                      "POST /api/v1/codex-install/tickets/redeem HTTP/1.1", "Host: api.zorv.dev"}));
}

TEST(ConnectSession, InstallConnectStatusAndDisconnectThroughTheDriver) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  TVQ_SKIP_WITHOUT_POSIX_NPM();
  QuorixComponent component;
  auto& sandbox = component.sandbox();
  component.script({{"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}, {"service", {{"exit", 0}}}});
  // Node and npm are placed but no finished component, so the connect command has to install it
  // first.
  component.place_node_and_npm();
  RelayStandIn relay(sandbox.root());
  relay.payload(relay_payload());
  const fs::path addresses = sandbox.root() / "addresses.json";
  tvq::testing::write_file(addresses, json{{"relayOrigin", relay.origin()},
                                           {"caFile", tvq::platform::path_to_utf8(relay.ca_file())}}
                                          .dump());
  // The driver gets the relay's address and CA through a file named in the environment, which has
  // to be set before the session starts.
  sandbox.set_env("TVQ_TEST_SERVICE_ADDRESSES", tvq::platform::path_to_utf8(addresses));
  const fs::path log_file = sandbox.root() / "driver.log";
  sandbox.set_env("TVQ_DRIVER_LOG_FILE", tvq::platform::path_to_utf8(log_file));

  std::vector<std::string> answers;
  {
    // The inner scope ends the driver session before its log file is read below.
    tvq::test::DriverSession driver;
    const json connected = driver.ok("quorix_connect_zorv", {{"code", "连接码：" + code}});
    answers.push_back(connected.dump());
    EXPECT_EQ(connected["installed"], true);
    EXPECT_EQ(connected["connectionStatus"], "connected");
    EXPECT_EQ(connected["account"]["email"], "user@example.com");
    EXPECT_EQ(connected["routes"].size(), 2u);
    const json status = driver.ok("quorix_status");
    answers.push_back(status.dump());
    EXPECT_EQ(status["connectionStatus"], "connected");
    EXPECT_EQ(status["account"]["userId"], 7);
    // The second round disconnects when already signed out and must give the same answer. The
    // account goes, but both routes stay listed.
    for (int round = 0; round < 2; ++round) {
      const json out = driver.ok("quorix_disconnect_zorv");
      answers.push_back(out.dump());
      EXPECT_EQ(out["connectionStatus"], "signedOut");
      EXPECT_EQ(out["enabled"], false);
      EXPECT_EQ(out["account"], nullptr);
      EXPECT_EQ(out["routes"].size(), 2u);
    }
    // Uses send and not ok because an error is expected: the text has the right prefix but is no
    // valid code. The message carries the "update engine error: " prefix that the direct calls
    // above do not put in the engine text.
    answers.push_back(driver.send("quorix_connect_zorv", {{"code", "qxr_nothing"}}).dump());
    EXPECT_EQ(json::parse(answers.back())["err"]["message"], "update engine error: 未识别到有效的 ZORVAPI 连接码");
  }
  // One service start and one relay request for the whole session: the status, both disconnects
  // and the bad code caused neither.
  EXPECT_EQ(component.runs_of("service"), 1u);
  EXPECT_EQ(relay.requests().size(), 1u);
  const auto secrets = secrets_of(relay);
  for (const auto& answer : answers) expect_free_of(answer, secrets, "answer");
  const std::string log = tvq::testing::read_file(log_file);
  // Finding a known line proves that the log was really written; an empty one would pass the
  // search for secrets.
  EXPECT_NE(log.find("connection code redeemed and applied"), std::string::npos);
  expect_free_of(log, secrets, "driver log");
}

}  // namespace connect_with_code_test
