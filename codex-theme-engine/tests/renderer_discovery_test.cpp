/*
 * Tests page listing, probing and the discovery loop against a scripted DevTools server, without a
 * browser. Listing filters and orders the targets, probing opens a session and asks for a verdict,
 * and discovery repeats both until a page matches or its deadline passes. The fake records list
 * requests, dialled pages and the commands and closing of each connection, so the tests check what
 * went over the wire as well as what was returned. Connections are numbered from 0 in the order
 * they were dialled.
 */
#include "codex-theme-engine/src/renderer_discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/tests/devtools_fake.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tvq::records::TargetInfo;
using tvq::theme::DiscoveryLimits;
using tvq::theme::RendererMatches;
using tvq::theme::testing::ClientPool;
using tvq::theme::testing::FakeDevTools;
using tvq::theme::testing::HttpAnswer;
using tvq::theme::testing::WsAction;
using tvq::theme::testing::answering_probes;
using tvq::theme::testing::evaluated;
using tvq::theme::testing::probe_answer;
using tvq::theme::testing::reply_to;
using tvq::theme::testing::target_entry;
using tvq::theme::testing::ws_text;
namespace asio = boost::asio;

// Every discover() call below uses these limits, since none passes its own.
constexpr DiscoveryLimits quick{2s, 50ms, {}};

// Gives the same list with status 200 to every request, whatever its number.
FakeDevTools::ListScript always(json list) {
  return [list = std::move(list)](int) { return HttpAnswer{200, list.dump()}; };
}

// The matches must hold a value, so callers assert that before they ask for the ids.
std::vector<std::string> ids_of(const RendererMatches& matches) {
  std::vector<std::string> ids;
  for (const auto& match : *matches) ids.push_back(match.target.id);
  return ids;
}

// Holds the sessions the matches carry until the test looks at the peer.
asio::awaitable<RendererMatches> discover(std::uint16_t port, std::chrono::nanoseconds timeout,
                                          DiscoveryLimits limits = quick) {
  co_return co_await tvq::theme::discover_codex_renderer(port, timeout, limits);
}

// Binding to port 0 lets the system choose a free port. The acceptor is destroyed on return, which
// leaves a number that was valid a moment ago and has no listener.
std::uint16_t closed_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();  // closed again when this returns
}

