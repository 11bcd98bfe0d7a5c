// The browser sign-in whole, against a scripted browser, the relay
// stand-in and the stand-in component: the exchange as sent, the answer
// forms, the failures that stop before the relay or before any write, the
// component made to run, secrets kept out of every text, the command with
// the main window brought back, and a command-driver session.

#include "src/app/routing/browser_sign_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/sha256.h"
#include "common/url_parse.h"
#include "src/app/routing/quorix_cli.h"
#include "src/app/shell/app_config.h"
#include "platform/path_text.h"
#include "src/tests/command_world.h"
#include "src/tests/driver_session.h"
#include "src/tests/quorix_component.h"
#include "src/tests/relay_stand_in.h"
#include "testing/wine_crypto_gaps.h"
#include "src/tests/route_files.h"
#include "testing/browser_script.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"
#include "testing/deadlines.h"

namespace browser_sign_in_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::test::QuorixComponent;
using tvq::test::RelayStandIn;
using tvq::testing::HttpReply;

const std::string website = "https://zorv.example.com";

// Both providers become routes, which is why the tests expect two of them. Without the account the
// key is left out altogether, not set to null, and the sign-in must refuse the payload.
json relay_payload(bool with_account = true) {
  json payload = {{"providers", {tvq::test::relay_provider("openai", "openai"),
                                 tvq::test::relay_provider("anthropic", "claude", "sk-relay-secret-0002")}}};
  if (with_account) payload["account"] = tvq::test::relay_account();
  return payload;
}

// Plays `steps` on a thread of its own once the address is opened.
class ScriptedBrowser final : public tvq::platform::Opener {
 public:
  explicit ScriptedBrowser(json steps) : steps_(std::move(steps)) {}
  // Joins the player first, since it uses the members and destroying a joinable std::thread would
  // end the program.
  ~ScriptedBrowser() override { finish(); }

  // Returns at once and leaves the script to another thread, because the sign-in starts to wait
  // for its callback after this call returns; played here, the requests would hold up the very
  // code that answers them.
  std::expected<void, std::string> open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal is looked at, so a refused attempt still counts as an opened
    // address.
    opened_.emplace_back(url);
    if (refusal) return std::unexpected(*refusal);
    // The address is copied into the thread, as the view may not outlive this call. A browser
    // serves one sign-in: assigning to player_ while an earlier player is still joinable would end
    // the program.
    player_ = std::thread([this, address = std::string(url)] {
      auto answers = tvq::testing::play_browser_script(address, steps_);
      // Taken after the script has ended, so opened() is never held up while requests are under
      // way.
      std::lock_guard lock(mutex_);
      answers_ = std::move(answers);
    });
    return {};
  }
  std::expected<void, std::string> open_path(const fs::path&) override {
    return std::unexpected(std::string("not a browser"));
  }

  // Waits for the script to end; the answers it got.
  std::vector<std::string> finish() {
    // The join comes before the lock, because the player needs the same mutex to store its answers
    // and would otherwise deadlock with this call. A second call finds nothing to join and returns
    // the stored answers.
    if (player_.joinable()) player_.join();
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  // When set, open_url fails with this text and starts no player. Set it before the sign-in
  // begins, as the write takes no lock.
  std::optional<std::string> refusal;

 private:
  json steps_;
  // Guards opened_ and answers_, which the test thread and the player share.
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> answers_;
  std::thread player_;
};

// A script of one request. A {state} in the query passes through as it stands and is left to the
// player, which has the opened address.
json callback_with(const std::string& query) { return json::array({{{"get", "/oauth/callback?" + query}}}); }

