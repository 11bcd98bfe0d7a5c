// The browser sign-in's loopback end and its address, in both builds: the
// PKCE values and the authorization address, the request checks, the two
// status pages (golden files in src/tests/golden/oauth_pages), and the
// listener played against by a scripted browser: unusable requests on the
// way, a silent client, the deadline with and without requests arriving.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/sha256.h"
#include "common/url_parse.h"
#include "src/app/routing/browser_sign_in.h"
#include "src/app/routing/oauth_callback.h"
#include "testing/browser_script.h"
#include "testing/deadlines.h"
#include "testing/sandbox.h"

namespace oauth_loopback_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using namespace std::chrono_literals;
using nlohmann::json;
using routing::OAuthCallback;
using tvq::errors::ManagerError;

// The fields are state, verifier and challenge, in that order. The state and the challenge turn up
// in the expected address below; the verifier must not. Fixed values let addresses be compared as
// whole strings.
const routing::PkceValues fixed_pkce = {"STATE_abcdefghijklmnopqrstuvwxyz-0123456789A",
                                        "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                        "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"};

// 43 characters is what 32 bytes take in base64 without padding: 256 bits at 6 per character make
// 42.67, rounded up. An "=", or a "+" or "/" of the ordinary alphabet, fails the check.
bool url_safe_token(const std::string& text) {
  if (text.size() != 43) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

TEST(OAuthAddress, PkceValuesAreFreshTokensAndTheChallengeIsTheVerifiersDigest) {
  const auto first = routing::make_pkce_values();
  const auto second = routing::make_pkce_values();
  ASSERT_TRUE(first && second);
  for (const auto* v : {&*first, &*second}) {
    EXPECT_TRUE(url_safe_token(v->state)) << v->state;
    EXPECT_TRUE(url_safe_token(v->verifier)) << v->verifier;
    // The digest is taken over the verifier's 43 characters themselves, not over bytes decoded
    // from them.
    EXPECT_EQ(v->challenge, tvq::common::encode_base64url_unpadded(tvq::common::sha256_raw(v->verifier).value()));
  }
  // The state travels openly in the address, so a verifier equal to it would be given away.
  EXPECT_NE(first->state, first->verifier);
  EXPECT_NE(first->state, second->state);
  EXPECT_NE(first->verifier, second->verifier);
}

// The website contributes only its scheme, host and port: path, query and fragment are dropped,
// scheme and host come out in lower case, and a port such as 8443 is kept.
TEST(OAuthAddress, FourFormEncodedParametersInOrderOnTheWebsitesOrigin) {
  const std::string redirect = routing::oauth_redirect_uri(4567);
  EXPECT_EQ(redirect, "http://127.0.0.1:4567/oauth/callback");
  // Inside the query the redirect's ":" and "/" become %3A and %2F; the state and the challenge
  // are made of characters that need no escaping.
  const std::string tail =
      "/tessarin/connect?state=STATE_abcdefghijklmnopqrstuvwxyz-0123456789A"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4567%2Foauth%2Fcallback"
      "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256";
  struct Case {
    std::string website;
    std::string address;
  };
  for (const auto& c : std::vector<Case>{{"https://zorv.example.com", "https://zorv.example.com" + tail},
                                         {"https://zorv.example.com/some/page?x=1#top", "https://zorv.example.com" + tail},
                                         {"HTTPS://Zorv.Example.com:8443/", "https://zorv.example.com:8443" + tail}}) {
    EXPECT_EQ(routing::authorization_address(c.website, redirect, fixed_pkce), c.address) << c.website;
  }
  // Nothing at all, no scheme, no host, and a blank inside the host: each is refused with an
  // error, not turned into a broken address.
  for (const std::string website : {"", "zorv.example.com", "https://", "https://exa mple.com"}) {
    const auto refused = routing::authorization_address(website, redirect, fixed_pkce);
    ASSERT_FALSE(refused) << website;
    EXPECT_EQ(refused.error().kind, ManagerError::Kind::Internal) << website;
    EXPECT_TRUE(refused.error().text.starts_with("ZORVAPI 授权地址无效：")) << refused.error().text;
  }
}

// The first check that fails picks the message: request line, then target, then path, then state,
// then the website's own error. The POST case has the right path and state and is still malformed,
// and /oauth/callback/ with the right state is still a wrong path.
TEST(OAuthCallbackRequest, RequestLineTargetPathAndStateAreCheckedInOrder) {
  const std::string state = fixed_pkce.state;
  struct Case {
    std::string bytes;
    bool success;
    std::string_view message;
    // Set as soon as the state matches, so a refusal carries one although success is false; empty
    // for requests that do not settle the sign-in.
    std::optional<OAuthCallback> callback;
  };
  const std::string ok_target = "/oauth/callback?state=" + state;
  // Repeated parameters count with their last value: the right state followed by "other" fails,
  // "other" followed by the right state passes, and code=c1&code=c2 gives c2. Values are
  // form-decoded, so a%2Bb+c becomes "a+b c". An error parameter means refusal even when it is
  // empty, and a missing code reads as an empty string.
  const std::vector<Case> cases = {
      {"", false, routing::callback_malformed_text, std::nullopt},
      {"\r\nGET " + ok_target + " HTTP/1.1\r\n", false, routing::callback_malformed_text, std::nullopt},
      {"GET", false, routing::callback_malformed_text, std::nullopt},
      {"GET \r\n", false, routing::callback_malformed_text, std::nullopt},
      {"get " + ok_target + " HTTP/1.1\r\n", false, routing::callback_malformed_text, std::nullopt},
      {"POST " + ok_target + "&code=c HTTP/1.1\r\n", false, routing::callback_malformed_text, std::nullopt},
      {"GET :99999/oauth/callback HTTP/1.1\r\n", false, routing::callback_bad_address_text, std::nullopt},
      {"GET /favicon.ico HTTP/1.1\r\n", false, routing::callback_bad_path_text, std::nullopt},
      {"GET /oauth/callback/?state=" + state + " HTTP/1.1\r\n", false, routing::callback_bad_path_text, std::nullopt},
      {"GET /oauth/callback?state=" + state + "x HTTP/1.1\r\n", false, routing::callback_state_mismatch_text,
       std::nullopt},
      {"GET /oauth/callback?code=c HTTP/1.1\r\n", false, routing::callback_state_mismatch_text, std::nullopt},
      {"GET /oauth/callback?state=" + state + "&state=other HTTP/1.1\r\n", false,
       routing::callback_state_mismatch_text, std::nullopt},
      // Several blanks before the target, no version, no line end.
      {"GET   " + ok_target + "&code=a%2Bb+c", true, routing::callback_received_text, OAuthCallback{std::nullopt, "a+b c"}},
      {"GET /oauth/callback?state=other&state=" + state + "&code=c1&code=c2 HTTP/1.1\r\nHost: x\r\n\r\n", true,
       routing::callback_received_text, OAuthCallback{std::nullopt, "c2"}},
      {"GET " + ok_target + "&error=access_denied&code=c HTTP/1.1\r\n", false, routing::callback_refused_text,
       OAuthCallback{"access_denied", "c"}},
      {"GET " + ok_target + "&error= HTTP/1.1\r\n", false, routing::callback_refused_text, OAuthCallback{"", ""}},
      // Bytes that are not UTF-8 reach the texts replaced.
      {"GET " + ok_target + "&error=%FF\xFE HTTP/1.1\r\n", false, routing::callback_refused_text,
       OAuthCallback{"\xEF\xBF\xBD\xEF\xBF\xBD", ""}},
  };
  for (const auto& c : cases) {
    const auto verdict = routing::judge_callback_request(c.bytes, state);
    EXPECT_EQ(verdict.success, c.success) << c.bytes;
    EXPECT_EQ(verdict.message, c.message) << c.bytes;
    EXPECT_EQ(verdict.callback, c.callback) << c.bytes;
  }
}

// A missing TVQ_SOURCE_DIR fails the calling test through EXPECT, as ASSERT cannot be used in a
// function that returns a value; the empty string then makes the comparison fail too.
std::string golden(const std::string& name) {
  const char* source = std::getenv("TVQ_SOURCE_DIR");
  EXPECT_NE(source, nullptr);
  if (source == nullptr) return {};
  return tvq::testing::read_file(fs::path(source) / "src/tests/golden/oauth_pages" / name);
}

TEST(OAuthCallbackPage, BothVariantsMatchTheirGoldenFilesWithTheByteLength) {
  struct Case {
    bool success;
    std::string_view message;
    const char* file;
  };
  for (const auto& c : {Case{true, routing::callback_received_text, "success.http"},
                        Case{false, routing::callback_state_mismatch_text, "failure.http"}}) {
    const std::string answer = routing::callback_page(c.success, c.message);
    EXPECT_EQ(answer, golden(c.file)) << c.file;
    if (const char* binary = std::getenv("TVQ_BINARY_DIR"); binary != nullptr && answer != golden(c.file)) {
      // The page as made now, for a reviewed update of the golden file.
      tvq::testing::write_file(fs::path(binary) / "oauth_pages" / c.file, answer);
    }
    // The first blank line ends the headers; + 4 skips its \r\n\r\n, leaving exactly the body
    // whose bytes Content-Length has to count.
    const std::size_t split = answer.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string body = answer.substr(split + 4);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(body.find(std::string(c.message)), std::string::npos);
  }
  // A message is text, never markup.
  const std::string escaped = routing::callback_page(false, "<img src=x onerror=alert(1)>&\"'");
  EXPECT_EQ(escaped.find("<img"), std::string::npos);
  // The ampersand has to be escaped before or together with the others: replacing it last would
  // turn a finished &lt; into &amp;lt;.
  EXPECT_NE(escaped.find("&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;"), std::string::npos);
}

// The listener's port played against on a thread of its own.
struct ScriptRun {
  std::expected<OAuthCallback, ManagerError> outcome;
  // One entry for each get, send or silent step, in script order; a pause adds none. An empty
  // string means no answer came back.
  std::vector<std::string> answers;
  std::chrono::steady_clock::duration took{};
};

// The listener is opened first because its port goes into the address, and the address is all the
// browser thread is given besides its steps. The wait runs on the test's thread and returns at the
// first settling request or at the deadline.
ScriptRun run_script(const json& steps, const routing::CallbackWait& wait) {
  auto listener = routing::CallbackListener::open();
  EXPECT_TRUE(listener);
  // Leaves before the thread exists; a std::thread destroyed while joinable would terminate the
  // process.
  if (!listener) return {std::unexpected(listener.error()), {}, {}};
  EXPECT_NE(listener->port(), 0);
  const auto address =
      routing::authorization_address("https://zorv.example.com", routing::oauth_redirect_uri(listener->port()),
                                     fixed_pkce);
  EXPECT_TRUE(address);
  std::vector<std::string> answers;
  // The thread writes answers by reference, so they may be read only after join().
  std::thread browser([&] { answers = tvq::testing::play_browser_script(address.value_or(""), steps); });
  const auto start = std::chrono::steady_clock::now();
  auto outcome = listener->wait(fixed_pkce.state, wait);
  const auto took = std::chrono::steady_clock::now() - start;
  // Closing comes before joining: steps still left in the script then find the port shut, where an
  // open port that nobody serves would keep them waiting.
  listener->close();
  browser.join();
  return {std::move(outcome), std::move(answers), took};
}

// Every request has all the time a loaded machine needs to arrive.
const routing::CallbackWait quick_wait{.limit = tvq::testing::total_safety_net, .poll = 10ms,
                                       .read_timeout = tvq::testing::connect_safety_net};

// A request that does not settle the sign-in gets its page and the wait goes on; the first one
// with the right state ends it, be it a code, a refusal or neither. {state} in a step stands for
// the state from the address handed to the script.
TEST(OAuthCallbackWait, UnusableRequestsGetTheirPagesUntilTheRightStateArrives) {
  struct Case {
    std::string name;
    json steps;
    std::vector<std::string_view> pages;  // the message each answer carries
    OAuthCallback callback;
  };
  const std::vector<Case> cases = {
      {"browser noise first",
       json::array({{{"get", "/favicon.ico"}},
                    {{"get", "/oauth/callback?state=wrong&code=c0"}},
                    {{"send", "POST /oauth/callback?state={state}&code=c0 HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}},
                    {{"send", "GET :99999/oauth/callback HTTP/1.1\r\n\r\n"}},
                    {{"get", "/oauth/callback?state={state}&code=c1"}}}),
       {routing::callback_bad_path_text, routing::callback_state_mismatch_text, routing::callback_malformed_text,
        routing::callback_bad_address_text, routing::callback_received_text},
       {std::nullopt, "c1"}},
      {"a doubled state counts with its last value",
       json::array({{{"get", "/oauth/callback?state={state}&state=wrong&code=c0"}},
                    {{"get", "/oauth/callback?state=wrong&state={state}&code=c2"}}}),
       {routing::callback_state_mismatch_text, routing::callback_received_text},
       {std::nullopt, "c2"}},
      {"refused at the website",
       json::array({{{"get", "/oauth/callback?error=access_denied&state={state}"}}}),
       {routing::callback_refused_text},
       {"access_denied", ""}},
      {"no code", json::array({{{"get", "/oauth/callback?state={state}"}}}), {routing::callback_received_text},
       {std::nullopt, ""}},
      {"a silent client is let go",
       json::array({{{"silent", true}}, {{"get", "/oauth/callback?state={state}&code=c3"}}}),
       {"", routing::callback_received_text},
       {std::nullopt, "c3"}},
  };
  for (const auto& c : cases) {
    // A silent client is let go once the read timeout passes: a short one
    // keeps the case short. It waits for that, and sends nothing before.
    routing::CallbackWait wait = quick_wait;
    if (std::any_of(c.steps.begin(), c.steps.end(), [](const json& step) { return step.contains("silent"); })) {
      wait.read_timeout = 300ms;
    }
    const auto run = run_script(c.steps, wait);
    ASSERT_TRUE(run.outcome) << c.name << ": " << run.outcome.error().text;
    EXPECT_EQ(*run.outcome, c.callback) << c.name;
    ASSERT_EQ(run.answers.size(), c.pages.size()) << c.name;
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      if (c.pages[i].empty()) {
        EXPECT_EQ(run.answers[i], "") << c.name << " " << i;
        continue;
      }
      // Only the received text goes with the success page. A refusal ends the wait as well, yet
      // its page is the failure one.
      const bool success = c.pages[i] == routing::callback_received_text;
      EXPECT_EQ(run.answers[i], routing::callback_page(success, c.pages[i])) << c.name << " " << i;
    }
  }
}

TEST(OAuthCallbackWait, TheDeadlineEndsTheWaitWithOrWithoutRequestsArriving) {
  const routing::CallbackWait wait{.limit = 400ms, .poll = 10ms, .read_timeout = 2s};
  const auto idle = run_script(json::array(), wait);
  EXPECT_EQ(idle.outcome, std::unexpected(ManagerError::engine("ZORVAPI 浏览器授权超时，请重新连接")));
  // Only a lower bound: a loaded machine may return later, but the wait must not give up early.
  EXPECT_GE(idle.took, 400ms);

  // Wrong states without a pause for three times the limit: the wait still
  // ends at the deadline, and what comes later finds the port closed.
  json steps = json::array();
  // The pauses alone add up to 60 × 20 ms = 1200 ms. If each request restarted the limit, the wait
  // would still be running at the end and would accept the late request below.
  for (int i = 0; i < 60; ++i) {
    steps.push_back({{"get", "/oauth/callback?state=wrong"}});
    steps.push_back({{"pause_ms", 20}});
  }
  steps.push_back({{"get", "/oauth/callback?state={state}&code=late"}});
  const auto busy = run_script(steps, wait);
  EXPECT_EQ(busy.outcome, std::unexpected(ManagerError::engine("ZORVAPI 浏览器授权超时，请重新连接")));
  EXPECT_LT(busy.took, 1200ms);
  // 60 wrong requests and the late one; the pauses leave no answer. The first was served before
  // the deadline, the last came after the port was closed.
  ASSERT_EQ(busy.answers.size(), 61u);
  EXPECT_EQ(busy.answers.front(), routing::callback_page(false, routing::callback_state_mismatch_text));
  EXPECT_EQ(busy.answers.back(), "");
}

TEST(OAuthCallbackWait, APortOfItsOwnPerListenerAndNoneAfterClosing) {
  auto first = routing::CallbackListener::open();
  auto second = routing::CallbackListener::open();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->port(), second->port());
  const std::uint16_t port = first->port();
  first->close();
  // Asked while the second listener is still open: closing one releases its own port, and the
  // request gets no bytes back.
  EXPECT_EQ(tvq::testing::browser_exchange(port, std::string("GET /oauth/callback HTTP/1.1\r\n\r\n"),
                                          tvq::testing::connect_safety_net),
            "");
}

}  // namespace oauth_loopback_test
