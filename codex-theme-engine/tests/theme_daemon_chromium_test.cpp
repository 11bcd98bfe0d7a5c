// The skin daemon against the stand-in Codex: real pages that reload, open
// and close, and a real runtime payload. Linux only.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/payload.h"
#include "codex-theme-engine/src/theme_daemon.h"
#include "codex-theme-engine/tests/daemon_harness.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "codex-theme-engine/tests/stand_in_codex.h"
#include "testing/chromium_page.h"
#include "testing/log_capture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tvq::records::DaemonStatus;
using tvq::theme::CdpSession;
using tvq::theme::DaemonLimits;
using tvq::theme::testing::ClientPool;
using tvq::theme::testing::RunningDaemon;
using tvq::theme::testing::SkinFolder;
using tvq::theme::testing::StandInCodex;
using tvq::theme::testing::evaluate_in;
using tvq::theme::testing::minimal_manifest;

// Runs the daemon against a real browser and checks both sides: what the daemon reports in its
// status and log, and what the pages show and were sent. The fixture builds the payload once
// itself to learn the expected stamp and size, then starts the browser with one pet page and two
// windows. Each test starts its own daemon, disturbs the pages, the chosen skin or the browser,
// and polls until the daemon has caught up. Status and pages are polled separately, because a new
// status does not prove that the pages have changed yet.
constexpr DaemonLimits quick_rounds{500ms, 2s, {}};

// Pages are looked up by their whole URL, so the query alone tells the two index.html windows
// apart.
const std::string window_url = "app://codex/index.html";
const std::string second_url = "app://codex/index.html?initialRoute=/second";
const std::string pet_url = "app://codex/avatar-overlay";

class DaemonAgainstStandIn : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT returns early, and GoogleTest then leaves out the test body, so the
  // tests can use codex_ without a null check.
  void SetUp() override {
    if (const auto reason = tvq::testing::HeadlessChromium::missing_reason()) GTEST_SKIP() << *reason;
    SkinFolder skin(sandbox_.root() / "skins" / "aurora");
    skin.manifest(minimal_manifest("aurora")).text("theme.css", ":root { --tvq-test: 1; }\n");
    skin_dir_ = skin.dir();
    // Built from the same folder the daemon is given, so the daemon's own build has to arrive at
    // this stamp and size.
    auto payload = tvq::theme::build_payload_for_theme_dir(skin_dir_);
    ASSERT_TRUE(payload) << payload.error().display();
    stamp_ = payload->stamp;
    payload_bytes_ = payload->script_bytes;
    codex_ = std::make_unique<StandInCodex>(client_, sandbox_.root() / "codex",
                                            tvq::theme::testing::free_loopback_port(),
                                            std::vector<std::string>{"/avatar-overlay", "/index.html",
                                                                     "/index.html?initialRoute=/second"});
  }

  std::string id_of(const std::string& url) { return codex_->target(url).id; }
  // Looks the page up anew and opens a session for this one call, so no session has to survive a
  // reload. A failed evaluation comes back as an object holding "error", which matches no expected
  // value; a page that is not listed throws.
  json in_page(const std::string& url, const std::string& script) {
    auto session = codex_->session(codex_->target(url));
    json value = client_.run(evaluate_in(session, script));
    session.close();
    return value;
  }
  json page_stamp(const std::string& url) { return in_page(url, std::string(tvq::theme::STAMP_PROBE_SCRIPT)); }
  // Messages the daemon sent to a page that are as large as the payload.
  std::size_t payloads_sent(const json& counts, const std::string& id) {
    std::size_t n = 0;
    // A command carries the whole script inside JSON, so one with the payload is at least
    // payload_bytes_ long and the short probes stay below that. A page with no entry counts as 0.
    for (const auto& size : counts["pages"].value(id, json::array())) n += size.get<std::size_t>() >= payload_bytes_;
    return n;
  }
  // Throws instead of using ASSERT, which would only leave this helper; the exception ends the
  // whole test as a failure. The condition is tried before the clock, so one that already holds
  // returns without sleeping.
  void wait_until(const std::function<bool()>& done, std::chrono::seconds bound = 180s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("condition never held");
      std::this_thread::sleep_for(50ms);
    }
  }

  tvq::testing::Sandbox sandbox_;
  tvq::testing::LogCapture log_;
  ClientPool client_;
  std::filesystem::path skin_dir_;
  std::string stamp_;
  std::size_t payload_bytes_ = 0;
  // Declared last so that it is destroyed first: its destructor polls the port through client_,
  // and its state folder lies inside sandbox_.
  std::unique_ptr<StandInCodex> codex_;
};

