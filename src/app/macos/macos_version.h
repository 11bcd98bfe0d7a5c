#pragma once
// The running macOS version against the minimum a Codex bundle asks for.
// What cannot be read never blocks: no minimum, a minimum or a running
// version that does not parse, all pass.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "codex-mac-engine/src/tools.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

struct MacosVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  auto operator<=>(const MacosVersion&) const = default;
};

// Trimmed, split at ".": the first piece an unsigned 32-bit decimal (a
// leading "+" allowed), else nothing; the minor the second piece read the
// same way, 0 when absent or unreadable; further pieces ignored.
std::optional<MacosVersion> parse_macos_version(std::string_view text);

// sw_vers -productVersion; nothing when it cannot run or fails.
std::optional<MacosVersion> macos_product_version(const mac_engine::MacTools& tools);

// The bundle's LSMinimumSystemVersion.
std::optional<std::string> read_minimum_system_version(const mac_engine::MacTools& tools,
                                                       const std::filesystem::path& bundle);

// "this macOS ({}.{}) is older than the latest Codex requires ({}.{}+)".
std::expected<void, errors::ManagerError> check_minimum_macos(const std::optional<std::string>& minimum,
                                                             const std::optional<MacosVersion>& running);
// The same against the running system, asked only when there is a minimum.
std::expected<void, errors::ManagerError> check_minimum_macos(const mac_engine::MacTools& tools,
                                                             const std::optional<std::string>& minimum);

}  // namespace tvq::app
