/*
 * Takes one JSON message from the page, decides who handles it and sends back one JSON reply.
 * Framework operations are checked against the page's current address, run at once and answered
 * before the call returns. Other names go to the command dispatcher with a channel that formats
 * the answer whenever it comes. Messages that cannot be understood get an error reply too.
 */
#include "src/program/page_bridge.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "records/json_writer.h"
#include "src/app/shell/access_table.h"
#include "src/commands/dispatcher.h"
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

// The value is inserted as it stands, so it must be JSON text already: id 7, key ok and value null
// give {"id":7,"ok":null}. Plain text has to pass through json_string first.
std::string reply(std::optional<std::int64_t> id, std::string_view key, std::string_view value) {
  const std::string id_text = id ? std::to_string(*id) : std::string("null");
  return fmt::format("{{\"id\":{},\"{}\":{}}}", id_text, key, value);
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
    // No start links are reported as null, not as an empty array.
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
  // Operations that have no result of their own also answer null, which the page receives as a
  // success.
  return std::string("null");
}

}  // namespace

void handle_page_message(PageBridge& bridge, std::string_view text,
                         std::function<void(std::string)> reply_to_page) {
  // With exceptions turned off, bad JSON yields a discarded value, which the next check catches.
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return reply_to_page(reply(std::nullopt, "err", json_string("malformed page message")));
  }
  std::optional<std::int64_t> id;
  // An id that is missing or not an integer, such as the string "7", is treated as absent, and the
  // reply then carries null.
  if (const auto it = message.find("id"); it != message.end() && it->is_number_integer()) {
    id = it->get<std::int64_t>();
  }
  const auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) {
    return reply_to_page(reply(id, "err", json_string("malformed page message")));
  }
  // This refers into message, so it stays valid after call has been moved away below.
  const std::string& cmd = cmd_it->get_ref<const std::string&>();

  if (access::is_framework_operation(cmd)) {
    // The address is read anew for each operation, so the decision follows the page that is loaded
    // now.
    const std::string page = bridge.window.page_url();
    if (auto allowed = access::check({cmd, main_webview_label, page}); !allowed) {
      return reply_to_page(reply(id, "err", json_string(allowed.error())));
    }
    auto result = run_framework_operation(bridge, cmd);
    if (!result) return reply_to_page(reply(id, "err", json_string(result.error())));
    return reply_to_page(reply(id, "ok", *result));
  }

  const auto args_it = message.find("args");
  commands::CommandCall call{
      .name = cmd,
      .payload = args_it != message.end() ? *args_it : json::object(),
      .response = commands::ResponseChannel([id, reply_to_page](commands::Answer answer) {
        reply_to_page(reply(id, answer.ok ? "ok" : "err", answer.json));
      }),
  };
  // False means that no command goes by this name, so the error reply is sent from here.
  if (!commands::invoke_handler(bridge.commands, std::move(call))) {
    reply_to_page(reply(id, "err", json_string(commands::command_not_found_text(cmd))));
  }
}

}  // namespace tvq
