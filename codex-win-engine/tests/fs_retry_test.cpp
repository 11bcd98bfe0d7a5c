/*
 * Drives the retry loop with scripted failures and a recording sleeper, so the back-off is checked
 * without real waiting, and then runs the real rename and tree removal in a sandbox. A Script
 * supplies both callbacks and counts what the loop does with them; the log capture is created
 * before the call so that the messages of that call are seen.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "codex-win-engine/src/fs_retry.h"
#include "platform/path_text.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace {

namespace we = tvq::win_engine;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A transient code of this platform and a lasting one.
int transient_code() {
  // The numbers of transient errors differ between platforms, so the first one the platform itself
  // accepts is used. The result is -1 if none below 200 qualifies.
  for (int code = 1; code < 200; ++code) {
    if (tvq::platform::is_transient_file_error(code)) return code;
  }
  return -1;
}
constexpr int missing_code = 2;  // ENOENT and ERROR_FILE_NOT_FOUND alike

struct Script {
  explicit Script(std::vector<std::optional<int>> script) : failures(std::move(script)) {}
  // An entry of nullopt is still a failure, only one without an OS code. Success comes from
  // running past the end of the list, so two entries mean two failures and then a success on the
  // third attempt.
  std::vector<std::optional<int>> failures;  // one per attempt; past the end: success
  std::size_t attempts = 0;
  std::vector<milliseconds> waits;

  we::FsOperation operation() {
    // The lambda captures this, as the sleeper does, so the Script must outlive the retry call and
    // must not be moved while either callback is in use.
    return [this]() -> std::optional<we::FsOperationError> {
      // Counted before the outcome is known, so attempts includes the successful one.
      const std::size_t index = attempts++;
      if (index >= failures.size()) return std::nullopt;
      return we::FsOperationError{failures[index], "held by another process"};
    };
  }
  we::Sleeper sleeper() {
    return [this](milliseconds wait) { waits.push_back(wait); };
  }
};

TEST(FsRetry, TransientErrorsAreWaitedOut) {
  ASSERT_NE(transient_code(), -1);
  tvq::testing::LogCapture logs;
  Script script({transient_code(), transient_code()});
  const auto result = we::retry_fs_operation("rename", "a", fs::path("b"), script.operation(), script.sleeper());
  ASSERT_TRUE(result);
  EXPECT_EQ(script.attempts, 3u);
  // One wait follows each failed attempt and none follows the success: 50 ms after the first, 100
  // ms after the second.
  EXPECT_EQ(script.waits, (std::vector<milliseconds>{milliseconds(50), milliseconds(100)}));
  std::size_t warns = 0;
  std::size_t infos = 0;
  for (const auto& entry : logs.entries()) {
    EXPECT_EQ(entry.target, "codex_win_engine::portable");
    warns += entry.level == tvq::log::Level::Warn;
    infos += entry.level == tvq::log::Level::Info;
  }
  EXPECT_EQ(warns, 2u);
  EXPECT_EQ(infos, 1u);
  EXPECT_EQ(logs.count("portable filesystem operation succeeded after retry operation=rename attempts=3 source=a "
                       "destination=b"),
            1u);
  // The second failure is logged together with the wait that comes next, hence attempt=2 beside
  // 100 ms. Both exists flags are expected to be false because the scripted operation creates
  // neither a nor b.
  EXPECT_EQ(logs.count(fmt::format("portable filesystem operation temporarily blocked operation=rename attempt=2 "
                                   "raw_os_error={} source_exists=false destination_exists=false source=a "
                                   "destination=b error=held by another process; retrying_in_ms=100",
                                   transient_code())),
            1u);
}

TEST(FsRetry, LastingErrorsEndAtOnce) {
  struct Case {
    std::optional<int> code;
    std::string raw;
  };
  // An error with no OS code cannot be recognised as transient, so it ends at the first attempt
  // just like a missing file, and the log prints its code as none.
  for (const Case& c : {Case{missing_code, "2"}, Case{std::nullopt, "none"}}) {
    tvq::testing::LogCapture logs;
    Script script({c.code});
    const auto result = we::retry_fs_operation("remove_tree", "dir", std::nullopt, script.operation(), script.sleeper());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_code, c.code);
    EXPECT_EQ(script.attempts, 1u);
    EXPECT_TRUE(script.waits.empty());
    EXPECT_TRUE(logs.has(tvq::log::Level::Error,
                         fmt::format("portable filesystem operation failed operation=remove_tree attempts=1 "
                                     "retryable=false raw_os_error={} source_exists=false destination_exists=false "
                                     "source=dir destination=none error=held by another process",
                                     c.raw)));
  }
}

TEST(FsRetry, GivesUpAfterTheNinthAttempt) {
  // Twenty failures are more than the loop will use, so the script cannot run out and turn into a
  // success. The parentheses matter: they ask for twenty copies of the code.
  Script script(std::vector<std::optional<int>>(20, transient_code()));
  tvq::testing::LogCapture logs;
  const auto result = we::retry_fs_operation("rename", "a", fs::path("b"), script.operation(), script.sleeper());
  ASSERT_FALSE(result);
  EXPECT_EQ(script.attempts, 9u);
  // The whole table of waits must be used, once and in order, before the loop gives up.
  EXPECT_EQ(script.waits, std::vector<milliseconds>(we::fs_retry_waits.begin(), we::fs_retry_waits.end()));
  milliseconds total{0};
  for (const auto wait : script.waits) total += wait;
  EXPECT_EQ(total, milliseconds(10650));
  bool found = false;
  // Only the start of the message is compared, since the error number after it depends on the
  // platform. The final message still says retryable=true: the kind of error did not change, the
  // attempts ran out.
  for (const auto& message : logs.messages()) {
    found = found || message.starts_with("portable filesystem operation failed operation=rename attempts=9 "
                                         "retryable=true raw_os_error=");
  }
  EXPECT_TRUE(found);
}

TEST(FsRetry, RealRenameAndRemoval) {
  tvq::testing::Sandbox sandbox;
  const fs::path from = sandbox.root() / "from";
  const fs::path to = sandbox.root() / "to";
  fs::create_directories(from / "inner");
  tvq::testing::write_file(from / "inner" / "ChatGPT.exe", "x");
  ASSERT_TRUE(we::retry_rename("backup", from, to));
  EXPECT_TRUE(fs::exists(to / "inner" / "ChatGPT.exe"));
  // The source has already moved, so this fails with the lasting code 2 and returns without going
  // through the waits.
  const auto missing = we::retry_rename("backup", from, to);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, missing_code);
  ASSERT_TRUE(we::retry_remove_tree("remove", to));
  EXPECT_FALSE(fs::exists(to));
  EXPECT_TRUE(we::retry_remove_tree("remove", to));  // nothing left to remove
}

}  // namespace
