#pragma once
// Starts the program's logger: standard output plus zorv-tessarin.log in the
// log folder, the window and web-view libraries only from WARN up.

#include <filesystem>
#include <optional>

namespace tvq::app {

// The log file's path, or nothing when the log folder is unknown.
std::optional<std::filesystem::path> log_file_path();

// Installs the two outputs. Failing to open the file is reported on the
// standard output and the program goes on.
void init_logging();

}  // namespace tvq::app
