#pragma once
// Start-up pruning of the manager's own log files.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tvq::app {

// A name of valid UTF-8 that starts with "zorv-tessarin" and contains
// ".log" anywhere (rotated files carry text after the extension).
bool is_manager_log_file(std::string_view name);

// Keeps the `keep` newest manager log files (equal times: the greater name
// first) and deletes the others; failures are logged and skipped.
void prune_old_logs(const std::filesystem::path& folder, std::size_t keep);

}  // namespace tvq::app
