/*
 * Holds the basic writers that turn a result into JSON text, and the conversion of a ManagerError
 * into the error record that the response channel takes.
 */
#include "src/commands/respond.h"

#include "records/json_writer.h"
#include "src/errors/command_error.h"

namespace tvq::commands {

using records::JsonWriter;

// Pass text as std::string: a bare string literal converts to bool before it converts to a string,
// so it would pick this overload and answer true.
WriteOutcome write_result(bool value) { return std::string(value ? "true" : "false"); }

WriteOutcome write_result(const std::string& text) {
  std::string out;
  records::append_json_string(out, text);
  return out;
}

// An absent text is null, while an empty one is still a JSON string.
WriteOutcome write_result(const std::optional<std::string>& text) {
  if (!text) return std::string("null");
  return write_result(*text);
}

WriteOutcome write_result(const std::vector<std::string>& texts) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_array();
  for (const auto& text : texts) writer.string_value(text);
  writer.end_array();
  return out;
}

WriteOutcome write_result(const app::WindowModeState& state) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.member("mode", app::window_mode_text(state.mode));
  // The writer lays out a non-finite number as null.
  writer.member("width", state.width);
  writer.member("height", state.height);
  writer.end_object();
  return out;
}

void reject_manager_error(ResponseChannel& response, const errors::ManagerError& error) {
  response.reject_error(errors::from_manager_error(error));
}

}  // namespace tvq::commands
