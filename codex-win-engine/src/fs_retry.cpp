/*
 * Runs a file operation again after a pause while the platform layer rates its error code as
 * transient, and gives up at once on other errors. The rename and removal wrappers differ only in
 * the platform call they pass to retry_fs_operation, and share its loop, waits and logging. The
 * calling thread sleeps between attempts, so a call can block for the sum of the waits.
 */
#include "codex-win-engine/src/fs_retry.h"

#include <thread>

#include "logging/log.h"
#include "platform/path_text.h"

namespace tvq::win_engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view fs_retry_log = "codex_win_engine::portable";

bool exists_now(const std::optional<fs::path>& path) {
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present. An absent path and a failed query both give false.
  if (!path) return false;
  std::error_code ec;
  return fs::symlink_status(*path, ec).type() != fs::file_type::not_found && !ec;
}

std::string code_text(const std::optional<int>& code) { return code ? std::to_string(*code) : std::string("none"); }

void real_sleep(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

}  // namespace

std::expected<void, FsOperationError> retry_fs_operation(std::string_view label, const fs::path& source,
                                                         const std::optional<fs::path>& destination,
                                                         const FsOperation& operation, const Sleeper& sleep) {
  const std::string source_text = platform::path_to_utf8(source);
  const std::string destination_text = destination ? platform::path_to_utf8(*destination) : std::string("none");
  for (std::size_t attempt = 1;; ++attempt) {
    const auto error = operation();
    if (!error) {
      if (attempt > 1) {
        TVQ_INFO(fs_retry_log,
                 "portable filesystem operation succeeded after retry operation={} attempts={} source={} "
                 "destination={}",
                 label, attempt, source_text, destination_text);
      }
      return {};
    }
    // An error without a system code is final at once, since there is nothing to rate.
    const bool retryable = error->os_code && platform::is_transient_file_error(*error->os_code);
    if (retryable && attempt < fs_retry_attempts) {
      // Failed attempt 1 waits fs_retry_waits[0], 50 ms, and attempt 8 waits fs_retry_waits[7],
      // 5000 ms. The bound in the condition keeps attempt 9 from indexing past the array.
      const auto wait = fs_retry_waits[attempt - 1];
      TVQ_WARN(fs_retry_log,
               "portable filesystem operation temporarily blocked operation={} attempt={} raw_os_error={} "
               "source_exists={} destination_exists={} source={} destination={} error={}; retrying_in_ms={}",
               label, attempt, code_text(error->os_code), exists_now(source), exists_now(destination), source_text,
               destination_text, error->message, wait.count());
      sleep(wait);
      continue;
    }
    // Here retryable=true with attempts=9 means the waits ran out, while retryable=false means the
    // error was final.
    TVQ_ERROR(fs_retry_log,
              "portable filesystem operation failed operation={} attempts={} retryable={} raw_os_error={} "
              "source_exists={} destination_exists={} source={} destination={} error={}",
              label, attempt, retryable, code_text(error->os_code), exists_now(source), exists_now(destination),
              source_text, destination_text, error->message);
    return std::unexpected(*error);
  }
}

std::expected<void, FsOperationError> retry_rename(std::string_view label, const fs::path& source,
                                                   const fs::path& destination) {
  // The lambda may capture by reference because retry_fs_operation finishes with it before it
  // returns.
  return retry_fs_operation(
      label, source, destination, [&] { return platform::rename_entry(source, destination); }, real_sleep);
}

std::expected<void, FsOperationError> retry_rename_folder(std::string_view label, const fs::path& source,
                                                          const fs::path& destination) {
  return retry_fs_operation(
      label, source, destination, [&] { return platform::rename_folder(source, destination); }, real_sleep);
}

std::expected<void, FsOperationError> retry_remove_tree(std::string_view label, const fs::path& folder) {
  return retry_fs_operation(
      label, folder, std::nullopt, [&] { return platform::remove_tree(folder); }, real_sleep);
}

}  // namespace tvq::win_engine
