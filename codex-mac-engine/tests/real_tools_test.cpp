// Debian's real pgrep and curl where the engine runs them on macOS: process
// checks against copies of the test program started as Codex, and text
// fetches from a loopback HTTPS server whose test CA curl trusts through
// CURL_CA_BUNDLE. Linux only (the Windows build has neither tool).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "codex-mac-engine/src/sys.h"
#include "codex-mac-engine/tests/mac_host_fixture.h"
#include "platform/process.h"
#include "testing/download_server.h"
#include "testing/loopback_http_server.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_ca.h"
#include "testing/process.h"

namespace {

namespace fs = std::filesystem;
namespace me = tvq::mac_engine;
using namespace std::chrono_literals;
using me::test::MacHost;
using me::test::text_of;
using tvq::testing::make_mac_bundle;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// The test program started from `executable` with `args`; killed when the
// handle goes.
tvq::platform::Child start(const fs::path& executable, std::vector<std::string> args) {
  tvq::platform::ProcessCommand command;
  command.program = executable;
  command.args = std::move(args);
  command.output = tvq::platform::ProcessCommand::Output::discard;
  auto child = tvq::platform::Child::start(command);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

// Whether some process's command line begins with `path`.
bool visible(const me::MacTools& tools, const fs::path& path) {
  const auto run = me::run_mac_tool(tools, me::MacTool::Pgrep, {"-f", "^" + me::escape_pattern(text_of(path))});
  return run && run->exit_code == 0;
}

TEST(MacRealPgrep, CodexRunsFromItsBundleOnlyWithItsExactExecutable) {
  MacHost host;
  const fs::path bundle = make_mac_bundle(host.sandbox.root() / "Apps" / "Codex (1).app", {},
                                          tvq::testing::test_child_program());
  const fs::path macos = bundle / "Contents" / "MacOS";
  EXPECT_FALSE(me::codex_running_from(host.tools, text_of(bundle)));

  // A program whose path continues Codex's with "-helper" is not Codex.
  fs::copy_file(macos / "Codex", macos / "Codex-helper");
  auto helper = start(macos / "Codex-helper", {"sleep", "600000"});
  ASSERT_TRUE(eventually([&] { return visible(host.tools, macos / "Codex-helper"); }));
  EXPECT_FALSE(me::codex_running_from(host.tools, text_of(bundle)));

  auto codex = start(macos / "Codex", {"sleep", "600000"});
  EXPECT_TRUE(eventually([&] { return me::codex_running_from(host.tools, text_of(bundle)); }));
  // The path as given is resolved first: a relative part leads to the same bundle.
  EXPECT_TRUE(me::codex_running_from(host.tools, text_of(bundle / ".." / "Codex (1).app")));
  const auto pgrep = host.tools[me::MacTool::Pgrep].path;
  EXPECT_EQ(pgrep, fs::path("/usr/bin/pgrep"));
}

TEST(MacRealPgrep, CodexWithoutArgumentsCountsAsRunning) {
  MacHost host;
  const fs::path bundle = make_mac_bundle(host.sandbox.root() / "Apps" / "Codex.app", {},
                                          tvq::testing::test_child_program());
  // Started with no arguments it runs the steps of the file beside it, one
  // word a line; its command line is its path alone.
  tvq::testing::write_file(bundle / "Contents" / "MacOS" / "Codex.steps", "sleep\n600000\n");
  auto codex = start(bundle / "Contents" / "MacOS" / "Codex", {});
  EXPECT_TRUE(eventually([&] { return me::codex_running_from(host.tools, text_of(bundle)); }));
}

TEST(MacRealPgrep, TranslocatedCopyIsFoundByItsBundleName) {
  MacHost host;
  // A name of this test's own, so no other test's copy can answer.
  const std::string name = "Codex " + std::to_string(tvq::testing::process_id()) + ".app";
  EXPECT_FALSE(me::translocated_instance_running(host.tools, "/Applications/" + name));
  const fs::path bundle = make_mac_bundle(host.sandbox.root() / "AppTranslocation" / "4F1C" / "d" / name, {},
                                          tvq::testing::test_child_program());
  auto codex = start(bundle / "Contents" / "MacOS" / "Codex", {"sleep", "600000"});
  EXPECT_TRUE(eventually([&] { return me::translocated_instance_running(host.tools, "/Applications/" + name); }));
  EXPECT_TRUE(me::translocated_instance_running(host.tools, "/Applications/" + name + "/"));
  // The dot and the space of another name do not match this one.
  std::string other = name;
  other.replace(other.find(".app"), 4, "xapp");
  EXPECT_FALSE(me::translocated_instance_running(host.tools, "/Applications/" + other));
  EXPECT_FALSE(me::translocated_instance_running(host.tools, "/"));
}

// A loopback HTTPS server with a test CA that curl trusts through
// CURL_CA_BUNDLE in the sandbox.
struct TextServer {
  explicit TextServer(tvq::testing::Sandbox& sandbox) : ca(tvq::testing::make_test_ca()) {
    const auto& files = tvq::testing::download_fixture_files();
    exact = std::make_shared<const std::string>(files.at("exact.txt"));
    over = std::make_shared<const std::string>(*exact + "x");
    unfinished = std::make_shared<const std::string>(*over + std::string(unfinished_more * 2, 'x'));
    server = std::make_unique<tvq::testing::LoopbackHttpsServer>(
        [this](const tvq::testing::HttpRequest& request) { return answer(request); }, ca.server);
    const fs::path bundle = sandbox.root() / "test-ca.pem";
    tvq::testing::write_file(bundle, ca.certificate_pem);
    sandbox.set_env("CURL_CA_BUNDLE", text_of(bundle));
  }

  tvq::testing::HttpReply answer(const tvq::testing::HttpRequest& request) const {
    const std::string& path = request.target;
    tvq::testing::HttpReply reply;
    if (path == "/exact" || path == "/over" || path == "/exact-chunked") {
      reply.shared_body = path == "/over" ? over : exact;
      reply.chunked = path == "/exact-chunked";
    } else if (path == "/over-chunked") {
      // Past the cap with no length, and never finished: only a reader that
      // counts while curl writes ends this before curl's own minute is up.
      // (More than a byte past it: curl holds its last few KiB of output in
      // its buffer until it ends.)
      reply.shared_body = unfinished;
      reply.chunked = true;
      reply.stall_after = over->size() + unfinished_more;
    } else if (path == "/small") {
      reply.body = " feed \n";
    } else if (path == "/latin1") {
      reply.body = "caf\xe9\n";
    } else if (path == "/redirect-http" || path == "/redirect-https") {
      reply.status = 302;
      reply.headers.push_back(path == "/redirect-https"
                                  ? "Location: /small"
                                  : "Location: http://127.0.0.1:" + std::to_string(server->port()) + "/small");
    } else {
      reply.status = 404;
      reply.body = "not here";
    }
    return reply;
  }

  std::string url(std::string_view path) const { return server->url(path); }

  tvq::testing::TestCa ca;
  static constexpr std::size_t unfinished_more = 64 * 1024;
  std::shared_ptr<const std::string> exact, over, unfinished;
  std::unique_ptr<tvq::testing::LoopbackHttpsServer> server;
};

TEST(MacRealCurl, FetchesTextUpToTheCapAndRefusesTheRest) {
  MacHost host;
  TextServer server(host.sandbox);
  ASSERT_EQ(host.tools[me::MacTool::Curl].path, fs::path("/usr/bin/curl"));
  const auto fetch = [&](std::string_view path) {
    return me::fetch_mac_text(host.tools, server.url(path), me::MacDownloadProxy::system());
  };

  const auto exact = fetch("/exact");
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(exact->size(), 8'388'608u);
  EXPECT_EQ(*exact, *server.exact);  // blanks at both ends kept
  EXPECT_EQ(fetch("/exact-chunked"), *server.exact);
  EXPECT_EQ(fetch("/small"), " feed \n");
  EXPECT_EQ(fetch("/redirect-https"), " feed \n");

  struct Failure {
    std::string path;
    std::function<bool(const std::string&)> holds;
  };
  const auto curl_failed = [&](std::string_view path, int code) {
    return [&server, path = std::string(path), code](const std::string& text) {
      return text.starts_with("io error: curl failed for " + server.url(path) + " exit=" + std::to_string(code) +
                              ": stderr='curl: (" + std::to_string(code) + ")") &&
             text.ends_with("'");
    };
  };
  const std::vector<Failure> failures{
      // The announced length is over curl's own limit.
      {"/over", curl_failed("/over", 63)},
      // Without a length curl passes everything on; the engine counts what
      // curl writes and ends it past the cap, the answer still unfinished.
      {"/over-chunked", [](const std::string& text) { return text == "io error: text response exceeded 8388608 bytes"; }},
      {"/missing",
       [&](const std::string& text) {
         return text == "io error: curl failed for " + server.url("/missing") +
                            " exit=22: stderr='curl: (22) The requested URL returned error: 404'";
       }},
      {"/redirect-http", curl_failed("/redirect-http", 1)},
      {"/latin1", [](const std::string& text) { return text == "io error: invalid utf-8 sequence of 1 bytes from index 3"; }},
  };
  for (const auto& failure : failures) {
    const auto text = fetch(failure.path);
    ASSERT_FALSE(text) << failure.path;
    EXPECT_EQ(text.error().kind, me::MacEngineError::Kind::Io);
    EXPECT_TRUE(failure.holds(text.error().display())) << failure.path << ": " << text.error().display();
  }
  // The redirect to http was never followed.
  EXPECT_EQ(server.server->count("/small"), 2u);
}

TEST(MacRealCurl, MissingCurlIsASpawnError) {
  MacHost host;
  host.tools[me::MacTool::Curl].path = host.sandbox.root() / "bin" / "curl";
  const auto text = me::fetch_mac_text(host.tools, "https://127.0.0.1/feed", me::MacDownloadProxy::system());
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().display().starts_with("io error: spawn curl: ")) << text.error().display();
  EXPECT_GT(text.error().display().size(), std::string("io error: spawn curl: ").size());
}

TEST(MacRealCurl, ProxyModes) {
  MacHost host;
  TextServer server(host.sandbox);
  // A proxy variable that points nowhere.
  host.sandbox.set_env("HTTPS_PROXY", "http://127.0.0.1:9");
  host.sandbox.set_env("https_proxy", "http://127.0.0.1:9");
  host.sandbox.set_env("NO_PROXY", std::nullopt);
  host.sandbox.set_env("no_proxy", std::nullopt);
  const std::string url = server.url("/small");
  EXPECT_EQ(me::fetch_mac_text(host.tools, url, me::MacDownloadProxy::direct()), " feed \n");
  // The system mode follows the variable, and fails.
  const auto system = me::fetch_mac_text(host.tools, url, me::MacDownloadProxy::system());
  ASSERT_FALSE(system);
  EXPECT_TRUE(system.error().display().starts_with("io error: curl failed for " + url + " exit=7:"))
      << system.error().display();

  // A custom proxy is asked for a tunnel to the server, loopback included.
  tvq::testing::LoopbackHttpServer proxy([](const tvq::testing::HttpRequest&) {
    tvq::testing::HttpReply refused;
    refused.status = 403;
    refused.body = "no tunnels here";
    return refused;
  });
  const auto custom = me::fetch_mac_text(host.tools, url, me::MacDownloadProxy::custom(proxy.origin()));
  ASSERT_FALSE(custom);
  EXPECT_TRUE(custom.error().display().starts_with("io error: curl failed for " + url + " exit="))
      << custom.error().display();
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].target, "127.0.0.1:" + std::to_string(server.server->port()));
}

}  // namespace
