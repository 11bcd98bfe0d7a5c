// The skin daemon against a scripted DevTools endpoint whose pages keep a
// stamp of their own: what is sent to which page, and when.

#include "codex-theme-engine/src/theme_daemon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "codex-theme-engine/src/payload.h"
#include "codex-theme-engine/src/renderer_discovery.h"
#include "codex-theme-engine/tests/daemon_harness.h"
#include "codex-theme-engine/tests/devtools_fake.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tvq::records::DaemonStatus;
using tvq::theme::DaemonLimits;
using tvq::theme::testing::ClientPool;
using tvq::theme::testing::FakeDevTools;
using tvq::theme::testing::HttpAnswer;
using tvq::theme::testing::RunningDaemon;
using tvq::theme::testing::SkinFolder;
using tvq::theme::testing::WsAction;
using tvq::theme::testing::evaluated;
using tvq::theme::testing::minimal_manifest;
using tvq::theme::testing::probe_answer;
using tvq::theme::testing::reply_to;
using tvq::theme::testing::target_entry;
using tvq::theme::testing::ws_text;

// Checks the daemon's decisions script by script, with no browser involved. A fake endpoint lists
// three pages, a pet, a window and one that fails the probe, and passes their commands to
// FakePages, which keeps a stamp per page and counts the scripts it receives. The tests change a
// stamp, make the list or the payload fail, or slow an answer down, then compare the counts with
// the daemon's status. Settings that must affect the first round are made before the daemon is
// constructed, since it begins polling on its own.
constexpr DaemonLimits fast_rounds{100ms, 2s, {}};

// Pages that answer the daemon's three scripts as the runtime would: the
// payload sets the page's stamp, the clean-up clears it.
class FakePages {
 public:
  explicit FakePages(std::string stamp) : stamp_(std::move(stamp)) {}

  // Tells scripts apart by their exact text. An evaluation that is none of the three known scripts
  // counts as a payload, so a new daemon script needs its own branch here. Commands other than
  // evaluations get an empty result.
  std::vector<WsAction> answer(const std::string& page, const json& command) {
    if (command.value("method", "") != "Runtime.evaluate") return {ws_text(reply_to(command, json::object()))};
    const std::string expression = command["params"]["expression"];
    std::unique_lock lock(mutex_);
    if (expression == tvq::theme::MARKER_PROBE_SCRIPT) {
      // Only "other" fails the probe; the pet passes it, so it is not the probe that keeps the
      // payload from the pet.
      ++probes_[page];
      return {ws_text(evaluated(command, probe_answer(page != "other")))};
    }
    // Looking up a page not seen before creates a null entry, which is the answer of a page that
    // was never dressed.
    if (expression == tvq::theme::STAMP_PROBE_SCRIPT) return {ws_text(evaluated(command, stamps_[page]))};
    if (expression == tvq::theme::CLEANUP_SCRIPT) {
      ++cleanups_[page];
      stamps_[page] = nullptr;
      return {ws_text(evaluated(command, true))};
    }
    // Counted before the outcome is decided, so failed and slow payloads are included.
    ++payloads_[page];
    // The stamp is left alone, as a script that threw would not have set it.
    if (failing_payloads_) {
      return {ws_text(reply_to(command, {{"exceptionDetails", {{"text", "Uncaught SyntaxError"}}}}))};
    }
    stamps_[page] = stamp_;
    if (const auto taking = payload_time_.load(); taking > 0ms) {
      // The page shows the skin at once; its answer comes once applying
      // the skin's images is done.
      lock.unlock();
      // The lock is released before sleeping so that other pages and the test's own counter reads
      // are not held up.
      std::this_thread::sleep_for(taking);
    }
    return {ws_text(evaluated(command, nullptr))};
  }

