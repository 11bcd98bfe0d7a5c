// The DevTools client against a real peer: Debian's Chromium, headless, on a
// page served from a loopback server.

#include <gtest/gtest.h>

#include <string>

#include "codex-theme-engine/src/cdp_http.h"
#include "codex-theme-engine/src/cdp_session.h"
#include "codex-theme-engine/tests/cdp_peers.h"
#include "records/skin_runtime_records.h"
#include "testing/chromium_page.h"
#include "testing/deadlines.h"
#include "testing/loopback_http_server.h"
#include "testing/sandbox.h"

namespace cdp_chromium_test {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tvq::records::TargetInfo;
using tvq::theme::CdpSession;
using tvq::theme::testing::ClientPool;
using tvq::testing::HeadlessChromium;
namespace asio = boost::asio;

// The title does double duty: fixture_target takes a target only once it shows this exact text,
// and the first test expects it back from document.title. Change all three together.
constexpr std::string_view fixture_page =
    "<!doctype html><html><head><title>Tessarin fixture</title></head><body>skin</body></html>";

// Members are destroyed in reverse order, so client_ goes first, then chromium_, and only then the
// server and the sandbox whose root the browser was given.
class ChromiumPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is then not run, so the still null chromium_
    // is never dereferenced.
    if (const auto reason = HeadlessChromium::missing_reason()) GTEST_SKIP() << *reason;
    pages_ = std::make_unique<tvq::testing::LoopbackHttpServer>([](const tvq::testing::HttpRequest&) {
      tvq::testing::HttpReply reply;
      reply.body = std::string(fixture_page);
      reply.headers = {"Content-Type: text/html; charset=utf-8"};
      return reply;
    });
    page_url_ = pages_->url("/fixture.html");
    chromium_ = std::make_unique<HeadlessChromium>(page_url_, sandbox_.root());
  }

  // Chromium may still be starting on a loaded machine: its endpoint gets
  // the same generous wait as the page list below.
  bool devtools_answers() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (client_.run(tvq::theme::devtools_port_ready(chromium_->port()))) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The fixture page's entry, once Chromium lists it loaded (with its title).
  TargetInfo fixture_target() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      // A failed fetch counts as not ready yet and is retried, while a body that does not parse
      // throws at once. The deadline is checked only between rounds, so the last one may overrun
      // it.
      const auto body = client_.run(tvq::theme::http_get_with_timeout(chromium_->port(), "/json/list", 2s));
      if (body) {
        const auto list = tvq::records::read_target_list_text(*body);
        if (!list) throw std::runtime_error("target list parse failed: " + list.error().message);
        for (const auto& target : *list) {
          if (target.type == "page" && target.url == page_url_ && target.title == "Tessarin fixture") return target;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("chromium never listed the fixture page");
  }

  // The limits only end a hang: Chromium beside a full load answers many
  // times slower than alone.
  CdpSession open(tvq::theme::CdpSessionLimits limits = {tvq::testing::connect_safety_net,
                                                        tvq::testing::total_safety_net}) {
    // fixture_target runs its own wait of up to 30 seconds before connect is even called, outside
    // the limits passed here.
    auto opened = client_.run(CdpSession::connect(fixture_target(), chromium_->port(), limits));
    if (!opened) throw std::runtime_error(opened.error().display());
    return std::move(*opened);
  }

  tvq::testing::Sandbox sandbox_;
  std::unique_ptr<tvq::testing::LoopbackHttpServer> pages_;
  std::string page_url_;
  std::unique_ptr<HeadlessChromium> chromium_;
  ClientPool client_;
};

// The "value:" prefix keeps a returned string apart from an error's text. dump() writes object
// keys sorted, so a script's {title, list} comes out with "list" first.
std::string outcome_text(const CdpSession::Result& result) {
  return result ? "value:" + result->dump() : result.error().display();
}

// Session and script are taken by value so that they live in the coroutine's frame across the
// suspension; a reference to a temporary argument could dangle.
asio::awaitable<std::string> evaluate_text(CdpSession session, std::string script) {
  co_return outcome_text(co_await session.evaluate(std::move(script)));
}

asio::awaitable<std::string> send_text(CdpSession session, std::string method) {
  co_return outcome_text(co_await session.send(std::move(method), json::object()));
}

TEST_F(ChromiumPeer, EndpointAndSessionAnswerAsTheClientExpects) {
  EXPECT_TRUE(devtools_answers());
  auto session = open();
  EXPECT_EQ(client_.run(evaluate_text(session, "({title: document.title, list: [1, 'two', true]})")),
            R"(value:{"list":[1,"two",true],"title":"Tessarin fixture"})");
  EXPECT_EQ(client_.run(evaluate_text(session, "undefined")), "value:null");
  // Only the start is compared, because Chromium's description of an Error goes on with its stack
  // trace.
  EXPECT_TRUE(client_.run(evaluate_text(session, "Promise.reject(new Error('boom'))"))
                  .starts_with("cdp: renderer evaluation failed: Error: boom"));
  // A protocol error ends just this one call: the same session must still answer Runtime.enable
  // next.
  EXPECT_EQ(client_.run(send_text(session, "No.such")), "cdp: 'No.such' wasn't found (-32601)");
  EXPECT_EQ(client_.run(send_text(session, "Runtime.enable")), "value:{}");

  session.close();
  EXPECT_TRUE(session.is_closed());
  EXPECT_EQ(client_.run(send_text(session, "Runtime.evaluate")), "cdp: CDP session is closed");

  chromium_->stop();
  EXPECT_FALSE(client_.run(tvq::theme::devtools_port_ready(chromium_->port())));
}

TEST_F(ChromiumPeer, ScriptsOfTensOfMegabytesGoOutWhole) {
  // Outgoing messages carry no cap; the answer stays small. Seven seconds on
  // a quiet machine, forty times that beside a full load.
  auto session = open({tvq::testing::connect_safety_net, 600s});
  // The 64 bytes held back leave room for the 57 around the x's, so the script is 33,999,993
  // bytes. The literal holds 33,999,936 x's plus the "!", which is size - 63.
  const std::size_t size = 34 * 1000 * 1000;
  std::string script = "globalThis.__tvqLarge = '";
  script.append(size - 64, 'x');
  script += "!'; globalThis.__tvqLarge.length";
  // The longer limit is needed both here and in open, or the shorter of the two would end the
  // transfer.
  EXPECT_EQ(client_.run(evaluate_text(session, std::move(script)), 600s), "value:" + std::to_string(size - 63));
  // The global outlives the first evaluation, so its tail can be read separately; the "!" marks
  // the true end.
  EXPECT_EQ(client_.run(evaluate_text(session, "globalThis.__tvqLarge.slice(-3)")), R"(value:"xx!")");
}

}  // namespace

}  // namespace cdp_chromium_test
