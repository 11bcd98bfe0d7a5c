/*
 * Finds XDG base folders and quotes program paths for Exec lines; the autostart and URL scheme
 * code build their desktop entries from both.
 */
#include "platform/linux/desktop_entry.h"

#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"

namespace tvq::platform::xdg {

namespace fs = std::filesystem;

fs::path base_folder(std::string_view variable, const fs::path& fallback_under_home) {
  if (auto value = env_var(variable); value && fs::path(*value).is_absolute()) return path_from_utf8(*value);
  auto home = home_folder();
  return home ? *home / fallback_under_home : fs::path();
}

std::string exec_argument(std::string_view text) {
  std::string quoted = "\"";
  // Quoting comes first and string escaping second, so a dollar sign ends up behind two
  // backslashes and one backslash becomes four. "50%" becomes "50%%" inside the quotes.
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value.push_back(c);
    }
  }
  return value;
}

}  // namespace tvq::platform::xdg
