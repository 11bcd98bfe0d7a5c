/*
 * Reads a JSON argument object into typed arguments, hands them to apply_window_mode and turns
 * either kind of failure into one rejection type. All arguments are read before the window is
 * touched, so a bad height refuses the call even when the mode and width are fine. Argument
 * failures become plain text and apply failures become an error record, which lets the caller tell
 * them apart by the form.
 */
#include "src/app/shell/window_mode_command.h"

#include <fmt/format.h>

#include "records/read_error.h"

namespace tvq::app {
namespace {

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return records::invalid_type_message(records::describe_value(value), expected);
}

std::expected<std::optional<double>, std::string> optional_number(const nlohmann::json& args,
                                                                  std::string_view key) {
  const auto it = args.find(key);
  // A missing key and an explicit null both mean that no length was asked for.
  if (it == args.end() || it->is_null()) return std::nullopt;
  // Integers pass as well, so 1200 reads as 1200.0, while the string "1200" is refused.
  if (!it->is_number()) return std::unexpected(invalid_type(*it, "f64"));
  return it->get<double>();
}

std::string refusal(std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, set_window_mode_command,
                     reason);
}

}  // namespace

std::expected<WindowMode, std::string> window_mode_from_json(const nlohmann::json& value) {
  auto mode = records::read_window_mode_value(value);
  if (!mode) return std::unexpected(std::move(mode.error().message));
  return *mode;
}

std::expected<SetWindowModeArgs, std::string> read_set_window_mode_args(
    const nlohmann::json& args) {
  static const nlohmann::json no_args = nlohmann::json::object();
  // Anything but an object, null included, reads as an empty one and so ends in the missing `mode`
  // refusal.
  const auto& object = args.is_object() ? args : no_args;
  SetWindowModeArgs read;
  const auto mode = object.find("mode");
  if (mode == object.end()) {
    return std::unexpected(refusal(
        "mode", fmt::format("command {} missing required key mode", set_window_mode_command)));
  }
  auto parsed = window_mode_from_json(*mode);
  if (!parsed) return std::unexpected(refusal("mode", parsed.error()));
  read.mode = *parsed;
  // Width is read first, so when both are bad the refusal names width.
  for (auto [key, slot] : {std::pair{"width", &read.width}, std::pair{"height", &read.height}}) {
    auto number = optional_number(object, key);
    if (!number) return std::unexpected(refusal(key, number.error()));
    *slot = *number;
  }
  return read;
}

std::expected<WindowModeState, SetWindowModeRejection> set_window_mode(
    platform::WindowGeometryLookup& windows, const nlohmann::json& args) {
  const auto read = read_set_window_mode_args(args);
  if (!read) {
    return std::unexpected(
        SetWindowModeRejection{SetWindowModeRejection::Form::PlainText, "", read.error()});
  }
  auto applied = apply_window_mode(windows, read->mode, read->width, read->height);
  if (!applied) {
    return std::unexpected(SetWindowModeRejection{SetWindowModeRejection::Form::ErrorRecord,
                                                  "internal_error", applied.error()});
  }
  return *applied;
}

}  // namespace tvq::app
