#pragma once
// The manager's own update offer as the front end receives it.

#include <optional>
#include <string>

namespace tvq::records {

struct ManagerUpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> body;  // release notes
  friend bool operator==(const ManagerUpdateInfo&, const ManagerUpdateInfo&) = default;
};

// Compact JSON: {"version","currentVersion","body"}, or `null` without an offer.
std::string write_manager_update_info(const std::optional<ManagerUpdateInfo>& info);

}  // namespace tvq::records
