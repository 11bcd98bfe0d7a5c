/*
 * Drives a DevTools WebSocket session against a scripted peer and pins how commands, replies,
 * timeouts and closing interact. A test gives the peer a script that maps each command to frames,
 * opens a session to it on a ClientPool, and compares results flattened to strings. Small
 * coroutines hold the sequences that need several commands in flight or a close in the middle.
 * Objects are declared so that the session goes before the peer and the pool, which both have to
 * be running while it closes. The last test covers connections that never open.
 */
#include "codex-theme-engine/src/cdp_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "codex-theme-engine/tests/cdp_peers.h"
#include "testing/deadlines.h"

namespace cdp_session_test {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tvq::records::TargetInfo;
using tvq::theme::CdpSession;
using tvq::theme::CdpSessionLimits;
using tvq::theme::testing::ClientPool;
using tvq::theme::testing::RawPiece;
using tvq::theme::testing::ScriptedTcpPeer;
using tvq::theme::testing::ScriptedWsPeer;
using tvq::theme::testing::WsAction;
using tvq::theme::testing::ws_binary;
using tvq::theme::testing::ws_close;
using tvq::theme::testing::ws_text;
namespace asio = boost::asio;

// For commands that must time out: nothing valid ever answers them.
constexpr CdpSessionLimits short_limits{std::chrono::seconds(5), std::chrono::milliseconds(400)};
// For commands that get their answer: a loaded machine may take seconds.
constexpr CdpSessionLimits answered_limits{tvq::testing::connect_safety_net, tvq::testing::total_safety_net};

// Only the WebSocket URL varies between cases; connect() checks it against the port passed beside
// it.
TargetInfo page_target(const std::string& ws_url) { return TargetInfo{"P", "Codex", "app://-/index.html", "page", ws_url}; }

std::uint16_t port_of(const ScriptedWsPeer& peer) { return peer.port(); }

CdpSession open(ClientPool& client, const ScriptedWsPeer& peer, CdpSessionLimits limits = answered_limits) {
  auto opened = client.run(CdpSession::connect(page_target(peer.url()), port_of(peer), limits));
  // A failed connection throws with its own text, so a test stops at the cause instead of going on
  // without a session.
  if (!opened) throw std::runtime_error(opened.error().display());
  return std::move(*opened);
}

std::string outcome_text(const CdpSession::Result& result) {
  // A missing result prints as "value:null", which the prefix keeps apart from every error text.
  // dump() writes compact JSON with object keys in sorted order.
  return result ? "value:" + result->dump() : result.error().display();
}

// Echoes the command's id and splices the members in as raw text, so a case can send any shape.
// With id 1, "result":2 gives {"id":1,"result":2}, and empty members give {"id":1}.
std::string reply(const json& command, const std::string& members) {
  return R"({"id":)" + command["id"].dump() + (members.empty() ? "" : "," + members) + "}";
}

// Session and method are taken by value so that the coroutine frame owns them while it is
// suspended. Copies of a session share one connection and one id counter.
asio::awaitable<std::string> send_text(CdpSession session, std::string method) {
  co_return outcome_text(co_await session.send(std::move(method), json::object()));
}

TEST(CdpSession, RepliesAreMatchedByIntegerIdOnly) {
  struct Case {
    const char* name;
    std::function<std::vector<WsAction>(const json&)> answer;
    std::string expected;
  };
  // Each row answers a single command, whose id is 1. An error wins over a result beside it, a
  // missing message reads as "?", and a code that is fractional or too large for a signed 64-bit
  // integer reads as 0. Where no frame carries the integer id 1, the command must run into its
  // time limit.
  const Case cases[] = {
      {"result", [](const json& c) { return std::vector{ws_text(reply(c, R"("result":{"a":[1,2]})"))}; },
       R"(value:{"a":[1,2]})"},
      {"no result", [](const json& c) { return std::vector{ws_text(reply(c, ""))}; }, "value:null"},
      {"error beside result",
       [](const json& c) {
         return std::vector{ws_text(reply(c, R"("result":{},"error":{"code":-32000,"message":"Target closed"})"))};
       },
       "cdp: Target closed (-32000)"},
      {"error without message, fractional code",
       [](const json& c) { return std::vector{ws_text(reply(c, R"("error":{"code":1.5})"))}; }, "cdp: ? (0)"},
      {"error code beyond i64",
       [](const json& c) { return std::vector{ws_text(reply(c, R"("error":{"message":"m","code":18446744073709551615})"))}; },
       "cdp: m (0)"},
      {"notification and noise first",
       [](const json& c) {
         // Four frames must be skipped before the reply counts: a notification without an id, text
         // that isn't JSON, an array, and a binary frame holding an otherwise valid reply. Getting
         // 2 and not 1 shows that the binary one was ignored, and that a matching id makes a reply
         // even beside a "method" member.
         return std::vector{ws_text(R"({"method":"Page.loadEventFired","params":{"timestamp":1}})"),
                            ws_text("not json"), ws_text("[1,2]"), ws_binary(reply(c, R"("result":1)")),
                            ws_text(reply(c, R"("method":"x","result":2)"))};
       },
       "value:2"},
      {"id as a fraction",
       [](const json& c) {
         // Sends 1.0 for id 1: equal in value, but not an integer in JSON, so it must not match.
         return std::vector{ws_text(R"({"id":)" + std::to_string(c["id"].get<int>()) + R"(.0,"result":1})")};
       },
       "cdp: CDP command timed out: Probe.method"},
      {"id as text",
       [](const json& c) { return std::vector{ws_text(R"({"id":")" + c["id"].dump() + R"(","result":1})")}; },
       "cdp: CDP command timed out: Probe.method"},
      {"negative id", [](const json&) { return std::vector{ws_text(R"({"id":-1,"result":1})")}; },
       "cdp: CDP command timed out: Probe.method"},
      {"another id", [](const json& c) { return std::vector{ws_text(R"({"id":)" + std::to_string(c["id"].get<int>() + 100) + R"(,"result":1})")}; },
       "cdp: CDP command timed out: Probe.method"},
  };
  ClientPool client;
  for (const auto& row : cases) {
    ScriptedWsPeer peer([&](int, const json& command) { return row.answer(command); });
    // Rows that must time out use the 400 ms limit to keep the test short. The others get the
    // generous one, so that a slow machine isn't mistaken for a missing reply.
    const bool times_out = row.expected.starts_with("cdp: CDP command timed out");
    auto session = open(client, peer, times_out ? short_limits : answered_limits);
    EXPECT_EQ(client.run(send_text(session, "Probe.method")), row.expected) << row.name;
    // Comparing the whole list also shows that the command went out exactly once, even when it
    // timed out.
    EXPECT_EQ(peer.commands(0), std::vector<std::string>{R"({"id":1,"method":"Probe.method","params":{}})"}) << row.name;
  }
}

TEST(CdpSession, IdsCountFromOnePerSession) {
  ScriptedWsPeer peer([](int, const json& c) { return std::vector{ws_text(reply(c, R"("result":{})"))}; });
  ClientPool client;
  // The peer numbers connections as it accepts them, and open() returns only after the upgrade.
  // The first session is therefore connection 0 and the second connection 1.
  auto first = open(client, peer);
  auto second = open(client, peer);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.run(send_text(first, "A.b")), "value:{}");
  EXPECT_EQ(client.run(send_text(second, "C.d")), "value:{}");
  const auto ids = [&](int connection) {
    std::vector<std::uint64_t> seen;
    for (const auto& text : peer.commands(connection)) seen.push_back(json::parse(text)["id"].get<std::uint64_t>());
    return seen;
  };
  // Three sends through copies of the first session count 1, 2, 3, while the second session starts
  // again at 1.
  EXPECT_EQ(ids(0), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(ids(1), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(peer.commands(1).front(), R"({"id":1,"method":"C.d","params":{}})");
  // The handshake is the client's own: no Origin (the real peer refuses one).
  EXPECT_EQ(peer.handshake.wait()->find("Origin"), std::string::npos);
}

asio::awaitable<std::vector<std::string>> two_waiting_then_one(CdpSession session) {
  using namespace asio::experimental::awaitable_operators;
  // GCC 12 rejects a co_await inside a braced list.
  auto both = co_await (send_text(session, "Wait.one") && send_text(session, "Wait.two"));
  std::vector<std::string> got{std::get<0>(both), std::get<1>(both)};
  got.push_back(session.is_closed() ? "closed" : "open");
  got.push_back(co_await send_text(session, "After.close"));
  co_return got;
}

TEST(CdpSession, PeerClosingFailsEveryWaitingCommand) {
  // The second command to arrive makes the peer close; neither gets a reply.
  std::atomic<int> received{0};
  ScriptedWsPeer peer([&](int, const json&) {
    // The first command brings the count to 1 and gets no answer; the second brings it to 2 and
    // gets the close. Which of the two arrives first makes no difference.
    return ++received == 2 ? std::vector{ws_close()} : std::vector<WsAction>{};
  });
  ClientPool client;
  // The command limit of 10 s lies well above the 5 s checked below, so finishing sooner shows
  // that the close, not a timeout, released the waiting commands.
  auto session = open(client, peer, {5s, 10s});
  const auto started = std::chrono::steady_clock::now();
  // Commands caught by the close and commands sent after it fail with different texts, which tells
  // the two paths apart.
  EXPECT_EQ(client.run(two_waiting_then_one(session)),
            (std::vector<std::string>{"cdp: CDP socket closed", "cdp: CDP socket closed", "closed",
                                      "cdp: CDP session is closed"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

asio::awaitable<std::vector<std::string>> timed_out_then_answered(CdpSession session) {
  std::vector<std::string> got;
  // Only the first command has a short limit; the second's answer may take
  // as long as a loaded machine needs.
  got.push_back(outcome_text(co_await session.evaluate("slow()", std::chrono::milliseconds(400))));
  got.push_back(co_await send_text(session, "Quick.two"));
  co_return got;
}

TEST(CdpSession, TimedOutCommandLeavesTheSessionUsable) {
  // The first reply comes only with the second command, after its own
  // command has given up: it is dropped.
  ScriptedWsPeer peer([](int, const json& c) {
    // The evaluate command has id 1 and is left unanswered. The next one, id 2, brings the late
    // reply for id 1 and then its own; a session that matched by arrival order would return "late"
    // for it.
    if (c["method"] == "Runtime.evaluate") return std::vector<WsAction>{};
    return std::vector{ws_text(R"({"id":1,"result":"late"})"), ws_text(reply(c, R"("result":"two")"))};
  });
  ClientPool client;
  auto session = open(client, peer);
  EXPECT_EQ(client.run(timed_out_then_answered(session)),
            (std::vector<std::string>{"cdp: CDP command timed out: Runtime.evaluate", R"(value:"two")"}));
  // A timeout ends just the one command and doesn't close the session.
  EXPECT_FALSE(session.is_closed());
}

asio::awaitable<std::string> close_after_a_pause(CdpSession session) {
  // The timer runs on the coroutine's own executor, the client pool. The 100 ms let the other
  // command go out first: one sent after close() would fail with "CDP session is closed" instead
  // of "CDP socket closed".
  asio::steady_timer pause(co_await asio::this_coro::executor, 100ms);
  co_await pause.async_wait(asio::use_awaitable);
  session.close();
  // The second call checks that closing twice does no harm.
  session.close();
  co_return session.is_closed() ? "closed" : "open";
}

asio::awaitable<std::vector<std::string>> close_while_waiting(CdpSession session) {
  using namespace asio::experimental::awaitable_operators;
  // The command waits while the other coroutine closes the session under it, so the close has to
  // wake it.
  auto both = co_await (send_text(session, "Never.answered") && close_after_a_pause(session));
  std::vector<std::string> got{std::get<0>(both), std::get<1>(both)};
  got.push_back(co_await send_text(session, "After.close"));
  co_return got;
}

TEST(CdpSession, CloseSendsACloseFrameAndRefusesLaterCommands) {
  ScriptedWsPeer peer([](int, const json&) { return std::vector<WsAction>{}; });
  ClientPool client;
  auto session = open(client, peer, {5s, 10s});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.run(close_while_waiting(session)),
            (std::vector<std::string>{"cdp: CDP socket closed", "closed", "cdp: CDP session is closed"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // The peer sets this only for a real close frame; a bare disconnect would leave it empty and
  // fail the comparison.
  EXPECT_EQ(peer.client_close.wait(), true);
}

TEST(CdpSession, DroppingTheSessionClosesItsSide) {
  ScriptedWsPeer peer([](int, const json& c) { return std::vector{ws_text(reply(c, R"("result":{})"))}; });
  ClientPool client;
  {
    auto session = open(client, peer);
    EXPECT_EQ(client.run(send_text(session, "A.b")), "value:{}");
  }
  EXPECT_EQ(peer.client_close.wait(), true);
}

asio::awaitable<std::string> evaluate_text(CdpSession session, std::string script) {
  co_return outcome_text(co_await session.evaluate(std::move(script)));
}

TEST(CdpSession, EvaluateReadsTheValueOrTheRendererException) {
  // The mere presence of exceptionDetails means failure, even when it is null or a value stands
  // beside it. A string description is preferred to text, and text is used when the description is
  // absent. A description of the wrong type, such as 5, gives the unknown-exception text and
  // doesn't fall back to text.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"result":{"type":"object","value":{"ok":true}}})", R"(value:{"ok":true})"},
      {R"({"result":{"type":"undefined"}})", "value:null"},
      {R"({"result":{"type":"number","value":0}})", "value:0"},
      {R"({"result":5})", "value:null"},
      {R"({"result":{"type":"object","value":1},"exceptionDetails":{"text":"Uncaught"}})",
       "cdp: renderer evaluation failed: Uncaught"},
      {R"({"result":{},"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: boom\n    at <anonymous>:1:7"}}})",
       "cdp: renderer evaluation failed: Error: boom\n    at <anonymous>:1:7"},
      {R"({"exceptionDetails":null})", "cdp: renderer evaluation failed: unknown renderer exception"},
      {R"({"exceptionDetails":{"exception":{"description":5},"text":"t"}})",
       "cdp: renderer evaluation failed: unknown renderer exception"},
      {R"({"exceptionDetails":{"exception":{"className":"Error"},"text":"t"}})", "cdp: renderer evaluation failed: t"},
      {R"({"exceptionDetails":{"text":7}})", "cdp: renderer evaluation failed: unknown renderer exception"},
  };
  ClientPool client;
  for (const auto& [result, expected] : cases) {
    // Each row becomes the reply's result, so the renderer's value sits two levels down:
    // {"id":1,"result":{"result":{"type":"number","value":0}}} must read as value:0.
    ScriptedWsPeer peer([&](int, const json& c) { return std::vector{ws_text(reply(c, R"("result":)" + result))}; });
    auto session = open(client, peer);
    // The script holds a backslash, a "u" and four hex digits, not the character they stand for.
    // The expected command doubles the backslash, so the renderer receives the script's escape
    // unchanged.
    EXPECT_EQ(client.run(evaluate_text(session, "1 + \"\\u00e9\"")), expected) << result;
    EXPECT_EQ(peer.commands(0), std::vector<std::string>{
                                    R"({"id":1,"method":"Runtime.evaluate","params":{"awaitPromise":true,)"
                                    R"("expression":"1 + \"\\u00e9\"","returnByValue":true,"userGesture":false}})"});
  }
}

TEST(CdpSessionConnect, RefusalsAndFailures) {
  ClientPool client;
  ScriptedWsPeer peer([](int, const json&) { return std::vector<WsAction>{}; });
  // Any port other than the peer's will do. Adding 1 to 65535 would wrap to 0, so that one case
  // uses 1 instead.
  const auto other_port = static_cast<std::uint16_t>(peer.port() == 65535 ? 1 : peer.port() + 1);
  // The URL is on loopback, but its port differs from the one given, and that alone must bring the
  // refusal.
  const auto refused = client.run(CdpSession::connect(page_target(peer.url()), other_port, short_limits));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "cdp: rejected non-loopback CDP WebSocket URL: " + peer.url());
  const auto invalid = client.run(CdpSession::connect(page_target("not a url"), peer.port(), short_limits));
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().display().starts_with("cdp: invalid CDP WebSocket URL: ")) << invalid.error().display();
  // Neither bad target may reach the network: the peer has accepted no connection so far.
  EXPECT_EQ(peer.connections(), 0);

  // A peer that accepts but never answers the upgrade.
  ScriptedTcpPeer silent({}, false);
  const auto started = std::chrono::steady_clock::now();
  // The first limit, 300 ms, covers opening the connection. The 3 s checked below leave room for a
  // slow machine while still showing that the limit took effect.
  const auto timed_out = client.run(CdpSession::connect(
      page_target("ws://127.0.0.1:" + std::to_string(silent.port()) + "/devtools/page/P"), silent.port(),
      {300ms, 1s}));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().display(), "cdp: CDP WebSocket open timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The peer did receive the upgrade request, so the time ran out while waiting for its answer and
  // not while connecting.
  EXPECT_EQ(silent.request.wait()->starts_with("GET /devtools/page/P HTTP/1.1\r\n"), true);

  // A peer that refuses the upgrade, as the real one does for a foreign Origin.
  ScriptedTcpPeer forbidding({{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}}, true);
  // This URL says localhost where the others use 127.0.0.1. The expected "open failed", not
  // "rejected", shows that the name passes the loopback check and that the 403 caused the failure.
  const auto declined = client.run(CdpSession::connect(
      page_target("ws://localhost:" + std::to_string(forbidding.port()) + "/devtools/page/P"), forbidding.port(),
      short_limits));
  ASSERT_FALSE(declined);
  EXPECT_TRUE(declined.error().display().starts_with("cdp: CDP WebSocket open failed: ")) << declined.error().display();
}

}  // namespace

}  // namespace cdp_session_test
