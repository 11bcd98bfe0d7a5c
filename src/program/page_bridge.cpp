#include "src/program/page_bridge.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "records/json_writer.h"
#include "src/app/access_table.h"
#include "src/app/window_mode_command.h"
#include "src/lib/readiness.h"

namespace tvq {
namespace {

using nlohmann::json;
using tvq::records::JsonWriter;
using tvq::records::append_json_string;
using tvq::records::append_json_double;

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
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

std::string window_mode_state_json(const app::WindowModeState& state) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.member("mode", state.mode == app::WindowMode::Expanded ? "expanded" : "compact");
  writer.member("width", state.width);
  writer.member("height", state.height);
  writer.end_object();
  return out;
}

std::string error_record_json(std::string_view code, std::string_view message) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.member("code", code);
  writer.member("message", message);
  writer.end_object();
  return out;
}

// A granted framework operation; the result's JSON text.
std::expected<std::string, std::string> run_framework_operation(PageBridge& bridge,
                                                                std::string_view cmd) {
  auto& window = bridge.window;
  if (cmd == "window.close") {
    window.close();
  } else if (cmd == "window.minimize") {
    window.minimize();
  } else if (cmd == "window.toggleMaximize") {
    window.toggle_maximize();
  } else if (cmd == "window.startDragging") {
    window.start_dragging();
  } else if (cmd == "window.scaleFactor") {
    std::string out;
    append_json_double(out, window.scale_factor());
    return out;
  } else if (cmd == "deepLink.getCurrent") {
    const auto urls = window.start_urls();
    if (urls.empty()) return std::string("null");
    std::string out;
    JsonWriter writer(out);
    writer.begin_array();
    for (const auto& url : urls) writer.string_value(url);
    writer.end_array();
    return out;
  } else if (cmd == "process.restart") {
    window.restart();
  } else if (cmd == "event.listen" || cmd == "event.unlisten") {
    // Events are routed page-side; subscribing needs nothing native.
  } else if (cmd == "webview.toggleDevtools" || cmd == "dialog.open") {
    // Granted, but a release build opens no developer tools and the page
    // opens dialogs through the program's own commands.
  } else {
    return std::unexpected(fmt::format("Command {} not available yet", cmd));
  }
  return std::string("null");
}

}  // namespace

std::string handle_page_message(PageBridge& bridge, std::string_view text) {
  ShellContext& shell = bridge.shell;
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

  if (access::is_framework_operation(cmd)) {
    const std::string page = bridge.window.page_url();
    if (auto allowed = access::check({cmd, main_webview_label, page}); !allowed) {
      return reply(id, "err", json_string(allowed.error()));
    }
    auto result = run_framework_operation(bridge, cmd);
    if (!result) return reply(id, "err", json_string(result.error()));
    return reply(id, "ok", *result);
  }
  if (cmd == app::set_window_mode_command) {
    auto state = app::set_window_mode(bridge.geometry, args);
    if (state) return reply(id, "ok", window_mode_state_json(*state));
    const auto& rejection = state.error();
    if (rejection.form == app::SetWindowModeRejection::Form::PlainText) {
      return reply(id, "err", json_string(rejection.message));
    }
    return reply(id, "err", error_record_json(rejection.code, rejection.message));
  }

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
