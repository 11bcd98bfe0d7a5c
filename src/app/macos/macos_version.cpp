/*
 * Turns version texts into major and minor numbers and refuses a bundle whose minimum is above the
 * running system. The minimum comes from the bundle's property list, the running version from a
 * tool's output, and both go through parse_macos_version, so they compare on equal terms.
 */
#include "src/app/macos/macos_version.h"

#include <fmt/format.h>

#include <limits>

#include "codex-mac-engine/src/sys.h"
#include "common/unsigned_decimal.h"
#include "common/utf8.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

std::optional<std::uint32_t> version_piece(std::string_view piece) {
  const auto value = common::parse_unsigned_decimal(piece);
  // Refused rather than cut down: 4294967296 would otherwise become 0 in the cast.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::optional<MacosVersion> parse_macos_version(std::string_view text) {
  text = common::trim_unicode(text);
  const std::size_t dot = text.find('.');
  // Without a dot, `dot` is npos and substr takes the whole text, so "15" gives 15.0; "14.5.1"
  // gives 14 here and 5 below.
  const auto major = version_piece(text.substr(0, dot));
  if (!major) return std::nullopt;
  std::uint32_t minor = 0;
  if (dot != std::string_view::npos) {
    const std::string_view rest = text.substr(dot + 1);
    minor = version_piece(rest.substr(0, rest.find('.'))).value_or(0);
  }
  return MacosVersion{*major, minor};
}

std::optional<MacosVersion> macos_product_version(const mac_engine::MacTools& tools) {
  auto output = mac_engine::run_mac_tool(tools, mac_engine::MacTool::SwVers, {"-productVersion"});
  if (!output || output->exit_code != 0) return std::nullopt;
  return parse_macos_version(common::utf8_lossy(output->stdout_bytes));
}

std::optional<std::string> read_minimum_system_version(const mac_engine::MacTools& tools,
                                                       const std::filesystem::path& bundle) {
  return mac_engine::plist_value(tools, platform::path_to_utf8(bundle), "LSMinimumSystemVersion");
}

std::expected<void, errors::ManagerError> check_minimum_macos(const std::optional<std::string>& minimum,
                                                             const std::optional<MacosVersion>& running) {
  if (!minimum) return {};
  const auto required = parse_macos_version(*minimum);
  // Members compare in declared order, major first: 13.6 is refused against 14.2, while 14.2
  // itself passes. The tests for empty values come first because the comparison and the message
  // below dereference both.
  if (!required || !running || *running >= *required) return {};
  return std::unexpected(errors::ManagerError::engine(
      fmt::format("this macOS ({}.{}) is older than the latest Codex requires ({}.{}+)", running->major,
                  running->minor, required->major, required->minor)));
}

std::expected<void, errors::ManagerError> check_minimum_macos(const mac_engine::MacTools& tools,
                                                             const std::optional<std::string>& minimum) {
  if (!minimum) return {};
  return check_minimum_macos(minimum, macos_product_version(tools));
}

}  // namespace tvq::app
