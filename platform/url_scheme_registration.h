#pragma once
// Registers the program as the user's handler of a URL scheme, so links of
// that scheme start it (or reach the running instance).

#include <expected>
#include <filesystem>
#include <string>

namespace tvq::platform {

struct SchemeHandler {
  std::string scheme;        // "zorvcodex"
  std::string app_id;        // names the registration ("zorv-tessarin")
  std::string display_name;  // "Tessarin"
  std::filesystem::path executable;
};

std::expected<void, std::string> register_url_scheme(const SchemeHandler& handler);

// The running program's own file.
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace tvq::platform