  int probes(const std::string& page) { return read(probes_, page); }
  int payloads(const std::string& page) { return read(payloads_, page); }
  int cleanups(const std::string& page) { return read(cleanups_, page); }
  // Makes a page look as if something else had changed it; null stands for a page without a skin.
  void set_stamp(const std::string& page, json stamp) {
    std::lock_guard lock(mutex_);
    stamps_[page] = std::move(stamp);
  }
  void fail_payloads(bool failing) { failing_payloads_ = failing; }
  void take_time_over_payloads(std::chrono::milliseconds time) { payload_time_ = time; }

 private:
  // A page that never received the script has no entry and reads as 0, without one being added.
  int read(const std::map<std::string, int>& counts, const std::string& page) {
    std::lock_guard lock(mutex_);
    const auto found = counts.find(page);
    return found == counts.end() ? 0 : found->second;
  }
  std::string stamp_;
  // Guards the stamps and the three count maps, which the endpoint's handler changes while the
  // test reads them. The two settings below are atomic instead, so they can be changed without the
  // lock.
  std::mutex mutex_;
  std::map<std::string, json> stamps_;
  std::map<std::string, int> probes_, payloads_, cleanups_;
  std::atomic<bool> failing_payloads_{false};
  std::atomic<std::chrono::milliseconds> payload_time_{0ms};
};

// Throws when the time is up, which fails the whole test and not just this helper.
void wait_until(const std::function<bool()>& done, std::chrono::seconds bound = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("condition never held");
    std::this_thread::sleep_for(10ms);
  }
}

class DaemonWithScriptedPages : public ::testing::Test {
 protected:
  void SetUp() override {
    SkinFolder skin(sandbox_.root() / "aurora");
    skin.manifest(minimal_manifest("aurora")).text("theme.css", ":root { --tvq-test: 1; }\n");
    skin_dir_ = skin.dir();
    const auto payload = tvq::theme::build_payload_for_theme_dir(skin_dir_);
    ASSERT_TRUE(payload) << payload.error().display();
    stamp_ = payload->stamp;
    pages_ = std::make_unique<FakePages>(stamp_);
    // pages_ has to exist before this, as the command handler uses it. The list handler reads
    // devtools_ itself, which works because no request arrives until a test starts its daemon,
    // after the assignment is done.
    devtools_ = std::make_unique<FakeDevTools>(
        [this](int number) {
          if (list_failing_) return HttpAnswer{500, "down"};
          // Requests are numbered from 0, so the delay holds back only the first list.
          return HttpAnswer{200,
                            json::array({target_entry("pet", "app://codex/avatar-overlay", devtools_->ws("pet")),
                                         target_entry("window", "app://codex/index.html", devtools_->ws("window")),
                                         target_entry("other", "app://codex/other", devtools_->ws("other"))})
                                .dump(),
                            number == 0 ? first_list_delay_ : 0ms};
        },
        [this](const std::string& page, const json& command) { return pages_->answer(page, command); });
  }

  tvq::testing::Sandbox sandbox_;
  tvq::testing::LogCapture log_;
  ClientPool client_;
  std::filesystem::path skin_dir_;
  std::string stamp_;
  std::unique_ptr<FakePages> pages_;
  std::atomic<bool> list_failing_{false};
  // A plain value read by the list handler, so it must be set before the daemon starts.
  std::chrono::milliseconds first_list_delay_{0};
  // Declared last so that it is destroyed first, while the pages and settings its handlers refer
  // to still exist.
  std::unique_ptr<FakeDevTools> devtools_;
};

