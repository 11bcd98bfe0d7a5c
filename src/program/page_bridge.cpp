#include "src/program/page_bridge.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "src/lib/readiness.h"

namespace tvq {
namespace {

using nlohmann::json;

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string reply(std::optional<std::int64_t> id, std::string_view key, std::string_view value) {
  const std::string id_text = id ? std::to_string(*id) : std::string("null");
  return fmt::format("{{\"id\":{},\"{}\":{}}}", id_text, key, value);
}

std::string refuse_arg(std::string_view cmd, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

std::expected<std::string, std::string> text_arg(const json& args, std::string_view cmd,
                                                 const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) {
    return std::unexpected(
        refuse_arg(cmd, key, fmt::format("command {} missing required key {}", cmd, key)));
  }
  if (!it->is_string()) return std::unexpected(refuse_arg(cmd, key, "expected a string"));
  return it->get_ref<const std::string&>();
}

std::expected<std::uint64_t, std::string> generation_arg(const json& args, std::string_view cmd) {
  const auto it = args.find("generation");
  if (it == args.end() || it->is_null()) {
    return std::unexpected(refuse_arg(
        cmd, "generation", fmt::format("command {} missing required key generation", cmd)));
  }
  if (!it->is_number_unsigned()) {
    return std::unexpected(refuse_arg(cmd, "generation", "expected u64"));
  }
  return it->get<std::uint64_t>();
}

std::expected<void, std::string> run_frontend_ready(ShellContext& shell, const json& args) {
  auto lang = text_arg(args, "frontend_ready", "lang");
  if (!lang) return std::unexpected(lang.error());
  auto generation = generation_arg(args, "frontend_ready");
  if (!generation) return std::unexpected(generation.error());
  auto token = text_arg(args, "frontend_ready", "token");
  if (!token) return std::unexpected(token.error());
  return accept_frontend_ready(shell, *lang, *generation, *token);
}

std::expected<void, std::string> run_frontend_failed(ShellContext& shell, const json& args) {
  auto generation = generation_arg(args, "frontend_failed");
  if (!generation) return std::unexpected(generation.error());
  auto token = text_arg(args, "frontend_failed", "token");
  if (!token) return std::unexpected(token.error());
  return accept_frontend_failure(shell, *generation, *token);
}

}  // namespace

std::string handle_page_message(ShellContext& shell, std::string_view text) {
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return reply(std::nullopt, "err", json_string("malformed page message"));
  }
  std::optional<std::int64_t> id;
  if (const auto it = message.find("id"); it != message.end() && it->is_number_integer()) {
    id = it->get<std::int64_t>();
  }
  const auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) {
    return reply(id, "err", json_string("malformed page message"));
  }
  const std::string& cmd = cmd_it->get_ref<const std::string&>();
  static const json empty = json::object();
  const auto args_it = message.find("args");
  const json& args = args_it != message.end() && args_it->is_object() ? *args_it : empty;

  std::expected<void, std::string> outcome;
  if (cmd == "frontend_ready") {
    outcome = run_frontend_ready(shell, args);
  } else if (cmd == "frontend_failed") {
    outcome = run_frontend_failed(shell, args);
  } else {
    outcome = std::unexpected(fmt::format("Command {} not found", cmd));
  }
  if (!outcome) return reply(id, "err", json_string(outcome.error()));
  return reply(id, "ok", "null");
}

}  // namespace tvq
