/*
 * Drives the localisation proxy over real loopback sockets and checks what a client receives, what
 * the tunnel service records and what the proxy logs when it closes a connection. A test starts a
 * scripted tunnel service, builds a small configuration pointing at its port, starts the proxy and
 * then speaks raw bytes to it. The service has to exist first because the proxy's configuration
 * needs its port. Log lines and the service's record can lag behind the close the client sees, so
 * they are polled before they are compared. Limits are shortened only in the tests that are about
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "codex-win-engine/src/i18n_proxy_answers.h"
#include "codex-win-engine/tests/i18n_proxy_fixture.h"
#include "testing/log_capture.h"

namespace i18n_proxy_test {

using namespace i18n_proxy_fixture;

// The PAC text depends on the proxy's port, which is known only once a proxy runs, so this is a
// function while the other two answers are constants.
const std::string pac_answer_for(std::uint16_t port) { return we::i18n_pac_answer("tunnel.example", port); }
const std::string refusal(we::i18n_refusal);
const std::string acknowledgement(we::i18n_tunnel_acknowledgement);
// The request line that the proxy accepts for a tunnel; the table below shows that another port,
// host, letter case or HTTP version is refused.
constexpr std::string_view allowed_connect = "CONNECT tunnel.example:443 HTTP/1.1\r\nHost: tunnel.example:443\r\n\r\n";

// The debug lines of closed connections, without their peer.
std::vector<std::string> closings(const tvq::testing::LogCapture& log) {
  // Lines without the peer prefix are skipped, so other log output does not disturb the
  // comparison. The peer's port differs on each run, which is why only the text after " closed: "
  // is kept; that marker is 9 characters long, hence the + 9.
  std::vector<std::string> out;
  for (const auto& entry : log.entries()) {
    const auto at = entry.line.find("ZORV i18n proxy peer=127.0.0.1:");
    if (at == std::string::npos) continue;
    EXPECT_EQ(entry.target, we::i18n_proxy_log_target);
    EXPECT_EQ(entry.level, tvq::log::Level::Debug);
    out.push_back(entry.line.substr(entry.line.find(" closed: ", at) + 9));
  }
  return out;
}

// Each request is sent in the given pieces; the proxy's whole answer and its
// closing line (if any) are checked.
TEST(I18nProxyConnection, RequestHeadsAndTheirAnswers) {
  struct ProxyHeadCase {
    std::string name;
    std::vector<std::string> pieces;
    std::string answer;  // "@pac" for the PAC answer
    std::string closing;  // the logged error, "" when none
    // Ends the client's sending side after the pieces, so the proxy sees the end of the stream
    // while the client can still read an answer.
    bool close_sending = false;
  };
  // The request line with its line end (25 bytes) and "X-Fill: " (8 bytes) make 33, so the fill
  // brings the head to exactly 16,384 bytes without a terminator. The two limit cases below depend
  // on that exact size, which the assertion after the table guards.
  const std::string filler = "GET /proxy.pac HTTP/1.1\r\nX-Fill: " + std::string(16384 - 33, 'f');
  const std::vector<ProxyHeadCase> cases = {
      {"pac", {"GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1:19443\r\n\r\n"}, "@pac", ""},
      {"pac in 1024-byte reads", {"GET /proxy.pac HTTP/1.1\r\nX: " + std::string(3000, 'x') + "\r\n\r\n"}, "@pac", ""},
      {"pac split terminator", {"GET /proxy.pac HTTP/1.1\r\n\r", "\n"}, "@pac", ""},
      {"pac one byte at a time", {"GET /proxy.pac HTTP/1.0\r\nHost: anything\r\n\r\n"}, "@pac", ""},
      {"pac with a body after the head", {"GET /proxy.pac x\r\n\r\nbody bytes"}, "@pac", ""},
      {"pac with a query", {"GET /proxy.pac?x=1 HTTP/1.1\r\n\r\n"}, refusal, ""},
      {"pac in lower case", {"get /proxy.pac HTTP/1.1\r\n\r\n"}, refusal, ""},
      {"head of pac", {"HEAD /proxy.pac HTTP/1.1\r\n\r\n"}, refusal, ""},
      {"connect port 80", {"CONNECT tunnel.example:80 HTTP/1.1\r\n\r\n"}, refusal, ""},
      {"connect other host", {"CONNECT other.example:443 HTTP/1.1\r\n\r\n"}, refusal, ""},
      {"connect upper case", {"CONNECT TUNNEL.EXAMPLE:443 HTTP/1.1\r\n\r\n"}, refusal, ""},
      {"connect 1.0", {"CONNECT tunnel.example:443 HTTP/1.0\r\n\r\n"}, refusal, ""},
      {"plain proxy request", {"GET http://tunnel.example/ HTTP/1.1\r\n\r\n"}, refusal, ""},
      {"not utf-8", {"GET /proxy.pac HTTP/1.1\r\nX: \xff\r\n\r\n"}, refusal, ""},
      // 16,384 bytes without a terminator are read once more: a terminator
      // in that read completes the head (17,408 bytes).
      {"terminator in the read after the limit", {filler + std::string(1020, 'g') + "\r\n\r\n"}, "@pac", ""},
      {"no terminator past the limit", {filler + std::string(1024, 'g') + "\r\n\r\n"}, "", "proxy headers too large"},
      {"client closes mid-head", {"GET /proxy.pac HTTP/1.1\r\n"}, "", "proxy client closed", true},
      {"client closes at once", {}, "", "proxy client closed", true},
  };
  // If the request line or header name above is edited without adjusting the 33, the limit cases
  // would test another boundary, so the test stops here.
  ASSERT_EQ(filler.size(), 16384u);
  PlainTunnelService tunnel({TunnelScript::ready_then_echo});
  // One proxy serves the whole table, so a case that left it stuck or stopped would show in the
  // cases after it.
  ProxyUnderTest proxy(small_config(tunnel.port()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps the closing line of an earlier connection out of this
    // one's comparison.
    tvq::testing::LogCapture log;
    RawClient client(proxy.port());
    for (const auto& piece : c.pieces) {
      // Picked out by name: renaming the case in the table would quietly send it in one write.
      if (c.name == "pac one byte at a time") {
        client.send_in_pieces(piece, 1);
      } else {
        client.send(piece);
      }
      // The pause gives the proxy time to read one piece before the next arrives. Without it
      // "\r\n\r" and "\n" could be read together and the split terminator would go untested.
      std::this_thread::sleep_for(20ms);
    }
    if (c.close_sending) client.shutdown_sending();
    const std::string answer = client.read_to_end();
    // An empty answer alone could also mean a read that gave up, so the close is checked
    // separately.
    EXPECT_TRUE(client.closed());
    // "@pac" is replaced here, once the port is known: the PAC answer names the port the proxy
    // really listens on.
    EXPECT_EQ(answer, c.answer == "@pac" ? pac_answer_for(proxy.port()) : c.answer);
    if (c.closing.empty()) {
      EXPECT_TRUE(closings(log).empty());
    } else {
      // The closing line may be written after the client has seen the close, so wait for it first;
      // the equality that follows also rules out a second line.
      EXPECT_TRUE(eventually([&] { return !closings(log).empty(); }));
      EXPECT_EQ(closings(log), std::vector<std::string>{c.closing});
    }
  }
  // Nothing of these reached the tunnel service.
  EXPECT_TRUE(tunnel.record().handshakes().empty());
}

// Sends 40 chunks of 1,001 to 4,784 bytes, 115,700 in all, and reads each echo before sending the
// next. Stray bytes forwarded by mistake would show twice: ahead of the first echo and in the
// service's record.
TEST(I18nProxyConnection, ConnectIsAcknowledgedAfterReadyAndCarriesBytesBothWays) {
  PlainTunnelService tunnel({TunnelScript::ready_then_echo});
  ProxyUnderTest proxy(small_config(tunnel.port()));
  RawClient client(proxy.port());
  // Bytes after the head, in the same write, are never forwarded.
  client.send(std::string(allowed_connect) + "stray bytes after the head");
  EXPECT_EQ(client.read_exactly(acknowledgement.size()), acknowledgement);
  std::string sent;
  for (int i = 0; i < 40; ++i) {
    // Size and letter both change with each step, so a lost, repeated or reordered chunk cannot
    // pass for another one: i = 0 gives 1,000 times 'A' and i = 1 gives 1,097 times 'B', each with
    // a line feed.
    const std::string chunk = std::string(static_cast<std::size_t>(1000 + i * 97), static_cast<char>('A' + i % 26)) + "\n";
    client.send(chunk);
    sent += chunk;
    EXPECT_EQ(client.read_exactly(chunk.size()), chunk);
  }
  // Ending the client's side ends the whole tunnel: nothing more arrives, the connection closes
  // and the service counts one ended session.
  client.shutdown_sending();
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_TRUE(client.closed());
  ASSERT_TRUE(eventually([&] { return tunnel.record().ended() == 1; }));
  EXPECT_EQ(tunnel.record().received(), sent);
  // The proxy ends a tunnel without a close frame.
  EXPECT_EQ(tunnel.record().close_frames(), 0);
}

// The two clients run one after the other, and the single-byte echo proves that each tunnel was
// really open. Two recorded handshakes then show that a tunnel is not reused for a later CONNECT.
TEST(I18nProxyConnection, TunnelHandshakeCarriesOnlyItsOwnHeadersAndEachConnectOpensOne) {
  PlainTunnelService tunnel({TunnelScript::ready_then_echo});
  ProxyUnderTest proxy(small_config(tunnel.port()));
  for (int i = 0; i < 2; ++i) {
    RawClient client(proxy.port());
    client.send(allowed_connect);
    EXPECT_EQ(client.read_exactly(acknowledgement.size()), acknowledgement);
    client.send("x");
    EXPECT_EQ(client.read_exactly(1), "x");
  }
  const auto handshakes = tunnel.record().handshakes();
  ASSERT_EQ(handshakes.size(), 2u);
  for (const auto& head : handshakes) {
    std::vector<std::string> names;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "GET /i18n-tunnel HTTP/1.1\r");
    // getline removes only the "\n", so the blank line that ends the head reads as "\r".
    while (std::getline(lines, line) && line != "\r") {
      names.push_back(line.substr(0, line.find(':')));
      if (names.back() == "Host") {
        EXPECT_EQ(line, "Host: 127.0.0.1:" + std::to_string(tunnel.port()) + "\r");
      }
    }
    // Sorted because the order of the headers does not matter; comparing the whole list makes an
    // added header, such as one copied from the client's request, fail the test.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key", "Sec-WebSocket-Version",
                                               "Upgrade"}));
  }
}

// Whatever goes wrong before "ready", the client gets no byte at all.
TEST(I18nProxyConnection, EveryReadinessFailureClosesTheClientWithoutAnswer) {
  struct ReadinessCase {
    std::string name;
    TunnelScript script;
    std::string closing;  // "" for the system's own error text
  };
  const std::string not_ready = "ZORV tunnel did not become ready";
  // Taken from the error code because the system's wording differs between platforms.
  const std::string timed_out = error_code(asio::error::timed_out).message();
  const ReadinessCase cases[] = {
      {"READY", TunnelScript::first_upper_ready, not_ready},
      {"binary ready", TunnelScript::first_binary_ready, not_ready},
      {"ping", TunnelScript::first_ping, not_ready},
      {"close", TunnelScript::first_close, not_ready},
      {"end of stream", TunnelScript::end_at_once, not_ready},
      {"silence", TunnelScript::silence, timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvq::testing::LogCapture log;
    // Each case gets its own service and proxy, since the script and the readiness limit are fixed
    // when they are built.
    PlainTunnelService tunnel({c.script});
    auto config = small_config(tunnel.port());
    // Short only where silence is the case: the bad first frames must come
    // before it on a loaded machine too.
    if (c.script == TunnelScript::silence) config.limits.readiness = 300ms;
    ProxyUnderTest proxy(config);
    RawClient client(proxy.port());
    client.send(allowed_connect);
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_TRUE(client.closed());
    ASSERT_TRUE(eventually([&] { return !closings(log).empty(); }));
    EXPECT_EQ(closings(log), std::vector<std::string>{c.closing});
  }
}

// The failure comes earlier than in the readiness cases: there is no tunnel service to connect to,
// and the log carries the system's refusal text.
TEST(I18nProxyConnection, AnUnreachableTunnelClosesTheClientWithoutAnswer) {
  std::uint16_t closed_port = 0;
  {
    // Binding port 0 lets the system pick a free port; leaving the block closes the acceptor, so
    // connections to that port are refused.
    asio::io_context context;
    tcp::acceptor gone(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
    closed_port = gone.local_endpoint().port();
  }
  tvq::testing::LogCapture log;
  ProxyUnderTest proxy(small_config(closed_port));
  RawClient client(proxy.port());
  client.send(allowed_connect);
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_TRUE(client.closed());
  ASSERT_TRUE(eventually([&] { return !closings(log).empty(); }));
  EXPECT_EQ(closings(log), std::vector<std::string>{error_code(asio::error::connection_refused).message()});
}

// Text passed on by mistake would either disturb the nine echoed bytes or turn up in the read to
// the end, which must be empty.
TEST(I18nProxyConnection, TextAfterReadyNeverReachesTheClient) {
  PlainTunnelService tunnel({TunnelScript::text_after_ready});
  ProxyUnderTest proxy(small_config(tunnel.port()));
  RawClient client(proxy.port());
  client.send(allowed_connect);
  EXPECT_EQ(client.read_exactly(acknowledgement.size()), acknowledgement);
  client.send("only this");
  EXPECT_EQ(client.read_exactly(9), "only this");
  client.shutdown_sending();
  EXPECT_EQ(client.read_to_end(), "");
}

// A tunnel-to-client burst past the cap: the messages up to the cap arrive
// whole, the one that crosses it does not, and the tunnel ends.
TEST(I18nProxyConnection, TunnelBytesPastTheCapAreNotDelivered) {
  // The burst is 786,432 bytes, twelve times 65,536, far more than the cap lets through.
  PlainTunnelService tunnel({TunnelScript::burst_after_ready, 3 * 65536 * 4, 65536});
  auto config = small_config(tunnel.port());
  // Five messages make 327,680 bytes, within the cap of 327,780. The sixth would bring the total
  // to 393,216, so it is dropped whole and not cut to the 100 bytes still left.
  config.limits.byte_cap = 5 * 65536 + 100;
  ProxyUnderTest proxy(config);
  RawClient client(proxy.port());
  client.send(allowed_connect);
  EXPECT_EQ(client.read_exactly(acknowledgement.size()), acknowledgement);
  const std::string delivered = client.read_to_end();
  EXPECT_TRUE(client.closed());
  ASSERT_EQ(delivered.size(), 5u * 65536);
  for (std::size_t i = 0; i < 5; ++i) {
    // Each message is filled with its own letter, 'a' to 'e', which shows that they arrive
    // complete and in order.
    EXPECT_EQ(delivered.substr(i * 65536, 65536), std::string(65536, static_cast<char>('a' + i))) << i;
  }
  ASSERT_TRUE(eventually([&] { return tunnel.record().ended() == 1; }));
  EXPECT_EQ(tunnel.record().close_frames(), 0);
}

TEST(I18nProxyConnection, ClientBytesPastTheCapAreNotSent) {
  PlainTunnelService tunnel({TunnelScript::stall_after_ready});
  auto config = small_config(tunnel.port());
  config.limits.byte_cap = 100000;
  ProxyUnderTest proxy(config);
  RawClient client(proxy.port());
  client.send(allowed_connect);
  EXPECT_EQ(client.read_exactly(acknowledgement.size()), acknowledgement);
  std::string sent;
  // 30 blocks of 5,000 bytes make 150,000, half as much again as the cap.
  for (int i = 0; i < 30; ++i) sent += std::string(5000, static_cast<char>('a' + i % 26));
  client.send_in_pieces(sent, 5000, 5ms);
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_TRUE(client.closed());
  ASSERT_TRUE(eventually([&] { return tunnel.record().ended() == 1; }));
  const std::string received = tunnel.record().received();
  EXPECT_LE(received.size(), 100000u);
  // The received amount depends on how the bytes fell into reads, so an exact count cannot be
  // expected: between 83,617 and 100,000 bytes pass, and they must be the unbroken beginning of
  // what was sent.
  EXPECT_GT(received.size(), 100000u - 16384);
  EXPECT_EQ(received, sent.substr(0, received.size()));
  EXPECT_EQ(tunnel.record().close_frames(), 0);
}

// The pump's limit counts from its start, however busy the tunnel is.
TEST(I18nProxyConnection, ABusyTunnelIsCutAtThePumpLimit) {
  PlainTunnelService tunnel({TunnelScript::ready_then_echo});
  auto config = small_config(tunnel.port());
  config.limits.pump = 500ms;
  tvq::testing::LogCapture log;
  ProxyUnderTest proxy(config);
  RawClient client(proxy.port());
  client.send(allowed_connect);
  EXPECT_EQ(client.read_exactly(acknowledgement.size()), acknowledgement);
  const auto started = std::chrono::steady_clock::now();
  bool cut = false;
  // The 120 s only keep a proxy that never cuts from hanging the test; in that case cut stays
  // false and the check below fails.
  while (!cut && std::chrono::steady_clock::now() - started < 120s) {
    if (!client.send("ping-pong")) {
      cut = true;
    } else {
      const std::string back = client.read_exactly(9);
      // The cut can show as a failed send or as a short echo on a closed connection, depending on
      // where the limit falls in the exchange.
      cut = back.size() < 9 && client.closed();
    }
  }
  EXPECT_TRUE(cut);
  // The clock here starts after the acknowledgement was read, slightly later than the pump's own,
  // so 50 ms of the 500 are allowed for.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);
  ASSERT_TRUE(eventually([&] { return !closings(log).empty(); }));
  EXPECT_EQ(closings(log), std::vector<std::string>{error_code(asio::error::timed_out).message()});
  EXPECT_EQ(tunnel.record().close_frames(), 0);
}

TEST(I18nProxyConnection, AStalledClientDelaysNobody) {
  PlainTunnelService tunnel({TunnelScript::ready_then_echo});
  ProxyUnderTest proxy(small_config(tunnel.port()));
  // Both stalled clients stay open to the end of the test, one in the middle of its head and one
  // in an idle tunnel, while a PAC request and a second tunnel must still be served.
  RawClient stalled_head(proxy.port());
  stalled_head.send("GET /proxy.pac HTTP/1.1\r\n");
  RawClient stalled_tunnel(proxy.port());
  stalled_tunnel.send(allowed_connect);
  EXPECT_EQ(stalled_tunnel.read_exactly(acknowledgement.size()), acknowledgement);
  RawClient pac(proxy.port());
  pac.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
  // A proxy the stalled clients held up would never answer these.
  EXPECT_EQ(pac.read_to_end(), pac_answer_for(proxy.port()));
  RawClient other(proxy.port());
  other.send(allowed_connect);
  EXPECT_EQ(other.read_exactly(acknowledgement.size()), acknowledgement);
  other.send("through");
  EXPECT_EQ(other.read_exactly(7), "through");
}

}  // namespace i18n_proxy_test
