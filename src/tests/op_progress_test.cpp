/*
 * Runs operations through the lock and checks what they leave behind. A test begins an operation,
 * hands the token it gets to the later calls, records an outcome and ends the operation; outcomes
 * go to a ring of completions, the running state can be copied as a snapshot, and a confirmed
 * pause leaves a snapshot that the next operation may resume. Fields that no call exposes are read
 * or set through with_locked_state. Recording has to come before ending, because a token is
 * refused once its operation is over.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "src/app/core/download_flags.h"
#include "src/app/core/oplock.h"
#include "src/app/core/operation_token.h"
#include "src/tests/log_capture.h"
#include "src/tests/oplock_fixture.h"

using namespace tvq::app;
using tvq::errors::OperationLockError;
using tvq::log::Level;
using tvq::testing::LockFixture;
using tvq::testing::LogCapture;

namespace {

// Only the target varies: two calls with the same target compare equal, and a test can change one
// field of the result to get a near miss.
OperationResume windows_resume(std::string target) {
  return OperationResume{
      .kind = OperationResumeKind::Perform,
      .install_root = "C:\\Codex",
      .expectation = WinResumeExpectation{"1.0", std::move(target), "OpenAI.Codex_1", "msix"},
  };
}

// The tag alone tells two of these apart; the empty optionals at the end of the selection include
// local_path, which one test fills in.
HistoricalOperation historical(std::string tag) {
  return HistoricalOperation{
      .selection = {std::move(tag), "1.2.3", "Codex.msix", ReleaseArch::X64, ReleaseFormat::Msix, std::nullopt,
                    std::nullopt, std::nullopt},
      .block_updates = true,
      .expectation = HistoricalWinExpectation{},
      .install_root = std::nullopt,
  };
}

// A pause that reaches a running download.
void pause(const OperationLock& lock) {
  std::string token;
  // Needs an active operation, which it dereferences. The token is copied out so that
  // pause_download runs after the locked section, not inside it.
  lock.with_locked_state([&](OperationLockAccess& access) { token = access.state().active->token; });
  // The callback reports that a download was running and was told to stop; with false the pause
  // would be refused and leave no marks. A failed ASSERT here leaves only this helper, not the
  // calling test.
  ASSERT_TRUE(lock.pause_download(token, [] { return true; }));
}

struct PauseMarks {
  bool paused, requested, confirmed;
  bool operator==(const PauseMarks&) const = default;
};

// Reads the flags straight from the active operation, since a snapshot carries paused but not the
// other two. An operation must be running.
PauseMarks pause_marks(const OperationLock& lock) {
  PauseMarks marks{};
  lock.with_locked_state([&](OperationLockAccess& access) {
    const auto& active = *access.state().active;
    marks = {active.paused, active.pause_requested, active.pause_confirmed};
  });
  return marks;
}

std::string prefix(const std::string& token) { return std::string(token_prefix(token)); }

}  // namespace

// Success wins over all evidence. For a failure, ambiguity outweighs the rest; without it,
// unchanged gives failed-before-commit, changed and rolled back gives rolled-back, and changed
// alone gives outcome-unknown. So a rolled-back change that is also ambiguous is unknown, and
// ambiguity counts even when nothing was started.
TEST(OperationOutcome, StateTable) {
  struct Case {
    bool succeeded, started, rolled_back, ambiguous;
    CompletionState state;
  } cases[] = {
      {true, false, false, false, CompletionState::Succeeded},
      {true, true, false, true, CompletionState::Succeeded},
      {false, false, false, false, CompletionState::FailedBeforeCommit},
      {false, true, true, false, CompletionState::RolledBack},
      {false, true, false, false, CompletionState::OutcomeUnknown},
      {false, true, true, true, CompletionState::OutcomeUnknown},
      {false, false, false, true, CompletionState::OutcomeUnknown},
  };
  for (const auto& c : cases) {
    ActiveOperation active;
    active.mutation_started = c.started;
    active.mutation_rolled_back = c.rolled_back;
    active.outcome_ambiguous = c.ambiguous;
    EXPECT_EQ(outcome_state(active, c.succeeded), c.state)
        << c.succeeded << c.started << c.rolled_back << c.ambiguous;
  }
  EXPECT_EQ(completion_state_text(CompletionState::FailedBeforeCommit), "failed-before-commit");
  EXPECT_EQ(completion_state_text(CompletionState::OutcomeUnknown), "outcome-unknown");
}

TEST(OperationOutcome, EvidenceAsTheOperationReportsIt) {
  LockFixture f;
  LogCapture log;
  const auto token = f.begin(OperationKind::Update, true);
  const auto tp = prefix(token);
  // Records a failure each time it is called, so the same running operation can be judged again
  // after each piece of evidence.
  const auto outcome = [&] { return f.lock.record_outcome(token, false)->state; };

  EXPECT_EQ(outcome(), CompletionState::FailedBeforeCommit);
  // Accepted but without effect or log line, as no change has been started.
  ASSERT_TRUE(f.lock.mark_mutation_rolled_back(token));
  EXPECT_EQ(outcome(), CompletionState::FailedBeforeCommit) << "nothing to roll back yet";
  EXPECT_EQ(log.count(fmt::format("operation mutation rolled back kind=update token_prefix={}", tp)), 0u);

  ASSERT_TRUE(f.lock.mark_mutation_started(token));
  ASSERT_TRUE(f.lock.mark_mutation_rolled_back(token));
  // A repeated rollback mark is accepted and logged again, unlike the start and ambiguity marks,
  // which are logged once.
  ASSERT_TRUE(f.lock.mark_mutation_rolled_back(token));
  EXPECT_EQ(outcome(), CompletionState::RolledBack);
  EXPECT_EQ(log.count(fmt::format("operation mutation rolled back kind=update token_prefix={}", tp)), 2u);

  // Starting again withdraws the earlier rollback but adds no second log line, since the operation
  // already counts as started.
  ASSERT_TRUE(f.lock.mark_mutation_started(token));
  EXPECT_EQ(outcome(), CompletionState::OutcomeUnknown) << "a new change is not rolled back";
  EXPECT_EQ(log.count(fmt::format("operation mutation started kind=update token_prefix={}", tp)), 1u);

  ASSERT_TRUE(f.lock.mark_mutation_rolled_back(token));
  ASSERT_TRUE(f.lock.mark_outcome_ambiguous(token));
  ASSERT_TRUE(f.lock.mark_outcome_ambiguous(token));
  EXPECT_EQ(log.count(fmt::format("operation outcome became ambiguous kind=update token_prefix={}", tp)), 1u);
  // The rollback mark is set again here, and ambiguity still outweighs it; a success recorded next
  // outweighs both.
  EXPECT_EQ(outcome(), CompletionState::OutcomeUnknown);
  EXPECT_EQ(f.lock.record_outcome(token, true)->state, CompletionState::Succeeded);
  EXPECT_TRUE(f.lock.snapshot()) << "recording does not end the operation";
}

TEST(OperationCompletions, TheRingKeepsTheNewest16) {
  LockFixture f;
  std::vector<std::string> tokens;
  // One more than the ring holds, so the first record is pushed out. Phase follows i % 2 and
  // outcome i % 3 to make neighbours differ: 3 is applying and succeeded, 4 is verifying and
  // failed before commit.
  for (int i = 0; i < 17; ++i) {
    const auto token = f.begin(OperationKind::Install, true);
    ASSERT_TRUE(f.lock.set_phase(token, i % 2 ? OperationPhase::Applying : OperationPhase::Verifying));
    ASSERT_TRUE(f.lock.record_outcome(token, i % 3 == 0));
    ASSERT_TRUE(f.lock.end(token));
    tokens.push_back(token);
  }
  EXPECT_FALSE(f.lock.completion(tokens[0]));
  for (int i = 1; i < 17; ++i) {
    const auto record = f.lock.completion(tokens[i]);
    ASSERT_TRUE(record) << i;
    EXPECT_EQ(*record, (OperationCompletion{tokens[i], OperationKind::Install,
                                            i % 2 ? OperationPhase::Applying : OperationPhase::Verifying,
                                            i % 3 == 0 ? CompletionState::Succeeded
                                                       : CompletionState::FailedBeforeCommit}));
  }
  EXPECT_TRUE(f.lock.completion(tokens[1])) << "a lookup removes nothing";
  EXPECT_FALSE(f.lock.completion("unknown"));
}

TEST(OperationCompletions, ATokenRecordedTwiceAnswersTheNewerRecord) {
  LockFixture f;
  const auto token = f.begin(OperationKind::Update, true);
  ASSERT_TRUE(f.lock.record_outcome(token, false));
  // The phase moves between the two records, so the newer one differs in phase as well as state
  // and a lookup that found the older would show.
  ASSERT_TRUE(f.lock.set_phase(token, OperationPhase::Finishing));
  const auto second = f.lock.record_outcome(token, true);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (OperationCompletion{token, OperationKind::Update, OperationPhase::Finishing,
                                          CompletionState::Succeeded}));
  EXPECT_EQ(f.lock.completion(token), second);
}

TEST(OperationTokenCalls, AStaleTokenChangesNothing) {
  LockFixture f;
  LogCapture log;
  const auto token = f.begin(OperationKind::Update, true);
  const auto before = f.lock.snapshot();
  const auto lines_before = log.entries().size();
  // One signature for the calls lets both loops treat them alike; record_outcome returns a value,
  // so its result is reduced to success or the error.
  const std::function<std::expected<void, OperationLockError>(const std::string&)> calls[] = {
      [&](const std::string& t) { return f.lock.update_progress(t, {1, 2, "x"}); },
      [&](const std::string& t) { return f.lock.set_phase(t, OperationPhase::Committing); },
      [&](const std::string& t) { return f.lock.mark_mutation_started(t); },
      [&](const std::string& t) { return f.lock.mark_mutation_rolled_back(t); },
      [&](const std::string& t) { return f.lock.mark_outcome_ambiguous(t); },
      [&](const std::string& t) { return f.lock.confirm_paused(t); },
      [&](const std::string& t) { return f.lock.set_resume(t, windows_resume("2.0")); },
      [&](const std::string& t) { return f.lock.set_historical(t, historical("v1")); },
      [&](const std::string& t) {
        const auto r = f.lock.record_outcome(t, true);
        return r ? std::expected<void, OperationLockError>{} : std::unexpected(r.error());
      },
  };
  for (const auto& call : calls) {
    const auto result = call(token + "0");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, OperationLockError::Kind::InvalidToken);
  }
  EXPECT_EQ(f.lock.snapshot(), before);
  EXPECT_FALSE(f.lock.completion(token + "0"));
  EXPECT_EQ(log.entries().size(), lines_before) << "refusals are not logged";

  ASSERT_TRUE(f.lock.end(token));
  for (const auto& call : calls) {
    const auto result = call(token);
    ASSERT_FALSE(result) << "no operation is active";
    EXPECT_EQ(result.error().kind, OperationLockError::Kind::InvalidToken);
  }
}

TEST(OperationPhaseChanges, OnlyARealChangeIsLogged) {
  LockFixture f;
  LogCapture log;
  const auto token = f.begin(OperationKind::Update, true);
  const auto lines_before = log.entries().size();
  // begin leaves the phase at preparing, so this call succeeds without changing or logging
  // anything.
  ASSERT_TRUE(f.lock.set_phase(token, OperationPhase::Preparing));
  EXPECT_EQ(log.entries().size(), lines_before);
  ASSERT_TRUE(f.lock.set_phase(token, OperationPhase::Committing));
  // Going back from committing to downloading is accepted and logged like a step forward.
  ASSERT_TRUE(f.lock.set_phase(token, OperationPhase::Downloading));
  EXPECT_TRUE(log.has(Level::Info, fmt::format("operation phase kind=update from=preparing to=committing "
                                               "token_prefix={}",
                                               prefix(token))));
  EXPECT_TRUE(log.has(Level::Info, fmt::format("operation phase kind=update from=committing to=downloading "
                                               "token_prefix={}",
                                               prefix(token))));
  EXPECT_EQ(f.lock.current_phase(), OperationPhase::Downloading);
}

TEST(OperationSnapshots, CopyTheActiveOperation) {
  LockFixture f;
  EXPECT_FALSE(f.lock.snapshot());
  EXPECT_EQ(f.lock.current_phase(), OperationPhase::Idle);
  const auto token = f.begin(OperationKind::Uninstall, true);
  // A fresh operation is open to cancelling and has neither progress nor a resume request; the
  // snapshot's id is the token itself.
  EXPECT_EQ(*f.lock.snapshot(), (OperationSnapshot{.id = token,
                                                   .kind = OperationKind::Uninstall,
                                                   .phase = OperationPhase::Preparing,
                                                   .progress = std::nullopt,
                                                   .paused = false,
                                                   .historical = std::nullopt,
                                                   .resume = std::nullopt,
                                                   .cancellable = true,
                                                   .interruptible = true}));
  ASSERT_TRUE(f.lock.update_progress(token, {10, 100, "https://example.test"}));
  ASSERT_TRUE(f.lock.set_resume(token, windows_resume("2.0")));
  const auto snap = f.lock.snapshot();
  EXPECT_EQ(snap->progress, (DownloadProgress{10, 100, "https://example.test"}));
  EXPECT_EQ(snap->resume, windows_resume("2.0"));
  EXPECT_FALSE(snap->historical);
}

// Both flags follow the phase and turn false together at committing; applying still counts as
// open.
TEST(OperationSnapshots, CancellableUpToApplying) {
  const std::pair<OperationPhase, bool> cases[] = {
      {OperationPhase::Idle, true},      {OperationPhase::Preparing, true},
      {OperationPhase::Downloading, true}, {OperationPhase::Verifying, true},
      {OperationPhase::Applying, true},  {OperationPhase::Committing, false},
      {OperationPhase::Finishing, false},
  };
  for (const auto& [phase, open] : cases) {
    ActiveOperation active;
    active.phase = phase;
    const auto snap = snapshot_from_active(active);
    EXPECT_EQ(snap.cancellable, open) << operation_phase_text(phase);
    EXPECT_EQ(snap.interruptible, open) << operation_phase_text(phase);
  }
}

TEST(OperationProgress, ClearsPausedUnlessAPauseIsPending) {
  LockFixture f;
  const auto token = f.begin(OperationKind::Update, true);
  // Sets paused by hand without a request, a state that pause_download does not leave behind.
  ASSERT_TRUE(f.lock.with_locked_state([](OperationLockAccess& a) { a.state().active->paused = true; }));
  ASSERT_TRUE(f.lock.update_progress(token, {1, 10, "s"}));
  EXPECT_FALSE(f.lock.snapshot()->paused);

  // This pause also sets pause_requested, which keeps paused set when progress still arrives from
  // the stopping download; the numbers are updated all the same.
  pause(f.lock);
  ASSERT_TRUE(f.lock.update_progress(token, {2, 10, "s"}));
  EXPECT_TRUE(f.lock.snapshot()->paused);
  EXPECT_EQ(f.lock.snapshot()->progress, (DownloadProgress{2, 10, "s"}));
}

TEST(OperationProgress, ConfirmPausedNeedsAPauseRequest) {
  LockFixture f;
  const auto token = f.begin(OperationKind::Update, true);
  const auto confirmed = [&] {
    bool value = false;
    f.lock.with_locked_state([&](OperationLockAccess& a) { value = a.state().active->pause_confirmed; });
    return value;
  };
  // Succeeds for a valid token but confirms nothing, as no pause was asked for.
  ASSERT_TRUE(f.lock.confirm_paused(token));
  EXPECT_FALSE(confirmed());
  pause(f.lock);
  ASSERT_TRUE(f.lock.confirm_paused(token));
  EXPECT_TRUE(confirmed());
}

// A paused update ends, leaving its snapshot; the next operation may resume it.
class PausedSnapshot : public ::testing::Test {
 protected:
  // Builds the kept snapshot in the order the lock needs: pause while downloading, confirm, which
  // has no effect without that request, record, then end. The snapshot can be read only after end,
  // because a running operation hides it.
  void SetUp() override {
    const auto token = f.begin(OperationKind::Update, true);
    ASSERT_TRUE(f.lock.claim(token, OperationPhase::Downloading));
    ASSERT_TRUE(f.lock.set_resume(token, windows_resume("2.0")));
    ASSERT_TRUE(f.lock.update_progress(token, {40, 100, "mirror"}));
    pause(f.lock);
    ASSERT_TRUE(f.lock.confirm_paused(token));
    ASSERT_EQ(f.lock.record_outcome(token, false)->state, CompletionState::FailedBeforeCommit);
    ASSERT_TRUE(f.lock.end(token));
    kept = f.lock.paused_snapshot();
    ASSERT_TRUE(kept);
    paused_token = token;
  }

  // Asks whether the lock matched the running operation to the kept snapshot; it dereferences
  // active, so an operation must be running.
  bool resuming() {
    bool value = false;
    f.lock.with_locked_state([&](OperationLockAccess& a) { value = a.state().active->resuming_paused; });
    return value;
  }

  LockFixture f;
  // A copy for comparing and for putting the snapshot back between table cases.
  std::optional<OperationSnapshot> kept;
  std::string paused_token;
};

TEST_F(PausedSnapshot, IsKeptAsItStoodAndHiddenWhileAnOperationRuns) {
  EXPECT_EQ(*kept, (OperationSnapshot{.id = paused_token,
                                      .kind = OperationKind::Update,
                                      .phase = OperationPhase::Downloading,
                                      .progress = DownloadProgress{40, 100, "mirror"},
                                      .paused = true,
                                      .historical = std::nullopt,
                                      .resume = windows_resume("2.0"),
                                      .cancellable = true,
                                      .interruptible = true}));
  const auto token = f.begin(OperationKind::Install, true);
  // Hidden, not removed: it comes back unchanged once this operation ends.
  EXPECT_FALSE(f.lock.paused_snapshot());
  ASSERT_TRUE(f.lock.record_outcome(token, false));
  ASSERT_TRUE(f.lock.end(token));
  EXPECT_EQ(f.lock.paused_snapshot(), kept) << "a failure before commit keeps it";
  f.lock.discard_paused();
  EXPECT_FALSE(f.lock.paused_snapshot());
}

TEST_F(PausedSnapshot, OutcomeDecidesWhetherItStays) {
  struct Case {
    bool succeeded, started, rolled_back, ambiguous, kept;
  } cases[] = {
      {false, false, false, false, true},  // failed before commit
      {false, true, true, false, true},    // rolled back
      {false, true, false, false, false},  // outcome unknown
      {false, false, false, true, false},  // ambiguous
      {true, false, false, false, false},  // succeeded
  };
  for (const auto& c : cases) {
    // Each case starts from the same kept snapshot, whatever the one before it left.
    f.lock.discard_paused();
    ASSERT_TRUE(f.lock.with_locked_state([&](OperationLockAccess& a) { a.state().paused_snapshot = kept; }));
    const auto token = f.begin(OperationKind::Update, true);
    // The start is marked first, since a rollback mark without one has no effect and the
    // rolled-back case would only test failure before commit.
    if (c.started) {
      ASSERT_TRUE(f.lock.mark_mutation_started(token));
    }
    if (c.rolled_back) {
      ASSERT_TRUE(f.lock.mark_mutation_rolled_back(token));
    }
    if (c.ambiguous) {
      ASSERT_TRUE(f.lock.mark_outcome_ambiguous(token));
    }
    ASSERT_TRUE(f.lock.record_outcome(token, c.succeeded));
    ASSERT_TRUE(f.lock.end(token));
    EXPECT_EQ(f.lock.paused_snapshot().has_value(), c.kept)
        << c.succeeded << c.started << c.rolled_back << c.ambiguous;
  }
}

TEST_F(PausedSnapshot, AMatchingResumeKeepsItThroughProgress) {
  const auto token = f.begin(OperationKind::Update, true);
  // Same kind and an equal resume request as the kept snapshot: the operation counts as resuming
  // it.
  ASSERT_TRUE(f.lock.set_resume(token, windows_resume("2.0")));
  EXPECT_TRUE(resuming());
  ASSERT_TRUE(f.lock.update_progress(token, {50, 100, "mirror"}));
  // Ends with no pause and no recorded outcome, so the kept snapshot stays at its old progress of
  // 40, not 50.
  ASSERT_TRUE(f.lock.end(token));
  EXPECT_EQ(f.lock.paused_snapshot(), kept);
}

// Each case differs from the kept snapshot in a single respect, and that is enough not to resume
// it. A first operation fails without progress and the snapshot survives; a second reports
// progress and it is gone.
TEST_F(PausedSnapshot, AnythingElseIsDroppedByTheFirstProgress) {
  struct Case {
    const char* name;
    OperationKind kind;
    OperationResume resume;
  } cases[] = {
      {"other target", OperationKind::Update, windows_resume("2.1")},
      {"other kind", OperationKind::Install, windows_resume("2.0")},
      {"no install root", OperationKind::Update,
       [] { auto r = windows_resume("2.0"); r.install_root.reset(); return r; }()},
      {"other resume kind", OperationKind::Update,
       [] { auto r = windows_resume("2.0"); r.kind = OperationResumeKind::Install; return r; }()},
      {"other platform", OperationKind::Update,
       OperationResume{OperationResumeKind::Perform, "C:\\Codex",
                       MacResumeExpectation{std::nullopt, 0, std::nullopt, "1.0", "2.0"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(f.lock.with_locked_state([&](OperationLockAccess& a) { a.state().paused_snapshot = kept; }));
    const auto token = f.begin(c.kind, true);
    ASSERT_TRUE(f.lock.set_resume(token, c.resume));
    EXPECT_FALSE(resuming()) << c.name;
    ASSERT_TRUE(f.lock.record_outcome(token, false));
    ASSERT_TRUE(f.lock.end(token));
    EXPECT_TRUE(f.lock.paused_snapshot()) << c.name << ": kept until progress";

    const auto next = f.begin(c.kind, true);
    ASSERT_TRUE(f.lock.set_resume(next, c.resume));
    ASSERT_TRUE(f.lock.update_progress(next, {1, 100, "mirror"}));
    ASSERT_TRUE(f.lock.end(next));
    EXPECT_FALSE(f.lock.paused_snapshot()) << c.name;
  }
}

TEST_F(PausedSnapshot, APauseOfTheResumingOperationReplacesIt) {
  const auto token = f.begin(OperationKind::Update, true);
  ASSERT_TRUE(f.lock.set_resume(token, windows_resume("2.0")));
  ASSERT_TRUE(f.lock.update_progress(token, {70, 100, "mirror"}));
  pause(f.lock);
  ASSERT_TRUE(f.lock.confirm_paused(token));
  // An unknown outcome alone would drop the older snapshot; this operation's own confirmed pause
  // still leaves a new one, under its token and with 70 instead of 40.
  ASSERT_TRUE(f.lock.mark_outcome_ambiguous(token));
  ASSERT_TRUE(f.lock.record_outcome(token, false));
  ASSERT_TRUE(f.lock.end(token));
  const auto replaced = f.lock.paused_snapshot();
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->id, token);
  EXPECT_EQ(replaced->progress->downloaded, 70u);
}

// An operation carries a historical selection or a resume request, not both: setting one clears
// the other. The match with the kept snapshot is judged anew at each of these calls, so resuming
// goes from false to true and back within one operation.
TEST(HistoricalOperations, MatchingSelectionResumesAndEachReplacesTheOther) {
  LockFixture f;
  const auto first = f.begin(OperationKind::Install, true);
  ASSERT_TRUE(f.lock.set_resume(first, windows_resume("2.0")));
  ASSERT_TRUE(f.lock.set_historical(first, historical("v1")));
  EXPECT_FALSE(f.lock.snapshot()->resume) << "historical clears resume";
  ASSERT_TRUE(f.lock.update_progress(first, {1, 2, "s"}));
  pause(f.lock);
  ASSERT_TRUE(f.lock.confirm_paused(first));
  ASSERT_TRUE(f.lock.record_outcome(first, false));
  ASSERT_TRUE(f.lock.end(first));
  ASSERT_EQ(f.lock.paused_snapshot()->historical, historical("v1"));

  const auto resuming = [&] {
    bool value = false;
    f.lock.with_locked_state([&](OperationLockAccess& a) { value = a.state().active->resuming_paused; });
    return value;
  };
  const auto second = f.begin(OperationKind::Install, true);
  ASSERT_TRUE(f.lock.set_historical(second, historical("v2")));
  EXPECT_FALSE(resuming());
  auto local = historical("v1");
  // Same tag but a local path added: the whole selection has to match.
  local.selection.local_path = "/tmp/Codex.msix";
  ASSERT_TRUE(f.lock.set_historical(second, local));
  EXPECT_FALSE(resuming());
  ASSERT_TRUE(f.lock.set_historical(second, historical("v1")));
  EXPECT_TRUE(resuming());
  ASSERT_TRUE(f.lock.set_resume(second, windows_resume("2.0")));
  EXPECT_FALSE(resuming()) << "the kept snapshot carries no resume request";
  EXPECT_FALSE(f.lock.snapshot()->historical) << "resume clears historical";
}

// A wrong token or a phase from committing on refuses the call before stop runs. Otherwise stop is
// called and its result is the answer: with nothing running, pause answers false and sets no
// marks, while cancel also answers false but still clears the marks and raises the flag.
TEST(DownloadPauseAndCancel, ActOnlyOnTheRunningOperationBeforeCommitting) {
  struct Case {
    const char* name;
    bool right_token;
    OperationPhase phase;
    bool download_running;
    bool answer;
    bool stop_called;
  } cases[] = {
      {"running download", true, OperationPhase::Downloading, true, true, true},
      {"nothing running", true, OperationPhase::Applying, false, false, true},
      {"other token", false, OperationPhase::Downloading, true, false, false},
      {"committing", true, OperationPhase::Committing, true, false, false},
      {"finishing", true, OperationPhase::Finishing, true, false, false},
  };
  for (const auto& c : cases) {
    for (const bool cancel : {false, true}) {
      LockFixture f;
      const auto token = f.begin(OperationKind::Update, true);
      // Cancelling starts from a confirmed pause, so that clearing the three marks can be seen.
      // For the pause run no request exists yet and the confirm below does nothing.
      if (cancel) pause(f.lock);
      ASSERT_TRUE(f.lock.confirm_paused(token));
      // Set after the pause, which would be refused from committing on.
      ASSERT_TRUE(f.lock.set_phase(token, c.phase));
      // A global, so it is reset for each run and once more after the loops; otherwise one cancel
      // would show up in the next check.
      WIN_DOWNLOAD_CANCEL_REQUESTED = false;
      bool stop_called = false;
      const auto stop = [&] {
        stop_called = true;
        return c.download_running;
      };
      const auto target = c.right_token ? token : token + "0";
      const bool answer = cancel ? f.lock.cancel_download(target, stop) : f.lock.pause_download(target, stop);
      EXPECT_EQ(answer, c.answer) << c.name << cancel;
      EXPECT_EQ(stop_called, c.stop_called) << c.name << cancel;
      const bool acted = c.stop_called;
      if (cancel) {
        EXPECT_EQ(WIN_DOWNLOAD_CANCEL_REQUESTED, acted) << c.name;
        EXPECT_EQ(pause_marks(f.lock), (acted ? PauseMarks{false, false, false} : PauseMarks{true, true, true}))
            << c.name;
      } else {
        const bool marked = acted && c.download_running;
        EXPECT_EQ(pause_marks(f.lock), (marked ? PauseMarks{true, true, false} : PauseMarks{false, false, false}))
            << c.name;
      }
    }
  }
  WIN_DOWNLOAD_CANCEL_REQUESTED = false;
}

TEST(DownloadPauseAndCancel, CancelDropsTheKeptSnapshotAndPoisonRefusesBoth) {
  LockFixture f;
  const auto first = f.begin(OperationKind::Update, true);
  pause(f.lock);
  ASSERT_TRUE(f.lock.confirm_paused(first));
  ASSERT_TRUE(f.lock.record_outcome(first, false));
  ASSERT_TRUE(f.lock.end(first));
  ASSERT_TRUE(f.lock.paused_snapshot());

  const auto second = f.begin(OperationKind::Update, true);
  // False only says that no download was running; the cancel itself went through and dropped the
  // snapshot kept from the first operation.
  EXPECT_FALSE(f.lock.cancel_download(second, [] { return false; }));
  ASSERT_TRUE(f.lock.end(second));
  EXPECT_FALSE(f.lock.paused_snapshot());

  const auto third = f.begin(OperationKind::Update, true);
  // An exception leaving the locked section poisons the lock. The pause and cancel after it answer
  // false without calling stop, though the token and phase would allow both.
  EXPECT_THROW((void)f.lock.with_locked_state([](OperationLockAccess&) { throw 1; }), int);
  bool stop_called = false;
  const auto stop = [&] { return stop_called = true; };
  EXPECT_FALSE(f.lock.pause_download(third, stop));
  EXPECT_FALSE(f.lock.cancel_download(third, stop));
  EXPECT_FALSE(stop_called);
  // The cancel of the second operation raised this flag although nothing was running.
  WIN_DOWNLOAD_CANCEL_REQUESTED = false;
}
