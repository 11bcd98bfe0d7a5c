/*
 * Trims each text, checks it byte by byte or for control characters, and returns its own copy or
 * an engine error that starts with the caller's label.
 */
#include "src/app/routing/route_text_rules.h"

#include <fmt/format.h>

#include "src/app/core/utf8.h"

namespace tvq::app::routing {
namespace {

// Spelled-out ASCII ranges do not depend on the locale and refuse every byte of a multi-byte UTF-8
// character.
bool route_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

std::expected<std::string, ManagerError> validate_route_id(std::string_view text, std::string_view label) {
  const std::string_view trimmed = trim_unicode(text);
  // Measured after trimming: 96 letters between blanks pass, 97 letters do not.
  if (trimmed.empty() || trimmed.size() > route_id_limit) {
    return std::unexpected(ManagerError::engine(fmt::format("{}长度无效", label)));
  }
  for (const char c : trimmed) {
    if (!route_id_char(c)) {
      return std::unexpected(
          ManagerError::engine(fmt::format("{}只能包含字母、数字、连字符、下划线或点", label)));
    }
  }
  return std::string(trimmed);
}

std::expected<std::string, ManagerError> validate_text_field(std::string_view text, std::string_view label) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty() || trimmed.size() > text_field_limit || has_control_chars(trimmed)) {
    return std::unexpected(ManagerError::engine(fmt::format("{}无效", label)));
  }
  return std::string(trimmed);
}

bool has_control_chars(std::string_view text) { return holds_control_character(text); }

bool any_route_model_matches(std::span<const records::QuorixRouteInput> routes, std::string_view key) {
  for (const auto& route : routes) {
    // Builds and compares the whole key instead of splitting it, so a model name may itself
    // contain "/": id "a" with model "x/y" matches "a/x/y".
    if (fmt::format("{}/{}", route.id, route.default_model) == key) return true;
  }
  return false;
}

}  // namespace tvq::app::routing
