#pragma once
// Size and placement of the main window. Sizes set here are logical pixels;
// positions, outer sizes and monitor work areas are physical pixels, and the
// window's scale factor converts between them.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tvq::platform {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct WorkArea {
  PhysicalPosition position;
  PhysicalSize size;
};

class WindowGeometry {
 public:
  virtual ~WindowGeometry() = default;

  virtual std::expected<bool, std::string> is_maximized() = 0;
  virtual std::expected<void, std::string> unmaximize() = 0;
  virtual std::expected<double, std::string> scale_factor() = 0;
  virtual std::expected<PhysicalPosition, std::string> outer_position() = 0;
  virtual std::expected<PhysicalSize, std::string> outer_size() = 0;
  // Work area of the monitor holding the window; none when not reported.
  virtual std::expected<std::optional<WorkArea>, std::string> current_monitor_work_area() = 0;
  virtual std::expected<std::optional<WorkArea>, std::string> primary_monitor_work_area() = 0;
  virtual std::expected<void, std::string> set_shadow(bool on) = 0;
  virtual std::expected<void, std::string> set_resizable(bool resizable) = 0;
  virtual std::expected<void, std::string> set_size(LogicalSize size) = 0;
  // None removes the minimum.
  virtual std::expected<void, std::string> set_min_size(std::optional<LogicalSize> size) = 0;
  virtual std::expected<void, std::string> set_position(PhysicalPosition position) = 0;
};

class WindowGeometryLookup {
 public:
  virtual ~WindowGeometryLookup() = default;
  // The window labelled "main"; null when it does not exist.
  virtual std::shared_ptr<WindowGeometry> main_window_geometry() = 0;
};

}  // namespace tvq::platform