// Each refused row has one thing wrong with it, so a row that gets through points to the check
// that failed. The list is checked first, then the connections discovery really made.
TEST(PageTargets, OnlyLoopbackAppPagesOnThePortAreEverDialled) {
  ClientPool client;
  // A real listener on another port: if the port check let its entry through, the connection would
  // succeed and be counted.
  tvq::theme::testing::ScriptedWsPeer decoy([](int, const json&) { return std::vector<WsAction>{}; });
  // Declared before the rows, whose addresses need its port, and filled in after them, because its
  // list is made from the rows. The entries are functions for the same reason and run only once
  // the server exists.
  std::unique_ptr<FakeDevTools> devtools;
  const auto ws = [&](const std::string& page) { return devtools->ws(page); };
  struct Row {
    const char* what;
    std::function<json()> entry;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"plain page", [&] { return target_entry("plain", "app://codex/index.html", ws("plain")); }, true},
      {"query page", [&] { return target_entry("query", "app://codex/index.html?r=1", ws("query")); }, true},
      {"another scheme", [&] { return target_entry("https", "https://codex/index.html", ws("https")); }, false},
      {"scheme only", [&] { return target_entry("short", "app:/", ws("short")); }, false},
      {"another type", [&] { return target_entry("worker", "app://codex/w.js", ws("worker"), "service_worker"); },
       false},
      {"no debugger url", [&] { return target_entry("bare", "app://codex/bare", ""); }, false},
      {"another port", [&] { return target_entry("elsewhere", "app://codex/x", decoy.url("elsewhere")); }, false},
      {"non-loopback host",
       [&] {
         // The port is right and the host lies in a range reserved for documentation, so only the
         // host can rule this entry out.
         return target_entry("far", "app://codex/far",
                             fmt::format("ws://192.0.2.7:{}/devtools/page/far", devtools->port()));
       },
       false},
      {"secure socket",
       [&] {
         // Host and port are both right, which leaves the wss scheme as the reason to refuse.
         return target_entry("tls", "app://codex/tls", fmt::format("wss://127.0.0.1:{}/devtools/page/tls", devtools->port()));
       },
       false},
      {"second plain page", [&] { return target_entry("plain2", "app://codex/other", ws("plain2")); }, true},
  };
  devtools = std::make_unique<FakeDevTools>(
      [&](int) {
        json list = json::array();
        for (const auto& row : rows) list.push_back(row.entry());
        return HttpAnswer{200, list.dump()};
      },
      answering_probes([](const std::string&) { return probe_answer(true); }));

  const auto listed = client.run(tvq::theme::list_page_targets(devtools->port()));
  ASSERT_TRUE(listed) << listed.error().display();
  std::vector<std::string> listed_ids;
  for (const auto& target : *listed) listed_ids.push_back(target.id);
  // The query page is second in the list but comes last here. The two pages without a query keep
  // the order they were listed in.
  EXPECT_EQ(listed_ids, (std::vector<std::string>{"plain", "plain2", "query"}));

  const auto matches = client.run(discover(devtools->port(), 5s));
  ASSERT_TRUE(matches) << matches.error().display();
  EXPECT_EQ(ids_of(matches), (std::vector<std::string>{"plain", "plain2", "query"}));
  EXPECT_EQ(devtools->dialled(), (std::vector<std::string>{"plain", "plain2", "query"}));
  EXPECT_EQ(decoy.connections(), 0);
  for (const auto& row : rows) {
    // Builds the entry again only to read its id. Checking row by row lets a failure name the row,
    // which the list comparison above cannot do.
    const bool dialled = std::ranges::count(devtools->dialled(), row.entry()["id"].get<std::string>()) > 0;
    EXPECT_EQ(dialled, row.kept) << row.what;
  }
}

// The rows cover a bad status with a readable body, JSON of the wrong shape, a repeated field and
// an answer that comes too late. A repeated id is an error and does not quietly resolve to one of
// its values.
TEST(PageTargets, ListFailuresNameTheirStep) {
  ClientPool client;
  struct Case {
    HttpAnswer answer;
    std::string starts;
  };
  const Case cases[] = {
      {{500, "[]"}, "cdp: target list failed: cdp: GET /json/list: HTTP/1.1 500 X"},
      {{200, "{}"}, "cdp: target list parse failed: invalid type: map, expected a sequence"},
      {{200, R"([{"id":"a","id":"b"}])"}, "cdp: target list parse failed: duplicate field `id`"},
      {{200, "[]", 3s}, "cdp: target list failed: cdp: GET /json/list timed out"},
  };
  for (const auto& c : cases) {
    FakeDevTools devtools([&](int) { return c.answer; }, answering_probes([](const std::string&) { return json(); }));
    // The limit of 1s is shorter than the 3s delay of the last row, so that row must time out,
    // while the others answer at once.
    const auto listed = client.run(tvq::theme::list_page_targets(devtools.port(), 1s));
    ASSERT_FALSE(listed) << c.starts;
    EXPECT_TRUE(listed.error().display().starts_with(c.starts)) << listed.error().display();
  }
}