class BrowserSignIn : public ::testing::Test {
 protected:
  // By default the component reports itself healthy, so a sign-in has no reason to start its
  // service. The program itself is not put in place here: each test chooses between a shim, node
  // with npm, or nothing.
  BrowserSignIn() : relay_(component_.sandbox().root()) {
    component_.script({{"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}, {"service", {{"exit", 0}}}});
    settings_.install.addresses.website = website;
    settings_.install.addresses.relay_origin = relay_.origin();
    settings_.install.addresses.extra_ca_file = relay_.ca_file();
    // These limits are there to stop a hung test, not to be reached; tests about running out of
    // time set shorter ones of their own.
    settings_.relay.connect_timeout = tvq::testing::connect_safety_net;
    settings_.relay.total_timeout = tvq::testing::total_safety_net;
    settings_.wait = {.limit = tvq::testing::total_safety_net, .poll = 10ms,
                      .read_timeout = tvq::testing::connect_safety_net};
    relay_.payload(relay_payload());
  }

  // Waits for the script even when the sign-in has failed, so that the browser's answers are
  // complete before a test looks at them.
  std::expected<tvq::records::QuorixStatus, ManagerError> sign_in(ScriptedBrowser& browser) {
    auto outcome = routing::connect_with_browser(browser, settings_);
    browser.finish();
    return outcome;
  }

  // Declared before relay_, which is built from this member's sandbox folder.
  QuorixComponent component_;
  RelayStandIn relay_;
  routing::BrowserSignInSettings settings_;
};

// An address that does not parse or has no query gives an empty map. When a name is repeated, the
// last value wins.
std::map<std::string, std::string> query_of(const std::string& address) {
  std::map<std::string, std::string> out;
  const auto url = tvq::common::parse_url(address);
  if (url && url->query) {
    for (auto& [name, value] : tvq::common::parse_form_fields(*url->query)) out[name] = value;
  }
  return out;
}

TEST_F(BrowserSignIn, ExchangesTheCodeWithTheVerifierAndAppliesTheRoutes) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  component_.place_shim();
  // Neither a foreign path nor a callback with the wrong state may end the wait; the third
  // request, with the state from the opened address, does.
  ScriptedBrowser browser(json::array({{{"get", "/favicon.ico"}},
                                       {{"get", "/oauth/callback?state=wrong&code=c0"}},
                                       {{"get", "/oauth/callback?state={state}&code=auth-code-1"}}}));
  const auto status = sign_in(browser);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->connection_status, tvq::records::QuorixConnectionStatus::Connected);
  ASSERT_TRUE(status->account);
  EXPECT_EQ(status->account->email, "user@example.com");
  EXPECT_EQ(status->routes.size(), 2u);
  // The health answer was good, so the running service is left alone.
  EXPECT_EQ(component_.runs_of("service"), 0u);
  // The player was already joined in sign_in, so this just fetches its answers.
  const auto answers = browser.finish();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2], routing::callback_page(true, routing::callback_received_text));

  const auto opened = browser.opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with(website + "/tessarin/connect?state=")) << opened[0];
  auto query = query_of(opened[0]);
  const auto requests = relay_.requests();
  // Three browser requests led to one exchange: the code c0 that came with the wrong state was
  // never sent on.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/codex-install/desktop/exchange");
  const json body = json::parse(requests[0].body);
  // Parsing and dumping gives compact text with sorted keys, so equality shows that the body was
  // sent in exactly that form.
  EXPECT_EQ(requests[0].body, body.dump());
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  // The whole list is compared, so a field added to the exchange fails here as surely as a lost
  // one.
  EXPECT_EQ(keys, (std::vector<std::string>{"authorization_code", "client_public_key", "code_verifier",
                                            "idempotency_key", "installer_version", "platform", "redirect_uri",
                                            "state"}));
  EXPECT_EQ(body["authorization_code"], "auth-code-1");
  EXPECT_EQ(body["installer_version"], "tessarin-0.5.9");
  // The platform and the processor the program is built for.
  EXPECT_EQ(body["platform"],
            routing::current_quorix_profile().platform_text + "-" + std::string(tvq::app_config::build_arch));
  // State and redirect address must be the same in the browser's address and in the exchange, or
  // the two halves would not belong to one sign-in.
  EXPECT_EQ(body["state"], query["state"]);
  EXPECT_EQ(body["redirect_uri"], query["redirect_uri"]);
  EXPECT_TRUE(body["redirect_uri"].get<std::string>().starts_with("http://127.0.0.1:"));
  const std::string verifier = body["code_verifier"];
  // 43 characters is what 32 bytes take in unpadded base64url: 256 bits at 6 a character is 42.67,
  // rounded up. It is also the shortest verifier PKCE permits.
  EXPECT_EQ(verifier.size(), 43u);
  // The challenge is made from the digest's raw bytes, not from its hex text, and is worked out
  // again here from the verifier that the relay received.
  EXPECT_EQ(query["code_challenge"],
            tvq::common::encode_base64url_unpadded(tvq::common::sha256_raw(verifier).value()));
  EXPECT_EQ(query["code_challenge_method"], "S256");
  EXPECT_TRUE(body["client_public_key"].get<std::string>().starts_with("-----BEGIN PUBLIC KEY-----\n"));
  // The key pair lived in memory only.
  EXPECT_FALSE(fs::exists(component_.paths().managed_state.parent_path() / "redemptions"));
}

