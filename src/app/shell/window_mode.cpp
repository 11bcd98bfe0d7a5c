/*
 * Switches the main window between a fixed compact size and a resizable expanded one, keeping its
 * centre where the monitor's work area allows. apply_window_mode reads the old rectangle and the
 * work area first, then changes size and constraints, and places the window last from the values
 * it read. Window sizes are set in logical units, while positions and work areas are physical
 * pixels, with the scale factor converting between them. An error returns at once and leaves the
 * earlier steps applied.
 */
#include "src/app/shell/window_mode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "logging/log.h"
#include "src/app/core/install_common.h"

namespace tvq::app {
namespace {

struct Area {
  double x, y, width, height;
};

double axis_size(std::optional<double> asked, double fallback, double lower_bound, double area) {
  // Absent, infinite, NaN and non-positive requests fall back to the default.
  const double wanted = asked && std::isfinite(*asked) && *asked > 0 ? *asked : fallback;
  // Written so that a NaN area also gives the least length, where std::max(area, ...) would return
  // the NaN.
  const double upper = area >= least_work_area_length ? area : least_work_area_length;
  // std::clamp needs lower <= upper, so a small area pulls the bound down: a bound of 900 with an
  // upper limit of 800 makes both 800.
  const double lower = std::min(lower_bound, upper);
  return std::clamp(wanted, lower, upper);
}

// A scale factor that cannot be read, or is not a finite number, counts as 1.
double usable_scale(const std::expected<double, std::string>& scale) {
  if (!scale || !std::isfinite(*scale)) return 1.0;
  // The scale is later a divisor, so it is kept from falling below least_scale_factor.
  return std::max(*scale, least_scale_factor);
}

Area work_area(platform::WindowGeometry& window, platform::PhysicalPosition position,
               platform::PhysicalSize size, double scale) {
  auto reported = window.current_monitor_work_area();
  // No current monitor, or an error asking for it, leads to the primary one.
  if (!reported || !*reported) reported = window.primary_monitor_work_area();
  if (reported && *reported) {
    const auto& area = **reported;
    return {static_cast<double>(area.position.x), static_cast<double>(area.position.y),
            static_cast<double>(area.size.width), static_cast<double>(area.size.height)};
  }
  // No monitor known: the window's own rectangle, at least the compact size.
  return {static_cast<double>(position.x), static_cast<double>(position.y),
          std::max(static_cast<double>(size.width), compact_window_size.width * scale),
          std::max(static_cast<double>(size.height), compact_window_size.height * scale)};
}

std::string failure(std::string_view step, const std::string& error) {
  return fmt::format("window {}: {}", step, error);
}

std::string failure(install_errors::WindowStep step, const std::string& error) {
  return install_errors::window_step(step, error).text;
}

}  // namespace

std::string_view window_mode_variant_name(WindowMode mode) {
  return mode == WindowMode::Compact ? "Compact" : "Expanded";
}

platform::LogicalSize expanded_window_size(std::optional<double> width,
                                           std::optional<double> height, double area_width,
                                           double area_height) {
  return {
      axis_size(width, default_expanded_size.width, expanded_lower_bound.width, area_width),
      axis_size(height, default_expanded_size.height, expanded_lower_bound.height, area_height)};
}

std::int32_t place_axis(double position, double length, double new_length, double area_start,
                        double area_length) {
  // Keeps the centre, then pulls the window inside: position 1500, length 400 and new length 1000
  // give 1200, limited to 920 in an area from 0 to 1920.
  const double centred = position + length * 0.5 - new_length * 0.5;
  double limited = std::min(centred, area_start + area_length - new_length);
  // The start is applied last and so wins when the window is longer than the area, keeping its
  // left or top edge in view.
  limited = std::max(limited, area_start);
  // NaN and out-of-range values must be caught before the cast, which is undefined for them.
  if (std::isnan(limited)) return 0;
  const double rounded = std::round(limited);
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

std::expected<WindowModeState, std::string> apply_window_mode(
    platform::WindowGeometryLookup& windows, WindowMode mode, std::optional<double> width,
    std::optional<double> height) {
  const auto window = windows.main_window_geometry();
  if (!window) return std::unexpected(std::string("main window unavailable"));

  // Comes before position and size are read, so that they can describe the restored window; a
  // failure here is ignored.
  if (const auto maximized = window->is_maximized(); maximized && *maximized) {
    (void)window->unmaximize();
  }
  const double scale = usable_scale(window->scale_factor());
  const auto position = window->outer_position();
  if (!position) return std::unexpected(failure("position", position.error()));
  const auto size = window->outer_size();
  if (!size) return std::unexpected(failure("size", size.error()));
  const Area area = work_area(*window, *position, *size, scale);

  platform::LogicalSize logical = compact_window_size;
  if (mode == WindowMode::Compact) {
    // The minimum goes first, as one left from expanded mode could stop the window from shrinking.
    if (auto done = window->set_min_size(std::nullopt); !done) {
      return std::unexpected(failure(install_errors::WindowStep::MinSize, done.error()));
    }
    if (auto done = window->set_size(logical); !done) {
      return std::unexpected(failure(install_errors::WindowStep::Resize, done.error()));
    }
    if (auto done = window->set_resizable(false); !done) {
      return std::unexpected(failure(install_errors::WindowStep::Resizable, done.error()));
    }
    (void)window->set_shadow(false);
  } else {
    // The work area is turned into logical units: 1920 pixels at scale 1.5 offer 1280.
    logical = expanded_window_size(width, height, area.width / scale, area.height / scale);
    (void)window->set_shadow(true);
    if (auto done = window->set_resizable(true); !done) {
      return std::unexpected(failure(install_errors::WindowStep::Resizable, done.error()));
    }
    if (auto done = window->set_size(logical); !done) {
      return std::unexpected(failure(install_errors::WindowStep::Resize, done.error()));
    }
    // The minimum never exceeds the size just set, so on a small work area it does not force the
    // window larger again.
    const platform::LogicalSize minimum{std::min(logical.width, expanded_lower_bound.width),
                                        std::min(logical.height, expanded_lower_bound.height)};
    if (auto done = window->set_min_size(minimum); !done) {
      return std::unexpected(failure(install_errors::WindowStep::MinSize, done.error()));
    }
  }

  // Works from the rectangle read before the resize, which holds the old centre, and scales the
  // new size to physical pixels.
  const platform::PhysicalPosition placed{
      place_axis(position->x, size->width, scale * logical.width, area.x, area.width),
      place_axis(position->y, size->height, scale * logical.height, area.y, area.height)};
  if (auto done = window->set_position(placed); !done) {
    return std::unexpected(failure(install_errors::WindowStep::Reposition, done.error()));
  }
  TVQ_INFO(window_mode_log_target,
           "window mode applied mode={} size={:.0f}x{:.0f} pos={:.0f},{:.0f}",
           window_mode_variant_name(mode), logical.width, logical.height, placed.x / scale,
           placed.y / scale);
  return WindowModeState{mode, logical.width, logical.height};
}

}  // namespace tvq::app
