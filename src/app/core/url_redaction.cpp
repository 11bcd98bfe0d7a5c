#include "src/app/core/url_redaction.h"

#include <fmt/format.h>

#include "common/url_parse.h"

namespace tvq::app {

std::string redact_url(std::string_view url) {
  const auto parsed = common::parse_url(url);
  if (!parsed || parsed->host_kind == common::Url::HostKind::None || parsed->host_kind == common::Url::HostKind::Empty) {
    return std::string(invalid_url_marker);
  }
  std::string out = parsed->scheme + "://" + parsed->host_text();
  // The parser keeps a port only when it is not the scheme's default.
  // Not `":" + std::to_string(...)`: GCC 12 at -O3 takes that form for an
  // overflow (-Wstringop-overflow false alarm).
  if (parsed->port) out += fmt::format(":{}", *parsed->port);
  return out;
}

}  // namespace tvq::app