TEST_F(BrowserSignIn, ACallbackWithoutUsableCodeStopsBeforeTheRelay) {
  // With the component in place, the empty call list at the end shows that it was not even probed,
  // rather than that it could not be found.
  component_.place_shim();
  struct Case {
    std::string query;
    ManagerError error;
  };
  // A named error wins even when a code comes with it. An empty error counts as none, and the
  // empty code then makes the callback invalid, just as when both are absent.
  const std::vector<Case> cases = {
      {"state={state}&error=access_denied&code=c", ManagerError::engine("ZORVAPI 授权未完成：access_denied")},
      {"state={state}&error=&code=", ManagerError::engine("ZORVAPI 授权回调无效，请重新连接")},
      {"state={state}", ManagerError::engine("ZORVAPI 授权回调无效，请重新连接")},
  };
  for (const auto& c : cases) {
    // A new browser for each case, since the state differs from one sign-in to the next and a
    // script is played once.
    ScriptedBrowser browser(callback_with(c.query));
    EXPECT_EQ(sign_in(browser), std::unexpected(c.error)) << c.query;
  }
  EXPECT_TRUE(relay_.requests().empty());
  EXPECT_TRUE(component_.calls().empty());
}

TEST_F(BrowserSignIn, TheBrowserAndTheWebsiteAddressFailBeforeAnyWait) {
  // The script may be empty because a refusing browser never plays it.
  ScriptedBrowser refusing(json::array());
  refusing.refusal = "no browser here";
  EXPECT_EQ(sign_in(refusing), std::unexpected(ManagerError::engine("无法打开 ZORVAPI 浏览器授权页：no browser here")));
  settings_.install.addresses.website = "not an address";
  ScriptedBrowser browser(json::array());
  const auto refused = sign_in(browser);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ManagerError::Kind::Internal);
  EXPECT_TRUE(refused.error().text.starts_with("ZORVAPI 授权地址无效：")) << refused.error().text;
  // The bad address is caught while it is being built, so no browser sees it.
  EXPECT_TRUE(browser.opened().empty());
  // Put back so that the time limit is the one thing left to fail below.
  settings_.install.addresses.website = website;
  // The browser opens but sends nothing, so the wait has to run its full 200 ms; the usual limit
  // would make the test slow.
  settings_.wait.limit = 200ms;
  ScriptedBrowser silent(json::array());
  EXPECT_EQ(sign_in(silent), std::unexpected(ManagerError::engine("ZORVAPI 浏览器授权超时，请重新连接")));
  EXPECT_TRUE(relay_.requests().empty());
}

