#pragma once
// Starting the program when the user logs in.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tvq::platform {

struct AutostartEntry {
  std::string app_id;        // names the entry ("zorv-tessarin")
  std::string display_name;  // "Tessarin"
  // The program started at login; empty when the running program's file is
  // unknown, and then start at login cannot be turned on.
  std::filesystem::path executable;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<bool, std::string> is_enabled() = 0;
  // Turning on what is on, or off what is off, succeeds and changes nothing.
  virtual std::expected<void, std::string> set_enabled(bool enabled) = 0;
};

std::unique_ptr<Autostart> system_autostart(AutostartEntry entry);

}  // namespace tvq::platform
