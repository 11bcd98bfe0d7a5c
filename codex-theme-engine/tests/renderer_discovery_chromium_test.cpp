// Discovery, the marker probe and the clean-up script against the stand-in
// Codex (headless Chromium on the Codex-shaped fixture window). Linux only.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/renderer_discovery.h"
#include "codex-theme-engine/src/theme_daemon.h"
#include "codex-theme-engine/tests/stand_in_codex.h"
#include "testing/chromium_page.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tvq::theme::CdpSession;
using tvq::theme::testing::ClientPool;
using tvq::theme::testing::StandInCodex;
using tvq::theme::testing::evaluate_in;

// One browser serves the whole suite, so counts and page state carry over from test to test. A
// test that counts must compare with what was there when it began, and one that changes a page
// must expect the change to stay.
class DiscoveryAgainstStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (tvq::testing::HeadlessChromium::missing_reason()) return;
    sandbox_ = new tvq::testing::Sandbox();
    client_ = new ClientPool();
    codex_ = new StandInCodex(*client_, sandbox_->root() / "codex", tvq::theme::testing::free_loopback_port(),
                              {"/avatar-overlay", "/index.html?initialRoute=/thread", "/index.html", "/plain.html"});
  }
  static void TearDownTestSuite() {
    delete codex_;
    delete client_;
    delete sandbox_;
    codex_ = nullptr;
  }
  // Skips each test by itself when the browser is missing. A skip here keeps the test body from
  // running, and the body would otherwise use null pointers.
  void SetUp() override {
    if (const auto reason = tvq::testing::HeadlessChromium::missing_reason()) GTEST_SKIP() << *reason;
  }

  static std::string id_of(const std::string& app_url) { return codex_->target(app_url).id; }
  CdpSession page(const std::string& app_url) { return codex_->session(codex_->target(app_url)); }

  static tvq::testing::Sandbox* sandbox_;
  static ClientPool* client_;
  static StandInCodex* codex_;
};
tvq::testing::Sandbox* DiscoveryAgainstStandIn::sandbox_ = nullptr;
ClientPool* DiscoveryAgainstStandIn::client_ = nullptr;
StandInCodex* DiscoveryAgainstStandIn::codex_ = nullptr;

TEST_F(DiscoveryAgainstStandIn, TheStandInSpeaksForCodex) {
  std::ifstream calls(codex_->state() / "calls.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(calls, line));
  EXPECT_EQ(json::parse(line)["args"],
            json::array({"--remote-debugging-address=127.0.0.1", fmt::format("--remote-debugging-port={}", codex_->port()),
                         "--lang=zh-CN", "--proxy-pac-url=http://127.0.0.1:1/proxy.pac"}));
  std::vector<std::string> urls;
  for (const auto& target : codex_->list()) {
    // The browser may list targets of other types, which are no part of the expected list.
    if (target.type != "page") continue;
    urls.push_back(target.url);
    // Discovery dials only loopback addresses on the port it was given, so a debugger address with
    // another host or port would make it drop the page.
    EXPECT_TRUE(target.web_socket_debugger_url.starts_with(fmt::format("ws://127.0.0.1:{}/devtools/page/", codex_->port())))
        << target.web_socket_debugger_url;
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"app://codex/avatar-overlay", "app://codex/index.html?initialRoute=/thread",
                                            "app://codex/index.html", "app://codex/plain.html"}));
}

TEST_F(DiscoveryAgainstStandIn, PetIsNeverConnectedAndThePlainPageIsProbedFirst) {
  const auto before = codex_->counts()["dialled"].size();
  auto matches = client_->run(tvq::theme::discover_codex_renderer(codex_->port()));
  ASSERT_TRUE(matches) << matches.error().display();
  const std::string plain = id_of("app://codex/index.html");
  const std::string query = id_of("app://codex/index.html?initialRoute=/thread");
  // Must stop the test on failure, since the lines below index both matches.
  ASSERT_EQ(matches->size(), 2u);
  EXPECT_EQ((*matches)[0].target.id, plain);
  EXPECT_EQ((*matches)[1].target.id, query);
  EXPECT_TRUE((*matches)[0].probe.codex);
  EXPECT_TRUE((*matches)[0].probe.href.ends_with("/index.html")) << (*matches)[0].probe.href;
  EXPECT_EQ((*matches)[0].probe.title, "Codex");
  for (auto& match : *matches) match.session.close();

  const json dialled = codex_->counts()["dialled"];
  std::vector<std::string> this_run(dialled.begin() + static_cast<std::ptrdiff_t>(before), dialled.end());
  // The plain page, the page without markers (probed, not matched), then the query page.
  EXPECT_EQ(this_run, (std::vector<std::string>{plain, id_of("app://codex/plain.html"), query}));
  for (const auto& id : dialled) EXPECT_NE(id, id_of("app://codex/avatar-overlay"));
}

