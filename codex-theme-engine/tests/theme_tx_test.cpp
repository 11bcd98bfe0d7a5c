/*
 * Tests the transaction that guards changes to config.toml: its journal text, durable file writes,
 * the lock that keeps other processes out, and the scan for transactions left behind. A
 * transaction takes the lock, scans for unfinished work, saves the old config as a preimage and
 * writes a journal; staging and phase changes then rewrite that journal until one of three ends
 * releases the lock. The tests plant files in a sandbox, run one call and compare what is on disk
 * with the returned value or exact error text. Questions about whether a lock's owner still runs
 * go through a callback, so most cases need no second process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codex-theme-engine/src/native_units.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "testing/file_system.h"
#include "testing/log_capture.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace theme_tx_test {

using namespace tvq::theme;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tvq::testing::read_file;
using tvq::testing::write_file;

namespace {

// The one refusal text for both barriers: a lock file held by another process, and a transaction
// already open in this process.
const std::string busy = "另一个主题原生事务正在进行（跨进程锁被持有），请稍后再试";
const std::string digest_a(64, 'a');

// Fills the fields by position, in the order the journal is written. The phase is an unfinished
// one, so a scan that meets this journal reports it instead of removing its folder.
Journal sample_journal() {
  return Journal{1,           "42-7-0",     "apply", std::string("aurora"), TxPhase::CodexStopped, "unix:1700000000",
                 true,        std::nullopt, digest_a, std::nullopt,         std::nullopt};
}

// Checks the kind on the way to the text, so each comparison of a message also proves that the
// error is a NativeTheme one. The check is an EXPECT, which lets the caller's own comparison still
// run.
std::string message_of(const ThemeEngineError& error) {
  EXPECT_EQ(error.kind, ThemeEngineError::Kind::NativeTheme);
  return error.message;
}

// Turns success into "ok", so one string comparison covers both outcomes and an unexpected success
// shows up as "ok" in the failure output.
template <class T>
std::string error_text(const std::expected<T, ThemeEngineError>& result) {
  return result ? std::string("ok") : message_of(result.error());
}

// Whole-second clock values; nothing here needs more.
std::chrono::system_clock::time_point at(std::chrono::nanoseconds since_epoch) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

// Labels of the observed file steps, in order, entries only.
std::vector<std::string>* seen_steps = nullptr;
// The observer is called with a flag for entry or completion. Keeping entries only means that a
// step is listed once, and listed even when it then fails.
void record_step(std::string_view step, bool done) {
  if (seen_steps != nullptr && !done) seen_steps->emplace_back(step);
}

// Watches the file steps for as long as it lives. The vector is published before the observer is
// installed and withdrawn after the observer is removed, so no step is written to a vector that is
// gone. seen_steps is a single global without a lock: use one recorder at a time, on one thread.
struct StepRecorder {
  std::vector<std::string> steps;
  StepRecorder() {
    seen_steps = &steps;
    set_tx_step_observer(record_step);
  }
  ~StepRecorder() {
    set_tx_step_observer(nullptr);
    seen_steps = nullptr;
  }
};

// Gives each test its own manager data folder and Codex home. sandbox_ has to stay the first
// member, because root_ and config_ are computed from it during construction.
class TxFolder : public ::testing::Test {
 protected:
  tvq::testing::Sandbox sandbox_;
  fs::path root_ = sandbox_.manager_data() / "codex-theme-native-tx";
  fs::path config_ = sandbox_.codex_home() / "config.toml";
  // Reports each owner as gone, so a lock that names another process can be taken over. A lock
  // without a readable id is not put to this check at all; its age decides.
  LockOwnerCheck nobody_runs_ = [](std::uint32_t) { return false; };

  // The returned transaction holds the lock and the process's only slot while it lives. A test
  // that wants a second one must end or drop the first, and clear away what a dropped one left.
  std::expected<ThemeTx, ThemeEngineError> begin(std::string operation = "apply") {
    return ThemeTx::begin(root_, config_, std::move(operation), std::string("aurora"), std::string("classic"), true,
                          nobody_runs_);
  }
  // Goes by the name alone, so a plain file called tx-something is counted too. Passing the error
  // code makes a root that does not exist give an empty list instead of an exception.
  std::vector<std::string> tx_folders() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_, ec)) {
      const std::string name = tvq::platform::path_to_utf8(entry.path().filename());
      if (name.starts_with("tx-")) names.push_back(name);
    }
    return names;
  }
  // Takes raw text instead of a Journal, so broken and non-UTF-8 journals can be planted as well.
  fs::path put_journal(const std::string& folder, const std::string& text) {
    const fs::path path = root_ / folder / "journal.json";
    write_file(path, text);
    return path;
  }
};

// -- journal text

TEST(TxJournal, WrittenInItsFixedFormAndReadBack) {
  Journal journal = sample_journal();
  // Pins the whole text: key order, two-space indent, null for values not set, and no newline
  // after the closing brace.
  EXPECT_EQ(write_journal(journal),
            "{\n"
            "  \"formatVersion\": 1,\n"
            "  \"txId\": \"42-7-0\",\n"
            "  \"operation\": \"apply\",\n"
            "  \"themeId\": \"aurora\",\n"
            "  \"phase\": \"codex_stopped\",\n"
            "  \"startedAt\": \"unix:1700000000\",\n"
            "  \"wasCodexRunning\": true,\n"
            "  \"previousActiveTheme\": null,\n"
            "  \"preimageSha256\": \"" + digest_a + "\",\n"
            "  \"stagedSha256\": null,\n"
            "  \"lastError\": null\n"
            "}");
  // Casting the index covers each phase only while the enum's values run from 0 to tx_phase_count
  // - 1 without gaps. The error text adds non-ASCII characters and quotes, so escaping has to
  // survive the round trip too.
  for (std::size_t i = 0; i < tx_phase_count; ++i) {
    journal.phase = static_cast<TxPhase>(i);
    journal.last_error = "失败 \"quoted\"";
    EXPECT_EQ(read_journal_text(write_journal(journal)), journal) << tx_phase_text(journal.phase);
  }
}

TEST(TxJournal, ReaderForms) {
  // Leaves out formatVersion and phase, which the cases add in different places, spoil or omit.
  const std::string required = "\"txId\": \"1-2-3\", \"operation\": \"off_full\", \"startedAt\": \"unix:5\", "
                               "\"wasCodexRunning\": false, \"preimageSha256\": \"" + digest_a + "\"";
  Journal plain{1, "1-2-3", "off_full", std::nullopt, TxPhase::Prepared, "unix:5", false,
                std::nullopt, digest_a, std::nullopt, std::nullopt};
  Journal version_seven = plain;
  version_seven.format_version = 7;
  Journal finished = plain;
  finished.phase = TxPhase::RolledBack;
  finished.staged_sha256 = std::string(64, 'b');

  struct Case {
    std::string name;
    std::string text;
    // Empty when the text must be refused; only then is the error part compared.
    std::optional<Journal> read;
    std::string error;  // a part of the reader's text
  };
  // The array form takes the values by position and needs all 11 of them; the short array stops at
  // 10. The repeated key case gives txId once in the shared part and again at the end, which is an
  // error even though unknown keys are skipped.
  const std::vector<Case> cases = {
      {"keys in any order, unknown skipped",
       "{\"phase\": \"prepared\", \"extra\": {\"x\": [1]}, " + required + ", \"formatVersion\": 1}", plain, ""},
      {"null optional keys", "{\"formatVersion\": 1, " + required +
                                 ", \"phase\": \"prepared\", \"themeId\": null, \"lastError\": null}",
       plain, ""},
      {"any format version", "{\"formatVersion\": 7, \"phase\": \"prepared\", " + required + "}", version_seven, ""},
      {"phase as a one-key object", "{\"formatVersion\": 1, \"phase\": {\"rolled_back\": null}, " + required +
                                        ", \"stagedSha256\": \"" + std::string(64, 'b') + "\"}",
       finished, ""},
      {"array form", "[1, \"1-2-3\", \"off_full\", null, \"prepared\", \"unix:5\", false, null, \"" + digest_a +
                         "\", null, null]",
       plain, ""},
      {"short array", "[1, \"1-2-3\", \"off_full\", null, \"prepared\", \"unix:5\", false, null, \"" + digest_a +
                          "\", null]",
       std::nullopt, "struct Journal with 11 elements"},
      {"repeated key", "{\"formatVersion\": 1, \"phase\": \"prepared\", " + required + ", \"txId\": \"9\"}",
       std::nullopt, "duplicate field `txId`"},
      {"missing key", "{\"formatVersion\": 1, \"txId\": \"1\", \"operation\": \"apply\", \"startedAt\": \"unix:5\", "
                      "\"wasCodexRunning\": false, \"preimageSha256\": \"x\"}",
       std::nullopt, "missing field `phase`"},
      {"unknown phase", "{\"formatVersion\": 1, \"phase\": \"done\", " + required + "}", std::nullopt,
       "unknown variant `done`, expected one of `validating`, `prepared`, `codex_stopped`, `config_committed`, "
       "`codex_launched`, `injection_verified`, `selection_persisted`, `committed`, `rolling_back`, `rolled_back`, "
       "`recovery_required`"},
      {"phase in upper case", "{\"formatVersion\": 1, \"phase\": \"Prepared\", " + required + "}", std::nullopt,
       "unknown variant `Prepared`"},
      {"negative version", "{\"formatVersion\": -1, \"phase\": \"prepared\", " + required + "}", std::nullopt,
       "invalid value"},
      {"trailing text", "{\"formatVersion\": 1, \"phase\": \"prepared\", " + required + "} x", std::nullopt,
       "trailing characters"},
  };
  for (const Case& c : cases) {
    const auto read = read_journal_text(c.text);
    if (c.read) {
      // Stops the test before the dereference below, and names the case together with the reader's
      // own message.
      ASSERT_TRUE(read) << c.name << ": " << read.error().message;
      EXPECT_EQ(*read, *c.read) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_THAT(read.error().message, HasSubstr(c.error)) << c.name;
    }
  }
}

TEST(TxJournal, IdAndStampFromTheClock) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // The id is the process id, the nanoseconds within the current second, and the counter:
  // 1700000000.123456789 s with process 42 and counter 3 gives 42-123456789-3.
  EXPECT_EQ(make_tx_id(42, at(seconds(1700000000) + nanoseconds(123456789)), 3), "42-123456789-3");
  // The fraction is cut off, not rounded: one nanosecond short of the next second still gives
  // 1700000000.
  EXPECT_EQ(unix_stamp(at(seconds(1700000000) + nanoseconds(999999999))), "unix:1700000000");
  // A clock before 1970 writes zeros.
  EXPECT_EQ(make_tx_id(42, at(seconds(-5) + nanoseconds(250)), 0), "42-0-0");
  // Five seconds before 1970 is written as 0, so no minus sign gets into the stamp.
  EXPECT_EQ(unix_stamp(at(seconds(-5))), "unix:0");
}

// -- durable writes

TEST_F(TxFolder, DurableWriteReplacesThroughItsTemporary) {
  const fs::path target = root_ / "tx-1" / "journal.json";
  ASSERT_EQ(error_text(write_tx_file_durable(target, "first")), "ok");
  // The second write meets an existing target, so this also covers replacing a file, not just
  // creating one.
  ASSERT_EQ(error_text(write_tx_file_durable(target, "second")), "ok");
  EXPECT_EQ(read_file(target), "second");
  // Lists the whole folder: a temporary that had not been renamed away would appear beside the
  // target.
  const auto left = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) names.push_back(entry.path().filename().string());
    return names;
  }();
  EXPECT_THAT(left, ::testing::ElementsAre("journal.json"));
}

// Each case gets one stage further than the one before: no parent folder, a parent that cannot be
// created, a temporary that cannot be opened, and a rename that is refused. The prefix of the
// message tells which stage failed.
TEST_F(TxFolder, DurableWriteFailures) {
  const fs::path folder = root_ / "tx-1";
  // The temporary's name contains the process id, so the test needs it to put an obstacle at
  // exactly that name.
  const std::string pid = std::to_string(tvq::platform::current_process_id());
  fs::create_directories(folder);
  // A folder at the temporary's name, and a folder with content at the target's.
  fs::create_directories(folder / (".journal.json.tmp-" + pid));
  fs::create_directories(folder / "config.staged.toml" / "inside");
  // A regular file where a folder is needed makes creating the parent folder fail.
  write_file(root_ / "plain-file", "x");

  // A bare file name has an empty parent path, which is refused before anything is created.
  EXPECT_EQ(error_text(write_tx_file_durable("journal.json", "x")), "transaction path has no parent");
  EXPECT_THAT(error_text(write_tx_file_durable(root_ / "plain-file" / "journal.json", "x")), StartsWith("tx dir: "));
  EXPECT_THAT(error_text(write_tx_file_durable(folder / "journal.json", "x")), StartsWith("tx temp: "));
  EXPECT_THAT(error_text(write_tx_file_durable(folder / "config.staged.toml", "x")), StartsWith("tx commit: "));
  // The failed rename leaves its temporary, and the target as it was.
  EXPECT_EQ(read_file(folder / (".config.staged.toml.tmp-" + pid)), "x");
  EXPECT_TRUE(fs::is_directory(folder / "config.staged.toml" / "inside"));
}

// -- the lock

TEST_F(TxFolder, LockHoldsTheOwnerAndGoesWithItsRelease) {
  // The nested folder does not exist yet; acquiring the lock has to create it.
  const fs::path lock_path = root_ / "nested" / "lock";
  {
    auto lock = acquire_tx_lock(lock_path, nobody_runs_);
    ASSERT_TRUE(lock) << message_of(lock.error());
    EXPECT_EQ(read_file(lock_path), std::to_string(tvq::platform::current_process_id()));
    // The current process's own lock counts as stale: taken again.
    auto again = acquire_tx_lock(lock_path, [](std::uint32_t) { return true; });
    ASSERT_TRUE(again);
    // Release removes the file at the lock's path, although `again` was acquired on the same path
    // and is still alive.
    lock->release();
    EXPECT_FALSE(fs::exists(lock_path));
  }
  write_file(root_ / "file", "x");
  EXPECT_THAT(error_text(acquire_tx_lock(root_ / "file" / "lock", nobody_runs_)), StartsWith("lock dir: "));
  tvq::testing::DeniedFolder denied(root_ / "nested");
  // Where the denial has no effect, the acquire would simply succeed, so the check is left out
  // there.
  if (denied.active()) {
    EXPECT_THAT(error_text(acquire_tx_lock(lock_path, nobody_runs_)), StartsWith("acquire lock: "));
  }
}

TEST_F(TxFolder, LockContentDecidesWhoIsAsked) {
  const fs::path lock_path = root_ / "lock";
  struct Case {
    std::string content;
    std::optional<std::uint32_t> asked;  // the owner id checked, or none (judged by age)
  };
  // Surrounding whitespace and a single plus sign are accepted. 4294967295 is the largest 32-bit
  // id; 4294967296 no longer fits and counts as unreadable, just like a sign error, trailing
  // letters or an empty file.
  const std::vector<Case> cases = {
      {"4242", 4242},        {" 4242\n", 4242}, {"+4242", 4242},  {"4294967295", 4294967295u},
      {"4294967296", {}},    {"-1", {}},        {"", {}},         {"42x", {}},
      {"0x10", {}},          {"++1", {}},       {"\xff\xfe", {}},
  };
  for (const Case& c : cases) {
    fs::create_directories(root_);
    write_file(lock_path, c.content);
    std::optional<std::uint32_t> asked;
    auto lock = acquire_tx_lock(lock_path, [&](std::uint32_t pid) {
      // Stays empty unless the callback runs, which tells an owner that was asked about from a
      // lock judged by its age.
      asked = pid;
      return true;
    });
    EXPECT_EQ(asked, c.asked) << c.content;
    // A running owner, or a fresh unreadable lock, keeps everyone out.
    EXPECT_EQ(error_text(lock), busy) << c.content;
    // A refused attempt must leave the other owner's file exactly as it was.
    EXPECT_EQ(read_file(lock_path), c.content);
  }
}

// The content is no process id, so the owner check has nothing to ask and the age decides. 3601 s
// is past the hour and the lock is taken; 3500 s is not. An age of -600 s, a file time in the
// future, also counts as fresh.
TEST_F(TxFolder, UnreadableLockWaitsAnHour) {
  const fs::path lock_path = root_ / "lock";
  using std::chrono::seconds;
  struct Case {
    std::chrono::system_clock::duration age;
    bool taken;
  };
  for (const Case& c : {Case{seconds(3601), true}, Case{seconds(7200), true}, Case{seconds(3500), false},
                        Case{seconds(-600), false}}) {
    // Written anew each round, since a round that takes the lock does not leave this content
    // behind.
    write_file(lock_path, "garbage");
    tvq::testing::set_age(lock_path, c.age);
    auto lock = acquire_tx_lock(lock_path, nobody_runs_);
    EXPECT_EQ(lock.has_value(), c.taken) << std::chrono::duration_cast<seconds>(c.age).count();
    if (!c.taken) {
      EXPECT_EQ(error_text(lock), busy);
    }
  }
}

TEST_F(TxFolder, LockOfARealChildIsHeldUntilItIsGone) {
  // The check for a real process goes through tasklist there, and without an answer to the filter
  // it cannot tell a live child from a dead one.
  TVQ_SKIP_UNDER_WINE("its tasklist prints nothing for a /FI filter");
  const fs::path lock_path = root_ / "lock";
  tvq::platform::ProcessCommand command;
  command.program = tvq::testing::test_child_program();
  // Sleeps far longer than the test needs, so the child ends only when it is killed below.
  command.args = {"sleep", "60000"};
  command.output = tvq::platform::ProcessCommand::Output::discard;
  auto child = tvq::platform::Child::start(command);
  ASSERT_TRUE(child) << child.error();
  const std::uint32_t pid = child->id();
  fs::create_directories(root_);
  write_file(lock_path, std::to_string(pid));

  // The real check, in place of the fixed answers used elsewhere.
  const LockOwnerCheck system = system_lock_owner_check();
  EXPECT_TRUE(system(pid));
  EXPECT_EQ(error_text(acquire_tx_lock(lock_path, system)), busy);
  EXPECT_EQ(read_file(lock_path), std::to_string(pid));

  child->kill_tree();
  // On POSIX systems a killed child keeps its process id until its parent has waited for it, so
  // the check below could still find it without this call.
  child->reap();
  EXPECT_FALSE(system(pid));
  auto lock = acquire_tx_lock(lock_path, system);
  ASSERT_TRUE(lock) << message_of(lock.error());
  EXPECT_EQ(read_file(lock_path), std::to_string(tvq::platform::current_process_id()));
}

// -- owner check through tasklist's recorded answers

class TasklistAnswers : public ::testing::Test {
 protected:
  tvq::testing::Sandbox sandbox_;
  fs::path folder_ = sandbox_.root() / "system";
  fs::path tasklist_ = folder_ / "tasklist.exe";

  // Puts a scripted program under the name tasklist.exe in a folder of its own. It takes its reply
  // from answers.json in that folder and records its arguments in calls.log there.
  void SetUp() override {
    fs::create_directories(folder_);
    fs::copy_file(tvq::testing::stand_in_curl_program(), tasklist_);
    fs::permissions(tasklist_, fs::perms::owner_exec, fs::perm_options::add);
  }
  // Wraps one reply in an array and replaces the previous one, so each case sees only its own
  // answer.
  void answer(const std::string& json) { write_file(folder_ / "answers.json", "[" + json + "]"); }
};

TEST_F(TasklistAnswers, OwnerFoundOnlyAsAQuotedField) {
  struct Case {
    std::string name;
    std::string answer;
    bool runs;
  };
  // Only the id inside quotes counts as a hit: "42420" holds the digits 4242 but is another field,
  // and the bare number is no field at all. Output that is not valid UTF-8 must still be searched.
  const std::vector<Case> cases = {
      {"found", R"({"stdout": "\"Tessarin.exe\",\"4242\",\"Console\",\"1\",\"10,240 K\"\r\n"})", true},
      {"found among bytes that are not UTF-8", R"({"stdout_hex": "ff22343234322280fe"})", true},
      {"not found", R"({"stdout": "INFO: No tasks are running which match the specified criteria.\r\n"})", false},
      {"empty", R"({})", false},
      {"garbage with the bare number", R"({"stdout_hex": "ff00343234320d0a"})", false},
      {"another id", R"({"stdout": "\"x.exe\",\"42420\",\"Console\",\"1\",\"1 K\"\r\n", "exit": 1})", false},
  };
  for (const Case& c : cases) {
    answer(c.answer);
    tvq::testing::LogCapture logs;
    EXPECT_EQ(lock_owner_in_tasklist(tasklist_, 4242, std::chrono::seconds(20)), c.runs)
        << c.name << "; calls so far:\n" << read_file(folder_ / "calls.log") << "logged:\n" << fmt::format("{}", fmt::join(logs.messages(), "\n"));
  }
  // The log grows with each case, so only its first line is compared. The arguments ask for this
  // one process, without a header, as CSV, which is where the quotes come from.
  EXPECT_EQ(read_file(folder_ / "calls.log").substr(0, read_file(folder_ / "calls.log").find('\n')),
            R"(["/FI","PID eq 4242","/NH","/FO","CSV"])");
}

// When in doubt the owner counts as running. The other answer would let a second run take over a
// lock that is still in use.
TEST_F(TasklistAnswers, AToolThatCannotAnswerLeavesTheOwnerRunning) {
  EXPECT_TRUE(lock_owner_in_tasklist(folder_ / "missing.exe", 4242, std::chrono::seconds(20)));
  answer(R"({"sleep_ms": 60000})");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(lock_owner_in_tasklist(tasklist_, 4242, std::chrono::milliseconds(300)));
  // The limit is 300 ms and the tool sleeps for 60 s. A bound of 30 s leaves room for a slow
  // machine and still proves that the call did not wait for the tool to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// -- the transaction

TEST_F(TxFolder, BeginWritesTheLayout) {
  // The CRLF ending shows that the preimage is a byte-for-byte copy: a converted line end would
  // change both the text and the hash checked below.
  write_file(config_, "model = \"o3\"\r\n");
  auto tx = begin();
  ASSERT_TRUE(tx) << message_of(tx.error());
  const std::string pid = std::to_string(tvq::platform::current_process_id());
  EXPECT_EQ(read_file(root_ / "lock"), pid);
  const std::string name = tvq::platform::path_to_utf8(tx->folder().filename());
  EXPECT_THAT(name, StartsWith("tx-" + pid + "-"));
  EXPECT_EQ(tx->folder().parent_path(), root_);
  EXPECT_EQ(read_file(tx->preimage_path()), "model = \"o3\"\r\n");

  const Journal& journal = tx->journal();
  // The folder is named after the id, which links a folder on disk to its journal.
  EXPECT_EQ(name, "tx-" + journal.tx_id);
  EXPECT_EQ(journal.phase, TxPhase::Prepared);
  EXPECT_EQ(journal.operation, "apply");
  EXPECT_EQ(journal.theme_id, "aurora");
  EXPECT_EQ(journal.previous_active_theme, "classic");
  EXPECT_TRUE(journal.was_codex_running);
  EXPECT_EQ(journal.preimage_sha256, sha256_hex("model = \"o3\"\r\n").value());
  EXPECT_THAT(journal.started_at, StartsWith("unix:"));
  const std::string text = read_file(tx->journal_path());
  // What is on disk must equal what is in memory, since a later run has only the file.
  EXPECT_EQ(read_journal_text(text), journal);
  EXPECT_THAT(text, HasSubstr("\"stagedSha256\": null,\n  \"lastError\": null\n}"));

  // The counter grows by one per transaction of the process.
  const auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  // The counter is the part after the last dash: 42-123456789-3 gives 3. Only the difference is
  // tested, because earlier tests in the same process have already moved it on.
  const auto first = counter(journal.tx_id);
  // Each of the ends is called on an rvalue and uses the transaction up. The slot has to be free
  // again before the next begin.
  ASSERT_TRUE(std::move(*tx).commit());
  auto next = begin();
  ASSERT_TRUE(next);
  EXPECT_EQ(counter(next->journal().tx_id), first + 1);
}

TEST_F(TxFolder, StepsOfAChangeInOrder) {
  write_file(config_, "a = 1\n");
  auto tx = begin();
  ASSERT_TRUE(tx);
  // Created after begin, so the steps that begin itself takes are not in the list.
  StepRecorder recorder;
  // Five steps put the staged file in place, then the journal is announced and goes through the
  // same five. A run that stops in between leaves a staged file without a recorded hash, not a
  // hash for a file that is missing.
  ASSERT_TRUE(tx->stage_config("a = 2\n"));
  // The staged file has its name before its hash is written down.
  EXPECT_THAT(recorder.steps,
              ::testing::ElementsAre("temp create config.staged.toml", "temp write config.staged.toml",
                                     "temp flush config.staged.toml", "rename config.staged.toml",
                                     "sync folder config.staged.toml", "persist journal prepared",
                                     "temp create journal.json", "temp write journal.json", "temp flush journal.json",
                                     "rename journal.json", "sync folder journal.json"));
  EXPECT_EQ(read_file(tx->folder() / "config.staged.toml"), "a = 2\n");
  EXPECT_EQ(read_journal_text(read_file(tx->journal_path()))->staged_sha256, sha256_hex("a = 2\n").value());

  ASSERT_TRUE(tx->set_phase(TxPhase::ConfigCommitted));
  ASSERT_TRUE(tx->record_error("launch: refused"));
  // Read back from disk: both calls must have been saved at once, and recording the error must not
  // undo the phase.
  const auto on_disk = read_journal_text(read_file(tx->journal_path()));
  EXPECT_EQ(on_disk->phase, TxPhase::ConfigCommitted);
  EXPECT_EQ(on_disk->last_error, "launch: refused");
  EXPECT_EQ(tx->read_preimage(), "a = 1\n");

  recorder.steps.clear();
  // Copied first, because the call below uses up the transaction.
  const fs::path folder = tx->folder();
  ASSERT_TRUE(std::move(*tx).finish_rolled_back());
  // The final phase is on disk before anything is removed. If the run dies halfway, the next scan
  // finds a finished journal and may clear the folder, instead of reporting an open transaction.
  EXPECT_EQ(recorder.steps.front(), "persist journal rolled_back");
  EXPECT_EQ(recorder.steps.back(), "remove tx folder");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(root_ / "lock"));
}

TEST_F(TxFolder, AStagingThatFailsRecordsNoHash) {
  write_file(config_, "a = 1\n");
  auto tx = begin();
  ASSERT_TRUE(tx);
  // A folder with content at the staged file's name makes the final rename fail, after the
  // temporary has been written.
  fs::create_directories(tx->folder() / "config.staged.toml" / "inside");
  EXPECT_THAT(error_text(tx->stage_config("a = 2\n")), StartsWith("tx commit: "));
  // Neither the journal in memory nor the one on disk may name a hash for a file that never got
  // its name.
  EXPECT_EQ(tx->journal().staged_sha256, std::nullopt);
  EXPECT_EQ(read_journal_text(read_file(tx->journal_path()))->staged_sha256, std::nullopt);
}

TEST_F(TxFolder, DroppedOrMarkedTransactionsKeepTheirFolderAndBlockTheNext) {
  write_file(config_, "a = 1\n");
  std::string folder;
  {
    auto tx = begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->set_phase(TxPhase::ConfigCommitted));
    folder = tvq::platform::path_to_utf8(tx->folder());
    // Dropped without an end: the lock goes, the folder stays.
  }
  EXPECT_FALSE(fs::exists(root_ / "lock"));
  const auto id = read_journal_text(read_file(fs::path(folder) / "journal.json"))->tx_id;
  // The message shows the phase as ConfigCommitted, whereas the journal spells it
  // config_committed.
  EXPECT_EQ(error_text(begin()), "存在未完结的主题事务（" + folder + "，phase=ConfigCommitted）——需要先恢复，txId=" + id);
  // The refused begin must not leave a lock of its own behind.
  EXPECT_FALSE(fs::exists(root_ / "lock"));

  // Stands for a finished recovery: with the folder gone, nothing blocks the next begin.
  fs::remove_all(folder);
  auto tx = begin();
  ASSERT_TRUE(tx);
  const fs::path marked = tx->folder();
  // This end releases the lock but keeps the folder, with the phase and reason saved for whoever
  // recovers it. Until then it blocks further begins.
  ASSERT_TRUE(std::move(*tx).mark_recovery_required("preimage unreadable"));
  EXPECT_FALSE(fs::exists(root_ / "lock"));
  const auto journal = read_journal_text(read_file(marked / "journal.json"));
  EXPECT_EQ(journal->phase, TxPhase::RecoveryRequired);
  EXPECT_EQ(journal->last_error, "preimage unreadable");
  EXPECT_THAT(error_text(begin()), HasSubstr("phase=RecoveryRequired"));
}

TEST_F(TxFolder, BeginWithoutConfigRecordsThatThereWasNone) {
  fs::create_directories(config_.parent_path());
  {
    auto tx = begin();
    ASSERT_TRUE(tx) << error_text(tx);
    EXPECT_TRUE(tx->preimage_absent());
    EXPECT_EQ(read_file(tx->preimage_path()), "");
    // The preimage is an empty file here, exactly as for an empty config. Only this marker tells
    // the two apart, and so whether restoring means an empty file or none.
    EXPECT_TRUE(fs::exists(tx->folder() / "config.absent"));
    // The fact must also reach a later run, which learns of the transaction only through the scan.
    const auto seen = tvq::theme::peek_unfinished_transaction(root_);
    ASSERT_TRUE(seen && *seen);
    EXPECT_TRUE((*seen)->preimage_absent);
    // Ended here, or the begin further down would be refused.
    ASSERT_TRUE(std::move(*tx).commit());
  }
  // A config.toml that exists, empty or not, is a preimage like any other.
  write_file(config_, "");
  auto tx = begin();
  ASSERT_TRUE(tx) << error_text(tx);
  EXPECT_FALSE(tx->preimage_absent());
  EXPECT_FALSE(fs::exists(tx->folder() / "config.absent"));
}

// A linked config.toml (a dotfile kept elsewhere) would be replaced by a
// regular file on the first write: nothing of a transaction is begun.
TEST_F(TxFolder, BeginRefusesALinkedConfigBeforeWritingAnything) {
  const fs::path elsewhere = sandbox_.root() / "dotfiles" / "config.toml";
  write_file(elsewhere, "a = 1\n");
  fs::create_directories(config_.parent_path());
  if (!tvq::testing::make_symlink(elsewhere, config_, false)) GTEST_SKIP() << "no symbolic links here";
  EXPECT_EQ(error_text(begin()), "config.toml 是符号链接，为避免改写错误目标，管理器拒绝保存");
  // Not even the root exists, so the refusal comes before the lock and the folder are made.
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_TRUE(fs::is_symlink(config_));
  EXPECT_EQ(read_file(elsewhere), "a = 1\n");
  // A link elsewhere on the path is the user's business: only the file
  // itself is refused.
  fs::remove(config_);
  write_file(config_, "a = 1\n");
  EXPECT_TRUE(begin());
}

// A run killed between a temporary's write and its rename left it in the
// Codex home; the next transaction takes it away, and only what is ours.
TEST_F(TxFolder, BeginRemovesTheTemporariesOfAKilledReplace) {
  write_file(config_, "a = 1\n");
  const fs::path home = config_.parent_path();
  // The removed name has two numbers after the prefix. The other file shares prefix and ending but
  // has a word there, so it counts as the user's.
  write_file(home / ".tvq-native-4242-7.tmp", "a = 2\n");
  write_file(home / ".tvq-native-notes.tmp", "mine");
  auto tx = begin();
  ASSERT_TRUE(tx) << error_text(tx);
  EXPECT_FALSE(fs::exists(home / ".tvq-native-4242-7.tmp"));
  EXPECT_EQ(read_file(home / ".tvq-native-notes.tmp"), "mine");
  EXPECT_EQ(read_file(config_), "a = 1\n");
}

TEST_F(TxFolder, BeginFailuresReleaseTheLock) {
  write_file(config_, "a = 1\n");
  write_file(sandbox_.root() / "file", "x");
  // The root would lie beneath a regular file and cannot be created.
  EXPECT_THAT(error_text(ThemeTx::begin(sandbox_.root() / "file" / "tx", config_, "apply", std::nullopt, std::nullopt,
                                       false, nobody_runs_)),
              StartsWith("tx root: "));
  // A text that is not UTF-8 never reaches the journal, where it would make
  // the file unreadable for every later start.
  EXPECT_EQ(error_text(ThemeTx::begin(root_, config_, "apply", std::string("\xff"), std::nullopt, false, nobody_runs_)),
            "journal serialize: stream did not contain valid UTF-8");
  EXPECT_FALSE(fs::exists(root_ / "lock"));
  // The failed begin leaves its folder behind without a journal. The scan treats such a folder as
  // removable, so the begin below is not blocked by it.
  EXPECT_EQ(tx_folders().size(), 1u);
  EXPECT_TRUE(begin());
}

TEST_F(TxFolder, BeginRefusesWhileAnotherOwnerRuns) {
  write_file(config_, "a = 1\n");
  fs::create_directories(root_);
  write_file(root_ / "lock", "4242");
  // The check says that process 4242 runs, which makes its lock valid whatever its age.
  EXPECT_EQ(error_text(ThemeTx::begin(root_, config_, "apply", std::nullopt, std::nullopt, false,
                                     [](std::uint32_t) { return true; })),
            busy);
  EXPECT_EQ(read_file(root_ / "lock"), "4242");
  // The refusal comes before a transaction folder is made.
  EXPECT_TRUE(tx_folders().empty());
  // Once it is gone the lock is taken over.
  auto tx = begin();
  ASSERT_TRUE(tx);
  EXPECT_EQ(read_file(root_ / "lock"), std::to_string(tvq::platform::current_process_id()));
}

// The lock names our own pid and would count as stale here, so without the
// slot a second flow of this process would take the open transaction over.
TEST_F(TxFolder, OneOpenTransactionPerProcessOnAnyThread) {
  write_file(config_, "a = 1\n");
  auto tx = begin();
  ASSERT_TRUE(tx);
  // Refused although nobody_runs_ calls each owner gone: the slot inside the process is checked,
  // not only the file.
  EXPECT_EQ(error_text(begin("snapshot_restore")), busy);
  // Holds an unrelated error until the thread stores its own result.
  std::expected<ThemeTx, ThemeEngineError> other = std::unexpected(ThemeEngineError::io({}));
  // Joined at once, so the two threads never race; what is tested is that the slot belongs to the
  // process and not to a thread.
  std::thread([&] { other = begin("snapshot_restore"); }).join();
  EXPECT_EQ(error_text(other), busy);
  EXPECT_EQ(tx_folders().size(), 1u) << "the refused begins made nothing";
  EXPECT_TRUE(fs::exists(tx->journal_path()));

  // Moved to another thread it stays the one open transaction, and every
  // end gives the slot back.
  std::expected<void, ThemeEngineError> ended;
  // The lambda owns the transaction, and it is mutable because commit uses up what it owns.
  std::thread([&, moved = std::move(*tx)]() mutable {
    EXPECT_EQ(error_text(begin()), busy);
    ended = std::move(moved).commit();
  }).join();
  ASSERT_TRUE(ended);
  auto rolled = begin();
  ASSERT_TRUE(rolled) << message_of(rolled.error());
  ASSERT_TRUE(std::move(*rolled).finish_rolled_back());
  auto marked = begin();
  ASSERT_TRUE(marked) << message_of(marked.error());
  ASSERT_TRUE(std::move(*marked).mark_recovery_required("kept"));
  // This end keeps its folder on purpose, so it is removed by hand; otherwise the next begin would
  // be refused for the leftover and not tell anything about the slot.
  fs::remove_all(marked->folder());
  fs::path dropped_folder;
  {
    auto dropped = begin();
    ASSERT_TRUE(dropped) << message_of(dropped.error());
    dropped_folder = dropped->folder();
  }
  // Dropping gives back the lock and the slot but not the folder, so this one is cleared by hand
  // as well.
  fs::remove_all(dropped_folder);
  auto last = begin();
  ASSERT_TRUE(last) << message_of(last.error());
}

// -- the scan

TEST_F(TxFolder, ScanSettlesWhatItMayAndReportsTheRest) {
  // Plants one folder for each verdict: an open transaction to report, two finished ones, one
  // without a journal and one whose journal is not UTF-8 to remove, and three entries that are not
  // transactions and have to stay.
  Journal open = sample_journal();
  Journal done = open;
  done.phase = TxPhase::Committed;
  Journal rolled = open;
  rolled.phase = TxPhase::RolledBack;
  put_journal("tx-open", write_journal(open));
  write_file(root_ / "tx-open" / "config.staged.toml", "x");
  put_journal("tx-committed", write_journal(done));
  put_journal("tx-rolled", write_journal(rolled));
  write_file(root_ / "tx-no-journal" / "config.preimage.toml", "user");
  put_journal("tx-not-utf8", "{\"txId\": \"\xff\"}");
  put_journal("other", "not even JSON");
  write_file(root_ / "tx-file", "a file");
  write_file(root_ / "lock", "1");

  auto peeked = peek_unfinished_transaction(root_);
  ASSERT_TRUE(peeked && *peeked);
  EXPECT_EQ((*peeked)->folder, root_ / "tx-open");
  // A look without the lock removes nothing.
  EXPECT_EQ(tx_folders().size(), 6u);

  auto found = find_unfinished_transaction(root_);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->journal, open);
  // The preimage's path is derived from the folder; no such file was planted here.
  EXPECT_EQ((*found)->preimage, root_ / "tx-open" / "config.preimage.toml");
  EXPECT_EQ((*found)->staged, root_ / "tx-open" / "config.staged.toml");
  auto left = tx_folders();
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ::testing::ElementsAre("tx-file", "tx-open"));
  EXPECT_TRUE(fs::exists(root_ / "other" / "journal.json"));

  fs::remove(root_ / "tx-open" / "config.staged.toml");
  // The staged path is reported only while the file exists.
  EXPECT_EQ(find_unfinished_transaction(root_).value()->staged, std::nullopt);
  // A root that was never created means no transaction, not an error.
  EXPECT_EQ(find_unfinished_transaction(sandbox_.root() / "no-root"), std::nullopt);
}

// A status look during a change must not take the change for one left
// behind; only a transaction no live run owns is.
TEST_F(TxFolder, OnlyATransactionNoLiveRunOwnsIsAbandoned) {
  write_file(config_, "a = 1\n");
  // Fails the test on a scan error, so that an error is not mistaken for "nothing abandoned".
  const auto abandoned = [&](const LockOwnerCheck& owner_runs) {
    const auto seen = peek_abandoned_transaction(root_, owner_runs);
    EXPECT_TRUE(seen.has_value()) << error_text(seen);
    return seen && seen->has_value();
  };
  {
    auto tx = begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->set_phase(TxPhase::ConfigCommitted));
    // This process's own open transaction, whoever else is asked about.
    EXPECT_FALSE(abandoned(nobody_runs_));
    EXPECT_TRUE(peek_unfinished_transaction(root_).value().has_value()) << "the plain scan still sees it";
  }
  // Dropped: the lock went with the run, the folder stays.
  EXPECT_TRUE(abandoned(nobody_runs_));
  // Clears the dropped transaction's folder, so that each case below is alone in the root.
  for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());

  const LockOwnerCheck everyone_runs = [](std::uint32_t) { return true; };
  const std::string own = std::to_string(tvq::platform::current_process_id());
  const struct {
    const char* what;
    std::string tx_id;
    TxPhase phase;
    // Without a value no lock file is written at all, which differs from an empty lock file.
    std::optional<std::string> lock;
    bool owner_runs;
    bool left_behind;
  } cases[] = {
      {"another run's, going on", "4242-1-0", TxPhase::CodexLaunched, "4242", true, false},
      {"another run's, gone", "4242-1-0", TxPhase::CodexLaunched, "4242", false, true},
      {"no lock", "4242-1-0", TxPhase::CodexLaunched, std::nullopt, true, true},
      {"locked by a run that did not begin it", "4242-1-0", TxPhase::ConfigCommitted, "4343", true, true},
      {"an unreadable lock", "4242-1-0", TxPhase::ConfigCommitted, "", true, true},
      {"an id without a process", "x-1-0", TxPhase::ConfigCommitted, "4242", true, true},
      {"marked for recovery", "4242-1-0", TxPhase::RecoveryRequired, "4242", true, true},
      // Our own id with no transaction open: an earlier run with our pid.
      {"this process's, none open", own + "-1-0", TxPhase::ConfigCommitted, own, true, true},
  };
  // Only the first case is a change still going on: the lock holds 4242, the id 4242-1-0 starts
  // with the same number, and that process runs. With 4343 in the lock the owner is alive too, but
  // it did not begin this transaction, so the transaction counts as left behind. A journal marked
  // for recovery counts so even with its owner running.
  for (const auto& c : cases) {
    Journal journal = sample_journal();
    journal.tx_id = c.tx_id;
    journal.phase = c.phase;
    put_journal("tx-" + c.tx_id, write_journal(journal));
    if (c.lock) write_file(root_ / "lock", *c.lock);
    EXPECT_EQ(abandoned(c.owner_runs ? everyone_runs : nobody_runs_), c.left_behind) << c.what;
    // Takes the lock along with the folder, so neither reaches the next case.
    fs::remove_all(root_);
  }
}

TEST_F(TxFolder, ScanStopsAtWhatItCannotJudge) {
  // Cut-off JSON is valid UTF-8 but cannot be parsed. Unlike a journal that is not UTF-8, it is
  // reported and kept.
  const fs::path broken = put_journal("tx-broken", "{\"formatVersion\": 1,");
  put_journal("tx-open", write_journal(sample_journal()));
  // The look without the lock and the scan that cleans up must give the same verdict.
  const auto both = [&](const std::string& expected) {
    EXPECT_EQ(error_text(peek_unfinished_transaction(root_)), expected);
    EXPECT_EQ(error_text(find_unfinished_transaction(root_)), expected);
  };
  const std::string shown = tvq::platform::path_to_utf8(broken);
  // Takes the parser's message from the reader itself, so this test does not depend on its
  // wording.
  const auto parsed = read_journal_text("{\"formatVersion\": 1,");
  both("journal parse " + shown + ": " + parsed.error().message);
  EXPECT_TRUE(fs::exists(broken));

  // With both journals readable there are two open transactions, and the scan does not choose
  // between them.
  put_journal("tx-broken", write_journal(sample_journal()));
  both("发现 2 个未完结主题事务，需要人工处理");
  EXPECT_EQ(tx_folders().size(), 2u);

  fs::remove_all(root_ / "tx-broken");
  tvq::testing::DeniedFolder denied(root_ / "tx-open");
  if (!denied.active()) GTEST_SKIP() << "no folder can be denied here";
  // Unreadable for a passing reason: the folder may hold a live preimage.
  EXPECT_THAT(error_text(find_unfinished_transaction(root_)), StartsWith("journal parse "));
  // A journal that cannot be read is not the same as one that does not exist: the folder stays.
  EXPECT_EQ(tx_folders().size(), 1u);
}

}  // namespace

}  // namespace theme_tx_test
