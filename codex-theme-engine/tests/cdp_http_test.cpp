/*
 * Runs the DevTools HTTP client against scripted servers on loopback and pins which answers yield
 * a body, which are refused and with what text. A test builds a peer, which listens on a port the
 * system picks, then runs the client coroutine on a ClientPool and compares the outcome as a
 * single string. What the peer saw, the request head or the client's close, is checked afterwards
 * with a bounded wait. Other tests cover the body cap, an unreachable port, deadlines, and the
 * readiness probe built on the same GET.
 */
#include "codex-theme-engine/src/cdp_http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex-theme-engine/tests/cdp_peers.h"

namespace {

using namespace std::chrono_literals;
using tvq::theme::CdpBody;
using tvq::theme::cdp_http_get;
using tvq::theme::devtools_port_ready;
using tvq::theme::http_get_with_timeout;
using tvq::theme::testing::ClientPool;
using tvq::theme::testing::RawPiece;
using tvq::theme::testing::ScriptedTcpPeer;

// The "body:" prefix keeps an empty body ("body:") apart from a refusal, whose text starts with
// "cdp: ", so one comparison covers both outcomes.
std::string outcome_text(const CdpBody& body) { return body ? "body:" + *body : body.error().display(); }

// A port nothing listens on (bound once, then released).
std::uint16_t unused_port() {
  boost::asio::io_context context;
  // Port 0 lets the system choose a free port. The number has to be read while the acceptor is
  // still open; the return then destroys it and frees the port.
  boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

struct AnswerCase {
  const char* name;
  std::vector<RawPiece> pieces;
  // False holds the connection open after the last piece, so a client that waits for end of stream
  // instead of counting bytes runs into its deadline. The "closed mid-..." rows need true, since
  // the close is what they test.
  bool close_after;
  std::string expected;  // "body:..." or the display text
};

TEST(CdpHttpGet, ScriptedAnswersGiveBodyOrTheirRefusal) {
  // 17 bytes of status line and 70000 of filler make 70017, past the 65536-byte head cap, with no
  // blank line anywhere.
  const std::string oversized_head = "HTTP/1.1 200 OK\r\n" + std::string(70000, 'h');
  // Exactly at the cap without a terminator, then the terminator in the
  // read that crosses it.
  std::string at_cap = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Fill: ";
  // The text so far is 44 bytes, so 65492 fill bytes bring it to exactly 65536.
  at_cap += std::string(65536 - at_cap.size(), 'f');
  // Among the rules these rows pin: a length is decimal digits with an optional plus, and the last
  // Content-Length decides even when it is unreadable. The status must be the second word after
  // one single space, so "HTTP/1.1 200" passes while "HTTP/1.1  200 OK" and a bare "200" are
  // refused with the status line as the message.
  const AnswerCase cases[] = {
      {"body cut to length", {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world"}}, false, "body:hello"},
      {"odd case, spaces, plus", {{"HTTP/1.1 200 OK\r\ncontent-LENGTH:   +12\r\n\r\n0123456789ab"}}, false,
       "body:0123456789ab"},
      {"no space after colon", {{"HTTP/1.1 200 OK\r\nContent-Length:2\r\n\r\nok"}}, false, "body:ok"},
      {"zero length, connection held", {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}, false, "body:"},
      {"no reason phrase", {{"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok"}}, false, "body:ok"},
      {"last length wins", {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nabcdef"}}, false,
       "body:abc"},
      {"identity coding ignored", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nok"}},
       false, "body:ok"},
      {"terminator split across writes",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r"}, {"\nbo", 50ms}, {"dy", 50ms}}, false, "body:body"},
      {"invalid UTF-8 in the head", {{"HTTP/1.1 200 \xff\xfe\r\nX-\xc3: y\r\nContent-Length: 2\r\n\r\nok"}}, false,
       "body:ok"},
      {"terminator in the read that crosses the cap", {{at_cap}, {"\r\n\r\nok", 100ms}}, false, "body:ok"},
      {"negative length", {{"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"}}, false,
       "cdp: GET /json/list: missing Content-Length"},
      {"exponent length", {{"HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n"}}, false,
       "cdp: GET /json/list: missing Content-Length"},
      {"empty length", {{"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n"}}, false,
       "cdp: GET /json/list: missing Content-Length"},
      {"a later unreadable length", {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: x\r\n\r\nok"}}, false,
       "cdp: GET /json/list: missing Content-Length"},
      {"length not at line start", {{"HTTP/1.1 200 OK\r\nX-Content-Length: 2\r\n\r\nok"}}, false,
       "cdp: GET /json/list: missing Content-Length"},
      {"chunked beside a length",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: gzip, chunked\r\n\r\nok"}}, false,
       "cdp: GET /json/list: unsupported chunked response"},
      {"not found, body unread", {{"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}}, false,
       "cdp: GET /json/list: HTTP/1.1 404 Not Found"},
      {"no content", {{"HTTP/1.1 204 No Content\r\n\r\n"}}, false, "cdp: GET /json/list: HTTP/1.1 204 No Content"},
      {"two spaces before the status", {{"HTTP/1.1  200 OK\r\nContent-Length: 2\r\n\r\nok"}}, false,
       "cdp: GET /json/list: HTTP/1.1  200 OK"},
      {"status alone", {{"200\r\nContent-Length: 2\r\n\r\nok"}}, false, "cdp: GET /json/list: 200"},
      {"oversized head", {{oversized_head}}, false, "cdp: GET /json/list: oversized response header"},
      {"closed after the status line", {{"HTTP/1.1 200 OK\r\n"}}, true,
       "cdp: GET /json/list: connection closed mid-header"},
      {"bare line feeds end nothing", {{"HTTP/1.1 200 OK\nContent-Length: 2\n\nok"}}, true,
       "cdp: GET /json/list: connection closed mid-header"},
      {"closed mid-body", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"}}, true,
       "cdp: GET /json/list: connection closed mid-body"},
      // The peer then sends nothing more: a client that read on would hang.
      {"one byte over the body cap", {{"HTTP/1.1 200 OK\r\nContent-Length: 8388609\r\n\r\n"}}, false,
       "cdp: GET /json/list: oversized response body"},
  };
  ClientPool client;
  for (const auto& row : cases) {
    // A new peer for each row keeps the recorded request from belonging to an earlier one.
    ScriptedTcpPeer peer(row.pieces, row.close_after);
    const auto got = client.run(http_get_with_timeout(peer.port(), "/json/list", 10s));
    EXPECT_EQ(outcome_text(got), row.expected) << row.name;
    // The peer stores the head before it sends its first piece, so it is there once an answer has
    // come. If none arrived, wait() gives an empty optional, which compares unequal and fails the
    // row.
    EXPECT_EQ(peer.request.wait(), "GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                                       "\r\nConnection: close\r\n\r\n")
        << row.name;
  }
}

TEST(CdpHttpGet, BodyAtTheCapIsAccepted) {
  const std::string body(tvq::theme::cdp_max_body_bytes, 'b');
  // The header spells the cap out as a number. If cdp_max_body_bytes changes, this literal and the
  // 8388609 row above must change with it, or the size check fails.
  ScriptedTcpPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n" + body}}, false);
  ClientPool client;
  const auto got = client.run(cdp_http_get(peer.port(), "/json/list"));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->size(), body.size());
  // The peer holds the connection: the client closes it once it has the body.
  EXPECT_EQ(peer.client_closed.wait(), true);
}

TEST(CdpHttpGet, NothingListeningFailsToConnect) {
  const auto port = unused_port();
  ClientPool client;
  const auto got = client.run(cdp_http_get(port, "/json/version"));
  ASSERT_FALSE(got);
  // Just the prefix is compared, because the system's own error text follows it and differs
  // between platforms.
  EXPECT_TRUE(got.error().display().starts_with("cdp: connect 127.0.0.1:" + std::to_string(port) + ": "))
      << got.error().display();
  // The readiness probe reports the same connect failure as a plain false, not as an error.
  EXPECT_FALSE(client.run(devtools_port_ready(port)));
}

TEST(CdpHttpGet, SilentPeerTimesOutAndItsConnectionIsClosed) {
  // With no pieces the peer reads the request, writes nothing and keeps reading until the client
  // goes away.
  ScriptedTcpPeer peer({}, false);
  ClientPool client;
  const auto started = std::chrono::steady_clock::now();
  const auto got = client.run(http_get_with_timeout(peer.port(), "/json/version", 300ms));
  EXPECT_EQ(outcome_text(got), "cdp: GET /json/version timed out");
  // Only a lower bound is checked: the GET may not give up early, while a slow machine may take
  // longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  // The peer sets this when its own read fails, so true shows that the timeout really closed the
  // socket and did not leave it open.
  EXPECT_EQ(peer.client_closed.wait(), true);
  EXPECT_FALSE(client.run(devtools_port_ready(peer.port(), 300ms)));
  // A limit too large to add to now means no deadline at all.
  ScriptedTcpPeer answering({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}, false);
  // Adding this maximum to the current time would overflow the clock's signed count and could turn
  // the limit into a moment already past.
  EXPECT_EQ(outcome_text(client.run(http_get_with_timeout(answering.port(), "/", std::chrono::nanoseconds::max()))),
            "body:ok");
}

// The deadline passes before the connection, during it, while the request
// goes out or while the answer is awaited: each ends the GET. A cancellation
// that came between two of its steps, or on another of the pool's threads
// than the GET's, was lost, and the GET then waited on the peer for ever.
TEST(CdpHttpGet, DeadlinePassingAtAnyStepEndsTheGet) {
  ScriptedTcpPeer peer({}, false);
  ClientPool client;
  for (int i = 0; i < 200; ++i) {
    // Limits run from 0 to 3900 us in steps of 100, each used five times; i = 57 gives 17 * 100 =
    // 1700 us.
    const std::chrono::microseconds limit(i % 40 * 100);
    // The peer never answers, so a timeout is the one right outcome. A lost deadline would instead
    // make run() throw after its own 60 s bound.
    EXPECT_EQ(outcome_text(client.run(http_get_with_timeout(peer.port(), "/json/version", limit))),
              "cdp: GET /json/version timed out")
        << limit.count() << " us";
  }
}

TEST(DevtoolsPortReady, AsksForAStringBrowserOrDebuggerUrl) {
  // Ready needs a top-level JSON object in which one of the two members is a string. A number,
  // null, an enclosing array, plain text and an empty body all count as not ready.
  const std::pair<std::string, bool> cases[] = {
      {R"({"Browser":"Chrome/156.0","Protocol-Version":"1.3"})", true},
      {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:9345/devtools/browser/x"})", true},
      {R"({"Browser":5})", false},
      {R"({"Browser":null,"webSocketDebuggerUrl":7})", false},
      {R"([{"Browser":"Chrome"}])", false},
      {R"(Browser: Chrome)", false},
      {"", false},
  };
  // The program's own limit (1.2 s) can pass before a loopback answer comes
  // beside a full load under Wine; the body, not the deadline, is judged here.
  constexpr auto answer_limit = 30s;
  ClientPool client;
  for (const auto& [body, ready] : cases) {
    ScriptedTcpPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length:" + std::to_string(body.size()) + "\r\n\r\n" + body}},
                         false);
    EXPECT_EQ(client.run(devtools_port_ready(peer.port(), answer_limit)), ready) << body;
    // value_or turns a request that never came into a failed expectation instead of a read of an
    // empty optional.
    EXPECT_TRUE(peer.request.wait().value_or("").starts_with("GET /json/version HTTP/1.1\r\n"));
  }
  // The 20-byte body alone would count as ready, so the false can come only from the 404 status.
  ScriptedTcpPeer refusing({{"HTTP/1.1 404 Not Found\r\nContent-Length: 20\r\n\r\n{\"Browser\":\"Chrome\"}"}},
                           false);
  EXPECT_FALSE(client.run(devtools_port_ready(refusing.port(), answer_limit)));
}

}  // namespace