TEST_F(DaemonWithScriptedPages, OnlyAVerifiedPageGetsThePayloadAndOnlyWhenItsStampIsWrong) {
  RunningDaemon daemon(client_, devtools_->port(), skin_dir_, fast_rounds);
  daemon.wait_for([](const DaemonStatus& s) { return s.connected_targets == 1; });
  wait_until([&] { return pages_->probes("other") >= 4; });  // not Codex: probed again every round
  // Four probes of "other" mean that several rounds have passed, so a count of 1 shows that a
  // verified page is not probed again and a right stamp brings no second payload.
  EXPECT_EQ(pages_->payloads("window"), 1);
  EXPECT_EQ(pages_->probes("window"), 1);
  EXPECT_EQ(pages_->payloads("other"), 0);
  EXPECT_EQ(pages_->probes("pet"), 1);
  // The pet is cleaned once, when it is first met, and not in every round.
  EXPECT_EQ(pages_->cleanups("pet"), 1);
  EXPECT_EQ(pages_->payloads("pet"), 0);

  struct Case {
    json shown;
    int payloads_after;
  };
  // The counts build on the first injection: 1 becomes 2, 3 and 4. Each payload restores the right
  // stamp, so every case starts from a dressed page.
  const Case cases[] = {{json(7), 2}, {json("0.1.0:aurora:000000000000"), 3}, {json(nullptr), 4}};
  for (const auto& c : cases) {
    pages_->set_stamp("window", c.shown);
    wait_until([&] { return pages_->payloads("window") == c.payloads_after; });
  }
  std::this_thread::sleep_for(500ms);  // several rounds with the right stamp
  EXPECT_EQ(pages_->payloads("window"), 4);
  EXPECT_EQ(daemon.status(), (DaemonStatus{true, devtools_->port(), "aurora", stamp_, 1, std::nullopt}));
}

TEST_F(DaemonWithScriptedPages, AFailedListEmptiesBothSetsUntilTheEndpointIsBack) {
  RunningDaemon daemon(client_, devtools_->port(), skin_dir_, fast_rounds);
  daemon.wait_for([](const DaemonStatus& s) { return s.connected_targets == 1; });
  list_failing_ = true;
  const DaemonStatus down = daemon.wait_for([](const DaemonStatus& s) { return s.last_error.has_value(); });
  EXPECT_EQ(down.connected_targets, 0u);
  EXPECT_EQ(*down.last_error, "cdp: target list failed: cdp: GET /json/list: HTTP/1.1 500 X");
  // The same failure fills both fields here; they part once a round succeeds again.
  EXPECT_EQ(down.round_error, down.last_error);
  // Both sessions closed: the window's and the pet's.
  wait_until([&] { return devtools_->peer().closed_by_client(0) && devtools_->peer().closed_by_client(1); });

  list_failing_ = false;
  // The failure stays shown until the skin changes; the round's own is gone.
  const DaemonStatus back = daemon.wait_for([](const DaemonStatus& s) { return s.connected_targets == 1; });
  EXPECT_EQ(back.last_error, down.last_error);
  EXPECT_EQ(back.round_error, std::nullopt);
  // The old sessions are gone, so the window and the pet are treated as new pages: the probe and
  // the clean-up each go from 1 to 2.
  EXPECT_EQ(pages_->probes("window"), 2);
  EXPECT_EQ(pages_->cleanups("pet"), 2);
  EXPECT_EQ(pages_->payloads("window"), 1);  // it still shows the skin
}

TEST_F(DaemonWithScriptedPages, AFailedInjectionDropsThePageToBeProbedAfresh) {
  // Set before the daemon starts, so that its very first payload fails.
  pages_->fail_payloads(true);
  RunningDaemon daemon(client_, devtools_->port(), skin_dir_, fast_rounds);
  const DaemonStatus failed = daemon.wait_for([](const DaemonStatus& s) { return s.last_error.has_value(); });
  EXPECT_EQ(*failed.last_error, "cdp: renderer evaluation failed: Uncaught SyntaxError");
  EXPECT_EQ(failed.connected_targets, 0u);
  // Each failed injection drops the session and the next round probes again, so a third probe
  // means at least two failures, which the log count below relies on.
  wait_until([&] { return pages_->probes("window") >= 3; });
  EXPECT_GE(log_.count("theme apply failed for window: cdp: renderer evaluation failed: Uncaught SyntaxError"), 2u);

  pages_->fail_payloads(false);
  daemon.wait_for([](const DaemonStatus& s) { return s.connected_targets == 1; });
}

