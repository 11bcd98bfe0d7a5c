#pragma once
// The one process-wide logger. Every module logs under its module path as
// target ("zorv_tessarin_lib::app::oplock") with key=value fields in the
// message. Lines have the form "[LEVEL] [target] [file:line] message".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tvq::log {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

inline constexpr std::string_view file_stem = "zorv-tessarin";
inline constexpr std::string_view file_name = "zorv-tessarin.log";
inline constexpr std::uint64_t max_file_bytes = 2'097'152;

// Targets of the window library and the web-view library: written only from
// WARN up (the GTK and WebKit log handlers forward under these names).
inline constexpr std::string_view window_library_target = "gtk";
inline constexpr std::string_view webview_library_target = "webkit";

// One formatted record without its line feed, on one line: the message's
// control characters are escaped as one_line.h does. An empty file stands
// for a record without a location: "?" and line 0.
std::string format_line(Level level, std::string_view target, std::string_view file,
                        std::uint32_t line, std::string_view message);

// True when a record of this level and target is written. `warn_only` lists
// library targets; a target matches one exactly or as "<library>::...".
bool passes_filter(Level level, std::string_view target,
                   const std::vector<std::string>& warn_only);

// Receives each written line (without line feed); used by tests and by the
// diagnostics that read recent errors.
using Sink = std::function<void(Level, std::string_view target, std::string_view line)>;

struct Options {
  bool to_stdout = true;
  std::optional<std::filesystem::path> file;  // the log file itself
  std::uint64_t max_file_bytes = log::max_file_bytes;
  std::vector<std::string> warn_only_targets{std::string(window_library_target),
                                             std::string(webview_library_target)};
  std::vector<Sink> sinks;
};

// Replaces the outputs. Until the first call, records go to standard output.
// Returns the reason the log file could not be opened, if it could not; the
// other outputs work regardless.
std::optional<std::string> init(Options options);

// Writes one record to every output. Safe from any thread.
void write(Level level, std::string_view target, std::string_view file, std::uint32_t line,
           std::string_view message);

template <class... Args>
void logf(Level level, std::string_view target, std::string_view file, std::uint32_t line,
          fmt::format_string<Args...> format, Args&&... args) {
  write(level, target, file, line, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tvq::log

#define TVQ_LOG(level, target, ...) \
  ::tvq::log::logf((level), (target), __FILE__, static_cast<std::uint32_t>(__LINE__), __VA_ARGS__)
#define TVQ_ERROR(target, ...) TVQ_LOG(::tvq::log::Level::Error, target, __VA_ARGS__)
#define TVQ_WARN(target, ...) TVQ_LOG(::tvq::log::Level::Warn, target, __VA_ARGS__)
#define TVQ_INFO(target, ...) TVQ_LOG(::tvq::log::Level::Info, target, __VA_ARGS__)
#define TVQ_DEBUG(target, ...) TVQ_LOG(::tvq::log::Level::Debug, target, __VA_ARGS__)
#define TVQ_TRACE(target, ...) TVQ_LOG(::tvq::log::Level::Trace, target, __VA_ARGS__)
