/*
 * Lists a folder, keeps the entries whose names mark them as the manager's logs, sorts them newest
 * first and removes what lies beyond the number to keep. The list is complete before the first
 * removal, so deleting never disturbs the folder walk. A folder that cannot be opened ends the
 * work without a log line.
 */
#include "src/app/core/log_pruning.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "logging/log.h"
#include "src/app/core/log_text.h"
#include "src/app/core/utf8.h"
#include "platform/durable_files.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_pruning_log = "zorv_tessarin_lib::app::logging";

struct LogFile {
  fs::path path;
  std::string name;
  fs::file_time_type written;
};

// An unreadable time counts as 1970, so such files are pruned first.
fs::file_time_type unix_epoch() {
  return fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
}

}  // namespace

bool is_manager_log_file(std::string_view name) {
  return is_valid_utf8(name) && name.starts_with(log::file_stem) &&
         name.find(".log") != std::string_view::npos;
}

void prune_old_logs(const fs::path& folder, std::size_t keep) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<LogFile> files;
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    if (!is_manager_log_file(name)) continue;
    std::error_code time_error;
    fs::file_time_type written = entry.last_write_time(time_error);
    if (time_error) written = unix_epoch();
    files.push_back({entry.path(), std::move(name), written});
  }
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    if (a.written != b.written) return a.written > b.written;
    // std::sort is not stable, so without the name equal times would leave it open which file is
    // removed.
    return a.name > b.name;
  });
  // With five files and keep 3, indexes 3 and 4, the two oldest, are removed; when keep is not
  // below the file count the loop does nothing.
  for (std::size_t i = keep; i < files.size(); ++i) {
    const fs::path& path = files[i].path;
    if (auto failed = platform::remove_file(path)) {
      TVQ_WARN(log_pruning_log, "failed to prune old log file path={} error={}", log_path(path),
               failed.message());
    } else {
      TVQ_DEBUG(log_pruning_log, "pruned old log file path={}", log_path(path));
    }
  }
}

}  // namespace tvq::app