// First runs the whole probe on real pages, then the verdict alone on invented input. The first
// half shows that the selectors find the fixture's parts, the second that the parts and the title
// are weighed as intended.
TEST_F(DiscoveryAgainstStandIn, TheMarkerProbeReadsTheWindowAndTheVerdictFollowsBothRules) {
  auto window = page("app://codex/index.html");
  const json answer = client_->run(evaluate_in(window, std::string(tvq::theme::MARKER_PROBE_SCRIPT)));
  EXPECT_EQ(answer["markers"], (json{{"shell", true}, {"sidebar", true}, {"composer", true}, {"main", true}}));
  EXPECT_EQ(answer["codex"], true);
  auto plain = page("app://codex/plain.html");
  const json plain_answer = client_->run(evaluate_in(plain, std::string(tvq::theme::MARKER_PROBE_SCRIPT)));
  EXPECT_EQ(plain_answer["codex"], false);
  EXPECT_EQ(plain_answer["title"], "Plain page");
  plain.close();

  // The title rule needs the "app:" protocol, which Chromium never shows:
  // the verdict the probe uses is evaluated with made-up inputs.
  ASSERT_NE(std::string_view(tvq::theme::MARKER_PROBE_SCRIPT).find(tvq::theme::MARKER_VERDICT_SCRIPT), std::string::npos);
  // The markers are JavaScript source, pasted into the call as they stand, which is why their keys
  // have no quotes.
  struct Case {
    const char* title;
    const char* protocol;
    const char* markers;
    bool codex;
  };
  // Either rule is enough. The title rule wants ChatGPT or Codex in the title and a protocol of
  // exactly "app:", so "app" without the colon fails. The marker rule wants shell and sidebar and
  // one of composer or main, so shell with sidebar alone fails, and so do composer and main when
  // shell or sidebar is absent.
  const Case cases[] = {
      {"ChatGPT", "app:", "{}", true},
      {"my cHaTgPt window", "app:", "{}", true},
      {"Codex", "app:", "{}", true},
      {"ChatGPT", "http:", "{}", false},
      {"ChatGPT", "app", "{}", false},
      {"Settings", "app:", "{}", false},
      {"", "http:", "{shell: true, sidebar: true, composer: true}", true},
      {"", "http:", "{shell: true, sidebar: true, main: true}", true},
      {"", "http:", "{shell: true, sidebar: true}", false},
      {"", "http:", "{shell: true, composer: true, main: true}", false},
      {"", "http:", "{sidebar: true, composer: true, main: true}", false},
      {"Codex", "app:", "{shell: true, sidebar: true}", true},
  };
  for (const auto& c : cases) {
    // Dumping the title and protocol as JSON makes them quoted JavaScript strings. The first row
    // becomes a call of the verdict function with "ChatGPT", "app:" and {}.
    const std::string call =
        fmt::format("({})({}, {}, {})", tvq::theme::MARKER_VERDICT_SCRIPT, json(c.title).dump(), json(c.protocol).dump(), c.markers);
    EXPECT_EQ(client_->run(evaluate_in(window, call)), json(c.codex)) << call;
  }
  window.close();
}

