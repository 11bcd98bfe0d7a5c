#pragma once
// The command `set_window_mode`: reads `mode`, `width` and `height` from the
// call's argument object and applies the mode.
// `mode` is read by the records reader; the refusal wrapping around it and
// the size arguments are the command layer's.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "src/app/shell/window_mode.h"
#include "platform/window_geometry.h"

namespace tvq::app {

inline constexpr std::string_view set_window_mode_command = "set_window_mode";

struct SetWindowModeArgs {
  WindowMode mode = WindowMode::Compact;
  std::optional<double> width;
  std::optional<double> height;
  bool operator==(const SetWindowModeArgs&) const = default;
};

// How the command refuses: bad arguments as a plain text, a failed apply as
// the error record {code "internal_error", message}.
struct SetWindowModeRejection {
  enum class Form { PlainText, ErrorRecord };
  Form form = Form::PlainText;
  std::string code;  // error records only
  std::string message;
  bool operator==(const SetWindowModeRejection&) const = default;
};

// Reads a `WindowMode` value: its text, or an object whose one key is the
// text and whose value is null. The error is the reader's message.
std::expected<WindowMode, std::string> window_mode_from_json(const nlohmann::json& value);

// Reads the command's arguments; the error is the full plain-text refusal.
std::expected<SetWindowModeArgs, std::string> read_set_window_mode_args(const nlohmann::json& args);

std::expected<WindowModeState, SetWindowModeRejection> set_window_mode(
    platform::WindowGeometryLookup& windows, const nlohmann::json& args);

}  // namespace tvq::app