// Keeps a failed probe apart from a negative verdict: a refused command, an exception or an answer
// of the wrong type must come back as an error and never as "not codex".
TEST(ProbeTarget, FailuresCloseTheSessionAndOnlyAnAnswerReadsAsAVerdict) {
  ClientPool client;
  struct Case {
    const char* page;
    std::function<std::vector<WsAction>(const json&)> answer;
    // The word for the verdict when the probe answered, or else the whole error text.
    std::string outcome;
  };
  // Accepts a command with an empty result under the command's own id.
  const auto enable_ok = [](const json& command) { return std::vector{ws_text(reply_to(command, json::object()))}; };
  const Case cases[] = {
      {"verified",
       [&](const json& c) {
         return c["method"] == "Runtime.evaluate" ? std::vector{ws_text(evaluated(c, probe_answer(true)))} : enable_ok(c);
       },
       "codex"},
      {"not-codex",
       [&](const json& c) {
         return c["method"] == "Runtime.evaluate" ? std::vector{ws_text(evaluated(c, probe_answer(false)))} : enable_ok(c);
       },
       "not codex"},
      {"page-enable-refused",
       [&](const json& c) {
         // Runtime.enable has already succeeded by now, so this failure comes with the session
         // open and must still close it. The error text puts the message first and the code in
         // brackets after it.
         if (c["method"] == "Page.enable") {
           return std::vector{ws_text(json{{"id", c["id"]}, {"error", {{"code", -32000}, {"message", "no page"}}}}.dump())};
         }
         return enable_ok(c);
       },
       "cdp: no page (-32000)"},
      {"probe-throws",
       [&](const json& c) {
         if (c["method"] != "Runtime.evaluate") return enable_ok(c);
         return std::vector{ws_text(reply_to(c, {{"exceptionDetails", {{"text", "Uncaught"}}}}))};
       },
       "cdp: renderer evaluation failed: Uncaught"},
      {"probe-text",
       [&](const json& c) {
         // The evaluation itself succeeds, but its value is text where the probe's object is
         // expected.
         return c["method"] == "Runtime.evaluate" ? std::vector{ws_text(evaluated(c, "yes"))} : enable_ok(c);
       },
       "cdp: probe parse failed: invalid type: string \"yes\", expected struct ProbeResult"},
  };
  for (const auto& c : cases) {
    FakeDevTools devtools(always(json::array()), [&](const std::string&, const json& command) { return c.answer(command); });
    const TargetInfo target{"T", "Codex", "app://codex/", "page", devtools.ws(c.page)};
    auto probed = client.run(tvq::theme::probe_target(target, devtools.port()));
    const std::string outcome = probed ? (probed->probe.codex ? "codex" : "not codex") : probed.error().display();
    EXPECT_EQ(outcome, c.outcome) << c.page;
    if (!probed) {
      // The failed session is closed, never handed out.
      const auto until = std::chrono::steady_clock::now() + 10s;
      // The server learns of the close a little later than the client returns, so the test polls
      // for up to 10s. Each case has its own server, which makes the only connection number 0.
      while (!devtools.peer().closed_by_client(0) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(devtools.peer().closed_by_client(0)) << c.page;
    } else {
      // Holds for "not codex" too: a negative verdict still hands over an open session, and
      // closing it is left to the caller.
      EXPECT_FALSE(probed->session.is_closed()) << c.page;
      const auto commands = devtools.peer().commands(0);
      // Both domains are enabled before the probe is evaluated, and nothing else is sent. The
      // count must be right before the commands are indexed.
      ASSERT_EQ(commands.size(), 3u);
      EXPECT_EQ(json::parse(commands[0])["method"], "Runtime.enable");
      EXPECT_EQ(json::parse(commands[1])["method"], "Page.enable");
      EXPECT_EQ(json::parse(commands[2])["params"]["expression"], tvq::theme::MARKER_PROBE_SCRIPT);
    }
  }
}

TEST(DiscoverCodexRenderer, PetIsNeverDialledAndPagesWithoutQueryComeFirst) {
  ClientPool client;
  // The list script below reads this pointer for its addresses. That works because the script runs
  // only when a request comes in, after the assignment is done.
  std::unique_ptr<FakeDevTools> devtools;
  devtools = std::make_unique<FakeDevTools>(
      [&](int) {
        return HttpAnswer{200, json::array({target_entry("pet", "app://codex/avatar-overlay", devtools->ws("pet")),
                                            target_entry("query", "app://codex/index.html?initialRoute=%2Fthread",
                                                         devtools->ws("query")),
                                            target_entry("plain", "app://codex/index.html", devtools->ws("plain")),
                                            target_entry("other", "app://codex/settings", devtools->ws("other"))})
                                   .dump()};
      },
      answering_probes([](const std::string& page) { return probe_answer(page != "other"); }));
  const auto matches = client.run(discover(devtools->port(), 5s));
  ASSERT_TRUE(matches) << matches.error().display();
  EXPECT_EQ(ids_of(matches), (std::vector<std::string>{"plain", "query"}));
  // The page that fails the probe is dialled second, so it is connection 1 in the checks below,
  // and plain is connection 0.
  EXPECT_EQ(devtools->dialled(), (std::vector<std::string>{"plain", "other", "query"}));
  // Matches keep their sessions open; the page that did not match is closed.
  for (const auto& match : *matches) EXPECT_FALSE(match.session.is_closed());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!devtools->peer().closed_by_client(1) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(devtools->peer().closed_by_client(1));
  EXPECT_FALSE(devtools->peer().closed_by_client(0));
  // A round with a match ends the search, so the list is not asked for again.
  EXPECT_EQ(devtools->list_requests(), 1);
}

TEST(DiscoverCodexRenderer, NothingListeningForTheWholeDeadline) {
  ClientPool client;
  const std::uint16_t port = closed_port();
  const auto started = std::chrono::steady_clock::now();
  const auto matches = client.run(discover(port, 400ms));
  ASSERT_FALSE(matches);
  // A refused connection fails at once, so only repeated tries or waiting can fill the 400ms.
  // Giving up on the first refusal would fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  // The text nests the causes from discovery down to the connect. It stops before the system's own
  // reason, which differs between platforms.
  const std::string prefix =
      fmt::format("cdp: no verified Codex renderer on 127.0.0.1:{}: cdp: target list failed: cdp: connect 127.0.0.1:{}: ",
                  port, port);
  EXPECT_TRUE(matches.error().display().starts_with(prefix)) << matches.error().display();
}

// With a failed first list the final error is still that 503, although later rounds listed and
// probed a page without trouble. With no failure at all the general text about the markers is
// used.
TEST(DiscoverCodexRenderer, AnEarlierFailureOutlivesRoundsWithoutAMatch) {
  ClientPool client;
  struct Case {
    bool first_list_fails;
    std::string ends;
  };
  const Case cases[] = {
      {true, "cdp: target list failed: cdp: GET /json/list: HTTP/1.1 503 X"},
      {false, "no page matched the Codex shell markers"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<FakeDevTools> devtools;
    devtools = std::make_unique<FakeDevTools>(
        [&](int number) {
          // Requests are numbered from 0, so only the first round can fail.
          if (number == 0 && c.first_list_fails) return HttpAnswer{503, "busy"};
          return HttpAnswer{200, json::array({target_entry("p", "app://codex/", devtools->ws("p"))}).dump()};
        },
        answering_probes([](const std::string&) { return probe_answer(false); }));
    // Long enough for a second round on a loaded machine: a round begun in
    // time runs whole, so the deadline only bounds when the next may begin.
    const auto matches = client.run(discover(devtools->port(), 3s));
    ASSERT_FALSE(matches);
    EXPECT_EQ(matches.error().display(),
              fmt::format("cdp: no verified Codex renderer on 127.0.0.1:{}: {}", devtools->port(), c.ends));
    // At least one round must follow the first, or the 503 would have had nothing to outlive.
    EXPECT_GE(devtools->list_requests(), 2);
  }
}

TEST(DiscoverCodexRenderer, ARoundBegunBeforeTheDeadlineRunsToItsEnd) {
  ClientPool client;
  std::unique_ptr<FakeDevTools> devtools;
  devtools = std::make_unique<FakeDevTools>(
      [&](int) {
        // The answer takes 600ms, far beyond the 50ms deadline given below, so the deadline passes
        // while the first round waits for its list.
        return HttpAnswer{200, json::array({target_entry("p", "app://codex/", devtools->ws("p"))}).dump(), 600ms};
      },
      answering_probes([](const std::string&) { return probe_answer(true); }));
  const auto matches = client.run(discover(devtools->port(), 50ms));
  ASSERT_TRUE(matches) << matches.error().display();
  EXPECT_EQ(ids_of(matches), (std::vector<std::string>{"p"}));
  // The match comes from that single round: the passed deadline neither cuts it short nor lets
  // another begin.
  EXPECT_EQ(devtools->list_requests(), 1);
}

}  // namespace