TEST_F(BrowserSignIn, ExchangeAnswersWithOrWithoutDataAndTheOnesRefused) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  component_.place_shim();
  relay_.payload(relay_payload(), false);
  ScriptedBrowser plain(callback_with("state={state}&code=c1"));
  ASSERT_TRUE(sign_in(plain));
  // The successful sign-in has written routes, and their files are the baseline that none of the
  // refused exchanges below may change.
  const auto files_before = tvq::test::routing_files(component_.paths());
  struct Case {
    // Empty for the case where the relay answers normally and the fault lies in the payload.
    std::optional<HttpReply> reply;
    bool with_account;
    std::string text;
  };
  // The cases go from the envelope inwards. Null data is named by its type, while a string's
  // content is replaced by an ellipsis so that a key sent in the wrong place does not show in the
  // error. A JSON message from the relay is passed on word for word, but an HTML page is reported
  // as a format error. Last comes a well-formed answer without an account.
  const std::vector<Case> cases = {
      {HttpReply{200, R"({"data":null,"encrypted_bundle":{}})"}, true,
       "ZORVAPI OAuth 配置格式无效：invalid type: null, expected struct DesktopExchangeResponse"},
      {HttpReply{200, R"({"data":"sk-looks-secret"})"}, true,
       "ZORVAPI OAuth 配置格式无效：invalid type: string \"…\", expected struct DesktopExchangeResponse"},
      {HttpReply{400, R"({"message":"authorization code expired"})"}, true, "authorization code expired"},
      {HttpReply{502, "<html>Bad Gateway</html>"}, true,
       "ZORVAPI OAuth 兑换失败：响应格式无效：expected value at line 1 column 1"},
      {std::nullopt, false, std::string(routing::no_account_text)},
  };
  for (const auto& c : cases) {
    if (c.reply) relay_.then_fail(*c.reply);
    // Set on each round, though it decides the outcome just in the last case, where no failing
    // reply comes first.
    relay_.payload(relay_payload(c.with_account));
    ScriptedBrowser browser(callback_with("state={state}&code=c2"));
    EXPECT_EQ(sign_in(browser), std::unexpected(ManagerError::engine(c.text))) << c.text;
  }
  EXPECT_EQ(tvq::test::routing_files(component_.paths()), files_before);
  // One request for the first sign-in and one for each of the five cases, six in all, so a failed
  // exchange is not tried again.
  EXPECT_EQ(relay_.requests().size(), 1u + cases.size());
}

TEST_F(BrowserSignIn, AMissingComponentIsInstalledAfterTheExchangeAndBeforeTheRoutes) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  TVQ_SKIP_WITHOUT_POSIX_NPM();
  // Node and npm are there but not the component, so the sign-in has to install it.
  component_.place_node_and_npm();
  // Checked first, as a component found at this point would let the test pass without any install.
  ASSERT_FALSE(routing::component_program(settings_.install.run, settings_.install.profile));
  ScriptedBrowser browser(callback_with("state={state}&code=c1"));
  const auto status = sign_in(browser);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_TRUE(status->installed);
  EXPECT_EQ(status->connection_status, tvq::records::QuorixConnectionStatus::Connected);
  EXPECT_TRUE(routing::component_program(settings_.install.run, settings_.install.profile));
  // The install ends by starting the service; it is not started twice.
  EXPECT_EQ(component_.runs_of("service"), 1u);
  // The install in between does not lead to a second exchange; the first answer is kept for the
  // routes.
  EXPECT_EQ(relay_.requests().size(), 1u);
}