TEST_F(DaemonAgainstStandIn, KeepsTheSkinOnEveryWindowAndLeavesThePetAlone) {
  RunningDaemon daemon(client_, codex_->port(), skin_dir_, quick_rounds);
  // The pet is listed and gets a session too, but only the two windows count as connected.
  const DaemonStatus first = daemon.wait_for([&](const DaemonStatus& s) { return s.connected_targets == 2; });
  EXPECT_EQ(first, (DaemonStatus{true, codex_->port(), "aurora", stamp_, 2, std::nullopt}));
  const std::string window = id_of(window_url);
  const std::string second = id_of(second_url);
  const std::string pet = id_of(pet_url);
  json counts = codex_->counts();
  // Injected in the round that connected them.
  EXPECT_EQ(payloads_sent(counts, window), 1u);
  EXPECT_EQ(payloads_sent(counts, second), 1u);
  // The pet: two enables, the probe and one clean-up; never the payload.
  EXPECT_EQ(counts["pages"][pet].size(), 4u);
  EXPECT_EQ(payloads_sent(counts, pet), 0u);
  EXPECT_EQ(log_.count(fmt::format("theme daemon excluded pet target {}", pet)), 1u);
  EXPECT_EQ(log_.count(fmt::format("theme daemon connected target {}", window)), 1u);
  EXPECT_EQ(log_.count(fmt::format("theme daemon connected target {}", second)), 1u);
  EXPECT_EQ(log_.count(fmt::format("theme payload built id=aurora bytes={} assets=0", payload_bytes_)), 1u);

  // A steady round: one list and one short evaluation per page. Counted
  // over three rounds, however long a loaded machine takes for them.
  const json before = codex_->counts();
  // Nothing between the two snapshots may call id_of or in_page, because both fetch the target
  // list themselves and could pass for rounds of the daemon.
  wait_until([&] { return codex_->counts()["listRequests"].get<int>() - before["listRequests"].get<int>() >= 3; });
  const json after = codex_->counts();
  const auto lists = after["listRequests"].get<int>() - before["listRequests"].get<int>();
  EXPECT_GE(lists, 3);
  for (const auto& id : {window, second}) {
    const auto& old_sizes = before["pages"][id];
    const auto& new_sizes = after["pages"][id];
    // A snapshot can fall between a round's list and its evaluations, so the numbers may differ by
    // one: with 3 lists, a page may have received 2, 3 or 4 messages.
    const auto added = static_cast<int>(new_sizes.size() - old_sizes.size());
    EXPECT_GE(added, lists - 1) << id;
    EXPECT_LE(added, lists + 1) << id;
    for (std::size_t i = old_sizes.size(); i < new_sizes.size(); ++i) EXPECT_LT(new_sizes[i].get<std::size_t>(), 512u);
  }
  EXPECT_EQ(after["pages"][pet].size(), 4u);

  EXPECT_EQ(page_stamp(window_url), json(stamp_));
  EXPECT_EQ(page_stamp(second_url), json(stamp_));
  EXPECT_EQ(page_stamp(pet_url), json(nullptr));
  // The flag is what the single clean-up left behind on the pet.
  EXPECT_EQ(in_page(pet_url, "window.__CODEX_VELLUMRY_DISABLED__ === true"), json(true));

  // A reload leaves the page bare until the next round puts the payload back.
  const auto reloaded_at = std::chrono::steady_clock::now();
  in_page(window_url, "location.reload(); true");
  // The stamp alone would not do, as the page still shows the right one until the reload takes
  // effect. A second payload proves that the daemon dressed the new document.
  wait_until([&] { return payloads_sent(codex_->counts(), window) >= 2 && page_stamp(window_url) == json(stamp_); });
  const auto back_after = std::chrono::steady_clock::now() - reloaded_at;
  EXPECT_LT(back_after, 30s);
  EXPECT_EQ(payloads_sent(codex_->counts(), second), 1u);

  // A stamp that differs, or is not text, is replaced.
  for (const char* stamp : {"'0.0.9:older:000000000000'", "7"}) {
    // Read before the stamp is spoiled, so that exactly one more payload is expected each time: 1
    // becomes 2 for the text stamp, then 2 becomes 3 for the number.
    const std::size_t sent = payloads_sent(codex_->counts(), second);
    in_page(second_url, fmt::format("window.__CODEX_VELLUMRY__.stamp = {}; true", stamp));
    wait_until([&] { return payloads_sent(codex_->counts(), second) == sent + 1; });
    // The payload is counted when it is sent, which may be before the page has run it, so the
    // stamp is awaited separately.
    wait_until([&] { return page_stamp(second_url) == json(stamp_); });
  }

  // A new window is connected and dressed in one round; a closed one is dropped.
  const std::string opened = codex_->open("/index.html?initialRoute=/new");
  daemon.wait_for([](const DaemonStatus& s) { return s.connected_targets == 3; });
  wait_until([&] { return payloads_sent(codex_->counts(), opened) == 1; });
  EXPECT_EQ(log_.count(fmt::format("theme daemon connected target {}", opened)), 1u);
  codex_->close(opened);
  daemon.wait_for([](const DaemonStatus& s) { return s.connected_targets == 2; });
  EXPECT_EQ(daemon.status().last_error, std::nullopt);
}