TEST(PayloadExtraTime, GrowsWithEveryMebibyteBegun) {
  // With the default limits each mebibyte begun adds 2 s. One byte past 1 MiB begins a second and
  // gives 4 s; 33,600,000 bytes are just over 32 MiB, so 33 are begun and give 66 s.
  const DaemonLimits limits;
  const struct {
    std::size_t script_bytes;
    std::chrono::seconds extra;
  } cases[] = {
      {0, 0s}, {1, 2s}, {1 << 20, 2s}, {(1 << 20) + 1, 4s},
      // A skin at its whole asset budget, inlined as Base64.
      {33'600'000, 66s},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::theme::payload_extra_time(c.script_bytes, limits), c.extra) << c.script_bytes;
}

// A page that takes the payload longer than the plain command limit: with
// the payload's extra time the skin is confirmed; without it the page shows
// the skin while the daemon reports a time-out and so never confirms it.
TEST_F(DaemonWithScriptedPages, APayloadThePageTakesLongerThanACommandLimitIsStillConfirmed) {
  pages_->take_time_over_payloads(1s);
  const struct {
    std::string label;
    std::chrono::nanoseconds per_mib;
    bool confirmed;
  } rows[] = {
      {"no extra time", 0s, false},
      {"the payload's extra time", 60s, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Without this the second row would find the stamp left by the first, and no payload would be
    // sent.
    pages_->set_stamp("window", nullptr);
    const int before = pages_->payloads("window");
    DaemonLimits limits = fast_rounds;
    // The page takes 1 s, well over this limit. Any payload begins at least one mebibyte, so the
    // second row adds 60 s or more, while the first adds nothing and times out.
    limits.session.command = 200ms;
    limits.payload_per_mib = row.per_mib;
    RunningDaemon daemon(client_, devtools_->port(), skin_dir_, limits);
    const DaemonStatus shown = daemon.wait_for([&](const DaemonStatus& s) {
      // Waits for an error in the row that is not confirmed and for none in the other. The page
      // already has the right stamp when the time-out comes, so it can count as connected while
      // the error is still shown.
      return s.connected_targets == 1 && s.last_error.has_value() != row.confirmed;
    });
    if (!row.confirmed) {
      EXPECT_TRUE(shown.last_error->starts_with("cdp: CDP command timed out: ")) << *shown.last_error;
    }
    EXPECT_EQ(shown.stamp, stamp_);
    // Proves that this row's daemon sent a payload of its own and did not merely find the page
    // dressed.
    EXPECT_GT(pages_->payloads("window"), before);
  }
}

TEST_F(DaemonWithScriptedPages, ClosingTheChannelDuringARoundLetsTheRoundFinish) {
  first_list_delay_ = 800ms;
  RunningDaemon daemon(client_, devtools_->port(), skin_dir_, fast_rounds);
  // The request has arrived but its answer is held back for 800 ms, so the close below falls
  // inside the first round.
  wait_until([&] { return devtools_->list_requests() == 1; });
  ASSERT_TRUE(daemon.close());
  // The round that was under way probed and dressed the window before the end.
  EXPECT_EQ(pages_->payloads("window"), 1);
  // The round under way is finished, but no further one begins.
  EXPECT_EQ(devtools_->list_requests(), 1);
  EXPECT_EQ(daemon.status(), (DaemonStatus{false, devtools_->port(), std::nullopt, std::nullopt, 0, std::nullopt}));
  // Sessions are closed, and the pages keep what they show.
  wait_until([&] { return devtools_->peer().closed_by_client(0); });
  // Closing differs from choosing no skin, which would have cleaned the window.
  EXPECT_EQ(pages_->cleanups("window"), 0);
}

}  // namespace
