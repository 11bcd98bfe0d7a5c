/*
 * Decides by address alone which debugging targets may be connected to and which pages count as
 * the pet window. Both checks parse the URL and compare its parts, so text that cannot be parsed
 * is refused by the first and is no pet page for the second.
 */
#include "codex-theme-engine/src/cdp_targets.h"

#include <fmt/format.h>

#include "common/url_parse.h"

namespace tvq::theme {
namespace {

constexpr std::string_view pet_route = "/avatar-overlay";

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

std::expected<std::string, ThemeEngineError> validate_cdp_ws_url(const records::TargetInfo& entry,
                                                                 std::uint16_t expected_port) {
  const auto url = common::parse_url_with_reason(entry.web_socket_debugger_url);
  if (!url) return std::unexpected(ThemeEngineError::cdp(fmt::format("invalid CDP WebSocket URL: {}", url.error())));
  std::string normalised = url->serialize();
  // The parser drops ws's default port 80, so an address on 80 counts as
  // naming no port and is refused like one without.
  if (url->scheme != "ws" || !is_loopback_host(url->host_text()) || url->port != expected_port) {
    return std::unexpected(
        ThemeEngineError::cdp(fmt::format("rejected non-loopback CDP WebSocket URL: {}", normalised)));
  }
  return normalised;
}

bool is_pet_target_url(std::string_view page_url) {
  const auto url = common::parse_url(page_url);
  if (!url || url->scheme != "app") return false;
  // A plain prefix test, so "/avatar-overlay/x" and "/avatar-overlays" both match.
  if (url->path.starts_with(pet_route)) return true;
  if (!url->query) return false;
  for (const auto& [name, value] : common::parse_form_fields(*url->query)) {
    if (name == "initialRoute" && value.starts_with(pet_route)) return true;
  }
  return false;
}

}  // namespace tvq::theme