TEST_F(BrowserSignIn, TheComponentIsStartedWhenNotReadyAndItsFailurePassesThrough) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  component_.place_shim();
  // Health answers but says not ok, and starting the service does not change that, so the sign-in
  // must start it and then report the failed check.
  component_.script({{"health", {{"stdout", R"({"ok":false})"}, {"exit", 0}}}, {"service", {{"exit", 0}}}});
  // No time is allowed for the service to become ready, so the check fails without a wait.
  settings_.install.service.wait.limit = 0s;
  ScriptedBrowser browser(callback_with("state={state}&code=c1"));
  EXPECT_EQ(sign_in(browser), std::unexpected(ManagerError::engine("Quorix 健康检查未通过")));
  EXPECT_EQ(component_.runs_of("service"), 1u);
  // The exchange comes before the start of the component, so the code has been spent although the
  // sign-in fails.
  EXPECT_EQ(relay_.requests().size(), 1u);
}

TEST_F(BrowserSignIn, TheComponentFoundIsTheOneStartedEvenWhenALaterProbeFails) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  component_.place_shim();
  // No health or service answers: the stand-in's service really starts, so
  // the first status is not ready. The search after the find and the status
  // (its two probes) fails, as one that overran its deadline would.
  component_.script({{"--version", {{"runs", {3, 4}}, {"stderr", "busy"}, {"exit", 1}}}});
  // The service starts for real and needs a port nobody else holds. The provider list begins
  // empty, so the routes have to come from this sign-in.
  tvq::testing::write_file(component_.paths().component_config,
                           json{{"port", QuorixComponent::free_port()}, {"providers", json::object()}}.dump());
  // A real process takes time to become ready, hence a generous limit, with a short interval to
  // notice it soon.
  settings_.install.service.wait.limit = tvq::testing::total_safety_net;
  settings_.install.service.wait.interval = 20ms;
  ScriptedBrowser browser(callback_with("state={state}&code=c1"));
  const auto status = sign_in(browser);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(component_.runs_of("service"), 1u);
  EXPECT_EQ(relay_.requests().size(), 1u);
}

TEST_F(BrowserSignIn, NoSecretReachesALogLine) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  component_.place_shim();
  // In place before the sign-in starts, so that its first lines are captured too.
  tvq::testing::LogCapture log;
  ScriptedBrowser browser(callback_with("state={state}&code=auth-code-secret-77"));
  ASSERT_TRUE(sign_in(browser));
  const auto query = query_of(browser.opened().at(0));
  const json body = relay_.bodies().at(0);
  // The values come from the opened address and the request body, as most are new for each
  // sign-in. The PEM header with its line break is 27 characters, so the piece of the public key
  // starts right after it and takes the 64 characters of the first base64 line.
  const std::vector<std::string> secrets = {query.at("state"), query.at("code_challenge"), body["code_verifier"],
                                            "auth-code-secret-77", body["idempotency_key"],
                                            body["client_public_key"].get<std::string>().substr(27, 64),
                                            "sk-relay-secret-0001"};
  std::vector<std::string> lines;
  for (const auto& entry : log.entries()) {
    lines.push_back(entry.line);
    for (const auto& secret : secrets) EXPECT_EQ(entry.line.find(secret), std::string::npos) << entry.line;
  }
  const auto has = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  // These lines must be present, or the search for secrets would also pass on an empty log. The
  // port is read from the redirect address, because it is not known beforehand.
  EXPECT_TRUE(has("ZORVAPI desktop OAuth started callback_port=" +
                  std::to_string(tvq::common::parse_url(query.at("redirect_uri"))->port.value_or(0))));
  EXPECT_TRUE(has("ZORVAPI desktop OAuth callback received"));
  EXPECT_TRUE(has("ZORVAPI desktop OAuth exchange decoded providers=2 account_present=true"));
  EXPECT_TRUE(has("ZORVAPI desktop OAuth applied connection_status=connected account_present=true routes=2 models=4"));
}

