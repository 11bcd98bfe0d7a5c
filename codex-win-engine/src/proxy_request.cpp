#include "codex-win-engine/src/proxy_request.h"

#include <optional>

#include "common/utf8.h"

namespace tvq::win_engine {
namespace {

// Up to the first line feed, without it and one carriage return before it;
// nothing for an empty head or one that is not UTF-8.
std::optional<std::string_view> first_line(std::string_view head) {
  if (head.empty() || !common::is_valid_utf8(head)) return std::nullopt;
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.size() < head.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool is_pac_request(std::string_view head) {
  const auto line = first_line(head);
  return line && line->starts_with("GET /proxy.pac ");
}

bool is_allowed_connect_request(std::string_view head, std::string_view allowed_target) {
  const auto line = first_line(head);
  if (!line) return false;
  const auto words = common::split_unicode_whitespace(*line);
  return words.size() >= 3 && words[0] == "CONNECT" && words[1] == allowed_target && words[2] == "HTTP/1.1";
}

}  // namespace tvq::win_engine
