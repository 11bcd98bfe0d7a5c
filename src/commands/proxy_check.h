#pragma once
// The one check every proxy URL passes before anything uses it: the
// settings save, the Windows and macOS downloads and the manager updater.

#include <expected>
#include <string>
#include <string_view>

#include "src/errors/manager_error.h"

namespace tvq::commands {

// Purpose labels, as the warn line names them.
inline constexpr std::string_view proxy_purpose_settings = "settings";
inline constexpr std::string_view proxy_purpose_windows_update = "Windows update";
inline constexpr std::string_view proxy_purpose_mac_update = "mac update";
inline constexpr std::string_view proxy_purpose_manager_updater = "manager updater";

// The normalised URL, or an engine error with the refusal's user text. A
// refusal is logged with the label only; the URL itself never reaches the log.
std::expected<std::string, errors::ManagerError> validate_proxy_url(std::string_view url,
                                                                    std::string_view purpose);

}  // namespace tvq::commands