// The stand-in browser program, started by the opener the test builds use.
TEST_F(BrowserSignIn, TheStandInBrowserProgramPlaysThroughTheProgramOpener) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  component_.place_shim();
  const fs::path folder = component_.sandbox().root() / "browser";
  fs::create_directories(folder);
  tvq::testing::write_file(folder / "script.json",
                           json::array({{{"get", "/favicon.ico"}}, {{"get", "/oauth/callback?state={state}&code=p1"}}})
                               .dump());
  component_.sandbox().set_env("TVQ_STAND_IN_BROWSER", tvq::platform::path_to_utf8(folder));
  auto opener = tvq::platform::program_opener(tvq::testing::stand_in_browser_program());
  const auto status = routing::connect_with_browser(*opener, settings_);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->connection_status, tvq::records::QuorixConnectionStatus::Connected);
  EXPECT_EQ(relay_.bodies().at(0)["authorization_code"], "p1");
  // There is no thread to join for another process, so the answers file is polled: 200 rounds of
  // 50 ms, about ten seconds at most. Running out is not reported here but by the size check
  // below.
  for (int i = 0; i < 200 && !fs::exists(folder / "answers.json"); ++i) std::this_thread::sleep_for(50ms);
  // With exceptions off, text that does not parse becomes a discarded value, which fails the size
  // check instead of throwing.
  const json answers = json::parse(tvq::testing::read_file(folder / "answers.json"), nullptr, false);
  ASSERT_EQ(answers.size(), 2u);
  // The foreign path gets a page saying so, and the listener stays up for the real callback.
  EXPECT_EQ(answers[0], routing::callback_page(false, routing::callback_bad_path_text));
  EXPECT_EQ(answers[1], routing::callback_page(true, routing::callback_received_text));
}

