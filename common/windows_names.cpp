/*
 * Tells whether a name would clash with a Windows device or be shortened there, by comparing bytes
 * and without asking the system. The path function cuts a path at either slash and passes its
 * parts, except the empty and dot ones, to the component check, stopping at the first refusal.
 */
#include "common/windows_names.h"

#include <array>

namespace tvq::common {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// "COM" or "LPT" and one port digit: 0-9, or ¹ ² ³ (U+00B9, U+00B2, U+00B3).
bool is_port_name(std::string_view base) {
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  if (!equals_upper(prefix, "COM") && !equals_upper(prefix, "LPT")) return false;
  const std::string_view port = base.substr(3);
  // "COM10" has a two-byte port that is none of the superscripts, so it is not a port name.
  if (port.size() == 1) return port[0] >= '0' && port[0] <= '9';
  return port == "\xC2\xB9" || port == "\xC2\xB2" || port == "\xC2\xB3";
}

}  // namespace

bool is_reserved_windows_name(std::string_view component) {
  if (component.empty()) return false;
  if (component.back() == '.' || component.back() == ' ') return true;
  // Only the part before the first dot counts: "nul.tar.gz" gives "nul", while ".nul" gives an
  // empty base and passes.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> devices{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : devices) {
    if (equals_upper(base, device)) return true;
  }
  return is_port_name(base);
}

std::optional<std::string_view> first_reserved_windows_component(std::string_view path) {
  while (!path.empty()) {
    const auto cut = path.find_first_of("/\\");
    const std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    if (part.empty() || part == "." || part == "..") continue;
    // The returned view points into the caller's path.
    if (is_reserved_windows_name(part)) return part;
  }
  return std::nullopt;
}

}  // namespace tvq::common
