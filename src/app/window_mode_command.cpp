/*
 * Reads the JSON arguments of the window mode command, applies them to the window and answers with
 * the new state or a rejection. Reading ends before apply_window_mode is called, so a bad mode,
 * width or height stops the command with nothing applied. The readers return bare reasons, and
 * read_set_window_mode_args wraps each in a refusal that names its key. A reading failure leaves
 * as plain text, while a failure to apply becomes an error record.
 */
#include "src/app/window_mode_command.h"

#include <fmt/format.h>

namespace tvq::app {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
    // values below 0x20; the unsigned copy prevents that.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  return out;
}

// How refusal messages describe the value found.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: {
      auto text = fmt::format("{}", value.get<double>());
      // A text of only digits and a sign gets ".0", so a double printed as 3 reads 3.0 and can't
      // be taken for an integer. Texts with a point, an exponent or letters stay as they are.
      if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case nlohmann::json::value_t::string:
      return fmt::format("string \"{}\"", escaped(value.get_ref<const std::string&>()));
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::expected<WindowMode, std::string> mode_from_text(std::string_view text) {
  if (text == "compact") return WindowMode::Compact;
  if (text == "expanded") return WindowMode::Expanded;
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected `compact` or `expanded`", text));
}

std::expected<std::optional<double>, std::string> optional_number(const nlohmann::json& args,
                                                                  std::string_view key) {
  const auto it = args.find(key);
  // A missing key and an explicit null both mean that no size was given, which is not an error.
  if (it == args.end() || it->is_null()) return std::nullopt;
  // Integers pass as well and are converted, so 400 is read as 400.0, while the string "400" is
  // refused.
  if (!it->is_number()) return std::unexpected(invalid_type(*it, "f64"));
  return it->get<double>();
}

// A width of "wide" ends as: invalid args `width`, the command's name, then invalid type: string
// "wide", expected f64.
std::string refusal(std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, set_window_mode_command,
                     reason);
}

}  // namespace

std::expected<WindowMode, std::string> window_mode_from_json(const nlohmann::json& value) {
  if (value.is_string()) return mode_from_text(value.get_ref<const std::string&>());
  // An object with one key is the long form of the same value: {"compact": null} equals "compact".
  // The key is checked before its value, so {"big": 1} is refused for the unknown name and
  // {"compact": 1} for the value.
  if (value.is_object()) {
    if (value.size() != 1)
      return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    const auto entry = value.begin();
    auto mode = mode_from_text(entry.key());
    if (!mode) return mode;
    if (!entry.value().is_null()) return std::unexpected(invalid_type(entry.value(), "unit"));
    return mode;
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

std::expected<SetWindowModeArgs, std::string> read_set_window_mode_args(
    const nlohmann::json& args) {
  static const nlohmann::json no_args = nlohmann::json::object();
  // Arguments that are no object are read as an empty one, so they are refused for the missing
  // mode key. The static object gives the reference something that outlives the call.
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
  // Each pair points at the field to fill. Width goes first, so when both sizes are bad only width
  // is reported.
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
