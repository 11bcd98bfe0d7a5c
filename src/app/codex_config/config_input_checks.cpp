/*
 * Validates text typed into configuration forms and classifies hosts as local or not. The two text
 * checks share a pattern: trim, test, then return the trimmed copy or an error that starts with
 * the caller's label, so callers should store the returned text and not their input. The loopback
 * test works on the text alone and looks up no name.
 */
#include "src/app/codex_config/config_input_checks.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/url_parse.h"
#include "src/app/core/utf8.h"

namespace tvq::app {

std::expected<std::string, ManagerError> validate_identifier(std::string_view text, std::string_view label,
                                                             bool allow_empty) {
  const std::string_view trimmed = trim_unicode(text);
  // Returns before the main test, which demands at least one character and would refuse the
  // allowed empty text.
  if (trimmed.empty() && allow_empty) return std::string();
  const bool valid = !trimmed.empty() && trimmed.size() <= identifier_limit &&
                     std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_';
                     });
  if (!valid) {
    return std::unexpected(ManagerError::engine(
        fmt::format("{} 只能包含字母、数字、短横线和下划线，且不超过 {} 个字符", label, identifier_limit)));
  }
  return std::string(trimmed);
}

std::expected<std::string, ManagerError> check_max_chars(std::string_view text, std::string_view label) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.size() > text_limit) {
    return std::unexpected(ManagerError::engine(fmt::format("{} 不能超过 {} 个字符", label, text_limit)));
  }
  return std::string(trimmed);
}

bool is_loopback_host(std::string_view host) {
  if (ascii_lower(host) == "localhost") return true;
  // Dotted-quad only: a host text like "127.1" is not an address here.
  int parts = 0;
  std::size_t pos = 0;
  int first = -1;
  // The bound includes host.size() so that a trailing dot yields an empty last part and is
  // refused.
  while (pos <= host.size()) {
    const std::size_t dot = std::min(host.find('.', pos), host.size());
    const std::string_view part = host.substr(pos, dot - pos);
    // At most three digits get through, so stoi below can neither throw nor overflow.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      parts = -1;
      break;
    }
    const int value = std::stoi(std::string(part));
    if (value > 255 || (part.size() > 1 && part[0] == '0')) {
      parts = -1;
      break;
    }
    if (first < 0) first = value;
    ++parts;
    pos = dot + 1;
  }
  if (parts == 4) return first == 127;
  const auto v6 = common::parse_ipv6(host);
  if (!v6) return false;
  const std::array<std::uint16_t, 8> loopback{0, 0, 0, 0, 0, 0, 0, 1};
  return *v6 == loopback;
}

ManagerError model_providers_not_table_error() { return ManagerError::engine("model_providers 必须是 TOML 表"); }
ManagerError features_not_table_error() { return ManagerError::engine("features 必须是 TOML 表"); }

}  // namespace tvq::app
