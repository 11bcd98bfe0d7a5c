#pragma once
// The main window's two modes: a fixed compact panel and a resizable
// expanded workspace. Applying a mode restores a maximised window, sets
// shadow, resizability, size and minimum size, and moves the window so it
// keeps its centre while staying inside its monitor's work area.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/shell_records.h"
#include "platform/window_geometry.h"

namespace tvq::app {

using records::WindowMode;
using records::window_mode_text;  // "compact" / "expanded"
// "Compact" / "Expanded", as log lines write the mode.
std::string_view window_mode_variant_name(WindowMode mode);

// The applied size in logical pixels.
struct WindowModeState {
  WindowMode mode = WindowMode::Compact;
  double width = 0;
  double height = 0;
  bool operator==(const WindowModeState&) const = default;
};

inline constexpr platform::LogicalSize compact_window_size{400, 640};
inline constexpr platform::LogicalSize default_expanded_size{1240, 820};
inline constexpr platform::LogicalSize expanded_lower_bound{1040, 700};
inline constexpr double least_work_area_length = 1;
inline constexpr double least_scale_factor = 0.1;

inline constexpr std::string_view window_mode_log_target = "zorv_tessarin_lib::app::window_mode";

// Expanded size from the asked size (each optional) and the work area in
// logical pixels: the asked length when finite and positive, else the
// default; held within min(lower bound, area) .. area.
platform::LogicalSize expanded_window_size(std::optional<double> width,
                                           std::optional<double> height, double area_width,
                                           double area_height);

// One axis of the placement, in physical pixels: the new length keeps the
// old window's centre, then is held inside the work area (its start wins
// when the window is longer than the area). Rounded half away from zero,
// held within 32 bits; not a number gives 0.
std::int32_t place_axis(double position, double length, double new_length, double area_start,
                        double area_length);

// Applies the mode to the main window; the error is the failure text.
// Steps already applied are not undone when a later one fails.
std::expected<WindowModeState, std::string> apply_window_mode(
    platform::WindowGeometryLookup& windows, WindowMode mode, std::optional<double> width,
    std::optional<double> height);

}  // namespace tvq::app
