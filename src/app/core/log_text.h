#pragma once
// Paths in log lines: as UTF-8, with control characters written out, so a
// file name cannot start a log line of its own.

#include <filesystem>
#include <string>

#include "records/debug_text.h"
#include "platform/path_text.h"

namespace tvq::app {

inline std::string log_path(const std::filesystem::path& path) {
  return records::escaped_controls(platform::path_to_utf8(path));
}

}  // namespace tvq::app