TEST_F(DaemonAgainstStandIn, NoSkinOrASkinThatFailsToLoadCleansThePages) {
  RunningDaemon daemon(client_, codex_->port(), skin_dir_, quick_rounds);
  daemon.wait_for([&](const DaemonStatus& s) { return s.connected_targets == 2; });
  wait_until([&] { return page_stamp(window_url) == json(stamp_) && page_stamp(second_url) == json(stamp_); });
  // Checks the class on the root element, which shows the skin's effect on the page independently
  // of the stamp.
  const auto dressed = [&](const std::string& url) {
    return in_page(url, "document.documentElement.classList.contains('codex-vellumry')") == json(true);
  };
  ASSERT_TRUE(dressed(window_url));

  // The folder is never created, so building its payload must fail.
  const auto broken = sandbox_.root() / "skins" / "missing";
  daemon.choose(broken);
  // A skin that cannot be loaded acts like no skin: id and stamp are empty and the pages are
  // cleaned, yet the daemon keeps running and gives the reason in last_error.
  const DaemonStatus failed = daemon.wait_for([](const DaemonStatus& s) { return !s.theme_id && s.last_error; });
  EXPECT_TRUE(failed.last_error->starts_with("theme package: ")) << *failed.last_error;
  EXPECT_EQ(failed.stamp, std::nullopt);
  EXPECT_TRUE(failed.running);
  EXPECT_EQ(log_.count("theme payload build failed: " + *failed.last_error), 1u);
  wait_until([&] { return !dressed(window_url) && !dressed(second_url); });
  EXPECT_EQ(page_stamp(window_url), json(nullptr));

  daemon.choose(skin_dir_);
  const DaemonStatus back = daemon.wait_for([&](const DaemonStatus& s) { return s.stamp == stamp_; });
  EXPECT_EQ(back.last_error, std::nullopt);  // cleared by the new value
  wait_until([&] { return dressed(window_url) && page_stamp(window_url) == json(stamp_); });

  daemon.choose(std::nullopt);
  daemon.wait_for([](const DaemonStatus& s) { return !s.stamp; });
  wait_until([&] { return !dressed(window_url) && !dressed(second_url); });
  EXPECT_EQ(in_page(window_url, "window.__CODEX_VELLUMRY_DISABLED__ === true"), json(true));
  // Having no skin is not an error, and both windows stay connected, ready for the next choice.
  EXPECT_EQ(daemon.status(), (DaemonStatus{true, codex_->port(), std::nullopt, std::nullopt, 2, std::nullopt}));

  ASSERT_TRUE(daemon.close());
  EXPECT_EQ(daemon.status(), (DaemonStatus{false, codex_->port(), std::nullopt, std::nullopt, 0, std::nullopt}));
}

TEST_F(DaemonAgainstStandIn, CodexGoneAndBackOnTheSamePort) {
  RunningDaemon daemon(client_, codex_->port(), skin_dir_, quick_rounds);
  daemon.wait_for([&](const DaemonStatus& s) { return s.connected_targets == 2; });
  codex_->kill();
  // Only the start of the message is compared, because the rest depends on how the connection
  // failed.
  const DaemonStatus gone = daemon.wait_for([](const DaemonStatus& s) {
    return s.connected_targets == 0 && s.last_error && s.last_error->starts_with("cdp: target list failed: ");
  });
  // Losing the browser does not undo the choice of skin, so the stamp stays and the returning
  // pages can be dressed without another choose().
  EXPECT_EQ(gone.stamp, stamp_);
  EXPECT_TRUE(gone.running);

  // Uses the same port, which the running daemon is still polling.
  codex_->start();
  daemon.wait_for([](const DaemonStatus& s) { return s.connected_targets == 2; });
  wait_until([&] { return page_stamp(window_url) == json(stamp_) && page_stamp(second_url) == json(stamp_); });
}

}  // namespace
