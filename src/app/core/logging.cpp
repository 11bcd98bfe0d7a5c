/*
 * Works out the log file's path and starts the logger, which is asked to write to standard output
 * with or without that file.
 */
#include "src/app/core/logging.h"

#include "logging/log.h"
#include "src/app/shell/app_config.h"
#include "platform/known_folders.h"

namespace tvq::app {

std::optional<std::filesystem::path> log_file_path() {
  auto folder = platform::app_log_folder();
  if (!folder) return std::nullopt;
  return *folder / std::string(log::file_name);
}

void init_logging() {
  log::Options options;
  options.to_stdout = true;
  options.file = log_file_path();
  // Read before options is moved away; both warnings wait until log::init has run because they go
  // through the logger.
  const bool had_folder = options.file.has_value();
  if (auto failure = log::init(std::move(options))) {
    TVQ_WARN(app_config::shell_log_target, "log file unavailable error={}", *failure);
  } else if (!had_folder) {
    TVQ_WARN(app_config::shell_log_target, "log folder unknown; logging to stdout only");
  }
}

}  // namespace tvq::app
