/*
 * Covers the parts of a relay exchange that need no network: judging the address, writing the
 * request body, and turning an answer's status and text into a JSON value or a failure. The JSON
 * parser's message passes through quoted_values_hidden before it enters a failure text, while a
 * refusal text is taken from the parsed body as the relay wrote it.
 */
#include <fmt/format.h>

#include "common/url_parse.h"
#include "records/json_text_reader.h"
#include "records/json_writer.h"
#include "src/app/routing/relay_request.h"

namespace tvq::app::routing {

std::expected<void, ManagerError> check_relay_address(std::string_view url) {
  auto parsed = common::parse_url_with_reason(url);
  if (!parsed) return std::unexpected(ManagerError::internal(fmt::format("ZORVAPI 地址无效：{}", parsed.error())));
  if (parsed->scheme != "https") return std::unexpected(ManagerError::engine(std::string(relay_https_only_text)));
  return {};
}

std::expected<std::string, ManagerError> relay_request_text(const nlohmann::json& body,
                                                            std::string_view failure_prefix) {
  std::string text;
  records::JsonWriter writer(text);
  writer.json_value(body);
  // The text is checked besides the writer's own flag, so a body with broken UTF-8 is refused here
  // and not sent.
  if (writer.failed() || !records::is_valid_utf8(text)) {
    return std::unexpected(ManagerError::internal(fmt::format("{}：text is not valid UTF-8", failure_prefix)));
  }
  return text;
}

// For example, bad "a\"b" at 3 becomes bad "…" at 3: the escaped quote does not end the value.
std::string quoted_values_hidden(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '"') {
      out += message[i];
      continue;
    }
    // Skip to the closing quote, over escaped characters; an unclosed
    // quote hides the rest.
    std::size_t end = i + 1;
    while (end < message.size() && message[end] != '"') end += message[end] == '\\' ? 2 : 1;
    out += "\"…\"";
    // The loop's ++i steps past the closing quote. An unclosed quote leaves end at size(), or at
    // size() + 1 after a trailing backslash; both stop the loop.
    i = end;
  }
  return out;
}

std::string relay_refusal_text(std::string_view label, const nlohmann::json& body) {
  if (body.is_object()) {
    const auto& members = body.get_ref<const nlohmann::json::object_t&>();
    auto chosen = members.find("message");
    // "error" is looked up only when "message" is absent, so {"message": 5, "error": "x"} gives
    // the label.
    if (chosen == members.end()) chosen = members.find("error");
    if (chosen != members.end() && chosen->second.is_string()) return chosen->second.get<std::string>();
  }
  return std::string(label);
}

std::expected<nlohmann::json, ManagerError> read_relay_answer(std::string_view label, long status,
                                                              std::string_view body) {
  // Parsing comes before the status test, so a 502 with an HTML body is reported as a format
  // failure.
  auto value = records::parse_json_text(body, records::DuplicateKeys::last_wins, records::NestingRule::read_containers);
  if (!value) {
    return std::unexpected(ManagerError::engine(
        fmt::format("{}：响应格式无效：{}", label, quoted_values_hidden(value.error().message))));
  }
  if (status < 200 || status > 299) return std::unexpected(ManagerError::engine(relay_refusal_text(label, *value)));
  return std::move(*value);
}

}  // namespace tvq::app::routing
