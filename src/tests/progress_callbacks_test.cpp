/*
 * Checks the callbacks through which a running operation reports download progress, its phase,
 * evidence of changes and the self-update policy. Most of them write to a shared operation lock,
 * which accepts a report only under the token of the active operation; progress also goes to an
 * event emitter as JSON. The tests begin an operation to get a token, run a callback with that
 * token, a stale one or none, and read back the lock's state and the recorded events. Historical
 * installs keep their evidence in a shared atomic cell as well, which works without a token.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "src/commands/progress_callbacks.h"
#include "src/tests/log_capture.h"
#include "src/tests/oplock_fixture.h"

namespace progress_callbacks_test {

using namespace tvq;
using app::OperationKind;
using app::OperationPhase;
using commands::HistoricalEvidence;
using commands::OperationEvidence;

namespace {

// Stands in for the page and keeps each event as its name, a blank and the payload, so a test can
// compare name, JSON and field order in one string.
class RecordingEmitter final : public platform::EventEmitter {
 public:
  std::vector<std::string> events;
  bool fail = false;
  // Records before it fails, so a test with `fail` set can still see what was sent.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload) override {
    events.push_back(fmt::format("{} {}", event, payload));
    if (fail) return std::unexpected(std::string("no page"));
    return {};
  }
};

// Copies the active operation while the lock is held, so the checks can read it afterwards. An
// operation must have begun: `value()` throws when there is none.
app::ActiveOperation active(const app::OperationLock& lock) {
  app::ActiveOperation copy;
  lock.with_locked_state([&](app::OperationLockAccess& access) { copy = access.state().active.value(); });
  return copy;
}

// One report of downloaded and total bytes, with the phase expected after it.
struct PhaseCase {
  std::uint64_t downloaded;
  std::uint64_t total;
  OperationPhase phase;
};

TEST(DownloadProgress, UnfinishedDownloadsMoveToDownloading) {
  // Only a known total that has not been reached moves the phase: 10 of 100 does. 100 of 100 and
  // 200 of 100 are finished, and with 5 of 0 the total is unknown, so these three leave the phase
  // alone.
  for (const auto& c : {PhaseCase{10, 100, OperationPhase::Downloading}, PhaseCase{100, 100, OperationPhase::Verifying},
                        PhaseCase{5, 0, OperationPhase::Verifying}, PhaseCase{200, 100, OperationPhase::Verifying}}) {
    SCOPED_TRACE(fmt::format("{}/{}", c.downloaded, c.total));
    tvq::testing::LockFixture f;
    RecordingEmitter events;
    const auto token = f.begin(OperationKind::Update, false);
    // Starts from a phase other than Downloading, so that both a change and the lack of one can be
    // seen.
    ASSERT_TRUE(f.lock.set_phase(token, OperationPhase::Verifying));
    commands::emit_operation_download_progress(events, f.lock, token, commands::download_progress_event,
                                               c.downloaded, c.total, "mirror");
    EXPECT_EQ(active(f.lock).phase, c.phase);
    // The numbers are stored as reported, even when the phase stays: 200 of 100 is not cut down to
    // 100.
    EXPECT_EQ(active(f.lock).progress, (app::DownloadProgress{c.downloaded, c.total, "mirror"}));
    EXPECT_EQ(events.events,
              std::vector<std::string>{fmt::format(
                  R"(win://download-progress {{"downloaded":{},"total":{},"source":"mirror","operationId":"{}"}})",
                  c.downloaded, c.total, token)});
  }
}

// The lock and the page are served independently. The lock refuses the stale token, so progress
// and phase keep their initial values, yet the event goes out carrying the token it was given.
TEST(DownloadProgress, StaleTokenStillReachesThePage) {
  tvq::testing::LockFixture f;
  RecordingEmitter events;
  events.fail = true;  // and a failing emitter changes nothing
  const auto token = f.begin(OperationKind::Update, false);
  commands::emit_operation_download_progress(events, f.lock, "stale-token", commands::download_progress_event, 1, 2,
                                             "github");
  EXPECT_EQ(active(f.lock).progress, std::nullopt);
  EXPECT_EQ(active(f.lock).phase, OperationPhase::Preparing);
  EXPECT_EQ(events.events, std::vector<std::string>{R"(win://download-progress {"downloaded":1,"total":2,)"
                                                    R"("source":"github","operationId":"stale-token"})"});
}

// Without a token the Update flavour sends an event that has no operationId field, while the
// Historical flavour sends nothing. The two calls therefore leave one event.
TEST(ProgressCallback, FlavoursWithoutAToken) {
  tvq::testing::LockFixture f;
  RecordingEmitter events;
  const app::DownloadProgress report{3, 9, "mirror"};
  commands::make_progress_callback(commands::ProgressFlavour::Update, events, std::nullopt, f.lock)(report);
  commands::make_progress_callback(commands::ProgressFlavour::Historical, events, std::nullopt, f.lock)(report);
  EXPECT_EQ(events.events,
            std::vector<std::string>{R"(win://download-progress {"downloaded":3,"total":9,"source":"mirror"})"});

  const auto token = f.begin(OperationKind::Install, false);
  auto callback = commands::make_progress_callback(commands::ProgressFlavour::Historical, events, token, f.lock);
  callback(report);
  callback(report);
  // One event from before plus two from here: equal reports in a row are both sent, not merged.
  EXPECT_EQ(events.events.size(), 3u);
  EXPECT_EQ(events.events.back(), fmt::format(R"(win://download-progress {{"downloaded":3,"total":9,)"
                                              R"("source":"mirror","operationId":"{}"}})",
                                              token));
  // 3 of 9 is unfinished, so the callback also moves the lock's phase, just as the direct call
  // does.
  EXPECT_EQ(active(f.lock).phase, OperationPhase::Downloading);
}

// A missing token and a stale one both leave the phase at Applying. Committing is used for these
// two calls because it would show if either got through.
TEST(PhaseCallback, SetsThePhaseOnlyWithAToken) {
  tvq::testing::LockFixture f;
  tvq::testing::LogCapture log;
  const std::optional<std::string> token = f.begin(OperationKind::Update, false);
  commands::make_phase_callback(token, f.lock)(OperationPhase::Applying);
  EXPECT_EQ(active(f.lock).phase, OperationPhase::Applying);
  const std::optional<std::string> none;
  commands::make_phase_callback(none, f.lock)(OperationPhase::Committing);
  const std::optional<std::string> stale = "stale";
  commands::make_phase_callback(stale, f.lock)(OperationPhase::Committing);
  EXPECT_EQ(active(f.lock).phase, OperationPhase::Applying);
  // A refused phase change is not logged as an error, unlike refused evidence.
  EXPECT_TRUE(std::ranges::none_of(log.entries(), [](const auto& e) { return e.level == tvq::log::Level::Error; }));
}

// Evidence accumulates as separate flags. A rollback does not clear the mark that a change was
// started, and an ambiguous outcome is added to both.
TEST(EvidenceCallback, MarksTheLock) {
  tvq::testing::LockFixture f;
  const std::optional<std::string> token = f.begin(OperationKind::Update, false);
  const auto evidence = commands::make_update_evidence_callback(token, f.lock);
  evidence(OperationEvidence::MutationStarted);
  evidence(OperationEvidence::MutationRolledBack);
  EXPECT_TRUE(active(f.lock).mutation_started);
  EXPECT_TRUE(active(f.lock).mutation_rolled_back);
  EXPECT_FALSE(active(f.lock).outcome_ambiguous);
  evidence(OperationEvidence::OutcomeAmbiguous);
  EXPECT_TRUE(active(f.lock).outcome_ambiguous);
}

TEST(EvidenceCallback, RefusalIsOneErrorLine) {
  tvq::testing::LockFixture f;
  // The operation's real token is not needed. It has to be active so that "stale" is refused as a
  // wrong token and the flags can be read afterwards.
  f.begin(OperationKind::Update, false);
  const std::optional<std::string> stale = "stale";
  auto cell = std::make_shared<commands::HistoricalEvidenceState>(0);
  tvq::testing::LogCapture log;
  commands::make_update_evidence_callback(stale, f.lock)(OperationEvidence::MutationStarted);
  commands::make_historical_evidence_callback(cell, stale, f.lock)(OperationEvidence::MutationStarted);
  const auto invalid = errors::OperationLockError::invalid_token().display();
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_TRUE(log.has(tvq::log::Level::Error, "failed to record Windows operation evidence: " + invalid));
  EXPECT_TRUE(log.has(tvq::log::Level::Error, "failed to record Windows historical install evidence: " + invalid));
  // The cell is updated although the lock refused the report, so the evidence of a started change
  // is not lost with the token.
  EXPECT_EQ(commands::read_historical_evidence(*cell), HistoricalEvidence::EvidenceStarted);
  EXPECT_FALSE(active(f.lock).mutation_started);
}

// A rollback counts only after a start: on an untouched cell it changes nothing. A new start after
// a rollback leads back to started, since there is again a change to undo. Ambiguous is final,
// because neither a later start nor a rollback can settle what happened before.
TEST(HistoricalEvidence, CellTransitions) {
  using enum HistoricalEvidence;
  struct Case {
    HistoricalEvidence from;
    OperationEvidence evidence;
    HistoricalEvidence to;
  };
  const std::vector<Case> cases = {
      {EvidenceUntouched, OperationEvidence::MutationStarted, EvidenceStarted},
      {EvidenceUntouched, OperationEvidence::MutationRolledBack, EvidenceUntouched},
      {EvidenceUntouched, OperationEvidence::OutcomeAmbiguous, EvidenceAmbiguous},
      {EvidenceStarted, OperationEvidence::MutationRolledBack, EvidenceRolledBack},
      {EvidenceStarted, OperationEvidence::MutationStarted, EvidenceStarted},
      {EvidenceRolledBack, OperationEvidence::MutationStarted, EvidenceStarted},
      {EvidenceRolledBack, OperationEvidence::MutationRolledBack, EvidenceRolledBack},
      {EvidenceAmbiguous, OperationEvidence::MutationStarted, EvidenceAmbiguous},
      {EvidenceAmbiguous, OperationEvidence::MutationRolledBack, EvidenceAmbiguous},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::next_historical_evidence(c.from, c.evidence), c.to)
        << static_cast<int>(c.from) << " " << static_cast<int>(c.evidence);
  }
}

TEST(HistoricalEvidence, CallbackUpdatesTheSharedCellWithoutAToken) {
  tvq::testing::LockFixture f;
  // Readers get the raw number translated, and a number that matches no state is read as
  // untouched.
  auto cell = std::make_shared<commands::HistoricalEvidenceState>(7);  // out of range: untouched
  EXPECT_EQ(commands::read_historical_evidence(*cell), HistoricalEvidence::EvidenceUntouched);
  const std::optional<std::string> none;
  const auto evidence = commands::make_historical_evidence_callback(cell, none, f.lock);
  evidence(OperationEvidence::MutationRolledBack);
  // The rollback leaves the state untouched, but the cell is rewritten with the translated state:
  // 7 goes in and 0 comes out.
  EXPECT_EQ(cell->load(), 0u);
  evidence(OperationEvidence::MutationStarted);
  evidence(OperationEvidence::MutationRolledBack);
  EXPECT_EQ(commands::read_historical_evidence(*cell), HistoricalEvidence::EvidenceRolledBack);
  evidence(OperationEvidence::OutcomeAmbiguous);
  // Comes after the ambiguous outcome on purpose: the started report must not overwrite it.
  evidence(OperationEvidence::MutationStarted);
  EXPECT_EQ(commands::read_historical_evidence(*cell), HistoricalEvidence::EvidenceAmbiguous);
}

TEST(SelfUpdatePolicyCallback, FlagsThenApplies) {
  auto applied = std::make_shared<std::atomic<std::uint8_t>>(0);
  const bool block_updates = true;
  std::vector<bool> calls;
  const auto callback = commands::make_self_update_policy_callback(applied, block_updates, [&](bool block) {
    calls.push_back(block);
    // Runs inside the apply function, so it proves the order: the flag is already 1 when the
    // policy is being applied.
    EXPECT_EQ(applied->load(), 1u);
    return std::expected<void, errors::ManagerError>(std::unexpected(errors::ManagerError::internal("policy")));
  });
  // The apply function's error reaches the caller unchanged.
  EXPECT_EQ(callback(), std::unexpected(errors::ManagerError::internal("policy")));
  EXPECT_EQ(calls, std::vector<bool>{true});
}

}  // namespace

}  // namespace progress_callbacks_test
