/*
 * Turns log calls into one-line records and hands them to the configured outputs. A single
 * function-local Logger holds the options, the open file and the mutex. init swaps the outputs
 * under that mutex, and write holds it from the filter through formatting to the last output, so
 * records from different threads don't interleave. Before init, the default options send records
 * to stdout alone.
 */
#include "logging/log.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "logging/log_file.h"
#include "logging/one_line.h"

namespace tvq::log {
namespace {

struct Logger {
  std::mutex mutex;
  Options options;
  std::unique_ptr<LogFile> file;
};

Logger& logger() {
  static Logger instance;
  return instance;
}

// With library "gtk", the targets "gtk" and "gtk::x" match, but "gtkfoo" does not: its rest "foo"
// lacks the "::".
bool matches_library(std::string_view target, std::string_view library) {
  if (!target.starts_with(library)) return false;
  const auto rest = target.substr(library.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

std::string format_line(Level level, std::string_view target, std::string_view file,
                        std::uint32_t line, std::string_view message) {
  // Whatever a message quotes (a path, a tool's answer, a page's argument),
  // the record stays one line: no text can start a forged record.
  if (has_control_characters(message)) {
    // The escaped text has no control characters left, so the recursion ends after one step.
    return format_line(level, target, file, line, escaped_controls(message));
  }
  if (file.empty()) return fmt::format("[{}] [{}] [?:0] {}", level_name(level), target, message);
  return fmt::format("[{}] [{}] [{}:{}] {}", level_name(level), target, file, line, message);
}

bool passes_filter(Level level, std::string_view target,
                   const std::vector<std::string>& warn_only) {
  // Smaller values are more severe: Error is 1 and Warn 2, so both pass whatever the target.
  if (level <= Level::Warn) return true;
  for (const auto& library : warn_only) {
    if (matches_library(target, library)) return false;
  }
  return true;
}

std::optional<std::string> init(Options options) {
  auto& self = logger();
  std::unique_ptr<LogFile> file;
  std::optional<std::string> failure;
  // Opened before the lock is taken, so slow file work doesn't hold up threads that are logging.
  if (options.file) {
    file = std::make_unique<LogFile>(*options.file, options.max_file_bytes);
    failure = file->open();
    if (failure) file.reset();
  }
  std::lock_guard lock(self.mutex);
  self.options = std::move(options);
  self.file = std::move(file);
  return failure;
}

void write(Level level, std::string_view target, std::string_view file, std::uint32_t line,
           std::string_view message) {
  auto& self = logger();
  std::lock_guard lock(self.mutex);
  if (!passes_filter(level, target, self.options.warn_only_targets)) return;
  auto text = format_line(level, target, file, line, message);
  // Sinks run under the non-recursive lock, so a sink must not log or call init.
  for (const auto& sink : self.options.sinks) sink(level, target, text);
  text.push_back('\n');
  if (self.options.to_stdout) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  if (self.file) self.file->append(text);
}

}  // namespace tvq::log