// Covers both ways the clean-up can go: with a runtime global that has no cleanup function the
// script removes each addition itself, and with one that has it the script calls that and removes
// nothing.
TEST_F(DiscoveryAgainstStandIn, CleanupRemovesWhatTheRuntimeAddsOrLeavesItToTheRuntime) {
  auto window = page("app://codex/index.html?initialRoute=/thread");
  // All calls go to the same page, so what one script leaves in the document or on window is there
  // for the next.
  const auto run = [&](std::string_view script) { return client_->run(evaluate_in(window, std::string(script))); };
  // Everything the runtime adds, as it would leave it.
  const std::string dress = R"js((() => {
    const root = document.documentElement;
    root.classList.add('codex-vellumry', 'kept');
    root.setAttribute('data-cvy-theme', 'ink');
    root.setAttribute('data-cvy-shell', 'class');
    for (const name of ['--cvy-windows-menu-height', '--cvy-windows-sidebar-padding-top', '--cvy-windows-main-padding-top',
      '--cvy-windows-sidebar-foreground', '--cvy-windows-main-foreground']) root.style.setProperty(name, '1px');
    root.style.setProperty('--kept', '2px');
    const main = document.querySelector('main');
    main.setAttribute('data-cvy-main-surface-compat', '');
    main.classList.add('main-surface');
    const menu = document.querySelector('[data-test="menu"]');
    menu.classList.add('cvy-windows-menu-bar');
    menu.setAttribute('data-cvy-menu-region', 'bar');
    const composer = document.querySelector('.composer-surface-chrome');
    composer.setAttribute('data-cvy-composer-overflow', 'shell');
    composer.setAttribute('data-cvy-composer-mode', 'home');
    for (const id of ['cvy-style', 'cvy-chrome', 'cvy-stage', 'cvy-intro']) {
      const element = document.createElement('div');
      element.id = id;
      document.body.append(element);
    }
    window.__CODEX_VELLUMRY__ = { stamp: 'x' };
    return true;
  })())js";
  // The second field is an expression that is true while the addition is in the page. The same
  // expression serves before and after the clean-up.
  struct Item {
    const char* what;
    const char* present;
  };
  const Item items[] = {
      {"root class", "document.documentElement.classList.contains('codex-vellumry')"},
      {"theme attribute", "document.documentElement.hasAttribute('data-cvy-theme')"},
      {"shell attribute", "document.documentElement.hasAttribute('data-cvy-shell')"},
      {"compat main-surface", "document.querySelector('main').classList.contains('main-surface')"},
      {"compat attribute", "document.querySelector('[data-cvy-main-surface-compat]') !== null"},
      {"menu bar class", "document.querySelector('.cvy-windows-menu-bar') !== null"},
      {"menu region", "document.querySelector('[data-cvy-menu-region]') !== null"},
      {"composer overflow", "document.querySelector('[data-cvy-composer-overflow]') !== null"},
      {"composer mode", "document.querySelector('[data-cvy-composer-mode]') !== null"},
      {"menu height", "document.documentElement.style.getPropertyValue('--cvy-windows-menu-height') !== ''"},
      {"sidebar padding", "document.documentElement.style.getPropertyValue('--cvy-windows-sidebar-padding-top') !== ''"},
      {"main padding", "document.documentElement.style.getPropertyValue('--cvy-windows-main-padding-top') !== ''"},
      {"sidebar foreground", "document.documentElement.style.getPropertyValue('--cvy-windows-sidebar-foreground') !== ''"},
      {"main foreground", "document.documentElement.style.getPropertyValue('--cvy-windows-main-foreground') !== ''"},
      {"style element", "document.getElementById('cvy-style') !== null"},
      {"chrome element", "document.getElementById('cvy-chrome') !== null"},
      {"stage element", "document.getElementById('cvy-stage') !== null"},
      {"intro element", "document.getElementById('cvy-intro') !== null"},
      {"runtime global", "window.__CODEX_VELLUMRY__ !== undefined"},
  };
  ASSERT_EQ(run(dress), json(true));
  // Each addition must be seen first. An expression that never matched would read false after the
  // clean-up as well and prove nothing.
  for (const auto& item : items) ASSERT_EQ(run(item.present), json(true)) << item.what;
  EXPECT_EQ(run(tvq::theme::CLEANUP_SCRIPT), json(true));
  for (const auto& item : items) EXPECT_EQ(run(item.present), json(false)) << item.what;
  // The clean-up also leaves a flag on window, which outlives the removal of the runtime global.
  EXPECT_EQ(run("window.__CODEX_VELLUMRY_DISABLED__"), json(true));
  // What the runtime did not add stays.
  EXPECT_EQ(run("document.documentElement.classList.contains('kept') && "
                "document.documentElement.style.getPropertyValue('--kept') === '2px' && "
                "document.querySelector('.composer-surface-chrome') !== null"),
            json(true));
  // Nothing left to remove: still true.
  EXPECT_EQ(run(tvq::theme::CLEANUP_SCRIPT), json(true));

  // A runtime with its own clean-up: only that is called.
  ASSERT_EQ(run("window.__CODEX_VELLUMRY_DISABLED__ = false; document.documentElement.classList.add('codex-vellumry');"
                "window.__tvqCleanups = 0; window.__CODEX_VELLUMRY__ = { stamp: 's', cleanup() { "
                "window.__tvqCleanups += 1; return 'own'; } }; true"),
            json(true));
  // The script passes on what the runtime's own cleanup returned, here the text own instead of
  // true.
  EXPECT_EQ(run(tvq::theme::CLEANUP_SCRIPT), json("own"));
  // One call was made and the disabled flag, reset to false above, is true again. The root class
  // and the global are still there because this made-up cleanup does not remove them, which shows
  // that the script's own removal did not run.
  EXPECT_EQ(run("[window.__tvqCleanups, window.__CODEX_VELLUMRY_DISABLED__, "
                "document.documentElement.classList.contains('codex-vellumry'), window.__CODEX_VELLUMRY__.stamp]"),
            json::array({1, true, true, "s"}));
  window.close();
}

}  // namespace