// The exchange as a real build sends it: the built-in addresses, with
// https_proxy naming a recorder that ends each tunnel's TLS itself, so the
// request lines show the host and path that leave the machine.
TEST(BrowserSignInThroughAProxy, TheExchangeReachesTheRelaysHostUnderItsPath) {
  TVQ_SKIP_WITHOUT_TLS_ENDING_PROXY();
  QuorixComponent component;
  component.place_shim();
  component.script({{"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}});
  const auto proxy = tvq::test::relay_behind_proxy(component.sandbox(), relay_payload());
  // The relay and website addresses keep their built-in values, which are what this test is about.
  routing::BrowserSignInSettings settings;
  // The proxy ends TLS with its own certificate, so the sign-in must accept its authority or the
  // handshake fails.
  settings.install.addresses.extra_ca_file = proxy->ca_file();
  settings.wait = {.limit = 60s, .poll = 10ms, .read_timeout = 2s};

  ScriptedBrowser browser(callback_with("state={state}&code=c1"));
  const auto status = routing::connect_with_browser(browser, settings);
  browser.finish();
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->connection_status, tvq::records::QuorixConnectionStatus::Connected);
  // The CONNECT line shows host and port alone; the path and the Host header can be read just
  // because the recorder opens the tunnel.
  EXPECT_EQ(tvq::test::proxied_request_lines(*proxy),
            (std::vector<std::string>{"CONNECT api.zorv.dev:443 HTTP/1.1",
                                      "POST /api/v1/codex-install/desktop/exchange HTTP/1.1", "Host: api.zorv.dev"}));
}

// The command: the busy check first, the window brought back after the
// sign-in whatever its outcome, with each window failure ignored.
TEST(BrowserSignInCommand, TheMainWindowComesBackAfterAFailureButNotAfterABusyRefusal) {
  QuorixComponent component;
  tvq::test::CommandWorld world;
  // The sign-in fails as soon as it tries to open the browser, so this test needs no relay.
  world.opener.refusal = "no browser here";
  // A failing first step must not stop the later ones, and its text must not replace the sign-in's
  // own error in the answer.
  world.windows.window->failures["show"] = "hidden for good";
  const auto failed = world.call("quorix_connect_zorv_oauth");
  ASSERT_TRUE(failed.answer);
  EXPECT_EQ(*failed.answer,
            tvq::test::err_record("engine_error", "update engine error: 无法打开 ZORVAPI 浏览器授权页：no browser here"));
  EXPECT_EQ(world.journal.with_prefix("window "), (std::vector<std::string>{"show", "unminimize", "focus"}));
  ASSERT_EQ(world.opener.opened.size(), 1u);

  // The operation is left running, so the next sign-in meets the busy check.
  const auto begun = world.call("begin_operation", {{"kind", "update"}});
  ASSERT_TRUE(begun.answer && begun.answer->ok);
  EXPECT_EQ(world.call("quorix_connect_zorv_oauth").answer,
            tvq::test::err_record("operation_busy", "有正在进行的安装或更新，请稍后再保存配置"));
  // The counts are still those of the first call: three window steps and one opened address, so
  // the refusal came before both.
  EXPECT_EQ(world.journal.with_prefix("window ").size(), 3u);
  EXPECT_EQ(world.opener.opened.size(), 1u);
}

TEST(BrowserSignInSession, TheDriverSignsInThroughTheStandInBrowser) {
  TVQ_SKIP_ON_WINE_CRYPTO_GAP();
  QuorixComponent component;
  auto& sandbox = component.sandbox();
  component.script({{"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}, {"service", {{"exit", 0}}}});
  component.place_shim();
  RelayStandIn relay(sandbox.root());
  relay.payload(relay_payload());
  // The driver is a process of its own, out of reach of a settings object in this test, so the
  // addresses go to it through a file named in the environment.
  const fs::path addresses = sandbox.root() / "addresses.json";
  tvq::testing::write_file(addresses, json{{"relayOrigin", relay.origin()},
                                           {"website", website},
                                           {"caFile", tvq::platform::path_to_utf8(relay.ca_file())}}
                                          .dump());
  sandbox.set_env("TVQ_TEST_SERVICE_ADDRESSES", tvq::platform::path_to_utf8(addresses));
  const fs::path browser = sandbox.root() / "browser";
  fs::create_directories(browser);
  // The wrong state comes first, to show that the listener keeps waiting in the driver as well.
  tvq::testing::write_file(browser / "script.json",
                           json::array({{{"get", "/oauth/callback?state=wrong"}},
                                        {{"get", "/oauth/callback?state={state}&code=driver-code"}}})
                               .dump());
  sandbox.set_env("TVQ_STAND_IN_BROWSER", tvq::platform::path_to_utf8(browser));
  sandbox.set_env("TVQ_DRIVER_OPENER", tvq::platform::path_to_utf8(tvq::testing::stand_in_browser_program()));
  const fs::path log_file = sandbox.root() / "driver.log";
  sandbox.set_env("TVQ_DRIVER_LOG_FILE", tvq::platform::path_to_utf8(log_file));
  {
    // The block ends the session before the log and the opened address are read.
    tvq::test::DriverSession driver;
    const json connected = driver.ok("quorix_connect_zorv_oauth");
    EXPECT_EQ(connected["connectionStatus"], "connected");
    EXPECT_EQ(connected["account"]["email"], "user@example.com");
    EXPECT_EQ(connected["routes"].size(), 2u);
    // A separate command must find the connection too, which shows that it was kept and not just
    // reported in the first answer.
    EXPECT_EQ(driver.ok("quorix_status")["connectionStatus"], "connected");
  }
  ASSERT_EQ(relay.bodies().size(), 1u);
  EXPECT_EQ(relay.bodies()[0]["authorization_code"], "driver-code");
  const std::string opened = tvq::testing::read_file(browser / "opened.txt");
  EXPECT_TRUE(opened.starts_with(website + "/tessarin/connect?state=")) << opened;
  const std::string log = tvq::testing::read_file(log_file);
  EXPECT_NE(log.find("ZORVAPI desktop OAuth callback received"), std::string::npos);
  // The verifier is made afresh in the driver, so the relay's copy is the one place to learn it.
  EXPECT_EQ(log.find(relay.bodies()[0]["code_verifier"].get<std::string>()), std::string::npos);
}

}  // namespace browser_sign_in_test
